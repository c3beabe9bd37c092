// Wipes what held a secret when the scope ends, on every return path: a token read from the store, or a
// request whose headers and body carry one.
#pragma once

#include <string>

#include "platform/digest.h"
#include "platform/http_client.h"

namespace vellora {

class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(&secret) {}
  // Every header value and the body of the request.
  explicit WipeOnExit(HttpRequest& request) : request_(&request) {}
  ~WipeOnExit() {
    if (secret_ != nullptr) secure_wipe(*secret_);
    if (request_ != nullptr) {
      for (HttpHeader& header : request_->headers) secure_wipe(header.value);
      if (request_->body) secure_wipe(*request_->body);
    }
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string* secret_ = nullptr;
  HttpRequest* request_ = nullptr;
};

}  // namespace vellora
