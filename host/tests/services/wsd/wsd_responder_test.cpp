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
#include <vector>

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

// The IPv4 multicast group of WS-Discovery. The tests pair it with a UDP port of their own, which
// keeps them apart from real discovery traffic on the machine.
const char* const kGroup = "239.255.255.250";
// How long a test waits for what must come: long, so that only a fault,
// never a busy machine, runs it out.
constexpr std::chrono::seconds kPatience{30};

// The descriptor that switches the service on: it names the discovery servlet and maps it. The
// switch test swaps it for an empty web-app, which counts as off.
const char* const kWebXml =
    "<web-app><servlet><servlet-name>D</servlet-name>"
    "<servlet-class>varn.wsd.DiscoveryEndpoint</servlet-class></servlet>"
    "<servlet-mapping><servlet-name>D</servlet-name>"
    "<url-pattern>/wsd/*</url-pattern></servlet-mapping></web-app>";

// The stream is a temporary, so the file is flushed and closed by the end of the statement and a
// reader started afterwards finds the whole text.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice, the second time perhaps a descriptor opened since by another
// thread.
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

// Takes the port in host order and converts it. Port 0 asks the kernel to choose one at bind.
sockaddr_in address(const char* ip, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Reads back the port the kernel chose for a socket bound to port 0, in host order.
unsigned short boundPort(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// A UDP port that was free a moment ago.
unsigned short freeUdpPort() {
  // The port is read while the socket still holds it; the destructor then gives it up, so that the
  // responder can bind it.
  Socket s(SOCK_DGRAM);
  const sockaddr_in a = address("127.0.0.1", 0);
  ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return boundPort(s.fd());
}

// Callers tell two outcomes apart: nullopt means nothing came in time or the read failed, while an
// empty string on a TCP socket means the peer has closed.
std::optional<std::string> receive(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  // Large enough for any UDP datagram, which would otherwise be cut off at the end of the buffer.
  // On TCP one call returns whatever has arrived, so callers have to join the pieces.
  std::string buffer(65536, '\0');
  const ssize_t got = ::recv(fd, &buffer[0], buffer.size(), 0);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

// The switches and metadata that the sources read.
struct Data {
  // Guards every field here but fail. The test's thread writes them while the responder's sources
  // read them.
  std::mutex mutex;
  bool discovery = true;
  bool enabled = true;
  std::map<std::string, std::string> metadata;
  std::string sysName = "sys-printer";
  // The least time between two announced changes, in seconds. The default is longer than
  // kPatience, so a test that waits for a second change has to lower it first.
  std::int32_t interval = 60;
  PrinterFacts printer;
  // Atomic and outside the mutex, as the sources look at it before they take the lock.
  std::atomic<bool> fail{false};
};

// The constructor prepares the configuration and the two sockets but starts nothing, so a test can
// alter data_ first and then call start(). The prober stands for a client that asks and is
// answered by unicast; the listener hears what goes to the group.
class WsdResponderTest : public ::testing::Test {
 public:
  WsdResponderTest() : folder_("wsd") {
    descriptor_ = folder_.path() / "web.xml";
    writeFile(descriptor_, kWebXml);
    config_.address = "127.0.0.1";
    // The UDP port has to be known before the start, because the listener binds to the same one.
    // The HTTP port can be left to the kernel, as status() reports it.
    config_.udpPort = freeUdpPort();
    config_.httpPort = 0;
    config_.stateDir = folder_.path() / "wsd";
    config_.descriptor = descriptor_;
    // No random wait before the answer to a multicast Probe, and below a short poll so that the
    // watcher notices a changed switch or key within some 20 ms.
    config_.maxDelay = 0ms;
    config_.poll = 20ms;
    // Takes a lock because the responder may note something on a thread of its own while the test
    // reads notes().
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
    const sockaddr_in group = address(kGroup, config_.udpPort);
    ::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&group),
           sizeof group);
    // Joined on the loopback interface, and before any start, so the very first Hello is already
    // heard.
    ip_mreq join{};
    ::inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
    ::setsockopt(listener_.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join,
                 sizeof join);
  }

  // Each source returns a copy made under the lock, so the responder never holds a reference into
  // data_ while a test changes it.
  WsdSources sources() {
    WsdSources s;
    // The failure is thrown before the lock is taken. Otherwise the lock is handed to the caller,
    // whose local variable keeps it until the return value has been copied.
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
    s.printer = [this, guard] {
      auto lock = guard();
      return data_.printer;
    };
    return s;
  }

  // Takes the first Hello off the listener too, so that a later wait for a Hello is not satisfied
  // by the one from the start.
  void start() {
    std::string error;
    ASSERT_TRUE(responder_.start(config_, sources(), error)) << error;
    // On once the watcher has looked and the first Hello has gone.
    ASSERT_TRUE(awaitMulticast("Hello")) << notes();
  }

  // Runs f under the mutex, so the watcher sees all of a change or none of it. The mutex is not
  // recursive: f must work on its argument and not call change again.
  template <typename F>
  void change(F f) {
    std::lock_guard<std::mutex> lock(data_.mutex);
    f(data_);
  }

  // Sent from the prober, so the answer comes back to the prober's port. The address alone decides
  // between a directed message and one to the group.
  void sendTo(const std::string& message, const char* ip) {
    const sockaddr_in to = address(ip, config_.udpPort);
    ::sendto(prober_.fd(), message.data(), message.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The prober's next reply, if one comes within `wait`.
  std::optional<std::string> reply(std::chrono::milliseconds wait = 300ms) {
    return receive(prober_.fd(), wait);
  }

  // Waits up to kPatience for a multicast message whose action ends in
  // `tail`; the others are skipped.
  std::optional<std::string> awaitMulticast(const std::string& tail) {
    // One deadline for the whole wait: messages that are skipped do not extend it.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      // A short wait for each datagram, so that the deadline is looked at again even when nothing
      // arrives.
      const auto got = receive(listener_.fd(), 100ms);
      if (!got) continue;
      const auto m = decode(*got, kMaxDatagramBytes);
      // The length is compared first, since the subtraction would wrap around for an action
      // shorter than the tail. An action ending in /ProbeMatches does not match the tail Probe,
      // because only the last five characters are compared.
      if (m && m->actionUri.size() >= tail.size() &&
          m->actionUri.compare(m->actionUri.size() - tail.size(), tail.size(),
                               tail) == 0) {
        return got;
      }
    }
    return std::nullopt;
  }

  // Waits up to kPatience for a Hello of metadata version `version`.
  std::optional<std::string> awaitHello(std::uint64_t version) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      const auto got = awaitMulticast("Hello");
      // The decoded message can be used without a check: awaitMulticast returns only datagrams
      // that decoded under this same limit. The version must be equal, not merely reached, so a
      // skipped number runs out the deadline.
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
    // Each call has a connection of its own and asks for it to be closed, as the close is what
    // tells the loop below that the response is complete.
    Socket s(SOCK_STREAM);
    const sockaddr_in to = address("127.0.0.1", responder_.status().httpPort);
    // How the tests see that the service is off: with nothing listening, connect fails and the
    // caller gets an empty string in place of a response.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        0) {
      return std::string();
    }
    const std::string request =
        "POST " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/soap+xml\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    // Ends at the server's close, or after 10 seconds of silence with whatever has come by then.
    while (auto chunk = receive(s.fd(), 10s)) {
      if (chunk->empty()) break;
      response += *chunk;
    }
    return response;
  }

  // Addressed to the device's own endpoint, since a Get for any other is refused. The result still
  // has the HTTP head in front.
  std::string get(Dialect dialect) {
    return post(envelope(dialect, kTransferGet, newId(), "",
                         responder_.status().endpoint));
  }

  // A fresh id for each message, because the responder stays silent to a Probe or Resolve whose
  // MessageID it has seen. Called from the test's thread alone, so the counter needs no lock.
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

// Without types the element is left out, which asks for any device, and is not sent empty. The
// scopes are a finished element, added as it stands, so that a case can choose its MatchBy.
std::string probe(const std::string& types, const std::string& scopes = "") {
  std::string body = "<wsd:Probe>";
  if (!types.empty()) body += "<wsd:Types>" + types + "</wsd:Types>";
  body += scopes;
  return body + "</wsd:Probe>";
}

TEST_F(WsdResponderTest, AnswersTheProbesAndResolvesThatMatchItOnly) {
  // Two scopes in one value, separated by a space. Set before the start, so the first look of the
  // watcher finds them.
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
    // Makes the order of the table matter: such a case must stand directly behind the one whose id
    // it repeats.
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
  // Outside the loop, so that it outlives a case and can be sent again by the next.
  std::string id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reuseId) id = newId();
    // Directed to the unicast address: answered at once.
    sendTo(envelope(c.dialect, c.action, id, c.body), "127.0.0.1");
    // The long wait costs nothing when an answer comes, as it returns at once; the short one is
    // spent in full by every case that expects silence.
    const auto got = reply(c.answered ? 10s : 300ms);
    // An ASSERT, because an answer nobody expected would shift the later cases: each would read
    // the reply to another.
    ASSERT_EQ(got.has_value(), c.answered);
    if (!got) continue;
    const Reply r(*got, c.dialect);
    ASSERT_TRUE(r.wellFormed());
    // The reply's names follow the request's: Probe gives ProbeMatches around ProbeMatch, Resolve
    // gives ResolveMatches around ResolveMatch.
    const std::string kind =
        std::string(c.action) == "Probe" ? "ProbeMatches" : "ResolveMatches";
    const std::string one =
        std::string(c.action) == "Probe" ? "ProbeMatch" : "ResolveMatch";
    // Built from the asking dialect's discovery namespace: a client is answered in the version it
    // spoke.
    EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:Action"),
              std::string(namespacesOf(c.dialect).discovery) + "/" + kind);
    EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:RelatesTo"), id);
    EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsd:AppSequence/@InstanceId"),
              std::to_string(responder_.status().instanceId));
    const std::string match =
        "/soap:Envelope/soap:Body/wsd:" + kind + "/wsd:" + one;
    EXPECT_EQ(r.text(match + "/wsa:EndpointReference/wsa:Address"), endpoint);
    // rfind with position 0 finds the text only at the very start, so 0 means that XAddrs begins
    // with this URL. It has to carry the port really bound, not the configured 0.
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
  const auto multicastReply = reply(10s);
  ASSERT_TRUE(multicastReply);
  // The id stands in the reply's RelatesTo, so this is the answer to the multicast Probe and not a
  // late one to an earlier case.
  EXPECT_NE(multicastReply->find(id2), std::string::npos);
}

// On a fleet's network the responder hears every other printer's Hello,
// Bye and ProbeMatches; more of them than its duplicate cache holds, between
// two copies of one Probe, must not make it answer the second copy.
TEST_F(WsdResponderTest, AFleetsAnnouncementsLeaveTheRepeatsOfAProbeKnown) {
  start();
  const std::string id = newId();
  // Kept whole, so the second copy is the same bytes with the same MessageID.
  const std::string message =
      envelope(Dialect::kApril2005, "Probe", id, probe("wsdp:Device"));
  sendTo(message, "127.0.0.1");
  // The answer shows that the id has been taken in before the flood begins.
  ASSERT_TRUE(reply(10s));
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
    // The remainders by 3 and by 2 run through all six pairs of message and dialect.
    const Other& o = others[i % 3];
    sendTo(envelope(i % 2 ? Dialect::kV11 : Dialect::kApril2005, o.action,
                    newId(), o.body),
           "127.0.0.1");
    // A pause after every 64 messages, 16 in all, gives the responder time to empty its receive
    // buffer. If datagrams were lost there, the test would put less pressure on the cache than it
    // means to.
    if (i % 64 == 63) std::this_thread::sleep_for(5ms);
  }
  sendTo(message, "127.0.0.1");
  // Silence means that the id is still known after 1024 other messages with ids of their own, so
  // those have not pushed it out.
  EXPECT_FALSE(reply(500ms));
  // And a new Probe is still answered.
  sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("wsdp:Device")),
         "127.0.0.1");
  // Without this the silence above could as well come from a responder that had stopped answering.
  EXPECT_TRUE(reply(10s));
}

TEST_F(WsdResponderTest, EachSwitchSendsByeAndSilenceThenHelloAgain) {
  struct Switch {
    const char* name;
    // Plain function pointers, which only lambdas without captures convert to; that is why the
    // fixture is passed in as an argument.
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
  // Proves that the metadata is served before the first switch, without which the empty answers
  // further down would show nothing.
  ASSERT_NE(get(Dialect::kApril2005).find("200 OK"), std::string::npos);
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    s.off(*this);
    // The wait comes before the checks: the watcher sees the switch only at its next look, and
    // until the Bye has gone the service may still answer.
    const auto byeMessage = awaitMulticast("Bye");
    ASSERT_TRUE(byeMessage) << notes();
    const auto bye = decode(*byeMessage, kMaxDatagramBytes);
    EXPECT_EQ(bye->endpoint, endpoint);
    EXPECT_FALSE(responder_.status().active);
    // Off: no Probe answered, nothing listens for metadata.
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
    EXPECT_FALSE(reply(300ms));
    // An empty string from post means that the connection itself was refused: the port is closed,
    // not merely answering with an error.
    EXPECT_EQ(get(Dialect::kApril2005), "");
    s.on(*this);
    const auto helloMessage = awaitMulticast("Hello");
    ASSERT_TRUE(helloMessage) << notes();
    // The endpoint survives being switched off and on, so a client knows the device again and does
    // not list a second one.
    EXPECT_EQ(decode(*helloMessage, kMaxDatagramBytes)->endpoint, endpoint);
    EXPECT_NE(get(Dialect::kApril2005).find("200 OK"), std::string::npos);
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
    EXPECT_TRUE(reply(10s));
  }
  // The stop says Bye too.
  responder_.stop();
  // The last switch was put back on, so there is a running service for the stop to take leave of.
  EXPECT_TRUE(awaitMulticast("Bye"));
}

TEST_F(WsdResponderTest, TheMetadataComesFromTheKeysAndSysName) {
  start();
  for (Dialect dialect : {Dialect::kApril2005, Dialect::kV11}) {
    const std::string response = get(dialect);
    ASSERT_NE(response.find("200 OK"), std::string::npos) << response;
    const Reply r(response.substr(response.find("\r\n\r\n") + 4), dialect);
    // No friendlyName key is set in this test, so the name falls back to the one from sysName.
    EXPECT_EQ(r.text("//wsdp:ThisDevice/wsdp:FriendlyName"), "sys-printer");
    EXPECT_EQ(r.text("//wsdp:Relationship/wsdp:Hosted/wsdp:Types"),
              "wprt:PrinterServiceType");
  }
  // Refused: another method, another path, no Get, a Get for another device.
  EXPECT_NE(post("", "/other").find("404"), std::string::npos);
  // The path is judged before the body: the empty POST to /other gives 404, not 400. On a right
  // path, a body that is no SOAP request and a Get whose To names another device both end in 400.
  EXPECT_NE(post("<x/>").find("400"), std::string::npos);
  EXPECT_NE(
      post(envelope(Dialect::kV11, kTransferGet, newId(), "", "urn:uuid:x"))
          .find("400"),
      std::string::npos);
  // One byte over the limit, and only spaces: judged by its content it would be a 400, so the 413
  // shows that the size is checked first.
  EXPECT_NE(post(std::string(kMaxRequestBytes + 1, ' ')).find("413"),
            std::string::npos);
}

TEST_F(WsdResponderTest,
       AChangeIsAnnouncedWithAHigherVersionAtMostOncePerInterval) {
  // With the default of 60 seconds the second Hello would come after kPatience, at 30 seconds, had
  // run out.
  change([](Data& d) { d.interval = 1; });
  start();
  const std::uint64_t first = responder_.status().metadataVersion;
  // Before the first change: its version goes up after this, and the
  // second's at least an interval after that.
  const auto changedAt = std::chrono::steady_clock::now();
  change([](Data& d) { d.metadata["friendlyName"] = "Hall"; });
  // Exactly one higher: a single change raises the version once, however many times the watcher
  // looks at it.
  ASSERT_TRUE(awaitHello(first + 1));
  const Reply got(
      [&] {
        // The body alone, behind the blank line that ends the HTTP head; the head would not parse
        // as XML.
        const std::string response = get(Dialect::kApril2005);
        return response.substr(response.find("\r\n\r\n") + 4);
      }(),
      Dialect::kApril2005);
  EXPECT_EQ(got.text("//wsdp:FriendlyName"), "Hall");
  // A second change waits for the interval.
  change([](Data& d) { d.metadata["friendlyName"] = "Hall 2"; });
  ASSERT_TRUE(awaitHello(first + 2));
  // If the first change is taken up 20 ms after changedAt, the second can go out at 1020 ms at the
  // earliest. Measuring from before the change can only make the time longer, so a correct
  // responder does not fail here on a slow machine.
  EXPECT_GE(std::chrono::steady_clock::now() - changedAt, 1s);
  // The version lasts: the state file holds it.
  responder_.stop();
  std::string text;
  // Opened after the stop; this is the folder config_.stateDir names, given as its parent and its
  // name.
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
  // Looks for the id between its angle brackets, since ID occurs in the tag's name as well; the +
  // 1 and the 2 then replace just those two letters. The padding goes behind the closing tag,
  // where XML allows white space, so the datagram grows while the message stays the same.
  const auto withId = [&](const std::string& id, std::size_t padding) {
    std::string m = tiny;
    m.replace(m.find(">ID<") + 1, 2, id);
    return m + std::string(padding, ' ');
  };
  sendTo(withId(newId(), 0), "127.0.0.1");
  // The answer would be too many times the size of the request. A sender's address can be forged
  // in UDP, and a large answer to a small question would multiply the traffic sent to whoever owns
  // that address.
  EXPECT_FALSE(reply(300ms));
  sendTo(withId(newId(), 600), "127.0.0.1");  // the same, padded
  const auto padded = reply(10s);
  ASSERT_TRUE(padded);
  // The reply is held against the size of the whole datagram, padding included: three times what
  // was sent is the most it may be.
  EXPECT_LE(padded->size(), 3 * (tiny.size() + 600));
  // One sender gets its burst at once and its rate after: however long the
  // responder takes over the 40, at most 10 and 5 a second of that time.
  const WsdStatus before = responder_.status();
  // Taken before the first Probe goes out, so the measured time covers all the time in which the
  // sender's allowance can have grown.
  const auto sentAt = std::chrono::steady_clock::now();
  // A new id each time, as repeats would be dropped as duplicates and say nothing about the rate.
  for (int i = 0; i < 40; ++i) {
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
  }
  // Until the responder has counted all 40, answered or dropped.
  const auto counted = [&] {
    // One snapshot for both counters; two calls could straddle a message and count it wrongly.
    const WsdStatus now = responder_.status();
    return (now.matches - before.matches) + (now.dropped - before.dropped);
  };
  int answered = 0;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (counted() < 40 && std::chrono::steady_clock::now() < end) {
    // Replies are read while the count is awaited, which also keeps the prober's buffer from
    // filling up.
    if (reply(100ms)) ++answered;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt)
          .count();
  while (reply(300ms)) ++answered;
  ASSERT_EQ(counted(), 40u);
  // Each match the responder counted reached the prober, so the number answered can stand for the
  // rate in the two checks below.
  EXPECT_EQ(static_cast<std::uint64_t>(answered),
            responder_.status().matches - before.matches);
  EXPECT_GE(answered, 9);  // the padded Probe above took one
  // If it all took 0.4 seconds, the bound is 10 for the burst, 2 for the time and 1 for the
  // fraction the cast cuts off: 13 out of 40.
  EXPECT_LE(answered, 10 + static_cast<int>(5 * took) + 1);
}

TEST_F(WsdResponderTest, FailingSourcesKeepTheLastValues) {
  start();
  // From here every source throws, the two switches included, so the watcher can learn neither a
  // value nor whether the service should be on.
  data_.fail = true;
  // Once the watcher has met the failure (it says so), the service goes
  // on with what it had.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  // The exception's text comes back through config_.note. Probing earlier could pass simply
  // because the watcher had not yet looked.
  while (notes().find("the source failed") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(notes().find("the source failed"), std::string::npos) << notes();
  sendTo(envelope(Dialect::kV11, "Probe", newId(), probe("")), "127.0.0.1");
  EXPECT_TRUE(reply(10s));
  // A switch that cannot be read is not taken for a switch that is off.
  EXPECT_TRUE(responder_.status().active);
  // The sources work again before the fixture is torn down.
  data_.fail = false;
}

TEST_F(WsdResponderTest, TheInstanceGoesUpAtEachStartAndTheFolderIsLocked) {
  start();
  const WsdStatus first = responder_.status();
  WsdResponder second;
  std::string error;
  // A UDP port of its own but the same state folder, so the folder's lock is the one thing left
  // that can refuse the start.
  WsdConfig other = config_;
  other.udpPort = freeUdpPort();
  EXPECT_FALSE(second.start(other, sources(), error));
  EXPECT_NE(error.find("another serve"), std::string::npos) << error;
  // Gives up the lock on the folder; the next refusal must therefore have another cause.
  responder_.stop();
  // A start that fails (the UDP port taken) changes nothing in the folder.
  std::string before;
  ServiceFolder folder(config_.stateDir.parent_path(), "wsd");
  // The state as the first run left it, to be compared byte for byte after the failed start.
  ASSERT_TRUE(folder.read(kStateFile, 4096, before));
  // Stays in scope to the end of the test and so keeps its port taken while the second responder
  // tries to bind it.
  Socket taken(SOCK_DGRAM);
  const sockaddr_in at = address("127.0.0.1", 0);
  ::bind(taken.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at);
  other.udpPort = boundPort(taken.fd());
  EXPECT_FALSE(second.start(other, sources(), error));
  EXPECT_NE(error.find("UDP port"), std::string::npos) << error;
  std::string after;
  ASSERT_TRUE(folder.read(kStateFile, 4096, after));
  // A start that never got to serve uses up no InstanceId and no version.
  EXPECT_EQ(after, before);
  // The next start: the same endpoint, a higher InstanceId.
  WsdResponder third;
  // It can lock the folder although second still exists: a start that failed leaves no lock
  // behind.
  ASSERT_TRUE(third.start(config_, sources(), error)) << error;
  EXPECT_EQ(third.status().endpoint, first.endpoint);
  // Clients order messages by InstanceId before MessageNumber. It has to grow with each start,
  // because the numbering begins anew and would otherwise look old.
  EXPECT_GT(third.status().instanceId, first.instanceId);
  third.stop();
}

// The body of an HTTP response ("" when there is none).
std::string bodyOf(const std::string& response) {
  // A refused connection yields an empty body, which holds no conditions, so the polling loops
  // below simply try again.
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// Relies on the envelope for the wprt prefix and takes the names as they stand, without escaping.
std::string printRequest(const std::vector<std::string>& names) {
  std::string body = "<wprt:GetPrinterElementsRequest><wprt:RequestedElements>";
  for (const std::string& name : names) {
    body += "<wprt:Name>" + name + "</wprt:Name>";
  }
  return body + "</wprt:RequestedElements></wprt:GetPrinterElementsRequest>";
}

TEST_F(WsdResponderTest, ThePrintServiceAnswersTheAlertListAndFaultsTheRest) {
  change([](Data& d) {
    d.metadata["friendlyName"] = "Hall printer";
    d.printer.location = "Print room 2";
    // A warning and a critical alert: the second is what makes the state Stopped further down.
    d.printer.alerts = {{false, 8, "Tray 2 is low on paper"},
                        {true, 10, "Fuser unit failure"}};
  });
  start();
  const std::string base =
      "http://127.0.0.1:" + std::to_string(responder_.status().httpPort) +
      "/wsd/";
  // The print service is addressed by its URL, the device by its urn:uuid endpoint, though both
  // are served on one port.
  const std::string service = base + "print";
  const std::string endpoint = responder_.status().endpoint;
  const std::string wanted =
      printRequest({"wprt:PrinterDescription", "wprt:PrinterStatus"});
  struct Case {
    const char* name;
    const char* target;
    std::string action;
    // The To in the SOAP header, apart from the HTTP path in target. The case "another To" has the
    // right path and is refused for this alone.
    std::string to;
    std::string body;
    const char* status;
    const char* subcode;  // the fault's, or null for an answer
  };
  const std::string print = std::string(kPrintNamespace) + "/";
  // Three outcomes: an answer with 200, a fault of the sender's with 400, and one of the
  // receiver's with 500. Subscriptions and unknown Actions get the same faults at the device's
  // path as at the print service's.
  const Case cases[] = {
      {"GetPrinterElements", "/wsd/print", kGetPrinterElements, service, wanted,
       "200", nullptr},
      {"GetMetadata", "/wsd/print", kGetMetadata, service, "", "200", nullptr},
      {"a print job", "/wsd/print", print + "CreatePrintJob", service,
       "<wprt:CreatePrintJobRequest/>", "500", "ServerErrorNotAcceptingJobs"},
      {"an event subscription", "/wsd/print", kSubscribe, service,
       "<x xmlns=\"urn:x\"/>", "500", "EventSourceUnableToProcess"},
      {"an unknown Action", "/wsd/print", "urn:x:unknown", service, "", "400",
       "ActionNotSupported"},
      {"another To", "/wsd/print", kGetPrinterElements, "urn:uuid:other",
       wanted, "400", "DestinationUnreachable"},
      {"the device's Get", "/wsd/x", kTransferGet, endpoint, "", "200",
       nullptr},
      {"an unknown Action at the device", "/wsd/x", "urn:x:unknown", endpoint,
       "", "400", "ActionNotSupported"},
      {"a subscription at the device", "/wsd/x", kSubscribe, endpoint,
       "<x xmlns=\"urn:x\"/>", "500", "EventSourceUnableToProcess"},
      {"a Get for another device", "/wsd/x", kTransferGet, "urn:uuid:x", "",
       "400", "DestinationUnreachable"},
  };
  for (Dialect dialect : {Dialect::kApril2005, Dialect::kV11}) {
    // The alert list reaches the service at the watcher's next look.
    std::string response;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    do {
      // Each try is a new request with a new id. If the list never shows, the loop ends at the
      // deadline and the checks behind it report the failure.
      response =
          post(envelope(dialect, kGetPrinterElements, newId(), wanted, service),
               "/wsd/print");
    } while (Reply(bodyOf(response), dialect)
                     .count("//wprt:ActiveConditions/wprt:PrinterCondition") !=
                 2 &&
             std::chrono::steady_clock::now() < end);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string id = newId();
      response = post(envelope(dialect, c.action, id, c.body, c.to), c.target);
      // Twelve characters are "HTTP/1.1 ", which is nine, and the three digits of the status.
      ASSERT_EQ(response.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
          << response;
      const Reply r(bodyOf(response), dialect);
      ASSERT_TRUE(r.wellFormed()) << response;
      // Faults too have to name the request they answer, so this stands before the split into
      // faults and answers.
      EXPECT_EQ(r.text("/soap:Envelope/soap:Header/wsa:RelatesTo"), id);
      if (c.subcode) {
        const std::string value =
            r.text("//soap:Fault/soap:Code/soap:Subcode/soap:Value");
        // Only the local part is compared here, since the prefix is the writer's choice.
        EXPECT_EQ(value.substr(value.find(':') + 1), c.subcode) << response;
        continue;
      }
      EXPECT_EQ(r.count("//soap:Fault"), 0) << response;
    }
    // Asked for anew, as response now holds the answer to the last case of the table.
    const Reply elements(bodyOf(post(envelope(dialect, kGetPrinterElements,
                                              newId(), wanted, service),
                                     "/wsd/print")),
                         dialect);
    EXPECT_EQ(elements.text("//wprt:PrinterDescription/wprt:PrinterName"),
              "Hall printer");
    EXPECT_EQ(elements.text("//wprt:PrinterDescription/wprt:PrinterLocation"),
              "Print room 2");
    EXPECT_EQ(elements.text("//wprt:PrinterStatus/wprt:PrinterState"),
              "Stopped");
    EXPECT_EQ(elements.text("//wprt:PrinterCondition[@Id='2']/wprt:"
                            "Description"),
              "Fuser unit failure");
    EXPECT_EQ(elements.count("//wprt:PrinterConfiguration"), 0);  // not asked
    const Reply metadata(
        bodyOf(post(envelope(dialect, kGetMetadata, newId(), "", service),
                    "/wsd/print")),
        dialect);
    // Hosted carries the address that requests to the print service must have as their To, and
    // Host the device's endpoint; a client finds the one through the other.
    EXPECT_EQ(metadata.text("//wsdp:Hosted/wsa:EndpointReference/wsa:Address"),
              service);
    EXPECT_EQ(metadata.text("//wsdp:Host/wsa:EndpointReference/wsa:Address"),
              endpoint);
  }
  // A change of the list shows at a later look.
  change([](Data& d) { d.printer.alerts.clear(); });
  std::string state;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  // Polled, since a request may arrive before the watcher has read the emptied list and is then
  // answered from the old one.
  while (state != "Idle" && std::chrono::steady_clock::now() < end) {
    state = Reply(bodyOf(post(envelope(Dialect::kV11, kGetPrinterElements,
                                       newId(), wanted, service),
                              "/wsd/print")),
                  Dialect::kV11)
                .text("//wprt:PrinterStatus/wprt:PrinterState");
  }
  EXPECT_EQ(state, "Idle");
}

// Every reply and announcement carries the next MessageNumber of the
// instance.
TEST_F(WsdResponderTest, TheMessageNumberGrowsWithEveryMessage) {
  start();
  // Read once and expected in every message, the Bye of the stop included: the instance changes
  // only with a new start.
  const std::string instance = std::to_string(responder_.status().instanceId);
  std::vector<std::string> messages;
  for (int i = 0; i < 2; ++i) {
    sendTo(envelope(Dialect::kApril2005, "Probe", newId(), probe("")),
           "127.0.0.1");
    const auto got = reply(10s);
    ASSERT_TRUE(got);
    messages.push_back(*got);
  }
  change([](Data& d) { d.metadata["friendlyName"] = "Renamed"; });
  const auto hello = awaitHello(responder_.status().metadataVersion + 1);
  ASSERT_TRUE(hello) << notes();
  messages.push_back(*hello);
  responder_.stop();
  const auto bye = awaitMulticast("Bye");
  ASSERT_TRUE(bye);
  messages.push_back(*bye);
  // Starting from 0 requires the first number to be at least 1.
  unsigned long long last = 0;
  for (const std::string& m : messages) {
    const Reply r(m, Dialect::kApril2005);
    const std::string sequence = "/soap:Envelope/soap:Header/wsd:AppSequence";
    EXPECT_EQ(r.text(sequence + "/@InstanceId"), instance);
    // stoull throws on an empty string. With the 0 in front a missing attribute reads as 0 and
    // fails the comparison below, while 12 becomes 012 and is still 12.
    const unsigned long long number =
        std::stoull("0" + r.text(sequence + "/@MessageNumber"));
    // Greater, not greater by one: messages this test does not collect use up numbers in between.
    EXPECT_GT(number, last) << m;
    last = number;
  }
}

// A TCP connection to the metadata server from `source` (an address of
// 127.0.0.0/8), or -1.
int connectFrom(const char* source, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in from = address(source, 0);
  const sockaddr_in to = address("127.0.0.1", port);
  if (fd < 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // Reached too when socket itself failed, and then there is nothing to close.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// One whole response on `fd` (its head and Content-Length bytes of body),
// or "" when the server closes first or nothing comes within kPatience.
std::string readResponse(int fd) {
  // The length has to be counted because a kept-alive connection does not end with the response.
  std::string got;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    const auto head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      const auto length = got.find("Content-Length: ");
      // The 16 is the length of the header's name with its colon and space, and stoul stops at the
      // line's end. With the head's end found at 100 and a length of 50, the response is whole at
      // 100 + 4 + 50 = 154 bytes.
      if (length != std::string::npos &&
          got.size() >= head + 4 + std::stoul(got.substr(length + 16))) {
        return got;
      }
    }
    const auto chunk = receive(fd, 100ms);
    if (!chunk) continue;
    if (chunk->empty()) return std::string();  // closed
    got += *chunk;
  }
  return std::string();
}

// Whether the server has closed `fd` (within kPatience).
bool closedByServer(int fd) {
  // Bytes that still arrive are read and ignored; the empty read behind them is the close.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    const auto chunk = receive(fd, 100ms);
    if (chunk && chunk->empty()) return true;
  }
  return false;
}

// HTTP/1.1 keeps a connection open unless told otherwise, so keep-alive is asked for by leaving
// the Connection header out.
std::string getRequest(const std::string& body, bool keepAlive) {
  return "POST /wsd/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/soap+xml\r\n" +
         std::string(keepAlive ? "" : "Connection: close\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The locking attack: 32 clients, each from an address of its own, hold
// every connection with keep-alive or a head sent a byte at a time. A fresh
// client is still answered, and one address gets no more than its share.
TEST_F(WsdResponderTest, NeitherIdleNorSlowClientsLockTheMetadataServer) {
  start();
  const unsigned short port = responder_.status().httpPort;
  // Hides the fixture's get: this one only builds the envelope, because the test writes to sockets
  // it opened itself.
  const auto get = [&] {
    return envelope(Dialect::kApril2005, kTransferGet, newId(), "",
                    responder_.status().endpoint);
  };
  std::vector<int> held;
  // These are plain descriptors without an owner. Clearing the list keeps a later call from
  // closing numbers that may have been given out again.
  const auto closeHeld = [&] {
    for (int fd : held) ::close(fd);
    held.clear();
  };
  struct Attack {
    const char* name;
    bool slow;  // a head a byte at a time, else keep-alive after a Get
  };
  for (const Attack& attack :
       {Attack{"keep-alive", false}, Attack{"slow heads", true}}) {
    SCOPED_TRACE(attack.name);
    const std::string slowHead = "POST /wsd/x HTTP/1.1\r\nHost: 127";
    for (int i = 0; i < 32; ++i) {
      const std::string source = "127.0.1." + std::to_string(i + 1);
      const int fd = connectFrom(source.c_str(), port);
      ASSERT_GE(fd, 0) << source;
      held.push_back(fd);
      if (attack.slow) {
        // One byte is enough to begin a head.
        ASSERT_EQ(::send(fd, slowHead.data(), 1, MSG_NOSIGNAL), 1);
      } else {
        const std::string request = getRequest(get(), true);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Waiting for the answer makes sure this connection has been taken in and is idle before
        // the next is opened, so the first in held is also the one that has waited longest.
        ASSERT_NE(readResponse(fd).find("200 OK"), std::string::npos);
      }
    }
    if (attack.slow) {
      // A few more bytes each, as such a client keeps its place.
      for (std::size_t b = 1; b < 4; ++b) {
        // After three rounds each client has sent POST, one letter at a time, and its head is
        // still incomplete.
        for (int fd : held) ::send(fd, &slowHead[b], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
    }
    // Every place taken: a fresh client still gets in, and is answered.
    const int fresh = connectFrom("127.0.0.1", port);
    ASSERT_GE(fresh, 0);
    // Asks for the close, so the fresh client does not itself go on holding a place.
    const std::string request = getRequest(get(), false);
    ::send(fresh, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_NE(readResponse(fresh).find("200 OK"), std::string::npos);
    ::close(fresh);
    // Its place was the longest waiting client's.
    EXPECT_TRUE(closedByServer(held.front()));
    // Both rounds must begin with no connections held by the test.
    closeHeld();
  }
  // One address has at most 8 connections: of 9 from it, 8 are answered
  // (and kept: keep-alive) and one is closed unanswered, the 9th unless a
  // deadline closed one of the 8 before the 9th came.
  for (int i = 0; i < 9; ++i) {
    // An address not used above, so that nothing left over from the two rounds counts against it.
    const int fd = connectFrom("127.0.2.1", port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  int answered = 0;
  for (int fd : held) {
    // The connection may already be closed by the server; MSG_NOSIGNAL turns the write into an
    // error where a SIGPIPE would end the whole test program.
    const std::string request = getRequest(get(), true);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string response = readResponse(fd);
    if (response.find("200 OK") != std::string::npos) {
      ++answered;
    } else {
      // readResponse gives an empty string for a connection closed before a full response, so an
      // error status sent to the surplus client would fail here.
      EXPECT_EQ(response, "");  // closed, not answered otherwise
    }
  }
  EXPECT_EQ(answered, 8);
  closeHeld();
}

}  // namespace
}  // namespace varn::sorvhost::wsd
