// Files compiled into the shell at build time (generated sources).
#pragma once

#include <span>
#include <string_view>

namespace vellora::shell {

// src/shell/bridge_shim.js
std::string_view bridge_shim_source();
// context/icons/16x16.rgba: the default window icon, 16x16 8-bit RGBA (1024 bytes).
std::span<const unsigned char> default_icon_rgba();

}  // namespace vellora::shell
