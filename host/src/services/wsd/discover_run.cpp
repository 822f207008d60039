// The discovery run: two UDP sockets read by the calling thread, and the
// pool of metadata fetchers.
#include "services/wsd/discover_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "services/wsd/discover_fetch.h"
#include "services/wsd/wsd_net.h"
#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kGroup = "239.255.255.250";

// A socket closed when it goes.
struct Fd {
  // -1 means no socket, and the destructor then closes nothing. Copying is barred because two
  // owners would close one descriptor twice.
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks for `bytes` of receive buffer, past the system's limit where the
// process may (SO_RCVBUFFORCE, root); what the system granted.
int growReceiveBuffer(int fd, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // Linux doubles the size asked for to cover its own bookkeeping, so the result can be larger
  // than `bytes`; it stays 0 when the query fails.
  int granted = 0;
  socklen_t length = sizeof granted;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  return granted;
}

sockaddr_in ipv4(const std::string& address, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (address.empty()) {
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  }
  return a;
}

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The fetchers: a queue of printers to describe, and their threads.
class FetchPool {
 public:
  // The options, `found` and `mutex` belong to the caller and must outlive the pool; the one mutex
  // covers both `found` and the queue. The threads start in the body, when the members they use
  // are already constructed.
  FetchPool(const DiscoverOptions& options, std::vector<FoundPrinter>& found,
            std::mutex& mutex)
      : options_(options), found_(found), mutex_(mutex) {
    for (std::size_t i = 0; i < options.fetchers; ++i) {
      threads_.emplace_back([this] { work(); });
    }
  }
  // Harmless after an explicit finish(), which leaves `threads_` empty, so nothing is joined
  // twice.
  ~FetchPool() { finish(); }

  // Queues printer `index`, whose URL is `url` (under `mutex_`).
  void add(std::size_t index, HttpUrl url) {
    queue_.push_back({index, std::move(url)});
    // Goes down only when a worker has stored its result, so it also covers jobs already taken off
    // the queue.
    ++pending_;
    ready_.notify_one();
  }
  // Printers queued or being fetched (under `mutex_`).
  std::size_t pending() const { return pending_; }

  // Lets the queue run dry, then ends the threads.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock: otherwise a worker could test its condition, miss the change and then
      // sleep through the notify.
      closing_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Job {
    // An index and not a pointer, because `found` grows while jobs wait and growing can move its
    // elements.
    std::size_t index;
    HttpUrl url;
  };

  // Each worker holds the lock except during the fetch itself, so a slow device blocks neither the
  // other workers nor the thread reading datagrams.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and nothing left
      Job job = std::move(queue_.front());
      queue_.pop_front();
      // Copied while the lock is held; a reference into `found` could dangle as soon as the
      // calling thread appends to it.
      const std::string endpoint = found_[job.index].endpoint;
      lock.unlock();
      std::string why;
      auto metadata =
          fetchMetadata(job.url, endpoint, options_.fetchDeadline, why);
      lock.lock();
      // Looked up again by index, since the vector may have been reallocated during the fetch.
      FoundPrinter& printer = found_[job.index];
      printer.described = metadata.has_value();
      if (metadata) {
        printer.metadata = std::move(*metadata);
        printer.fetchError.clear();
      } else {
        printer.fetchError = why;
      }
      --pending_;
    }
  }

  const DiscoverOptions& options_;
  std::vector<FoundPrinter>& found_;
  std::mutex& mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::size_t pending_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

// Opens the sockets first, so that a failure returns before any thread exists, then starts the
// pool and loops: send the Probes that are due, test for the end, report progress, wait up to 100
// ms, drain both sockets. take() merges a decoded message into `found` and queues a fetch where
// one is needed; the workers write the metadata into the same entries under `mutex`.
bool discover(const DiscoverOptions& options, std::vector<FoundPrinter>& found,
              DiscoverCounts& counts, std::string& error) {
  const auto start = Clock::now();
  std::string local;  // the interface's address; empty: the system's choice
  if (!options.interfaceName.empty() || !options.address.empty()) {
    Interface interface;
    if (!findInterface(options.interfaceName, options.address, interface,
                       error)) {
      return false;
    }
    local = interface.address;
  }
  const sockaddr_in group = ipv4(kGroup, options.port);

  // The unicast socket: Probes out, ProbeMatches in.
  Fd unicast;
  unicast.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Port 0 lets the system pick a free port. Devices answer a Probe to the port it came from, so
  // the answers arrive on this socket.
  const sockaddr_in own = ipv4(local, 0);
  if (unicast.fd < 0 ||
      ::bind(unicast.fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) !=
          0) {
    error = errnoText("cannot open a UDP socket on " +
                      (local.empty() ? std::string("any address") : local));
    return false;
  }
  counts.receiveBuffer = growReceiveBuffer(unicast.fd, options.receiveBuffer);
  // A TTL of 1 keeps the Probes on the local link, as routers do not forward them.
  const unsigned char ttl = 1;
  ::setsockopt(unicast.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  if (!local.empty()) {
    in_addr out{};
    ::inet_pton(AF_INET, local.c_str(), &out);
    ::setsockopt(unicast.fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
  }

  // The group's socket, for Hellos and Byes.
  Fd multicast;
  if (options.listenFor.count() > 0) {
    multicast.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // SO_REUSEADDR has to be set before bind() to have effect; it lets this socket share the port
    // with another listener that sets it too.
    const int on = 1;
    if (multicast.fd >= 0) {
      ::setsockopt(multicast.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in any = ipv4("", options.port);
    ip_mreq join{};
    join.imr_multiaddr = group.sin_addr;
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!local.empty())
      ::inet_pton(AF_INET, local.c_str(), &join.imr_interface);
    if (multicast.fd < 0 ||
        ::bind(multicast.fd, reinterpret_cast<const sockaddr*>(&any),
               sizeof any) != 0 ||
        ::setsockopt(multicast.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join,
                     sizeof join) != 0) {
      error =
          errnoText("cannot listen on the discovery group " +
                    std::string(kGroup) + ":" + std::to_string(options.port));
      return false;
    }
    growReceiveBuffer(multicast.fd, options.receiveBuffer);
    if (options.progress) {
      options.progress("listening on " + std::string(kGroup) + ":" +
                       std::to_string(options.port) + " for " +
                       std::to_string(options.listenFor.count() / 1000) + " s");
    }
  }

  // Declared before the pool and so destroyed after it; the pool's destructor still locks it.
  std::mutex mutex;  // guards `found` and the pool's queue
  // Endpoint to index in `found`. The indexes hold for the whole run because entries are only
  // appended, never removed or reordered.
  std::map<std::string, std::size_t> byEndpoint;
  std::vector<std::string> probeIds;
  FetchPool pool(options, found, mutex);

  const auto sendProbe = [&] {
    // Each Probe gets its own id and all of them are kept, since an answer to the first may arrive
    // after the second has gone out.
    probeIds.push_back(newMessageId());
    const std::string message = probe(Dialect::kApril2005, probeIds.back());
    ::sendto(unicast.fd, message.data(), message.size(), 0,
             reinterpret_cast<const sockaddr*>(&group), sizeof group);
  };
  std::vector<Clock::time_point> probes;
  if (options.probe) {
    probes = {start, start + std::chrono::milliseconds(250)};
  }
  std::size_t probesSent = 0;
  const auto lastProbe = probes.empty() ? start : probes.back();
  // With the defaults this is 250 + 3000 = 3250 ms after the start; a `listenFor` of 10 s moves it
  // to 10 s. Without Probes, `wait` counts from the start.
  const auto end =
      std::max(lastProbe + options.wait, start + options.listenFor);
  auto nextProgress = start + std::chrono::seconds(2);

  const auto take = [&](const Message& m, const std::string& from,
                        bool byProbe) {
    if (m.endpoint.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    auto known = byEndpoint.find(m.endpoint);
    bool fetch = false;
    if (known == byEndpoint.end()) {
      FoundPrinter printer;
      printer.endpoint = m.endpoint;
      printer.address = from;
      printer.seenAfter =
          std::chrono::duration<double>(Clock::now() - start).count();
      // The size is read before the push below, so it is the index the new entry will get.
      known = byEndpoint.emplace(m.endpoint, found.size()).first;
      found.push_back(std::move(printer));
      fetch = true;
    }
    FoundPrinter& printer = found[known->second];
    (byProbe ? printer.byProbe : printer.byHello) = true;
    // A message after a Bye means the printer is back.
    printer.gone = false;
    if (!m.xaddrs.empty()) printer.xaddrs = m.xaddrs;
    if (!m.metadataVersion.empty() &&
        m.metadataVersion != printer.metadataVersion) {
      // Filling in a blank version is no reason to fetch, and a new printer has `fetch` set
      // already. A change from "1" to "2" queues another fetch, while a repeat of "2" does
      // nothing.
      fetch = fetch || !printer.metadataVersion.empty();
      printer.metadataVersion = m.metadataVersion;
    }
    if (!fetch || !options.fetch) return;
    if (auto url = firstHttpXaddr(printer.xaddrs)) {
      pool.add(known->second, std::move(*url));
    } else {
      printer.fetchError = "no http:// XAddrs with a numeric host";
    }
  };

  // The extra byte lets an oversized datagram show itself: it arrives longer than the limit given
  // to decode(), not cut to exactly that limit.
  std::string buffer(kMaxDatagramBytes + 1, '\0');
  for (;;) {
    const auto now = Clock::now();
    // Comes before the test for the end, so the second Probe still goes out when `wait` is 0 and
    // both fall due together.
    while (probesSent < probes.size() && probes[probesSent] <= now) {
      sendProbe();
      ++probesSent;
    }
    if (now >= end) break;
    if (options.until > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      std::size_t done = 0;
      for (const FoundPrinter& p : found) {
        // A printer whose fetch failed does not count here, so it cannot help to end the run
        // early.
        done += (p.described || !options.fetch) ? 1 : 0;
      }
      if (done >= options.until) break;
    }
    if (options.progress && now >= nextProgress) {
      std::size_t described = 0;
      std::size_t fetching = 0;
      std::size_t printers = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const FoundPrinter& p : found) described += p.described ? 1 : 0;
        fetching = pool.pending();
        printers = found.size();
      }
      options.progress(
          std::to_string(static_cast<long>(
              std::chrono::duration<double>(now - start).count())) +
          " s: " + std::to_string(printers) + " printers (" +
          std::to_string(counts.probeMatches) + " ProbeMatches, " +
          std::to_string(counts.hellos) + " Hellos), " +
          std::to_string(described) + " described, " +
          std::to_string(fetching) + " fetching");
      nextProgress = now + std::chrono::seconds(1);
    }
    auto until = end;
    // Wakes in time for the next Probe instead of sleeping through to the end.
    if (probesSent < probes.size()) until = std::min(until, probes[probesSent]);
    const auto waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
            .count();
    // poll() ignores an entry with a negative descriptor, and the loop below skips it too, so a
    // run without `listenFor` needs no other path. The wait is at least 1 ms, since a remainder
    // under 1 ms is truncated to 0 and would make the loop spin. It is at most 100 ms because a
    // finished fetch does not wake poll(), yet `until` and the progress line depend on it.
    pollfd fds[2] = {{unicast.fd, POLLIN, 0}, {multicast.fd, POLLIN, 0}};
    const int n =
        ::poll(fds, multicast.fd >= 0 ? 2 : 1,
               static_cast<int>(std::clamp<long long>(waitMs, 1, 100)));
    if (n <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & POLLIN)) continue;
      // Drain what is there, without blocking.
      for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) break;
        ++counts.datagrams;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        const std::string_view bytes(buffer.data(),
                                     static_cast<std::size_t>(got));
        const auto message = decode(bytes, kMaxDatagramBytes);
        if (!message) {
          ++counts.undecoded;
          continue;
        }
        switch (message->action) {
          case Action::kProbeMatches:
            if (std::find(probeIds.begin(), probeIds.end(),
                          message->relatesTo) == probeIds.end()) {
              break;  // another manager's
            }
            // Counts messages, not printers: one device answering both Probes adds 2 here but has
            // a single entry in `found`.
            ++counts.probeMatches;
            take(*message, text, true);
            break;
          case Action::kHello:
            // Printers only: a Hello names its types.
            if (options.listenFor.count() > 0 &&
                bytes.find("PrintDeviceType") != std::string_view::npos) {
              ++counts.hellos;
              take(*message, text, false);
            }
            break;
          case Action::kBye: {
            ++counts.byes;
            std::lock_guard<std::mutex> lock(mutex);
            const auto known = byEndpoint.find(message->endpoint);
            // The entry stays in the list, only marked, so indexes held by queued jobs remain
            // right. A Bye from an endpoint not in the map is counted and otherwise ignored.
            if (known != byEndpoint.end()) found[known->second].gone = true;
            break;
          }
          default:
            break;
        }
      }
    }
  }
  // Waits for every queued fetch, also after an early end through `until`. Once the threads are
  // joined, the caller can read `found` without the lock, and the seconds below include this wait.
  pool.finish();
  counts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

}  // namespace varn::sorvhost::wsd
