// IAaiClientSession: the authentication client's session with the
// authentication service.
#pragma once

#include <memory>
#include <string>

#include "aai/export.h"

namespace varn::aai {

class AAI_API IAaiClientSession {
 public:
  virtual ~IAaiClientSession();
  virtual bool isConnected() const = 0;
  // The secret that a client's value carries: the value is the secret in
  // base64. Raises std::invalid_argument for a value that is not base64.
  virtual std::string decodeValue(const std::string& value) = 0;

  static std::shared_ptr<IAaiClientSession> Instance();
};

}  // namespace varn::aai
