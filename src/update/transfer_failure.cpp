/*
 * Maps an error that ended an exchange with the update server to one fixed English failure text,
 * so the page can sort it by its words. Errors with no text of their own get the general network
 * text.
 */
#include "update/transfer_failure.h"

#include "update/texts.h"

namespace vellora::update {

std::string_view transfer_failure_text(HttpError error) {
  switch (error) {
    case HttpError::timeout:
    case HttpError::body_timeout:
      return texts::kTimedOut;
    case HttpError::body_failed:
      return texts::kConnectionLost;
    case HttpError::body_too_large:
      return texts::kFeedTooLarge;
    case HttpError::unsupported_url:
      return texts::kNotHttps;
    case HttpError::too_many_redirects:
      return texts::kTooManyRedirects;
    // These end at the connect-failure text below, as does any value the switch does not name.
    case HttpError::none:
    case HttpError::network:
    case HttpError::aborted:
    case HttpError::cancelled:
      break;
  }
  return texts::kNetwork;
}

}  // namespace vellora::update
