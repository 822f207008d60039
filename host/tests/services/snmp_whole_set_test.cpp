// An SNMP SET lands whole or not at all: serve killed during SETs of three
// varbinds, a SET the store cannot take (as on a full disk), a SET of more
// varbinds than the agent can write, text that no client could show, and
// the one limit of a setting on every face that writes it.
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/serve_fixture.h"
#include "support/require_all.h"

#if defined(SORV_TEST_IPP_CLIENT)
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <regex>
#endif
#include "velk/velk.h"

namespace varn::sorvhost::test {
namespace {

constexpr const char* kContact = "1.3.6.1.2.1.1.4.0";
constexpr const char* kName = "1.3.6.1.2.1.1.5.0";
constexpr const char* kLocation = "1.3.6.1.2.1.1.6.0";
constexpr const char* kSystemKeys[] = {
    "ATTR_SNMP_SYS_CONTACT", "ATTR_SNMP_SYS_NAME", "ATTR_SNMP_SYS_LOCATION"};

class SnmpWholeSetTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    if (IsSkipped()) return;
    setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  }

  ProcessResult snmpset(int port, const std::vector<std::string>& varbinds) {
    return snmp(SNMPSET_PROGRAM, port, varbinds, "maplesyrup", "admin", true);
  }

  // The three system settings as another process reads them, in order.
  std::vector<std::string> storedSystem() {
    std::vector<std::string> args = {"-q", "--format", "tsv", "get"};
    args.insert(args.end(), std::begin(kSystemKeys), std::end(kSystemKeys));
    const ProcessResult r = host(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      // key, kind, set, value
      std::vector<std::string> fields;
      std::istringstream cells(line);
      std::string cell;
      while (std::getline(cells, cell, '\t')) fields.push_back(cell);
      if (fields.size() >= 4) values[fields[0]] = fields[3];
      if (fields.size() == 3) values[fields[0]] = "";
    }
    std::vector<std::string> result;
    for (const char* key : kSystemKeys) result.push_back(values[key]);
    return result;
  }
};

// serve SIGKILLed while three clients send SETs of three varbinds, 20
// times, on a slow disk: what the store holds is always one whole SET's
// values, never a mix, and of this round (a confirmed SET is kept).
TEST_F(SnmpWholeSetTest, ASetIsStoredWholeWhenServeIsKilledDuringIt) {
  constexpr int kRounds = 20;
  constexpr int kClients = 3;
  // A slow disk (each flush 30 ms more), so that the kill lands while serve
  // writes, not between its writes only.
  ::setenv("VELK_SLOW_FLUSH_MS", "30", 1);
  struct Unset {
    ~Unset() { ::unsetenv("VELK_SLOW_FLUSH_MS"); }
  } unset;
  int mixed = 0;
  int unconfirmedStored = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int port = freePort();
    Child& agent = serve({"--snmp-port", std::to_string(port)});
    ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();
    std::atomic<bool> stop{false};
    std::atomic<int> confirmed{0};
    std::mutex doneMutex;
    std::set<std::string> confirmedPdus;  // "round-client-n"
    std::vector<std::future<void>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::async(std::launch::async, [&, c] {
        // Bounded: each SET waits a second at most, and the round ends
        // them; 200 SETs a client at most in any case.
        for (int n = 0; n < 200 && !stop.load(); ++n) {
          const std::string pdu = std::to_string(round) + "-" +
                                  std::to_string(c) + "-" + std::to_string(n);
          const ProcessResult r =
              snmpset(port, {kContact, "s", pdu + "-0", kName, "s", pdu + "-1",
                             kLocation, "s", pdu + "-2"});
          if (r.exitCode == 0 && !stop.load()) {
            std::lock_guard<std::mutex> lock(doneMutex);
            confirmedPdus.insert(pdu);
            ++confirmed;
          }
        }
      }));
    }
    // Killed once a few SETs were confirmed, while the others are under way.
    const int target = 1 + round % 5;
    const bool reached =
        eventually([&] { return confirmed.load() >= target; }, 60s);
    ::kill(agent.pid(), SIGKILL);
    stop = true;
    for (auto& client : clients) {
      EXPECT_EQ(client.wait_for(120s), std::future_status::ready);
    }
    EXPECT_EQ(agent.stop(SIGKILL), -1);
    ASSERT_TRUE(reached) << "no SET was confirmed: " << agent.err();

    const std::vector<std::string> stored = storedSystem();
    const std::string pdu = stored[0].substr(0, stored[0].rfind('-'));
    const bool whole = stored[0] == pdu + "-0" && stored[1] == pdu + "-1" &&
                       stored[2] == pdu + "-2";
    EXPECT_TRUE(whole) << "[" << stored[0] << " " << stored[1] << " "
                       << stored[2] << "]";
    if (!whole) ++mixed;
    // A SET confirmed before the kill is in the store (this one or a later
    // one): the stored SET is of this round.
    EXPECT_EQ(pdu.rfind(std::to_string(round) + "-", 0), 0u) << pdu;
    std::lock_guard<std::mutex> lock(doneMutex);
    if (whole && confirmedPdus.count(pdu) == 0) ++unconfirmedStored;
  }
  EXPECT_EQ(mixed, 0);
  // The premise: kills landed while a SET was being written, so that a SET
  // whose answer never came is what the store holds.
  std::cout << "rounds where the store held a SET that was never answered: "
            << unconfirmedStored << " of " << kRounds << "\n";
  EXPECT_GT(unconfirmedStored, 0) << "no kill met a SET under way";
}

// Unmounts the file system at `path` (lazily: serve may still have a file
// open there) when it goes.
struct Unmount {
  fs::path path;
  ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
};

// A full disk under the store: the store's file has room left in its last
// page for one change of 150 octets and nothing more, and no page is free.
// A SET of two such varbinds stores nothing, is answered commitFailed, and
// serve's log says so once, with the settings' names and not their values.
TEST_F(SnmpWholeSetTest, ATwoVarbindSetOnAFullDiskStoresNothing) {
  if (::geteuid() != 0) {
    SORV_SKIP_FOR_WANT_OF("a small file system of the test's own needs root");
  }
  ASSERT_EQ(
      host({"set", "ATTR_SNMP_SYS_CONTACT=desk", "ATTR_SNMP_SYS_NAME=printer"})
          .exitCode,
      0);
  const std::string first(150, 'b');
  const std::string second(150, 'c');
  const fs::path store = data() / "settings.store";
  // What a change costs, measured on a copy: one of `first`, and one of a
  // padding key beside its value.
  std::uintmax_t oneChange = 0;
  std::uintmax_t padCost = 0;
  {
    const fs::path scratch = work_ / "scratch.store";
    fs::copy_file(store, scratch);
    velk::useFile(scratch.string());
    auto before = fs::file_size(scratch);
    velk::write("ATTR_SNMP_SYS_CONTACT", first);
    oneChange = fs::file_size(scratch) - before;
    before = fs::file_size(scratch);
    velk::write("PAD", "x");
    padCost = fs::file_size(scratch) - before - 1;
    velk::useMemory();
  }
  // The data folder moved onto a file system of 1 MiB of its own.
  const fs::path saved = work_ / "data-saved";
  fs::rename(data(), saved);
  fs::create_directory(data());
  ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=1m,mode=0700"),
            0)
      << std::strerror(errno);
  const Unmount unmount{data()};
  fs::copy(saved, data(), fs::copy_options::recursive);

  answerSeconds_ = "5";
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();
  // The store padded so that its last page has room for one change of
  // `first` and 10 bytes more.
  constexpr std::uintmax_t kPage = 4096;
  const std::uintmax_t room = oneChange + 10;
  const std::uintmax_t size = fs::file_size(store);
  std::uintmax_t pad = (2 * kPage - room - (size + padCost) % kPage) % kPage;
  if (pad == 0) pad = kPage;
  velk::useFile(store.string());
  velk::write("PAD", std::string(pad, 'p'));
  velk::useMemory();
  ASSERT_EQ(fs::file_size(store) % kPage, kPage - room);
  // Every other page taken.
  const fs::path filler = data() / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string chunk(kPage, 'f');
    // Bounded: the file system holds 256 pages.
    for (int i = 0; i < 1024 && out.write(chunk.data(), chunk.size()); ++i) {
      out.flush();
    }
  }
  {
    std::ofstream probe(data() / "probe", std::ios::binary);
    probe << std::string(kPage, 'x') << std::flush;
    ASSERT_FALSE(probe.good()) << "the file system is not full";
  }

  const ProcessResult r =
      snmpset(port, {kContact, "s", first, kName, "s", second});
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_NE(r.err.find("Reason: commitFailed"), std::string::npos) << r.err;
  const std::vector<std::string> kept = storedSystem();
  EXPECT_EQ(kept, (std::vector<std::string>{"desk", "printer", ""}));
  EXPECT_TRUE(eventually([&] {
    return agent.errHas(
        "SNMP agent: a SET of sysContact, sysName failed (commitFailed); "
        "nothing of it is stored: ");
  })) << agent.err();
  EXPECT_FALSE(agent.errHas(first)) << "a value in the log";
  EXPECT_FALSE(agent.errHas(second)) << "a value in the log";
  // Room again: the same SET is taken.
  fs::remove(filler);
  fs::remove(data() / "probe");
  const ProcessResult fits =
      snmpset(port, {kContact, "s", first, kName, "s", second});
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  EXPECT_EQ(storedSystem(), (std::vector<std::string>{first, second, ""}));
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// A SET of more varbinds than the agent has objects to write, with a
// margin, is answered tooBig with nothing stored, and costs the agent no
// more than a small one: GETs go on being answered.
TEST_F(SnmpWholeSetTest, ASetOfTooManyVarbindsIsTooBigAndStoresNothing) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const auto setOf = [&](std::size_t count, const std::string& value) {
    std::vector<std::string> varbinds;
    for (std::size_t i = 0; i < count; ++i) {
      varbinds.insert(varbinds.end(), {kLocation, "s", value});
    }
    return snmpset(port, varbinds);
  };
  const ProcessResult most = setOf(8, "eight");
  EXPECT_EQ(most.exitCode, 0) << most.err;
  EXPECT_EQ(storedSystem()[2], "eight");
  // snmpset sends at most 128 assignments; the bench sends more.
  for (const std::size_t count : {9u, 100u, 128u}) {
    SCOPED_TRACE(count);
    const ProcessResult r = setOf(count, "many");
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find("tooBig"), std::string::npos) << r.err;
    EXPECT_EQ(storedSystem()[2], "eight");
    EXPECT_TRUE(answers(port, "maplesyrup")) << agent.err();
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// Control characters and bytes that are no UTF-8 are refused with
// wrongValue and nothing stored; text in any language is taken.
TEST_F(SnmpWholeSetTest, OnlyPrintableUtf8IsTaken) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const struct {
    const char* label;
    const char* hex;  // the octets, as snmpset's type "x" takes them
    bool taken;
  } cases[] = {
      {"accented, CJK and emoji",
       "53 61 6C 6C 65 20 C3 A9 20 E5 8D B0 F0 9F 96 A8", true},
      {"a line feed", "41 0A 42", false},
      {"NUL", "41 00 42", false},
      {"escape", "1B 5B 32 4A", false},
      {"C1 NEL", "41 C2 85", false},
      {"Latin-1", "E9 74 E9", false},
      {"a cut sequence", "41 E5 8D", false},
      {"an overlong slash", "C0 AF", false},
      {"a surrogate", "ED A0 80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_LOCATION=before"}).exitCode, 0);
    const ProcessResult r = snmpset(port, {kLocation, "x", c.hex});
    if (c.taken) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(storedSystem()[2], "before");
    } else {
      EXPECT_NE(r.exitCode, 0) << r.out;
      EXPECT_NE(r.err.find("Reason: wrongValue"), std::string::npos) << r.err;
      EXPECT_EQ(storedSystem()[2], "before");
    }
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// serve's store cut to half its size under it, as a tampered or failing
// disk would: serve, which read the whole of it, refuses the cut file and
// keeps its values, on every face whichever service met the cut first; a
// SET is commitFailed and the file stays as it was cut.
TEST_F(SnmpWholeSetTest, AStoreCutUnderServeIsRefusedNotWrittenOver) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  for (int i = 0; i < 40; ++i) {
    const ProcessResult r =
        snmpset(port, {kLocation, "s", "room-" + std::to_string(i)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const fs::path store = data() / "settings.store";
  const std::string whole = fileText(store);
  const std::string cut = whole.substr(0, whole.size() / 2);
  {
    // In place: the same file, shorter.
    std::ofstream out(store, std::ios::binary | std::ios::trunc);
    out << cut;
  }
  const ProcessResult r = snmpset(port, {kLocation, "s", "after the cut"});
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_NE(r.err.find("Reason: commitFailed"), std::string::npos) << r.err;
  EXPECT_EQ(fileText(store), cut);
  EXPECT_TRUE(eventually([&] { return agent.errHas("it was cut"); }))
      << agent.err();
  // Once the other services' polls have met the cut file too (they keep
  // their values), what serve serves is still what it read last.
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("WSD-Print: cannot read ATTR_WSD_PRINT_ENABLED");
  })) << agent.err();
  const ProcessResult get =
      snmp(SNMPGET_PROGRAM, port, {kLocation}, "maplesyrup");
  EXPECT_EQ(valueOf(get, kLocation), "STRING: \"room-39\"")
      << get.out << get.err << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// A value stored longer than an SNMP object takes (before the limit was
// kept on every face, or by a writer of the store that keeps none) is
// served cut at a character boundary: the answer never fails.
TEST_F(SnmpWholeSetTest, AValueStoredTooLongIsServedCutNotFailed) {
  velk::useFile((data() / "settings.store").string());
  velk::write("ATTR_SNMP_SYS_LOCATION", std::string(300, 'a'));
  velk::write("ATTR_SNMP_SYS_NAME", std::string(254, 'n') + "\xc3\xa9tage");
  velk::useMemory();
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const ProcessResult r =
      snmp(SNMPGET_PROGRAM, port, {kLocation, kName}, "maplesyrup");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(valueOf(r, kLocation), "STRING: \"" + std::string(255, 'a') + "\"");
  EXPECT_EQ(valueOf(r, kName), "STRING: \"" + std::string(254, 'n') + "\"");
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// Every face that writes the system group's settings keeps one limit, 255
// octets, with one refusal text. A face is a way to store `value` under a
// key: it says the refusal it met, empty when the value was stored.
TEST_F(SnmpWholeSetTest, OneLimitPerSettingOnEveryFace) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const std::map<std::string, const char*> oids = {
      {"ATTR_SNMP_SYS_CONTACT", kContact},
      {"ATTR_SNMP_SYS_NAME", kName},
      {"ATTR_SNMP_SYS_LOCATION", kLocation}};
  using Face = std::function<std::string(const std::string& key,
                                         const std::string& value)>;
#if defined(SORV_TEST_IPP_CLIENT)
  // The IPP server's port, as serve says it.
  int ippPort = 0;
  const std::regex at("IPP server on ipp://127\\.0\\.0\\.1:([0-9]+)/");
  ASSERT_TRUE(eventually([&] {
    std::smatch match;
    const std::string err = agent.err();
    if (!std::regex_search(err, match, at)) return false;
    ippPort = std::stoi(match[1]);
    return true;
  })) << agent.err();
#endif
  std::vector<std::pair<const char*, Face>> faces = {
      {"set",
       [&](const std::string& key, const std::string& value) {
         const ProcessResult r = host({"set", key + "=" + value});
         return r.exitCode == 0 ? std::string() : r.err;
       }},
      {"import",
       [&](const std::string& key, const std::string& value) {
         const fs::path file = work_ / "limit-import.txt";
         std::ofstream(file) << "# sorv-host settings, format 1\n"
                             << key << "=" << value << "\n";
         const ProcessResult r = host({"import", file.string()});
         return r.exitCode == 0 ? std::string() : r.err;
       }},
      {"snmp set",
       [&](const std::string& key, const std::string& value) {
         const std::map<std::string, std::string> names = {
             {"ATTR_SNMP_SYS_CONTACT", "sysContact"},
             {"ATTR_SNMP_SYS_NAME", "sysName"},
             {"ATTR_SNMP_SYS_LOCATION", "sysLocation"}};
         const ProcessResult r = host({"snmp", "set", names.at(key), value});
         return r.exitCode == 0 ? std::string() : r.err;
       }},
      // SNMP answers with an error status, no text: wrongLength.
      {"SNMP",
       [&](const std::string& key, const std::string& value) {
         const ProcessResult r = snmpset(port, {oids.at(key), "s", value});
         if (r.exitCode == 0) return std::string();
         return r.err.find("Reason: wrongLength") != std::string::npos
                    ? key + " takes at most 255 octets; the value has " +
                          std::to_string(value.size())
                    : r.err;
       }},
  };
#if defined(SORV_TEST_IPP_CLIENT)
  // IPP sets one of them, printer-location; the refusal is the answer's
  // status-message.
  faces.emplace_back("IPP", [&](const std::string& key,
                                const std::string& value) {
    if (key != "ATTR_SNMP_SYS_LOCATION") return std::string("(no face)");
    http_t* http =
        httpConnect2("127.0.0.1", ippPort, nullptr, AF_INET,
                     HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
    if (http == nullptr) return std::string("cannot connect");
    const std::string uri =
        "ipp://127.0.0.1:" + std::to_string(ippPort) + "/ipp/print";
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri",
                 nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
                 nullptr, value.c_str());
    // Basic "admin:maplesyrup".
    httpSetAuthString(http, "Basic", "YWRtaW46bWFwbGVzeXJ1cA==");
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
    std::string refusal;
    if (response == nullptr) {
      refusal = std::string("no answer: ") + cupsLastErrorString();
    } else if (ippGetStatusCode(response) != IPP_STATUS_OK) {
      ipp_attribute_t* message =
          ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
      refusal = message != nullptr ? ippGetString(message, 0, nullptr)
                                   : ippErrorString(ippGetStatusCode(response));
    }
    ippDelete(response);
    httpClose(http);
    return refusal;
  });
#endif
  for (const auto& [face, store] : faces) {
    for (const char* key : kSystemKeys) {
      if (store(key, "before") == "(no face)") continue;
      for (const std::size_t length : {255u, 256u, 5000u}) {
        SCOPED_TRACE(std::string(face) + " " + key + " " +
                     std::to_string(length));
        ASSERT_EQ(host({"set", std::string(key) + "=before"}).exitCode, 0);
        const std::string value(length, 'v');
        const std::string refusal = store(key, value);
        if (length <= 255) {
          EXPECT_EQ(refusal, "");
          EXPECT_EQ(host({"-q", "get", key}).out,
                    std::string(key) + "=" + value + "\n");
        } else {
          EXPECT_NE(refusal.find(std::string(key) +
                                 " takes at most 255 octets; the value has " +
                                 std::to_string(length)),
                    std::string::npos)
              << refusal;
          EXPECT_EQ(host({"-q", "get", key}).out,
                    std::string(key) + "=before\n");
        }
      }
    }
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

}  // namespace
}  // namespace varn::sorvhost::test
