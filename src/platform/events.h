// Native events for the page. An emitter may be called from any thread; the host delivers the events on
// the main thread in the order they were emitted.
#pragma once

#include <functional>
#include <string>

namespace vellora {

// name: the event's name; payload_json: the payload as compact JSON text.
using EventEmitter = std::function<void(const std::string& name, const std::string& payload_json)>;

}  // namespace vellora
