// Set against Get and the worst requests, through serve's IPP server on a
// free loopback port (ipp_costs.h).
#include "ipp_costs.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "password/password.h"
#include "services/ipp/ipp_login.h"
#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_server.h"
#include "services/ipp/ipp_service.h"
#include "sorvi/ISettings.h"
#include "velk/velk.h"

namespace sorv_bench {

namespace {

using namespace varn::sorvhost::ipp;
namespace sorvi = varn::iface::sorvi;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "maplesyrup";

std::string keyOf(const char* password) {
  char key[33] = {};
  if (Password_to_HmacMd5Str(password, key, sizeof key) != 0) {
    throw std::runtime_error("no key");
  }
  return key;
}

// The key/value settings server as the system has it: a store write per
// item.
class StoreSettings : public sorvi::ISettings {
 public:
  std::vector<sorvi::SettingItem> getSetting(
      const std::vector<std::string>&) override {
    return {};
  }
  void setSetting(const std::vector<sorvi::SettingItem>& items) override {
    for (const sorvi::SettingItem& item : items) {
      velk::write(item.getKey(), item.getValue());
    }
  }
  sorvi::PossibleValues getPossibleValues(const std::string&) override {
    return sorvi::PossibleValues();
  }
};

class Server {
 public:
  explicit Server(bool store) {
    IppServerSources sources;
    const std::string key = keyOf(kPassword);
    sources.settings = [key](IppStoreSettings& out) {
      out.name = "front-printer";
      out.location = "Room 12, second floor";
      out.info = "Colour laser";
      out.adminKey.text() = key;
      out.enabled = true;
    };
    sources.alerts = [] {
      return std::vector<IppAlert>{{false, 7, 8, "Tray 2 is low on paper"},
                                   {true, 5, 10, "Fuser unit failure"},
                                   {false, 4, 9, "Output bin is full"}};
    };
    sources.integers = [] {
      return std::map<std::string, std::int32_t>{{"copies-default", 1}};
    };
    if (store) {
      sources.apply = [this](const IppChange& change) {
        const auto start = Clock::now();
        storeChange(settings_, change);
        const double us =
            std::chrono::duration<double, std::micro>(Clock::now() - start)
                .count();
        std::lock_guard<std::mutex> lock(mutex_);
        commits_.push_back(us);
      };
    } else {
      sources.apply = [](const IppChange&) {};
    }
    IppServerConfig config;
    config.port = 0;
    config.connectionTime = std::chrono::hours(1);
    std::string error;
    if (!server_.start(config, sources, error)) throw std::runtime_error(error);
  }
  int port() const { return server_.port(); }
  std::string uri() const {
    return "ipp://127.0.0.1:" + std::to_string(port()) + kPrinterPath;
  }
  // How long each Set's commit to the store took (µs), since the last
  // call.
  std::vector<double> takeCommitTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(commits_);
  }

 private:
  std::mutex mutex_;
  std::vector<double> commits_;
  StoreSettings settings_;
  IppServer server_;
};

http_t* connect(const Server& server) {
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                              HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) throw std::runtime_error("cannot connect");
  return http;
}

// One kind of request: made anew for each send (untimed), and the
// status its answer must have (a null answer for a refused one).
struct Kind {
  const char* name;
  std::function<ipp_t*(const std::string& uri)> make;
  bool refused;          // answered with an HTTP error, the connection closed
  bool freshConnection;  // a connection of its own per request
  bool statusAnyOf = false;  // any IPP answer will do
};

ipp_t* getAll(const std::string& uri) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
               "requested-attributes", nullptr, "all");
  return request;
}

ipp_t* setTwo(const std::string& uri) {
  ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               uri.c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
               nullptr, "Hall B, desk 4");
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
               "Mono laser");
  return request;
}

// A Get whose operation group holds `depth` collections one in another
// with `members` integers each (libcups encodes it as built).
ipp_t* nested(const std::string& uri, int depth, int members) {
  ipp_t* request = getAll(uri);
  ipp_t* inner = nullptr;
  for (int d = depth; d > 0; --d) {
    ipp_t* level = ippNew();
    for (int m = 0; m < members; ++m) {
      ippAddInteger(level, IPP_TAG_ZERO, IPP_TAG_INTEGER,
                    ("m" + std::to_string(m)).c_str(), m);
    }
    if (inner != nullptr) {
      ippAddCollection(level, IPP_TAG_ZERO, "inner", inner);
      ippDelete(inner);
    }
    inner = level;
  }
  ippAddCollection(request, IPP_TAG_OPERATION, "x-nested", inner);
  ippDelete(inner);
  return request;
}

// Sends `body` as one POST on a connection of its own and reads the
// answer's head; the time from connecting to the head.
double rawExchange(int port, const std::string& body) {
  const std::string head =
      "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/ipp\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    ::close(fd);
    throw std::runtime_error("cannot connect");
  }
  const std::string bytes = head + body;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server refused the rest
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  char buffer[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  const double us =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ::close(fd);
  if (got.rfind("HTTP/1.1 ", 0) != 0) throw std::runtime_error("no answer");
  return us;
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median over rounds of each kind's p50 (µs).
std::vector<double> measure(const Server& server,
                            const std::vector<Kind>& kinds, int requests,
                            int rounds) {
  std::vector<std::vector<double>> perRound(kinds.size());
  std::string authorization = "admin:";
  authorization += kPassword;
  for (int r = 0; r < rounds + 1; ++r) {
    for (std::size_t step = 0; step < kinds.size(); ++step) {
      const std::size_t k = (step + static_cast<std::size_t>(r)) % kinds.size();
      const Kind& kind = kinds[k];
      std::vector<double> times;
      http_t* http = kind.freshConnection ? nullptr : connect(server);
      if (http != nullptr) {
        cupsSetUser("admin");
        cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*,
                              void*) { return kPassword; },
                           nullptr);
      }
      if (kind.freshConnection) {
        // Encoded once, sent as bytes: the time is the server's, not the
        // client library's encoding.
        ipp_t* request = kind.make(server.uri());
        const std::string body = encodeIpp(request);
        ippDelete(request);
        for (int i = 0; i < requests; ++i) {
          times.push_back(rawExchange(server.port(), body));
        }
        if (r > 0) perRound[k].push_back(p50(times));
        continue;
      }
      for (int i = 0; i < requests; ++i) {
        ipp_t* request = kind.make(server.uri());
        http_t* use = http != nullptr ? http : connect(server);
        const auto start = Clock::now();
        IppMessage response(cupsDoRequest(use, request, kPrinterPath));
        times.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start)
                .count());
        if (http == nullptr) httpClose(use);
        // An answer as the kind expects: a refused request none (HTTP 413),
        // a Set of what the printer does not have a refusal, others OK.
        const bool ok =
            response && (kind.statusAnyOf ? true
                                          : ippGetStatusCode(response.get()) <=
                                                IPP_STATUS_OK_CONFLICTING);
        if (ok == kind.refused) {
          throw std::runtime_error(
              std::string(kind.name) + ": " +
              (response ? ippErrorString(ippGetStatusCode(response.get()))
                        : cupsLastErrorString()));
        }
      }
      if (http != nullptr) httpClose(http);
      // The first round warms up.
      if (r > 0) perRound[k].push_back(p50(times));
    }
  }
  std::vector<double> medians;
  for (auto& rounds : perRound) medians.push_back(p50(rounds));
  return medians;
}

void table(const char* title, const std::vector<Kind>& kinds,
           const std::vector<double>& medians) {
  std::printf(
      "\n%s\n\n| request | p50 (us) | against the first |\n"
      "|---|---:|---:|\n",
      title);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::printf("| %s | %.1f | %.2f |\n", kinds[k].name, medians[k],
                medians[k] / medians[0]);
  }
}

// The check of a wrong admin password with a key stored and with none,
// alternating, each from a source of its own so that no throttle answers
// it; the p50 of each (µs).
void loginTimes(int checks) {
  AdminLogin login(nullptr);
  const std::string key = keyOf(kPassword);
  const std::string wrong = "Basic YWRtaW46bWFwbGVzaXJ1cA==";  // maplesirup
  std::vector<double> stored, none;
  for (int i = 0; i < checks; ++i) {
    for (const bool withKey : {true, false}) {
      const std::string peer = "10." + std::to_string((i >> 16) & 0xFF) + "." +
                               std::to_string((i >> 8) & 0xFF) + "." +
                               std::to_string(i & 0xFF) + (withKey ? "" : "0");
      const auto start = Clock::now();
      if (login.check(wrong.c_str(), withKey ? key : std::string(), peer) !=
          LoginOutcome::bad) {
        throw std::runtime_error("a wrong password was not refused");
      }
      (withKey ? stored : none)
          .push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - start)
                  .count());
    }
  }
  std::printf(
      "\nA wrong admin password, checked (no server), %d times each\n\n"
      "| stored key | p50 (us) |\n|---|---:|\n| a key | %.1f |\n"
      "| none | %.1f |\n",
      checks, p50(stored), p50(none));
}

// What a durable write of one change's worth of bytes (a line the size of
// the Set's) costs in `folder` without the store, the p50 of each (µs),
// each step timed in turn `count` times on one file:
struct FlushCosts {
  double append = 0;     // open, append, fdatasync (what the store does)
  double fsync = 0;      // append, fsync
  double overwrite = 0;  // the same bytes over the file's first, fdatasync
  double flush = 0;      // fdatasync with nothing new to write
};

FlushCosts flushFloor(const std::string& folder, int count) {
  const std::string path = folder + "/floor.txt";
  const std::string line(100, 'x');
  std::vector<double> append, fsync, overwrite, flush;
  const auto timed = [](std::vector<double>& into, auto step) {
    const auto start = Clock::now();
    const bool ok = step();
    into.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start)
            .count());
    return ok;
  };
  const auto written = [&line](ssize_t n) {
    return n == static_cast<ssize_t>(line.size());
  };
  for (int i = 0; i < count; ++i) {
    int fd = -1;
    bool ok = timed(append, [&] {
      // Not O_APPEND, under which Linux appends a pwrite too.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      return fd >= 0 && ::lseek(fd, 0, SEEK_END) >= 0 &&
             written(::write(fd, line.data(), line.size())) &&
             ::fdatasync(fd) == 0;
    });
    ok = ok && timed(fsync, [&] {
           return written(::write(fd, line.data(), line.size())) &&
                  ::fsync(fd) == 0;
         });
    ok = ok && timed(overwrite, [&] {
           return written(::pwrite(fd, line.data(), line.size(), 0)) &&
                  ::fdatasync(fd) == 0;
         });
    ok = ok && timed(flush, [&] { return ::fdatasync(fd) == 0; });
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
  }
  return {p50(append), p50(fsync), p50(overwrite), p50(flush)};
}

// Where the Set through the store spends its time beyond the Set with no
// store, and the least a durable Set can cost: the Set with no store and
// one bare durable append, against the Get beside the stored Set.
void storeTable(const std::vector<double>& bare,
                const std::vector<double>& stored, std::vector<double> commits,
                const FlushCosts& floor) {
  if (commits.empty()) throw std::runtime_error("no Set reached the store");
  const std::size_t sets = commits.size();
  const double commit = p50(std::move(commits));
  const double get = stored[0];
  const double least = bare[1] + floor.append;
  std::printf(
      "\nWhere the Set through the store spends its time, in the same "
      "folder\n\n| part | p50 (us) | against the Get beside it |\n"
      "|---|---:|---:|\n");
  const auto row = [get](const std::string& part, double us) {
    std::printf("| %s | %.1f | %.2f |\n", part.c_str(), us, us / get);
  };
  row("the Set through the store", stored[1]);
  row("the store's commit inside it (all " + std::to_string(sets) + " Sets)",
      commit);
  row("a bare durable append: open, write, fdatasync", floor.append);
  row("the same with fsync", floor.fsync);
  row("an overwrite in place (the size unchanged), fdatasync", floor.overwrite);
  row("fdatasync with nothing new to write", floor.flush);
  row("the Set with no store and a bare durable append", least);
}

// Where the store's file goes: the folder named by SORV_BENCH_DATA, or the
// current one, so that it lies on a disk as serve's data folder does
// (`sorv-data` in the current folder by default), not on a temporary file
// system in memory.
std::string storeFolder() {
  const char* base = std::getenv("SORV_BENCH_DATA");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : ".") +
      "/sorv-ipp-costs-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot make a folder in " + pattern);
  }
  return pattern;
}

}  // namespace

int runIppCosts(const PeerOptions& options) {
  const int requests = options.smoke ? 5 : std::max(1, options.requests / 4);
  const int rounds = options.smoke ? 1 : options.rounds;
  const std::string folder = storeFolder();
  velk::useFile(folder + "/store.txt");
  {
    const Server bare(false);
    Server stored(true);
    const std::vector<Kind> set = {
        {"Get-Printer-Attributes, all", getAll, false, false},
        {"Set-Printer-Attributes, two texts, no store", setTwo, false, false},
    };
    const std::vector<double> bareCosts = measure(bare, set, requests, rounds);
    const std::vector<Kind> setStored = {
        {"Get-Printer-Attributes, all", getAll, false, false},
        {"Set-Printer-Attributes, two texts, the store on a file", setTwo,
         false, false},
    };
    const std::vector<double> storedCosts =
        measure(stored, setStored, requests, rounds);
    table("Set against Get (the admin's credentials remembered), one client",
          set, bareCosts);
    table("The same with the store's stand-in on a file", setStored,
          storedCosts);
    storeTable(bareCosts, storedCosts, stored.takeCommitTimes(),
               flushFloor(folder, std::max(50, requests)));

    const std::vector<Kind> worst = {
        {"Get-Printer-Attributes, all", getAll, false, false},
        {"Get with 8 nested collections of 30 members (251 values)",
         [](const std::string& uri) { return nested(uri, 8, 30); }, false,
         false},
        {"Get with one collection of 250 members",
         [](const std::string& uri) { return nested(uri, 1, 250); }, false,
         false},
        {"Set of 250 attributes it does not have (all refused)",
         [](const std::string& uri) {
           ipp_t* request = setTwo(uri);
           for (int i = 0; i < 248; ++i) {
             ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER,
                           ("x-" + std::to_string(i)).c_str(), i);
           }
           return request;
         },
         false, false, true},
    };
    table("The costliest requests the bounds let in, one client, kept alive",
          worst, measure(bare, worst, requests, rounds));
    const std::vector<Kind> refused = {
        {"Get-Printer-Attributes, all", getAll, false, true},
        {"3,000 nested collections (refused, 413)",
         [](const std::string& uri) { return nested(uri, 3000, 0); }, true,
         true},
        {"64 nested collections of 5 members (refused, 413)",
         [](const std::string& uri) { return nested(uri, 64, 5); }, true, true},
    };
    table("Requests refused by the bounds, a connection each", refused,
          measure(bare, refused, std::max(1, requests / 4), rounds));
  }
  velk::useMemory();
  std::filesystem::remove_all(folder);
  loginTimes(options.smoke ? 3 : 200);
  return 0;
}

}  // namespace sorv_bench
