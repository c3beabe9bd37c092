// The failure text of an exchange with the update server that the HTTP client ended early, shared by the
// feed check and the package download so that both name a failure of one kind alike.
#pragma once

#include <string_view>

#include "platform/http_client.h"

namespace vellora::update {

// For any error but HttpError::none. A body over its limit is the feed's: only the feed is read buffered.
std::string_view transfer_failure_text(HttpError error);

}  // namespace vellora::update
