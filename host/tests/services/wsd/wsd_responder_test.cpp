// The responder on the loopback interface, with ports of the test's own:
// Probes and Resolves answered or not, Hello and Bye as the switches go,
// the metadata over HTTP, and the limits.
#include "services/wsd/wsd_responder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "services/wsd/wsd_soap.h"
#include "services/wsd/wsd_state.h"
#include "support/test_folder.h"
#include "wsd_envelope.h"

namespace varn::sorvhost::wsd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::envelope;
using test::Reply;

const char* const kGroup = "239.255.255.250";

// The name D only has to be the same in the servlet and in its mapping; the class and the pattern
// are the parts that count.
const char* const kWebXml =
    "<web-app><servlet><servlet-name>D</servlet-name>"
    "<servlet-class>varn.wsd.DiscoveryEndpoint</servlet-class></servlet>"
    "<servlet-mapping><servlet-name>D</servlet-name>"
    "<url-pattern>/wsd/*</url-pattern></servlet-mapping></web-app>";

// The temporary stream is flushed and closed at the end of the statement, so the whole text is in
// the file when this returns.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Owns one descriptor and closes it at the end of its scope. Copying is off because two owners
// would close the same number twice, the second time perhaps somebody else's. A failed socket()
// leaves -1, which is not closed.
class Socket {
 public:
  explicit Socket(int type) : fd_(::socket(AF_INET, type, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Takes the port in host byte order. Port 0 asks bind for any free port, which boundPort then
// reads back.
sockaddr_in address(const char* ip, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Only useful after bind: it returns, in host byte order, the port the kernel chose.
unsigned short boundPort(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// A UDP port that was free a moment ago.
unsigned short freeUdpPort() {
  // The socket closes on return, which frees the port for the responder to bind.
  Socket s(SOCK_DGRAM);
  const sockaddr_in a = address("127.0.0.1", 0);
  ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return boundPort(s.fd());
}

// nullopt means that nothing came in time or the call failed. An empty string is a real result: an
// empty datagram, or on TCP the peer's close, and post relies on that difference.
std::optional<std::string> receive(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  // Larger than any UDP payload over IPv4, so a datagram is never cut short.
  std::string buffer(65536, '\0');
  const ssize_t got = ::recv(fd, &buffer[0], buffer.size(), 0);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

// The switches and metadata that the sources read.
struct Data {
  // Guards the plain members below, which the test changes while the responder's callbacks read
  // them.
  std::mutex mutex;
  bool discovery = true;
  bool enabled = true;
  std::map<std::string, std::string> metadata;
  std::string sysName = "sys-printer";
  // In seconds. The interval test sets it to 1, because a second announcement after 60 would come
  // long after the 3 s waits end.
  std::int32_t interval = 60;
  // Atomic because it is set and read without the mutex.
  std::atomic<bool> fail{false};
};

class WsdResponderTest : public ::testing::Test {
 public:
  WsdResponderTest() : folder_("wsd") {
    descriptor_ = folder_.path() / "web.xml";
    writeFile(descriptor_, kWebXml);
    config_.address = "127.0.0.1";
    config_.udpPort = freeUdpPort();
    // The system picks the port, so tests ask status() for the real one.
    config_.httpPort = 0;
    config_.stateDir = folder_.path() / "wsd";
    config_.descriptor = descriptor_;
    // No random wait before answering a multicast Probe, which keeps the reply times short.
    config_.maxDelay = 0ms;
    config_.poll = 20ms;
    // The lock pairs with the one in notes(), as a line may arrive while a test reads them.
    config_.note = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(notesMutex_);
      notes_ += line + "\n";
    };
    // The prober: a socket of its own, answered by unicast.
    const sockaddr_in any = address("127.0.0.1", 0);
    ::bind(prober_.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any);
    // The listener: the group on the loopback interface, as a client.
    const int on = 1;
    ::setsockopt(listener_.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Bound to the group's address and not to any address, so that the listener gets the group's
    // traffic and not the unicast Probes sent to the same port. SO_REUSEADDR has to be set before
    // the bind, since the responder uses this port too.
    const sockaddr_in group = address(kGroup, config_.udpPort);
    ::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&group),
           sizeof group);
    ip_mreq join{};
    ::inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
    ::setsockopt(listener_.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join,
                 sizeof join);
  }

  // Builds the callbacks through which the responder sees data_. Each one holds the mutex until
  // its return value has been copied, so a change is seen whole or not at all.
  WsdSources sources() {
    WsdSources s;
    // Throws before it locks, so a failing source leaves the mutex free. The callbacks capture it
    // by value because they outlive this function.
    const auto guard = [this] {
      if (data_.fail) throw std::runtime_error("the source failed");
      return std::unique_lock<std::mutex>(data_.mutex);
    };
    s.discoveryOn = [this, guard] {
      auto lock = guard();
      return data_.discovery;
    };
    s.serviceEnabled = [this, guard] {
      auto lock = guard();
      return data_.enabled;
    };
    s.metadata = [this, guard] {
      auto lock = guard();
      return data_.metadata;
    };
    s.sysName = [this, guard] {
      auto lock = guard();
      return data_.sysName;
    };
    s.interval = [this, guard] {
      auto lock = guard();
      return data_.interval;
    };
    return s;
  }

  // Takes the first Hello off the listener's queue. Whatever a test sets with change before this
  // call is in force from the responder's first look.
  void start() {
    std::string error;
    ASSERT_TRUE(responder_.start(config_, sources(), error)) << error;
    // On once the watcher has looked and the first Hello has gone.
    ASSERT_TRUE(awaitMulticast("Hello")) << notes();
  }

  template <typename F>
  void change(F f) {
    std::lock_guard<std::mutex> lock(data_.mutex);
    f(data_);
  }

  // Sends from the prober's socket whatever the destination, so an answer to a Probe sent to the
  // group also comes back to reply().
  void sendTo(const std::string& message, const char* ip) {
    const sockaddr_in to = address(ip, config_.udpPort);
    ::sendto(prober_.fd(), message.data(), message.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The prober's next reply, if one comes within `wait`.
  std::optional<std::string> reply(std::chrono::milliseconds wait = 300ms) {
    return receive(prober_.fd(), wait);
  }

  // Waits up to 3 s for a multicast message whose action ends in `tail`;
  // the others are skipped.
  std::optional<std::string> awaitMulticast(const std::string& tail) {
    // The deadline is fixed once, so a stream of other messages cannot keep pushing it back.
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      const auto got = receive(listener_.fd(), 100ms);
      if (!got) continue;
      const auto m = decode(*got, kMaxDatagramBytes);
      // Matching the end of the action covers both dialects, whose namespaces differ. The length
      // test must come first: without it the subtraction would wrap around for an action shorter
      // than `tail`, and compare would throw.
      if (m && m->actionUri.size() >= tail.size() &&
          m->actionUri.compare(m->actionUri.size() - tail.size(), tail.size(),
                               tail) == 0) {
        return got;
      }
    }
    return std::nullopt;
  }

  // Waits up to 3 s for a Hello of metadata version `version`.
  std::optional<std::string> awaitHello(std::uint64_t version) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      const auto got = awaitMulticast("Hello");
      // awaitMulticast has already decoded these bytes with the same limit, so the result can be
      // dereferenced. The version is text in the message, hence to_string. A Hello with another
      // version is skipped.
      if (got && decode(*got, kMaxDatagramBytes)->metadataVersion ==
                     std::to_string(version)) {
        return got;
      }
    }
    return std::nullopt;
  }

  // POSTs `body` to the metadata server; the whole response, or empty when
  // the connection is refused.
  std::string post(const std::string& body,
                   const std::string& target = "/wsd/x") {
    Socket s(SOCK_STREAM);
    const sockaddr_in to = address("127.0.0.1", responder_.status().httpPort);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        0) {
      return std::string();
    }
    // "Connection: close" makes the server end the stream after its response, which is how the
    // loop below knows it has everything. MSG_NOSIGNAL matters for the oversized body: the server
    // may close before it has taken it all, and a SIGPIPE would end the test program.
    const std::string request =
        "POST " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/soap+xml\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    // An empty chunk is the server's close. Two seconds of silence or an error also ends the loop,
    // and what came before is returned.
    while (auto chunk = receive(s.fd(), 2000ms)) {
      if (chunk->empty()) break;
      response += *chunk;
    }
    return response;
  }

  // Addressed to the responder's own endpoint, as a Get for another one is refused.
  std::string get(Dialect dialect) {
    return post(envelope(dialect, kTransferGet, newId(), "",
                         responder_.status().endpoint));
  }

  // Counts up, giving "urn:uuid:test-1", "urn:uuid:test-2" and so on. Each request needs a new ID,
  // or the duplicate cache would drop it.
  std::string newId() { return "urn:uuid:test-" + std::to_string(++ids_); }

  std::string notes() {
    std::lock_guard<std::mutex> lock(notesMutex_);
    return notes_;
  }

  sorvtest::TestFolder folder_;
  fs::path descriptor_;
  WsdConfig config_;
  Data data_;
  Socket prober_{SOCK_DGRAM};
  Socket listener_{SOCK_DGRAM};
  WsdResponder responder_;
  int ids_ = 0;
  std::mutex notesMutex_;
  std::string notes_;
};

// `types` is only the element's text, but `scopes` is one whole element, so that a case can add
// MatchBy. Empty types leave the Types element out, which asks for devices of any type.
std::string probe(const std::string& types, const std::string& scopes = "") {
  std::string body = "<wsd:Probe>";
  if (!types.empty()) body += "<wsd:Types>" + types + "</wsd:Types>";
  body += scopes;
  return body + "</wsd:Probe>";
}

// Runs the table against one responder, so the order of the rows matters: a row with reuseId
// repeats the ID of the row just above it. The scopes are set before the start and are two,
// separated by a space.
TEST_F(WsdResponderTest, AnswersTheProbesAndResolvesThatMatchItOnly) {
  change([](Data& d) {
    d.metadata["scopes"] = "http://example.org/building/floor2 urn:room:5";
  });
  start();
  const std::string endpoint = responder_.status().endpoint;
  struct Case {
    const char* name;
    Dialect dialect;
    const char* action;
    std::string body;
    bool answered;
    bool reuseId;  // the MessageID of the case before
  };
  const Dialect a = Dialect::kApril2005;
  const Dialect v = Dialect::kV11;
  const Case cases[] = {
      {"wsdp:Device", a, "Probe", probe("wsdp:Device"), true, false},
      {"wsdp:Device, 1.1", v, "Probe", probe("wsdp:Device"), true, false},
      {"wprt:PrintDeviceType", a, "Probe", probe("wprt:PrintDeviceType"), true,
       false},
      {"both types", v, "Probe", probe("wprt:PrintDeviceType wsdp:Device"),
       true, false},
      {"no Types", a, "Probe", probe(""), true, false},
      {"a repeated MessageID", a, "Probe", probe(""), false, true},
      {"another type", a, "Probe", probe("wprt:PrinterServiceType"), false,
       false},
      {"one type not the device's", v, "Probe",
       probe("wsdp:Device wprt:ScanDeviceType"), false, false},
      {"a matching scope", a, "Probe",
       probe("wsdp:Device",
             "<wsd:Scopes>http://EXAMPLE.org/building</wsd:Scopes>"),
       true, false},
      {"a scope by strcmp0", v, "Probe",
       probe("", std::string("<wsd:Scopes MatchBy=\"") +
                     namespacesOf(v).matchByStrcmp +
                     "\">urn:room:5</wsd:Scopes>"),
       true, false},
      {"a scope that does not match", a, "Probe",
       probe("wsdp:Device",
             "<wsd:Scopes>http://example.org/garage</wsd:Scopes>"),
       false, false},
      {"an unknown scope rule", a, "Probe",
       probe("", "<wsd:Scopes MatchBy=\"urn:x\">urn:room:5</wsd:Scopes>"),
       false, false},
      {"a Resolve of its endpoint", v, "Resolve",
       "<wsd:Resolve><wsa:EndpointReference><wsa:Address>" + endpoint +
           "</wsa:Address></wsa:EndpointReference></wsd:Resolve>",
       true, false},
      {"a repeated Resolve", v, "Resolve",
       "<wsd:Resolve><wsa:EndpointReference><wsa:Address>" + endpoint +
           "</wsa:Address></wsa:EndpointReference></wsd:Resolve>",
       false, true},
      {"a Resolve of another endpoint", a, "Resolve",
       "<wsd:Resolve><wsa:EndpointReference><wsa:Address>urn:uuid:other"
       "</wsa:Address></wsa:EndpointReference></wsd:Resolve>",
       false, false},
      {"somebody's Hello", a, "Hello",
       "<wsd:Hello><wsa:EndpointReference><wsa:Address>urn:uuid:other"
       "</wsa:Address></wsa:EndpointReference><wsd:MetadataVersion>1"
       "</wsd:MetadataVersion></wsd:Hello>",
       false, false},
  };
  // Lives outside the loop so that a row with reuseId still has the previous ID.
  std::string id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reuseId) id = newId();
    // Directed to the unicast address: answered at once.
    sendTo(envelope(c.dialect, c.action, id, c.body), "127.0.0.1");
    // An expected reply may take 2 s and returns as soon as it comes; expected silence costs the
    // full 300 ms.
    const auto got = reply(c.answered ? 2000ms : 300ms);
    // A mismatch ends the test, since a stray reply would be read as the answer to the next row.
    ASSERT_EQ(got.has_value(), c.answered);
    if (!got) continue;
    const Reply r(*got, c.dialect);
    ASSERT_TRUE(r.wellFormed());
    // Only Probe and Resolve rows get this far, as the Hello row expects no answer.
    const std::string kind =
        std::string(c.action) == "Probe" ? "ProbeMatches" : "ResolveMatches";
    const std::string one =
        std::string(c.action) == "Probe" ? "ProbeMatch" : "ResolveMatch";
    // Reply binds its prefixes to the request's dialect, so an answer in the other one would
    // select nothing and give "".
    EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:Action"),
              std::string(namespacesOf(c.dialect).discovery) + "/" + kind);
    EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:RelatesTo"), id);
    EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsd:AppSequence/@InstanceId"),
              std::to_string(responder_.status().instanceId));
    const std::string match =
        "/soap:Envelope/soap:Body/wsd:" + kind + "/wsd:" + one;
    EXPECT_EQ(r.text(match + "/wsa:EndpointReference/wsa:Address"), endpoint);
    // rfind with position 0 looks only at the start: it gives 0 if the text begins with this
    // address and npos otherwise.
    EXPECT_EQ(
        r.text(match + "/wsd:XAddrs")
            .rfind("http://127.0.0.1:" +
                       std::to_string(responder_.status().httpPort) + "/wsd/",
                   0),
        0u);
    EXPECT_FALSE(r.text(match + "/wsd:MetadataVersion").empty());
  }
  // Sent to the group, a Probe is answered too (after a random delay of up
  // to maxDelay).
  const std::string id2 = newId();
  sendTo(envelope(Dialect::kApril2005, "Probe", id2, probe("wsdp:Device")),
         kGroup);
  const auto multicastReply = reply(2000ms);
  ASSERT_TRUE(multicastReply);
  EXPECT_NE(multicastReply->find(id2), std::string::npos);
}

// On a fleet's network the responder hears every other printer's Hello,
// Bye and ProbeMatches; more of them than its duplicate cache holds, between
// two copies of one Probe, must not make it answer the second copy.
TEST_F(WsdResponderTest, AFleetsAnnouncementsLeaveTheRepeatsOfAProbeKnown) {
  start();
  const std::string id = newId();
  // Kept so that the second copy is the same to the byte, MessageID included.
  const std::string message =
      envelope(Dialect::kApril2005, "Probe", id, probe("wsdp:Device"));
  sendTo(message, "127.0.0.1");
  ASSERT_TRUE(reply(2000ms));
  struct Other {
    const char* action;
    const char* body;
  };
  const Other others[] = {
      {"Hello",
       "<wsd:Hello><wsa:EndpointReference><wsa:Address>urn:uuid:other"
       "</wsa:Address></wsa:EndpointReference><wsd:MetadataVersion>1"
       "</wsd:MetadataVersion></wsd:Hello>"},
      {"Bye",
       "<wsd:Bye><wsa:EndpointReference><wsa:Address>urn:uuid:other"
       "</wsa:Address></wsa:EndpointReference></wsd:Bye>"},
      {"ProbeMatches", "<wsd:ProbeMatches/>"},
  };
  // Twice the cache's 512, paced so that the socket's buffer keeps them.
  for (int i = 0; i < 1024; ++i) {
    // The remainders by 3 and by 2 together run through all six pairs of action and dialect.
    const Other& o = others[i % 3];
    sendTo(envelope(i % 2 ? Dialect::kV11 : Dialect::kApril2005, o.action,
                    newId(), o.body),
           "127.0.0.1");
    if (i % 64 == 63) std::this_thread::sleep_for(5ms);
  }
  sendTo(message, "127.0.0.1");
  EXPECT_FALSE(reply(500ms));
  // And a new Probe is still answered.
  sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("wsdp:Device")),
         "127.0.0.1");
  // Shows that the silence just before was for the repeated ID and not because the responder had
  // stopped answering this sender.
  EXPECT_TRUE(reply(2000ms));
}

// Each row turns one switch off and on while the other two stay on, so each must be enough by
// itself to silence the responder. The functions are plain pointers and get the fixture as an
// argument.
TEST_F(WsdResponderTest, EachSwitchSendsByeAndSilenceThenHelloAgain) {
  struct Switch {
    const char* name;
    void (*off)(WsdResponderTest&);
    void (*on)(WsdResponderTest&);
  };
  const Switch switches[] = {
      {"wsd discovery off",
       [](WsdResponderTest& t) {
         t.change([](Data& d) { d.discovery = false; });
       },
       [](WsdResponderTest& t) {
         t.change([](Data& d) { d.discovery = true; });
       }},
      {"ATTR_WSD_PRINT_ENABLED=false",
       [](WsdResponderTest& t) {
         t.change([](Data& d) { d.enabled = false; });
       },
       [](WsdResponderTest& t) {
         t.change([](Data& d) { d.enabled = true; });
       }},
      {"the stand-by descriptor",
       [](WsdResponderTest& t) {
         // If the responder looks between the removal and the write, it finds no descriptor, which
         // also means off.
         fs::remove(t.descriptor_);
         writeFile(t.descriptor_, "<web-app/>");
       },
       [](WsdResponderTest& t) {
         fs::remove(t.descriptor_);
         writeFile(t.descriptor_, kWebXml);
       }},
  };
  start();
  const std::string endpoint = responder_.status().endpoint;
  // Shows that the metadata is served before any switch is touched, so the empty answers later
  // mean something.
  ASSERT_NE(get(Dialect::kApril2005).find("200 OK"), std::string::npos);
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    s.off(*this);
    // The Bye tells that the responder has noticed the switch; checking at once would race with
    // its polling.
    const auto byeMessage = awaitMulticast("Bye");
    ASSERT_TRUE(byeMessage) << notes();
    const auto bye = decode(*byeMessage, kMaxDatagramBytes);
    EXPECT_EQ(bye->endpoint, endpoint);
    EXPECT_FALSE(responder_.status().active);
    // Off: no Probe answered, nothing listens for metadata.
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
    EXPECT_FALSE(reply(300ms));
    // An empty string is what post returns when the connection is refused.
    EXPECT_EQ(get(Dialect::kApril2005), "");
    s.on(*this);
    const auto helloMessage = awaitMulticast("Hello");
    ASSERT_TRUE(helloMessage) << notes();
    // The same endpoint as before, so clients recognise the device and do not take it for a new
    // one.
    EXPECT_EQ(decode(*helloMessage, kMaxDatagramBytes)->endpoint, endpoint);
    EXPECT_NE(get(Dialect::kApril2005).find("200 OK"), std::string::npos);
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
    EXPECT_TRUE(reply(2000ms));
  }
  // The stop says Bye too.
  responder_.stop();
  // The listener's socket queued the Bye during stop(), so it can still be read afterwards.
  EXPECT_TRUE(awaitMulticast("Bye"));
}

TEST_F(WsdResponderTest, TheMetadataComesFromTheKeysAndSysName) {
  start();
  for (Dialect dialect : {Dialect::kApril2005, Dialect::kV11}) {
    const std::string response = get(dialect);
    ASSERT_NE(response.find("200 OK"), std::string::npos) << response;
    // The body starts after the blank line, four characters past where "\r\n\r\n" is found.
    const Reply r(response.substr(response.find("\r\n\r\n") + 4), dialect);
    // No friendlyName key is set here, so the name comes from sysName; the interval test sets the
    // key and sees it win.
    EXPECT_EQ(r.text("//wsdp:ThisDevice/wsdp:FriendlyName"), "sys-printer");
    // The type is compared as plain text, so the prefix written in the reply has to be wprt
    // itself.
    EXPECT_EQ(r.text("//wsdp:Relationship/wsdp:Hosted/wsdp:Types"),
              "wprt:PrinterServiceType");
  }
  // Refused: another method, another path, no Get, a Get for another device.
  EXPECT_NE(post("", "/other").find("404"), std::string::npos);
  EXPECT_NE(post("<x/>").find("400"), std::string::npos);
  EXPECT_NE(
      post(envelope(Dialect::kV11, kTransferGet, newId(), "", "urn:uuid:x"))
          .find("400"),
      std::string::npos);
  // One byte over the limit is refused for its size, whatever it holds.
  EXPECT_NE(post(std::string(kMaxRequestBytes + 1, ' ')).find("413"),
            std::string::npos);
}

TEST_F(WsdResponderTest,
       AChangeIsAnnouncedWithAHigherVersionAtMostOncePerInterval) {
  change([](Data& d) { d.interval = 1; });
  start();
  const std::uint64_t first = responder_.status().metadataVersion;
  change([](Data& d) { d.metadata["friendlyName"] = "Hall"; });
  ASSERT_TRUE(awaitHello(first + 1));
  // Taken when the Hello was received, a little after it was sent. The next gap can therefore
  // measure slightly under the 1 s interval, and the check below allows 900 ms.
  const auto changedAt = std::chrono::steady_clock::now();
  const Reply got(
      [&] {
        const std::string response = get(Dialect::kApril2005);
        return response.substr(response.find("\r\n\r\n") + 4);
      }(),
      Dialect::kApril2005);
  EXPECT_EQ(got.text("//wsdp:FriendlyName"), "Hall");
  // A second change waits for the interval.
  change([](Data& d) { d.metadata["friendlyName"] = "Hall 2"; });
  // Each announced change adds exactly one to the version, so the second is first + 2.
  ASSERT_TRUE(awaitHello(first + 2));
  EXPECT_GE(std::chrono::steady_clock::now() - changedAt, 900ms);
  // The version lasts: the state file holds it.
  responder_.stop();
  std::string text;
  // The state folder is split into its parent and "wsd", as ServiceFolder takes them. Only reading
  // is needed, so no lock is taken, and stop() has come first so that the file is final.
  ServiceFolder folder(config_.stateDir.parent_path(), "wsd");
  ASSERT_TRUE(folder.read(kStateFile, 4096, text));
  EXPECT_EQ(parseState(text)->metadataVersion, first + 2);
}

TEST_F(WsdResponderTest, LimitsRateSizeAndTargets) {
  start();
  // A minimal Probe gets no reply more than a few times its size.
  const std::string tiny =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header>"
      "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
      "</a:Action><a:MessageID>ID</a:MessageID></s:Header><s:Body><d:Probe/>"
      "</s:Body></s:Envelope>";
  // Puts `id` in place of the two letters between ">" and "<". The padding goes after the root
  // element, where XML allows blanks, so the message means the same and only its size grows.
  const auto withId = [&](const std::string& id, std::size_t padding) {
    std::string m = tiny;
    m.replace(m.find(">ID<") + 1, 2, id);
    return m + std::string(padding, ' ');
  };
  sendTo(withId(newId(), 0), "127.0.0.1");
  // A reply would be more than three times the size of this request, so none is sent.
  EXPECT_FALSE(reply(300ms));
  // 600 more bytes in the request leave room for 1800 more in the reply.
  sendTo(withId(newId(), 600), "127.0.0.1");  // the same, padded
  const auto padded = reply(2000ms);
  ASSERT_TRUE(padded);
  // `tiny` holds the short "ID" where the sent message had a longer one, so this bound is slightly
  // stricter than three times the real request.
  EXPECT_LE(padded->size(), 3 * (tiny.size() + 600));
  // One sender gets at most its burst at once.
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
  }
  while (reply(300ms)) ++answered;
  // The lower bound is loose because the padded Probe before has already used part of the burst.
  EXPECT_GE(answered, 5);
  EXPECT_LE(answered, 14);  // 10 at once and 5 a second meanwhile
  // Follows from the upper bound: 40 sent less at most 14 answered leaves 26.
  EXPECT_GE(responder_.status().dropped, 26u);
}

// The sources start failing only after a good start, so there are last values to keep.
TEST_F(WsdResponderTest, FailingSourcesKeepTheLastValues) {
  start();
  data_.fail = true;
  // About ten polls of 20 ms, enough for the responder to have met the failure before the Probe
  // arrives.
  std::this_thread::sleep_for(200ms);
  sendTo(envelope(Dialect::kV11, "Probe", newId(), probe("")), "127.0.0.1");
  EXPECT_TRUE(reply(2000ms));
  EXPECT_NE(notes().find("the source failed"), std::string::npos) << notes();
  data_.fail = false;
}

TEST_F(WsdResponderTest, TheInstanceGoesUpAtEachStartAndTheFolderIsLocked) {
  start();
  const WsdStatus first = responder_.status();
  WsdResponder second;
  std::string error;
  // The same state folder but a UDP port of its own, so that only the folder's lock can refuse
  // this start.
  WsdConfig other = config_;
  other.udpPort = freeUdpPort();
  EXPECT_FALSE(second.start(other, sources(), error));
  EXPECT_NE(error.find("another serve"), std::string::npos) << error;
  // Releases the lock, so that the next attempt gets past the folder and fails at the port.
  responder_.stop();
  // A start that fails (the UDP port taken) changes nothing in the folder.
  std::string before;
  ServiceFolder folder(config_.stateDir.parent_path(), "wsd");
  ASSERT_TRUE(folder.read(kStateFile, 4096, before));
  // Stays open for the rest of the test and does not set SO_REUSEADDR, so its port cannot be bound
  // a second time.
  Socket taken(SOCK_DGRAM);
  const sockaddr_in at = address("127.0.0.1", 0);
  ::bind(taken.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at);
  other.udpPort = boundPort(taken.fd());
  EXPECT_FALSE(second.start(other, sources(), error));
  EXPECT_NE(error.find("UDP port"), std::string::npos) << error;
  std::string after;
  ASSERT_TRUE(folder.read(kStateFile, 4096, after));
  // A failed start must not use up an InstanceId or rewrite the file.
  EXPECT_EQ(after, before);
  // The next start: the same endpoint, a higher InstanceId.
  WsdResponder third;
  ASSERT_TRUE(third.start(config_, sources(), error)) << error;
  EXPECT_EQ(third.status().endpoint, first.endpoint);
  // Higher even if both starts fall within the same second, since the stored number plus one is
  // then used.
  EXPECT_GT(third.status().instanceId, first.instanceId);
  third.stop();
}

}  // namespace
}  // namespace varn::sorvhost::wsd
