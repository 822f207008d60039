// The responder: the network thread owns the sockets, the HTTP server, the
// caches and what the device says; the watcher thread calls the sources,
// keeps the state file and hands each look to the network thread.
#include "services/wsd/wsd_responder.h"

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "services/bind_error.h"
#include "services/wsd/service_folder.h"
#include "services/wsd/wsd_descriptor.h"
#include "services/wsd/wsd_guard.h"
#include "services/wsd/wsd_http.h"
#include "services/wsd/wsd_match.h"
#include "services/wsd/wsd_messages.h"
#include "services/wsd/wsd_metadata.h"
#include "services/wsd/wsd_net.h"
#include "services/wsd/wsd_soap.h"
#include "services/wsd/wsd_state.h"

namespace varn::sorvhost::wsd {

namespace {

// Answers discovery Probes and Resolves over UDP and metadata requests over HTTP, and announces
// when the service comes and goes. start() prepares everything before it launches the two threads.
// In each round watch() reads the sources and posts a Look by value, and apply() acts on it in a
// handler of `io`. From then on `active` gates datagrams, HTTP requests and delayed sends. The
// network fields have no lock and must be touched from handlers of `io` only, while statusMutex
// guards the copy that status() returns.
constexpr const char* kFolderLock = "lock";
// Multicast announcements go out twice, the second after a random gap of
// 50 to 250 ms (SOAP-over-UDP's repetition, shortened).
constexpr int kMulticastRepeat = 2;
constexpr std::chrono::milliseconds kRepeatMin{50};
constexpr std::chrono::milliseconds kRepeatMax{250};
// Replies waiting out their random delay at once; more are dropped.
constexpr std::size_t kMaxPending = 256;
constexpr std::int32_t kMaxInterval = 86400;

// Every announcement goes out once for each of these; the order agrees with indexOf().
const Dialect kDialects[] = {Dialect::kApril2005, Dialect::kV11};

// One look of the watcher.
struct Look {
  bool on = false;
  DeviceDescription description;
  std::uint64_t metadataVersion = 1;
  PrinterFacts printer;
};

constexpr const char* kPrintPath = "/wsd/print";

}  // namespace

struct WsdResponder::Impl {
  WsdConfig config;
  WsdSources sources;
  Interface interface;
  std::unique_ptr<ServiceFolder> folder;
  WsdState state;
  std::string xaddr;
  std::string xaddr6;  // empty when IPv6 is not served
  std::string printService;
  std::string printService6;  // empty when IPv6 is not served

  // Declared before the sockets and HTTP servers that use it, because members are destroyed in
  // reverse order and it must outlive them.
  asio::io_context io;
  // Keeps io.run() from returning when no handler is waiting; stop() lets go of it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>>
      work;
  udp::socket unicast{io};
  udp::socket multicast{io};
  udp::endpoint groupEndpoint;
  std::unique_ptr<HttpServer> http;
  // IPv6, on the link-local address, when the interface has one.
  bool v6 = false;
  udp::socket unicast6{io};
  udp::socket multicast6{io};
  udp::endpoint group6Endpoint;
  std::unique_ptr<HttpServer> http6;
  std::thread ioThread;
  std::thread watchThread;

  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool stopping = false;

  // The network thread's own.
  bool active = false;
  bool looked = false;
  Look current;
  std::uint64_t epoch = 0;  // up at every switch off: pending replies die
  std::uint64_t messageNumber = 0;
  DuplicateCache duplicates;
  RateLimiter limiter;
  std::size_t pending = 0;
  std::string httpError;  // the last failure to listen, said once
  std::mt19937 random{std::random_device{}()};
  std::array<char, kMaxDatagramBytes + 1> unicastBuffer{};
  std::array<char, kMaxDatagramBytes + 1> multicastBuffer{};
  std::array<char, kMaxDatagramBytes + 1> unicast6Buffer{};
  std::array<char, kMaxDatagramBytes + 1> multicast6Buffer{};
  udp::endpoint unicastFrom;
  udp::endpoint multicastFrom;
  udp::endpoint unicast6From;
  udp::endpoint multicast6From;
  std::string http6Error;
  // The replies made once for what the device says now, by dialect (and
  // for the matches by family, IPv6 second); `templatesOf` is the digest
  // and version they were made for, empty before the first.
  ReplyTemplate probeTemplates[2][2];
  ReplyTemplate resolveTemplates[2][2];
  ReplyTemplate getTemplates[2][2];
  std::string templatesOf;
  std::string replyBuffer;  // a datagram's reply, its storage kept

  mutable std::mutex statusMutex;
  WsdStatus status;

  void note(const std::string& line) {
    if (config.note) config.note(line);
  }
  // A line that says something went wrong, at warning.
  void warn(const std::string& line) { config.note.warning(line); }

  // Belongs on the network thread, since it reads `active` and `current` without a lock; the mutex
  // protects only the copy.
  void updateStatus() {
    std::lock_guard<std::mutex> lock(statusMutex);
    status.active = active;
    status.metadataVersion = current.metadataVersion;
    status.httpPort = http ? http->port() : 0;
  }

  // --- the network thread ---

  Sequence nextSequence() { return {state.instanceId, ++messageNumber}; }

  // What the device says, with the metadata URL of the family it says it
  // over.
  Announcement announcement(bool overV6) const {
    return {state.endpoint, current.description.scopes, overV6 ? xaddr6 : xaddr,
            current.metadataVersion};
  }

  // The metadata with the print service's address of the family asked
  // over.
  DeviceMetadata metadata(bool overV6) const {
    DeviceMetadata m = current.description.metadata;
    if (overV6) m.printServiceAddress = printService6;
    return m;
  }

  static int indexOf(Dialect dialect) {
    return dialect == Dialect::kV11 ? 1 : 0;
  }

  void makeTemplates() {
    const std::string of = current.description.digest + "/" +
                           std::to_string(current.metadataVersion);
    if (of == templatesOf) return;
    for (Dialect dialect : kDialects) {
      const int d = indexOf(dialect);
      for (bool overV6 : {false, true}) {
        probeTemplates[d][overV6] =
            ReplyTemplate::probeMatches(dialect, announcement(overV6));
        resolveTemplates[d][overV6] =
            ReplyTemplate::resolveMatches(dialect, announcement(overV6));
      }
      for (bool overV6 : {false, true}) {
        getTemplates[d][overV6] = ReplyTemplate::getResponse(
            dialect, metadata(overV6), state.endpoint);
      }
    }
    templatesOf = of;
  }

  std::chrono::milliseconds randomDelay(std::chrono::milliseconds low,
                                        std::chrono::milliseconds high) {
    // Covers a maxDelay of 0 as well, and keeps the distribution's precondition that its lower
    // bound is not above its upper one.
    if (high <= low) return low;
    std::uniform_int_distribution<long long> pick(low.count(), high.count());
    return std::chrono::milliseconds(pick(random));
  }

  void sendTo(const std::string& message, const udp::endpoint& to) {
    // Send errors are ignored: a datagram that cannot leave is treated like one lost on the way.
    boost::system::error_code ec;
    (to.address().is_v6() ? unicast6 : unicast)
        .send_to(asio::buffer(message), to, 0, ec);
  }

  // Runs `action` after `delay` unless the service went off meanwhile.
  template <typename Action>
  void later(std::chrono::milliseconds delay, Action action) {
    // The handler holds the timer's shared_ptr, which keeps the timer alive until it fires.
    auto timer = std::make_shared<asio::steady_timer>(io, delay);
    ++pending;
    timer->async_wait(
        [this, timer, action, at = epoch](const boost::system::error_code& ec) {
          // Counted down before the test, so actions that are given up also free their place.
          --pending;
          // `active` alone would not do: after a quick off and on it is true again, but the epoch
          // has moved, so an action from before the switch still dies.
          if (!ec && at == epoch && active) action();
        });
  }

  void announce(bool helloNotBye) {
    for (bool overV6 : {false, true}) {
      if (overV6 && !v6) continue;
      const udp::endpoint group = overV6 ? group6Endpoint : groupEndpoint;
      for (Dialect dialect : kDialects) {
        // Built once and sent twice, so the repeat carries the same MessageID and number and a
        // receiver can tell it is a repeat. Each dialect and family gets a message of its own:
        // with IPv6 served, one Hello round uses four numbers.
        const std::string message =
            helloNotBye
                ? hello(dialect, announcement(overV6), nextSequence(),
                        newMessageId())
                : bye(dialect, state.endpoint, nextSequence(), newMessageId());
        sendTo(message, group);
        for (int i = 1; i < kMulticastRepeat; ++i) {
          if (helloNotBye) {
            later(randomDelay(kRepeatMin, kRepeatMax),
                  [this, message, group] { sendTo(message, group); });
          } else {
            // A Bye goes out again at once: the service is off after it.
            sendTo(message, group);
          }
        }
      }
    }
  }

  void switchOff() {
    // The flag and epoch change before the Bye goes out, so that no waiting Hello or reply can
    // follow it. The Bye is sent directly, because later() would now discard it.
    active = false;
    ++epoch;
    http->close();
    if (http6) http6->close();
    updateStatus();
    announce(false);
  }

  void apply(const Look& look) {
    const bool newVersion =
        looked && look.metadataVersion != current.metadataVersion;
    current = look;
    looked = true;
    makeTemplates();
    if (look.on && !active) {
      std::string error;
      if (!http->isOpen() &&
          !http->open(interface.address, config.httpPort, error)) {
        // Tried again at every look; said once.
        if (error != httpError) warn("serve: WSD-Print: " + error);
        httpError = error;
        updateStatus();
        return;
      }
      httpError.clear();
      // IPv6 on the same port; without it the service goes on over IPv4.
      if (v6 && !http6->isOpen()) {
        if (!http6->open(linkLocal(interface), http->port(), error)) {
          if (error != http6Error) warn("serve: WSD-Print: " + error);
          http6Error = error;
        } else {
          http6Error.clear();
        }
      }
      if (config.httpPort == 0) config.httpPort = http->port();
      active = true;
      later(randomDelay(std::chrono::milliseconds(0), config.maxDelay),
            [this] { announce(true); });
    } else if (!look.on && active) {
      switchOff();
    } else if (active && newVersion) {
      later(randomDelay(std::chrono::milliseconds(0), config.maxDelay),
            [this] { announce(true); });
    }
    updateStatus();
  }

  void drop() {
    std::lock_guard<std::mutex> lock(statusMutex);
    ++status.dropped;
  }

  void handleDatagram(std::size_t size, const char* bytes,
                      const udp::endpoint& from, bool wasMulticast) {
    // Datagrams are received even while the service is off, and are then only counted.
    if (!active || size > kMaxDatagramBytes) return drop();
    const std::string_view datagram(bytes, size);
    const auto message = decode(datagram, kMaxDatagramBytes);
    if (!message) return drop();
    // Only what it answers goes into the cache: on a fleet's network the
    // other printers' Hellos, Byes and matches would push the repeats of a
    // Probe out of it.
    if (message->action != Action::kProbe &&
        message->action != Action::kResolve) {
      return;
    }
    // One cache serves all the sockets, so a message that arrives by several ways under one
    // MessageID is answered once.
    if (duplicates.seen(message->messageId)) return drop();
    const int d = indexOf(message->dialect);
    const bool overV6 = from.address().is_v6();
    // The shared buffer is enough because one thread runs the handlers, one at a time.
    std::string& reply = replyBuffer;
    if (message->action == Action::kProbe) {
      // The two-argument overload tests whether the Probe fits; the five-argument one writes an
      // envelope. A Probe that does not fit gets silence and is not counted as dropped.
      if (!probeMatches(*message, current.description.scopes)) return;
      probeTemplates[d][overV6].write(reply, newMessageId(), message->messageId,
                                      nextSequence());
    } else {
      if (message->endpoint != state.endpoint) return;
      resolveTemplates[d][overV6].write(reply, newMessageId(),
                                        message->messageId, nextSequence());
    }
    const std::string sender = from.address().to_string();
    // The size test needs the finished reply, so it is written first, and a refused one has
    // already used up a message number. The limiter comes last, so replies refused for their size
    // or sender do not reach it.
    if (!smallEnough(reply.size(), size) ||
        !replyable(sender, from.port(), interface.broadcast) ||
        !limiter.allow(sender, Clock::now())) {
      return drop();
    }
    {
      std::lock_guard<std::mutex> lock(statusMutex);
      ++status.matches;
    }
    // A multicast Probe can reach many devices at once, so the random delay spreads their answers;
    // a directed one is answered immediately.
    if (wasMulticast && config.maxDelay.count() > 0) {
      // Delayed Hellos count towards this limit too, as they wait through the same later().
      if (pending >= kMaxPending) return drop();
      // Reply and sender are copied, since the next datagram overwrites both replyBuffer and
      // `from` before the timer fires.
      later(randomDelay(std::chrono::milliseconds(0), config.maxDelay),
            [this, reply = std::string(reply), from] { sendTo(reply, from); });
    } else {
      sendTo(reply, from);
    }
  }

  void receive(udp::socket& socket,
               std::array<char, kMaxDatagramBytes + 1>& buffer,
               udp::endpoint& from, bool wasMulticast) {
    // Buffer and endpoint are captured by reference and must outlive the receive, which is why
    // they are members. The next receive starts only after handleDatagram() returns, so its view
    // of the buffer stays valid.
    socket.async_receive_from(
        asio::buffer(buffer), from,
        [this, &socket, &buffer, &from, wasMulticast](
            const boost::system::error_code& ec, std::size_t size) {
          // Closing the socket ends the loop here; after other errors it listens on.
          if (ec == asio::error::operation_aborted) return;
          if (!ec) handleDatagram(size, buffer.data(), from, wasMulticast);
          receive(socket, buffer, from, wasMulticast);
        });
  }

  HttpReply answerHttp(const std::string& method, const std::string& target,
                       const std::string& body, bool overV6) {
    HttpReply reply;
    reply.contentType = "text/plain";
    if (!active) {
      reply.status = 503;
    } else if (method != "POST") {
      reply.status = 405;
    } else if (target.compare(0, 5, "/wsd/") != 0) {
      reply.status = 404;
    } else if (const auto message = decode(body, kMaxRequestBytes)) {
      reply.contentType = "application/soap+xml; charset=utf-8";
      if (target == kPrintPath) {
        answerService(*message, overV6, reply);
      } else {
        answerDevice(*message, overV6, reply);
      }
    } else {
      reply.status = 400;
    }
    return reply;
  }

  void answerFault(Fault kind, const Message& request, HttpReply& reply) {
    reply.body = fault(kind, request, newMessageId(), reply.status);
  }

  // The device endpoint: its metadata.
  void answerDevice(const Message& m, bool overV6, HttpReply& reply) {
    if (!m.to.empty() && m.to != state.endpoint && m.to != xaddr &&
        (xaddr6.empty() || m.to != xaddr6)) {
      return answerFault(Fault::kDestinationUnreachable, m, reply);
    }
    switch (m.action) {
      case Action::kGet:
        return getTemplates[indexOf(m.dialect)][overV6].write(
            reply.body, newMessageId(), m.messageId, Sequence());
      case Action::kSubscribe:
        return answerFault(Fault::kSubscriptionRefused, m, reply);
      default:
        return answerFault(Fault::kActionNotSupported, m, reply);
    }
  }

  // The hosted print service: the printer's elements and its metadata.
  void answerService(const Message& m, bool overV6, HttpReply& reply) {
    const std::string& address = overV6 ? printService6 : printService;
    if (!m.to.empty() && m.to != printService &&
        (printService6.empty() || m.to != printService6) &&
        m.to != current.description.metadata.printServiceId) {
      return answerFault(Fault::kDestinationUnreachable, m, reply);
    }
    switch (m.action) {
      case Action::kGetPrinterElements:
        reply.body = printerElements(
            m, current.description.metadata.friendlyName, current.printer,
            std::time(nullptr), newMessageId());
        return;
      case Action::kGetMetadata: {
        DeviceMetadata metadata = current.description.metadata;
        metadata.printServiceAddress = address;
        reply.body = getMetadataResponse(m.dialect, metadata, state.endpoint,
                                         newMessageId(), m.messageId);
        return;
      }
      case Action::kPrintOther:
        return answerFault(Fault::kNotAcceptingJobs, m, reply);
      case Action::kSubscribe:
        return answerFault(Fault::kSubscriptionRefused, m, reply);
      default:
        return answerFault(Fault::kActionNotSupported, m, reply);
    }
  }

  // --- the watcher thread ---

  // Calls `source`, keeping `value` and noting the error once when it
  // raises; `error` is the last error noted for it.
  template <typename T, typename F>
  void look(const char* what, const F& source, T& value, std::string& error) {
    if (!source) return;
    try {
      value = source();
      if (!error.empty())
        note(std::string("serve: WSD-Print: ") + what + " can be read again");
      error.clear();
    } catch (const std::exception& e) {
      if (error != e.what()) {
        error = e.what();
        warn(std::string("serve: WSD-Print: cannot read ") + what + ": " +
             error + "; keeping the last value");
      }
    }
  }

  void watch() {
    DescriptorWatch descriptor(config.descriptor);
    bool discovery = true;
    bool enabled = true;
    std::map<std::string, std::string> keys;
    std::string sysName;
    std::int32_t interval = 60;
    PrinterFacts printer;
    std::string errors[6];
    std::string lastProblem;
    bool wasOn = false;
    bool first = true;
    auto lastBump = Clock::now() - std::chrono::hours(48);
    Look announced;
    announced.metadataVersion = state.metadataVersion;
    std::unique_lock<std::mutex> lock(watchMutex);
    while (!stopping) {
      lock.unlock();
      look("the discovery switch", sources.discoveryOn, discovery, errors[0]);
      look("ATTR_WSD_PRINT_ENABLED", sources.serviceEnabled, enabled,
           errors[1]);
      look("the metadata", sources.metadata, keys, errors[2]);
      look("sysName", sources.sysName, sysName, errors[3]);
      look("the interval", sources.interval, interval, errors[4]);
      look("the printer's state", sources.printer, printer, errors[5]);
      std::string problem;
      const bool mapped = descriptor.mapped(problem);
      Look now;
      now.on = discovery && enabled && mapped;
      if (now.on != wasOn || first) {
        const std::string why = !discovery ? "discovery is off"
                                : !enabled ? "ATTR_WSD_PRINT_ENABLED is false"
                                : !mapped  ? problem
                                           : std::string();
        if (now.on) {
          note("serve: WSD-Print discovery on " + interface.address +
               (v6 ? " and " + interface.address6 : std::string()) +
               " (interface " + interface.name + "), endpoint " +
               state.endpoint + ", metadata at " + xaddr);
        } else if (why != lastProblem || wasOn) {
          note("serve: WSD-Print discovery off: " + why);
        }
        lastProblem = now.on ? std::string() : why;
        wasOn = now.on;
      }
      now.description = describe(keys, sysName, printService);
      const auto gap = std::chrono::seconds(
          std::min(kMaxInterval, std::max<std::int32_t>(1, interval)));
      if (now.description.digest != state.metadataDigest &&
          (first || Clock::now() - lastBump >= gap)) {
        // A folder's first metadata is version 1; each change after it one
        // more, and the interval counts from there.
        if (!state.metadataDigest.empty()) {
          ++state.metadataVersion;
          lastBump = Clock::now();
        }
        state.metadataDigest = now.description.digest;
        try {
          saveState(*folder, state);
        } catch (const std::exception& e) {
          warn(std::string("serve: WSD-Print: ") + e.what());
        }
        announced.description = now.description;
        announced.metadataVersion = state.metadataVersion;
      } else if (first) {
        announced.description = now.description;
      }
      announced.on = now.on;
      announced.printer = printer;
      asio::post(io, [this, announced] { apply(announced); });
      first = false;
      lock.lock();
      watchWake.wait_for(lock, config.poll, [this] { return stopping; });
    }
  }
};

bool WsdResponder::available() { return true; }

WsdResponder::WsdResponder() = default;

// The threads must be joined first, because destroying a joinable std::thread ends the program.
WsdResponder::~WsdResponder() { stop(); }

bool WsdResponder::start(const WsdConfig& config, WsdSources sources,
                         std::string& error) {
  if (impl_) {
    error = "the WSD-Print responder runs already";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->sources = std::move(sources);
  impl->limiter = RateLimiter(config.probeRate, config.probeBurst, 1024,
                              config.matchRate, config.matchBurst);
  if (!findInterface(config.interfaceName, config.address, impl->interface,
                     error)) {
    return false;
  }
  try {
    impl->folder = std::make_unique<ServiceFolder>(
        config.stateDir.parent_path(), config.stateDir.filename().string());
    if (!impl->folder->lock(kFolderLock)) {
      error = "another serve uses " + config.stateDir.string();
      return false;
    }
    impl->state = nextState(*impl->folder,
                            static_cast<std::uint64_t>(std::time(nullptr)));
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  try {
    impl->unicast = openUnicast(impl->io, impl->interface, config.udpPort);
    impl->multicast =
        openMulticast(impl->io, impl->interface, config.group, config.udpPort);
    impl->groupEndpoint =
        udp::endpoint(asio::ip::make_address_v4(config.group), config.udpPort);
  } catch (const boost::system::system_error& e) {
    error = bindFailure(e.code().value(), impl->interface.address, "UDP",
                        config.udpPort);
    return false;
  }
  // IPv6 where the interface has a link-local address; a failure leaves
  // the service on IPv4 alone.
  if (!impl->interface.address6.empty() && impl->interface.index != 0) {
    try {
      impl->unicast6 = openUnicast6(impl->io, impl->interface, config.udpPort);
      impl->multicast6 = openMulticast6(impl->io, impl->interface,
                                        config.group6, config.udpPort);
      auto group6 = asio::ip::make_address_v6(config.group6);
      group6.scope_id(impl->interface.index);
      impl->group6Endpoint = udp::endpoint(group6, config.udpPort);
      impl->v6 = true;
    } catch (const boost::system::system_error& e) {
      boost::system::error_code ignored;
      impl->unicast6.close(ignored);
      impl->multicast6.close(ignored);
      impl->note("serve: WSD-Print: not on IPv6: cannot open UDP port " +
                 std::to_string(config.udpPort) + " on " +
                 impl->interface.address6 + ": " + e.code().message());
    }
  }
  Impl* self = impl.get();
  impl->http = std::make_unique<HttpServer>(
      impl->io, [self](const std::string& method, const std::string& target,
                       std::string& body) {
        return self->answerHttp(method, target, body, false);
      });
  // The port is taken now, so that the XAddrs hold the real one.
  if (!impl->http->open(impl->interface.address, config.httpPort, error)) {
    return false;
  }
  impl->config.httpPort = impl->http->port();
  const std::string base = "http://" + impl->interface.address + ":" +
                           std::to_string(impl->config.httpPort) + "/wsd/";
  const std::string uuid = impl->state.endpoint.substr(9);  // no "urn:uuid:"
  impl->xaddr = base + uuid;
  impl->printService = base + "print";
  if (impl->v6) {
    impl->http6 = std::make_unique<HttpServer>(
        impl->io, [self](const std::string& method, const std::string& target,
                         std::string& body) {
          return self->answerHttp(method, target, body, true);
        });
    const std::string base6 = "http://[" + impl->interface.address6 +
                              "]:" + std::to_string(impl->config.httpPort) +
                              "/wsd/";
    impl->xaddr6 = base6 + uuid;
    impl->printService6 = base6 + "print";
  }
  impl->http->close();  // opened again when the service comes on
  try {
    saveState(*impl->folder, impl->state);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl->statusMutex);
    impl->status.running = true;
    impl->status.address = impl->interface.address;
    impl->status.address6 = impl->v6 ? impl->interface.address6 : "";
    impl->status.endpoint = impl->state.endpoint;
    impl->status.instanceId = impl->state.instanceId;
    impl->status.metadataVersion = impl->state.metadataVersion;
    impl->status.httpPort = impl->config.httpPort;
  }
  impl->work.emplace(impl->io.get_executor());
  impl->receive(impl->unicast, impl->unicastBuffer, impl->unicastFrom, false);
  impl->receive(impl->multicast, impl->multicastBuffer, impl->multicastFrom,
                true);
  if (impl->v6) {
    impl->receive(impl->unicast6, impl->unicast6Buffer, impl->unicast6From,
                  false);
    impl->receive(impl->multicast6, impl->multicast6Buffer,
                  impl->multicast6From, true);
  }
  impl->ioThread = std::thread([self] { self->io.run(); });
  impl->watchThread = std::thread([self] { self->watch(); });
  impl_ = std::move(impl);
  return true;
}

void WsdResponder::stop() {
  if (!impl_) return;
  Impl* self = impl_.get();
  {
    std::lock_guard<std::mutex> lock(self->watchMutex);
    // Set under the mutex, so the change cannot fall between the watcher's check and its sleep and
    // be missed.
    self->stopping = true;
  }
  self->watchWake.notify_all();
  // The watcher ends first. The Looks it posted are then queued ahead of the closing handler, and
  // no later one can switch the service on again.
  if (self->watchThread.joinable()) self->watchThread.join();
  // Posted rather than done here, because the sockets and `active` belong to the network thread.
  asio::post(self->io, [self] {
    // Comes before the sockets close, since the Bye still has to go out through them.
    if (self->active) self->switchOff();
    boost::system::error_code ignored;
    self->unicast.close(ignored);
    self->multicast.close(ignored);
    self->unicast6.close(ignored);
    self->multicast6.close(ignored);
    self->http->close();
    if (self->http6) self->http6->close();
    // Makes run() return without waiting for timers that are still pending; their actions never
    // run.
    self->io.stop();
  });
  self->work.reset();
  // Only after this join does nothing use the Impl any more, so it can be destroyed.
  if (self->ioThread.joinable()) self->ioThread.join();
  impl_.reset();
}

WsdStatus WsdResponder::status() const {
  // Before start() and after stop() the caller gets a default status.
  if (!impl_) return WsdStatus();
  std::lock_guard<std::mutex> lock(impl_->statusMutex);
  return impl_->status;
}

}  // namespace varn::sorvhost::wsd
