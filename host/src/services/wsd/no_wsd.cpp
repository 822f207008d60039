// WsdService in a build without the responder: Windows (Debian has no
// libxml2 for mingw-w64) or a build that found no Boost or libxml2.
#include "services/wsd/wsd_service.h"

namespace varn::sorvhost {

struct WsdService::Impl {};

bool WsdService::available(std::string* why) {
  if (why) {
#if defined(_WIN32)
    *why =
        "no WSD-Print responder on Windows (libxml2 is not built for "
        "mingw-w64)";
#else
    *why =
        "this build has no WSD-Print responder (Boost's headers or libxml2 "
        "were not found)";
#endif
  }
  return false;
}

std::string WsdService::deviceUuid(const std::filesystem::path&) {
  return std::string();
}

WsdService::WsdService() = default;
WsdService::~WsdService() = default;

bool WsdService::start(const WsdServiceConfig&,
                       const std::shared_ptr<iface::sorvi::ISorv>&,
                       std::shared_ptr<iface::sorvi::ISettings>, SettingWatch&,
                       std::string& error) {
  available(&error);
  return false;
}

std::string WsdService::describe() const { return std::string(); }
void WsdService::stop() {}

}  // namespace varn::sorvhost
