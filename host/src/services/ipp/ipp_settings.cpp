// The printer's settings as the server holds them: polled from the store
// on the polling thread, changed by an authenticated Set on a connection's
// thread, and read into the view each answer is made from.
#include <algorithm>

#include "data/setting_limits.h"
#include "services/ipp/ipp_server_impl.h"
#include "services/ipp/ipp_text.h"

namespace varn::sorvhost::ipp {

void IppServer::Impl::pollSettings() {
  // The TLS context is made here, off the starting thread, before the
  // first poll.
  tls();
  auto next = Clock::now();
  bool failing = false;
  while (!stopping) {
    next += kPoll;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_until(lock, next, [this] { return stopping.load(); });
    }
    if (stopping) return;
    IppStoreSettings fresh;
    std::uint64_t before;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = changes;
    }
    try {
      sources.settings(fresh);
      failing = false;
    } catch (const std::exception& e) {
      if (!failing)
        warn(std::string("ipp: cannot read the settings: ") + e.what());
      failing = true;
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (changes != before) continue;
    const bool flagChanged = fresh.enabled != settings.enabled;
    settings = std::move(fresh);
    if (flagChanged) {
      wanted = settings.enabled;
      wakeAcceptor();
    }
  }
}

// Stores the change (the source returns once the store holds it), then holds
// it, so that the next request reads it back before the next poll.
void IppServer::Impl::applyChange(const IppChange& change) {
  try {
    sources.apply(change);
  } catch (const std::exception& e) {
    clientNotes->event(
        ClientNotes::notStored,
        std::string("ipp: a change was not stored: ") + e.what());
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (change.location) settings.location = *change.location;
  if (change.info) settings.info = *change.info;
  ++changes;
}

IppPrinterView IppServer::Impl::viewFor(const std::string& host,
                                        bool encrypted) {
  IppPrinterView view;
  {
    std::lock_guard<std::mutex> lock(mutex);
    view.name = settings.name;
    view.location = settings.location;
    view.info = settings.info;
  }
  const std::string authority = host + ":" + std::to_string(port);
  view.uris.emplace_back("ipp://" + authority + kPrinterPath, "none");
  if (tlsOffered) {
    view.uris.emplace_back("ipps://" + authority + kPrinterPath, "tls");
  }
  // The URI the client used comes first.
  if (encrypted) std::swap(view.uris.front(), view.uris.back());
  view.moreInfo = "http://" + authority + "/";
  view.makeAndModel = config.makeAndModel;
  if (!config.uuid.empty()) view.uuid = "urn:uuid:" + config.uuid;
  const auto up =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started)
          .count();
  view.upTime = static_cast<std::int32_t>(std::max<long long>(1, up + 1));
  view.alerts = sources.alerts();
  view.integers = sources.integers();
  return view;
}

std::string IppServer::Impl::statusPage() {
  std::lock_guard<std::mutex> lock(mutex);
  // The store's text made valid, as the IPP answers make it (ipp_text.h):
  // the page says it is UTF-8, and a line break in a value would forge a
  // line of its own.
  const auto shown = [](const std::string& text) {
    return servableText(text, kSystemTextOctets);
  };
  return "printer-name: " + shown(settings.name) +
         "\nprinter-location: " + shown(settings.location) +
         "\nprinter-info: " + shown(settings.info) + "\nIPP: ipp://" +
         config.address + ":" + std::to_string(port) + kPrinterPath + "\n";
}

}  // namespace varn::sorvhost::ipp
