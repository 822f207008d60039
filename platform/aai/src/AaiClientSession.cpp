// The process's authentication client session.
#include <memory>

#include "aai/IAaiClientSession.h"
#include "base64.h"
#include "fault/fault.h"

namespace varn::aai {
namespace {

// Provides one process-wide session that passes client values to the strict base64 decoder.
class AaiClientSession : public IAaiClientSession {
 public:
  bool isConnected() const override { return true; }
  std::string decodeValue(const std::string& value) override {
    fault::point("IAaiClientSession::decodeValue");
    return detail::decodeBase64(value);
  }
};

}  // namespace

IAaiClientSession::~IAaiClientSession() = default;

std::shared_ptr<IAaiClientSession> IAaiClientSession::Instance() {
  fault::point("IAaiClientSession::Instance");
  // Built by the first call to get past the fault point; concurrent first calls wait for it, and
  // if construction throws, the next call tries again.
  static const std::shared_ptr<IAaiClientSession> session =
      std::make_shared<AaiClientSession>();
  return session;
}

}  // namespace varn::aai
