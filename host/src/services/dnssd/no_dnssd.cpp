// DnsSdAnnouncer where the build has no Avahi client library (Windows, or
// libavahi-client-dev missing): it announces nothing.
#include "services/dnssd/dnssd_announcer.h"

namespace varn::sorvhost::dnssd {

struct DnsSdAnnouncer::Impl {};

bool DnsSdAnnouncer::available(std::string* why) {
  if (why) {
#if defined(_WIN32)
    *why =
        "this build has no DNS-SD announcer (Windows has DNS-SD calls of "
        "its own, which it does not use)";
#else
    *why =
        "this build has no DNS-SD announcer (Avahi's client library was "
        "not found: apt-get install libavahi-client-dev)";
#endif
  }
  return false;
}
DnsSdAnnouncer::DnsSdAnnouncer() = default;
DnsSdAnnouncer::~DnsSdAnnouncer() = default;
bool DnsSdAnnouncer::start(Note, std::string& error) {
  available(&error);
  return false;
}
void DnsSdAnnouncer::announce(const std::optional<DnsSdPrinter>&) {}
void DnsSdAnnouncer::stop() {}

}  // namespace varn::sorvhost::dnssd
