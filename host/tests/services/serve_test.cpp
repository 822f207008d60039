// `sorv-host serve` end to end: the built host serving SNMP on a free
// loopback port, queried with Net-SNMP's own tools, its notifications caught
// by snmptrapd (the fixture: serve_fixture.h).
#include <sys/inotify.h>

#include <map>
#include <regex>

#include "services/serve_fixture.h"

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;

// Counts the opens of one file, by any process, from its construction on:
// how a test sees that serve's polls of a store they cannot read (each
// opens it again) have run, rather than sleeping and hoping they did.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Waits until the file was opened `count` times in all; false if that
  // does not happen within a deadline that only a stopped poll misses.
  bool waitFor(int count) {
    return eventually(
        [&] {
          alignas(inotify_event) char buffer[4096];
          ssize_t n = 0;
          while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
              const auto* event =
                  reinterpret_cast<const inotify_event*>(buffer + at);
              if (event->mask & IN_OPEN) ++opens_;
              at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
          }
          return opens_ >= count;
        },
        60s);
  }
  int opens() const { return opens_; }

 private:
  int fd_;
  int opens_ = 0;
};
using namespace std::chrono_literals;

TEST_F(ServeTest, StoredPasswordAuthenticatesAndWrongOrMissingOnesAreRefused) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});

  for (const bool privacy : {false, true}) {
    const ProcessResult good = snmp(SNMPGET_PROGRAM, port, {kSysContact},
                                    "maplesyrup", "admin", privacy);
    EXPECT_EQ(good.exitCode, 0) << privacy << good.err;
    EXPECT_EQ(valueOf(good, kSysContact), "\"\"") << good.out;
  }
  const ProcessResult wrong =
      snmp(SNMPGET_PROGRAM, port, {kSysContact}, "maplesirup");
  EXPECT_NE(wrong.exitCode, 0);
  EXPECT_NE(wrong.err.find("Authentication failure"), std::string::npos)
      << wrong.err;
  // No key stored for the customer: no such user.
  const ProcessResult none =
      snmp(SNMPGET_PROGRAM, port, {kSysContact}, "maplesyrup", "customer");
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.err.find("Unknown user name"), std::string::npos) << none.err;
  // Neither SNMPv2c nor SNMPv3 without authentication gets an answer.
  const ProcessResult community = communityGet(port, "public");
  EXPECT_NE(community.exitCode, 0) << community.out;
  const ProcessResult noAuth =
      runProcess(SNMPGET_PROGRAM,
                 {"-v3", "-l", "noAuthNoPriv", "-u", "admin", "-r", "0", "-t",
                  "1", "127.0.0.1:" + std::to_string(port), kSysContact},
                 work_.string(), "");
  EXPECT_NE(noAuth.exitCode, 0) << noAuth.out;
  // The agent never saw the password: neither it nor its key is in the
  // agent's files.
  for (const auto& entry :
       fs::recursive_directory_iterator(work_ / "data" / "snmp-agent")) {
    if (!entry.is_regular_file()) continue;
    const std::string text = sorvtest::fileText(entry.path());
    EXPECT_EQ(text.find("maplesyrup"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(keyOf("maplesyrup")), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, PasswordChangedByAnotherProcessTakesEffectAndTheOldFails) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  // Another host process changes the stored key while the agent runs.
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "pancakes-2");
  EXPECT_TRUE(eventually([&] { return answers(port, "pancakes-2"); }))
      << agent.err();
  EXPECT_FALSE(answers(port, "maplesyrup"));

  // A store that cannot be read is said once, not at every poll, and the
  // users keep the keys last read until it can be read again.
  const fs::path store = work_ / "data" / "settings.store";
  const std::string good = sorvtest::fileText(store);
  std::ofstream(store, std::ios::app) << "damage\n";
  const std::string damaged = "cannot read the SNMPv3 keys";
  ASSERT_TRUE(eventually([&] { return agent.errHas(damaged); })) << agent.err();
  EXPECT_TRUE(answers(port, "pancakes-2")) << agent.err();
  // Polls of the damaged store, each opening it again: the agent's key
  // poll and the switches' watch both do, at about the same rate, so
  // twelve opens hold several of the agent's.
  OpenCounter opens(store);
  ASSERT_TRUE(opens.waitFor(12)) << opens.opens() << " opens\n" << agent.err();
  std::string err = agent.err();
  EXPECT_EQ(err.find(damaged), err.rfind(damaged)) << err;
  sorvtest::replaceText(store, good);
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("the SNMPv3 keys can be read again");
  })) << agent.err();

  // A user appears once its key is stored.
  EXPECT_FALSE(answers(port, "waffles-3", "customer"));
  setPassword("ATTR_SNMP_CUSTOMER_PASSWORD", "waffles-3");
  EXPECT_TRUE(eventually([&] {
    return answers(port, "waffles-3", "customer");
  })) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, UnsetUserStopsAuthenticatingInTheRunningAgent) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  setPassword("ATTR_SNMP_CUSTOMER_PASSWORD", "waffles-3");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  // Another host process removes the admin's key; the user goes, the
  // customer stays.
  const ProcessResult unset = host({"unset", "ATTR_SNMP_ADMIN_PASSWORD"});
  ASSERT_EQ(unset.exitCode, 0) << unset.err;
  EXPECT_TRUE(eventually([&] {
    const ProcessResult r =
        snmp(SNMPGET_PROGRAM, port, {kSysContact}, "maplesyrup");
    return r.exitCode != 0 &&
           r.err.find("Unknown user name") != std::string::npos;
  })) << agent.err();
  EXPECT_TRUE(agent.errHas("SNMPv3 user admin: no key stored, the user is off"))
      << agent.err();
  EXPECT_TRUE(answers(port, "waffles-3", "customer")) << agent.err();

  // And from the agent's own standard input.
  agent.send("unset ATTR_SNMP_CUSTOMER_PASSWORD");
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("SNMPv3 user customer: no key stored, the user is off");
  })) << agent.err();
  EXPECT_FALSE(answers(port, "waffles-3", "customer"));
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// The RFC 3805 codes, written out here apart from the agent's own table.
int severityCode(const std::string& severity) {
  return severity == "critical" ? 3 : 4;
}
int trainingCode(const std::string& level) {
  const std::map<std::string, int> codes = {{"none", 7},
                                            {"trained", 4},
                                            {"field service", 5},
                                            {"untrained", 3},
                                            {"management", 6}};
  const auto found = codes.find(level);
  return found == codes.end() ? 1 : found->second;
}
int groupCode(const std::string& group) {
  const std::map<std::string, int> codes = {
      {"input", 8},    {"output", 9},      {"marker", 10},       {"cover", 6},
      {"channel", 14}, {"media path", 13}, {"generalPrinter", 5}};
  const auto found = codes.find(group);
  return found == codes.end() ? 1 : found->second;
}

TEST_F(ServeTest, WalkedAlertTableEqualsSnmpAlertsAndSysContactFollowsSet) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  std::ofstream(work_ / "data" / "backends.conf", std::ios::trunc)
      << "channels = 3\n"
         "alert = 501 | critical | field service | cover | Front cover open\n"
         "alert = 502 | normal | none | media path | Paper jam cleared\n"
         "alert = 503 | normal | management | generalPrinter | Toner \"K\" "
         "low\n"
         "alert = 504 | critical | untrained | something new | Odd one\n";
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});

  agent.send("snmp alerts");
  ASSERT_TRUE(eventually([&] { return agent.outHas("Odd one"); }))
      << agent.out() << agent.err();
  // The table `snmp alerts` prints: columns apart by two blanks or more.
  std::vector<std::vector<std::string>> printed;
  {
    std::istringstream lines(agent.out());
    std::string line;
    const std::regex gap("  +");
    while (std::getline(lines, line)) {
      if (line.rfind("CODE", 0) == 0 || line.empty()) continue;
      std::vector<std::string> cells(
          std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
          std::sregex_token_iterator());
      if (cells.size() == 5) printed.push_back(cells);
    }
  }
  ASSERT_EQ(printed.size(), 4u) << agent.out();

  const ProcessResult walk =
      snmp(SNMPWALK_PROGRAM, port, {kAlertEntry}, "maplesyrup");
  ASSERT_EQ(walk.exitCode, 0) << walk.err;
  const ProcessResult codes = snmp(
      SNMPWALK_PROGRAM, port, {std::string(kArc) + ".1.1.1.1.1"}, "maplesyrup");
  ASSERT_EQ(codes.exitCode, 0) << codes.err;
  std::size_t walkedRows = 0;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const std::string row = ".1." + std::to_string(i + 1);
    const auto column = [&](int c) {
      return valueOf(walk,
                     std::string(kAlertEntry) + "." + std::to_string(c) + row);
    };
    const auto& p = printed[i];
    EXPECT_EQ(valueOf(codes, std::string(kArc) + ".1.1.1.1.1." +
                                 std::to_string(i + 1)),
              "STRING: \"" + p[0] + "\"");
    EXPECT_EQ(column(2), "INTEGER: " + std::to_string(severityCode(p[1])));
    EXPECT_EQ(column(3), "INTEGER: " + std::to_string(trainingCode(p[2])));
    EXPECT_EQ(column(4), "INTEGER: " + std::to_string(groupCode(p[3])));
    std::string description = p[4];
    for (std::size_t q = 0; (q = description.find('"', q)) != std::string::npos;
         q += 2) {
      description.insert(q, "\\");
    }
    EXPECT_EQ(column(8), "STRING: \"" + description + "\"");
    EXPECT_EQ(column(7), "INTEGER: 1");  // other: the codes are the list's
    ++walkedRows;
  }
  EXPECT_EQ(walkedRows, 4u);

  // snmptable shows the same rows, with the MIB file that gives the
  // table's shape.
  const ProcessResult table = snmp(SNMPTABLE_PROGRAM, port,
                                   {"-M", SORV_MIB_DIR, "-m", "SORV-HOST-MIB",
                                    "-Cf", "|", "-CH", kAlertTable},
                                   "maplesyrup");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  std::vector<std::string> tableRows;
  {
    std::istringstream lines(table.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find('|') != std::string::npos) tableRows.push_back(line);
    }
  }
  ASSERT_EQ(tableRows.size(), printed.size()) << table.out;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const auto& p = printed[i];
    std::string description = p[4];
    for (std::size_t q = 0; (q = description.find('"', q)) != std::string::npos;
         q += 2) {
      description.insert(q, "\\");
    }
    EXPECT_EQ(tableRows[i], std::to_string(severityCode(p[1])) + "|" +
                                std::to_string(trainingCode(p[2])) + "|" +
                                std::to_string(groupCode(p[3])) +
                                "|-1|-2|1|\"" + description +
                                "\"|0:0:00:00.00");
  }
  // Nothing beyond the list's rows.
  EXPECT_EQ(valueOf(walk, std::string(kAlertEntry) + ".2.1.5"), "");

  // The channel count, as `snmp channels` gives it.
  const ProcessResult channels =
      snmp(SNMPGET_PROGRAM, port, {std::string(kArc) + ".2.1.0"}, "maplesyrup");
  EXPECT_EQ(valueOf(channels, std::string(kArc) + ".2.1.0"), "INTEGER: 3")
      << channels.out << channels.err;

  // sysContact, sysName and sysLocation follow `snmp set`.
  const std::pair<const char*, const char*> variables[] = {
      {"sysContact", "1.3.6.1.2.1.1.4.0"},
      {"sysName", "1.3.6.1.2.1.1.5.0"},
      {"sysLocation", "1.3.6.1.2.1.1.6.0"}};
  for (const auto& [name, oid] : variables) {
    const std::string value = std::string("Print room ") + name;
    agent.send(std::string("snmp set ") + name + " \"" + value + "\"");
    ASSERT_TRUE(eventually([&] {
      return agent.outHas(name + std::string("=") + value);
    })) << agent.out()
        << agent.err();
    const ProcessResult got = snmp(SNMPGET_PROGRAM, port, {oid}, "maplesyrup");
    EXPECT_EQ(valueOf(got, oid), "STRING: \"" + value + "\"") << got.err;
  }
  // GETBULK over the three.
  const ProcessResult bulk =
      snmp(SNMPBULKGET_PROGRAM, port, {"-Cn0", "-Cr3", "1.3.6.1.2.1.1.3.0"},
           "maplesyrup");
  EXPECT_EQ(valueOf(bulk, "1.3.6.1.2.1.1.6.0"),
            "STRING: \"Print room sysLocation\"")
      << bulk.out << bulk.err;
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// The lines of a tool's -On output, one per varbind, without the line that
// says the agent serves nothing further.
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() ||
        line.find("= No more variables left") != std::string::npos) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

// GETBULK answers the alert table by index: across columns, at its end and
// past it, it gives what GETNEXT gives one by one, and GET finds each cell
// of many in one request, or says there is no such instance. The arc's
// alert codes, a table inside the arc, walk in order with the arc's rest.
TEST_F(ServeTest, BulkAndGetOfTheAlertTableAgreeWithTheWalk) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  constexpr int kRows = 25;
  {
    std::ofstream seed(work_ / "data" / "backends.conf", std::ios::trunc);
    for (int i = 1; i <= kRows; ++i) {
      seed << "alert = " << 600 + i << " | " << (i % 3 ? "normal" : "critical")
           << " | trained | input | Alert number " << i << "\n";
    }
  }
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});

  const ProcessResult walk =
      snmp(SNMPWALK_PROGRAM, port, {kAlertEntry}, "maplesyrup");
  ASSERT_EQ(walk.exitCode, 0) << walk.err << agent.err();
  const std::vector<std::string> walked = linesOf(walk.out);
  ASSERT_EQ(walked.size(), 8u * kRows) << walk.out;
  // Column by column, row by row.
  for (int c = 2; c <= 9; ++c) {
    for (int r = 1; r <= kRows; ++r) {
      const std::string& line = walked[(c - 2) * kRows + (r - 1)];
      const std::string name = std::string(".") + kAlertEntry + "." +
                               std::to_string(c) + ".1." + std::to_string(r) +
                               " = ";
      EXPECT_EQ(line.rfind(name, 0), 0u) << line;
    }
  }
  EXPECT_EQ(walked[6 * kRows + 24], std::string(".") + kAlertEntry +
                                        ".8.1.25 = STRING: \"Alert number "
                                        "25\"");

  // 60 from the entry itself run through columns 2 and 3 into 4.
  const ProcessResult bulk = snmp(SNMPBULKGET_PROGRAM, port,
                                  {"-Cn0", "-Cr60", kAlertEntry}, "maplesyrup");
  ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
  const std::vector<std::string> bulked = linesOf(bulk.out);
  ASSERT_EQ(bulked.size(), 60u) << bulk.out;
  EXPECT_TRUE(std::equal(bulked.begin(), bulked.end(), walked.begin()));

  // From names between and beyond cells: a row past the last, a longer
  // name inside a row, a column before the first.
  struct From {
    std::string name;
    std::size_t first;  // the index in the walk of the first answer
  };
  const std::string entry = kAlertEntry;
  const std::vector<From> froms = {
      {entry + ".3.1.25", 2 * kRows}, {entry + ".3.1.99", 2 * kRows},
      {entry + ".3.2", 2 * kRows},    {entry + ".4.1.7.5", 2 * kRows + 7},
      {entry + ".4.0", 2 * kRows},    {entry + ".1.9.9", 0},
  };
  for (const From& from : froms) {
    const ProcessResult r = snmp(SNMPBULKGET_PROGRAM, port,
                                 {"-Cn0", "-Cr4", from.name}, "maplesyrup");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> got = linesOf(r.out);
    ASSERT_EQ(got.size(), 4u) << from.name << "\n" << r.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], walked[from.first + i]) << from.name;
    }
  }
  // Past the last cell the answer is the next object the agent serves.
  const ProcessResult past =
      snmp(SNMPBULKGET_PROGRAM, port, {"-Cn0", "-Cr2", entry + ".9.1.25"},
           "maplesyrup");
  ASSERT_EQ(past.exitCode, 0) << past.err;
  const std::vector<std::string> after = linesOf(past.out);
  ASSERT_FALSE(after.empty()) << past.out;
  EXPECT_EQ(after[0].rfind("." + entry + ".", 0), std::string::npos)
      << past.out;

  // The arc: the codes (a table of one column inside it), then the two
  // scalars and the two write-only passwords (read as the empty string),
  // each once, in order; the last code is GET as well.
  const ProcessResult arc = snmp(SNMPWALK_PROGRAM, port, {kArc}, "maplesyrup");
  ASSERT_EQ(arc.exitCode, 0) << arc.err;
  const std::vector<std::string> arcLines = linesOf(arc.out);
  ASSERT_EQ(arcLines.size(), kRows + 4u) << arc.out;
  for (int r = 1; r <= kRows; ++r) {
    EXPECT_EQ(arcLines[r - 1], std::string(".") + kArc + ".1.1.1.1.1." +
                                   std::to_string(r) + " = STRING: \"" +
                                   std::to_string(600 + r) + "\"");
  }
  EXPECT_EQ(arcLines[kRows].rfind(std::string(".") + kArc + ".2.1.0 = ", 0),
            0u);
  EXPECT_EQ(arcLines[kRows + 1].rfind(std::string(".") + kArc + ".2.2.0 = ", 0),
            0u);
  EXPECT_EQ(arcLines[kRows + 2], std::string(".") + kArc + ".3.1.0 = \"\"");
  EXPECT_EQ(arcLines[kRows + 3], std::string(".") + kArc + ".3.2.0 = \"\"");
  const std::string lastCode = std::string(kArc) + ".1.1.1.1.1.25";
  const ProcessResult code =
      snmp(SNMPGET_PROGRAM, port, {lastCode, lastCode + ".0"}, "maplesyrup");
  EXPECT_EQ(valueOf(code, lastCode), "STRING: \"625\"") << code.out;
  EXPECT_EQ(valueOf(code, lastCode + ".0"),
            "No Such Instance currently exists at this OID");

  // Many cells in one GET; the ones that are not there say so.
  const ProcessResult get = snmp(
      SNMPGET_PROGRAM, port,
      {entry + ".2.1.3", entry + ".8.1.25", entry + ".8.1.26", entry + ".9.1.0",
       entry + ".10.1.1", entry + ".2.2.1", entry + ".2.1.3.0"},
      "maplesyrup");
  EXPECT_EQ(valueOf(get, entry + ".2.1.3"), "INTEGER: 3") << get.out;
  EXPECT_EQ(valueOf(get, entry + ".8.1.25"), "STRING: \"Alert number 25\"");
  for (const char* missing :
       {".8.1.26", ".9.1.0", ".10.1.1", ".2.2.1", ".2.1.3.0"}) {
    EXPECT_EQ(valueOf(get, entry + missing),
              "No Such Instance currently exists at this OID")
        << missing << "\n"
        << get.out;
  }
}

// RFC 3805: prtAlertDescription holds at most 255 octets.
TEST_F(ServeTest, ALongAlertDescriptionIsServedCutTo255Octets) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  std::ofstream(work_ / "data" / "backends.conf", std::ios::trunc)
      << "channels = 1\nalert = 501 | critical | none | cover | "
      << std::string(300, 'd') << "\n";
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const std::string oid = std::string(kAlertEntry) + ".8.1.1";
  const ProcessResult got = snmp(SNMPGET_PROGRAM, port, {oid}, "maplesyrup");
  EXPECT_EQ(valueOf(got, oid), "STRING: \"" + std::string(255, 'd') + "\"")
      << got.out << got.err;
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, SnmpPortMovesTheAgentAndATakenPortIsRefused) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  // The seed file gives the starting port.
  const int first = freePort();
  {
    std::string seed = sorvtest::fileText(work_ / "data" / "backends.conf");
    seed = std::regex_replace(seed, std::regex("snmp\\.port = [0-9]+"),
                              "snmp.port = " + std::to_string(first));
    std::ofstream(work_ / "data" / "backends.conf", std::ios::trunc) << seed;
  }
  Child& agent = serve({});
  ASSERT_TRUE(answers(first, "maplesyrup")) << agent.err();

  const int second = freePort();
  agent.send("snmp port " + std::to_string(second));
  ASSERT_TRUE(eventually([&] {
    return agent.outHas("SNMP port: " + std::to_string(second));
  })) << agent.out()
      << agent.err();
  EXPECT_TRUE(answers(second, "maplesyrup")) << agent.err();
  EXPECT_FALSE(answersOnce(first, "maplesyrup"));

  // The port it serves already: nothing to move, and no refusal.
  agent.send("snmp port " + std::to_string(second));
  const std::string moved = "SNMP port: " + std::to_string(second);
  EXPECT_TRUE(eventually([&] {
    const std::string out = agent.out();
    return out.find(moved) != out.rfind(moved);
  })) << agent.out()
      << agent.err();
  EXPECT_FALSE(agent.errHas("refused port " + std::to_string(second)))
      << agent.err();
  EXPECT_TRUE(answers(second, "maplesyrup")) << agent.err();

  // A port another socket holds: refused, and the agent stays where it was.
  UdpPort taken;
  agent.send("snmp port " + std::to_string(taken.port()));
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("refused port " + std::to_string(taken.port()));
  })) << agent.err();
  EXPECT_TRUE(answers(second, "maplesyrup"));

  // A second agent cannot start on the port the first one holds (from a
  // data folder of its own: on the same one the first holds the lock).
  Child& other = serve({"--snmp-port", std::to_string(second)}, {}, "data2");
  int status = 0;
  ASSERT_TRUE(eventually([&] { return other.exited(status); })) << other.err();
  EXPECT_EQ(status, 1);
  EXPECT_NE(other.err().find("cannot listen on 127.0.0.1 UDP port " +
                             std::to_string(second) + ": the port is in use"),
            std::string::npos)
      << other.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(ServeTest, InputChannelNotificationReachesSnmptrapd) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int trapPort = freePort();
  const int port = freePort();
  Child& agent =
      serve({"--snmp-port", std::to_string(port), "--snmp-trap-receiver",
             "127.0.0.1:" + std::to_string(trapPort)});
  std::smatch engine;
  const std::string err = agent.err();
  ASSERT_TRUE(
      std::regex_search(err, engine, std::regex("engine ID (0x[0-9a-f]+)")))
      << err;

  // snmptrapd with a configuration of its own only (-C -c), knowing the
  // agent's user by the same master key.
  const std::string key = keyOf("maplesyrup");
  std::ofstream(work_ / "snmptrapd.conf")
      << "createUser -e " << engine[1] << " admin MD5 -m 0x" << key
      << " AES -m 0x" << key << "\nauthUser log admin\n";
  Child& trapd = spawn(SNMPTRAPD_PROGRAM,
                       {"-f", "-C", "-c", (work_ / "snmptrapd.conf").string(),
                        "-Lf", (work_ / "traps.log").string(), "-On",
                        "127.0.0.1:" + std::to_string(trapPort)},
                       "snmptrapd");
  ASSERT_TRUE(eventually([&] {
    return sorvtest::fileText(work_ / "traps.log").find("NET-SNMP version") !=
           std::string::npos;
  })) << trapd.err();

  agent.send("snmp notify 7");
  const std::string expected = std::string(".") + kArc + ".2.2.0 = INTEGER: 7";
  EXPECT_TRUE(eventually([&] {
    return sorvtest::fileText(work_ / "traps.log").find(expected) !=
           std::string::npos;
  })) << sorvtest::fileText(work_ / "traps.log")
      << agent.err();
  const std::string log = sorvtest::fileText(work_ / "traps.log");
  EXPECT_NE(log.find(std::string(".") + kArc + ".0.1"), std::string::npos)
      << log;
  // The last status is also there to read.
  const ProcessResult last =
      snmp(SNMPGET_PROGRAM, port, {std::string(kArc) + ".2.2.0"}, "maplesyrup");
  EXPECT_EQ(valueOf(last, std::string(kArc) + ".2.2.0"), "INTEGER: 7");
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
  trapd.stop(SIGTERM);
}

// Each run also starts where the one before stopped: the same engine ID, so
// that a notification receiver set up with it goes on working.
TEST_F(ServeTest, StopSignalUnregistersTheServerAndTheNextRunKeepsTheEngine) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"},
                                                 {SIGINT, "SIGINT"}};
  std::vector<std::string> engineIds;
  for (const auto& [signal, name] : signals) {
    const int port = freePort();
    Child& agent =
        serve({"--snmp-port", std::to_string(port)}, {"--trace", "2"});
    ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();
    EXPECT_EQ(agent.stop(signal), 0) << agent.err();
    const std::string err = agent.err();
    std::smatch engine;
    ASSERT_TRUE(
        std::regex_search(err, engine, std::regex("engine ID (0x[0-9a-f]+)")))
        << err;
    engineIds.push_back(engine[1]);
    EXPECT_NE(err.find(std::string("serve: ") + name + ": stopping"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("SorvServer::unregisterServer"), std::string::npos)
        << err;
    EXPECT_NE(err.find("SorvServer::~SorvServer: Destroy"), std::string::npos)
        << err;
    EXPECT_NE(err.find("serve: the server is unregistered and its library "
                       "unloaded"),
              std::string::npos)
        << err;
    // The port is free again.
    EXPECT_FALSE(answersOnce(port, "maplesyrup"));
  }
  EXPECT_EQ(engineIds.front(), engineIds.back());
}

TEST_F(ServeTest, HelpShowsHowToQueryAndBadServeOptionsAreRefused) {
  const ProcessResult help = host({"serve", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("snmpget -v3"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("1.3.6.1.2.1.43.18.1.1"), std::string::npos);
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"serve", "--snmp-port", "-1"}, "--snmp-port takes a port"},
      {{"serve", "--snmp-port", "x"}, "--snmp-port takes a port"},
      {{"serve", "--snmp-trap-receiver", "nowhere"}, "takes ADDRESS:PORT"},
      {{"serve", "extra"}, "serve takes options only"},
      {{"serve", "--colour"}, "serve:"}};
  for (const auto& [args, message] : bad) {
    const ProcessResult r = host(args);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

#if defined(IPPTOOL_PROGRAM)

// serve's IPP server, asked with Debian's ipptool. Its results are read
// from the [PASS] and [FAIL] lines, since its exit status ignores failures
// inside INCLUDEd files.
class ServeIppTest : public ServeTest {
 protected:
  // Starts serve with the IPP server on a free port and waits until it
  // says where; the IPP port in `ippPort_`.
  Child& serveIpp(std::vector<std::string> more = {}) {
    more.insert(more.begin(),
                {"--snmp-port", std::to_string(freePort()), "--ipp-port", "0"});
    Child& child = serve(more);
    const std::regex at("IPP server on ipp://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    EXPECT_TRUE(eventually([&] {
      const std::string err = child.err();
      if (!std::regex_search(err, match, at)) return false;
      ippPort_ = std::stoi(match[1]);
      return true;
    })) << child.err();
    return child;
  }
  std::string uri(const std::string& credentials = "") const {
    return "ipp://" + credentials + "127.0.0.1:" + std::to_string(ippPort_) +
           "/ipp/print";
  }
  struct Outcome {
    int passed = 0, failed = 0;
    std::string output;
  };
  // ipptool -t (-v with `verbose`) on `file` against `target`, with a home
  // of its own.
  Outcome ipptool(const std::string& target, const std::string& file,
                  const std::vector<std::string>& defines = {},
                  bool verbose = false) {
    std::vector<std::string> args = {"HOME=" + (work_ / "tools").string(),
                                     IPPTOOL_PROGRAM, verbose ? "-tv" : "-t"};
    for (const std::string& d : defines) args.insert(args.end(), {"-d", d});
    args.insert(args.end(), {target, file});
    const ProcessResult r =
        runProcess("/usr/bin/env", args, work_.string(), "");
    Outcome o;
    o.output = r.out + r.err;
    for (std::size_t at = 0;
         (at = o.output.find("[PASS]", at)) != std::string::npos; ++at) {
      ++o.passed;
    }
    for (std::size_t at = 0;
         (at = o.output.find("[FAIL]", at)) != std::string::npos; ++at) {
      ++o.failed;
    }
    return o;
  }
  bool ippAnswers() {
    const Outcome o = ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES);
    return o.passed == 1 && o.failed == 0;
  }
  static std::string testFile(const std::string& name) {
    return std::string(IPP_TEST_FILES) + "/" + name;
  }
  int ippPort_ = 0;
};

// A new data folder's printer reports no faults.
TEST_F(ServeIppTest, AFreshPrinterIsIdleWithoutAlerts) {
  serveIpp();
  const Outcome get = ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES, {}, true);
  EXPECT_EQ(get.passed, 1) << get.output;
  EXPECT_NE(get.output.find("printer-state (enum) = idle"), std::string::npos)
      << get.output;
  EXPECT_NE(get.output.find("printer-state-reasons (keyword) = none"),
            std::string::npos)
      << get.output;
  EXPECT_EQ(get.output.find("printer-alert-description"), std::string::npos)
      << get.output;
}

TEST_F(ServeIppTest, IpptoolsTestsPassAndASetIsTheStoresValueAfterARestart) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_NAME=front-printer"}).exitCode, 0);
  std::ofstream(data() / "backends.conf", std::ios::app)
      << "alert = 10033 | normal | none | input | Tray 2 is low on paper\n"
         "alert = 30107 | critical | field service | marker | Fuser unit "
         "failure\n"
         "alert = 20041 | normal | trained | output | Output bin is full\n";
  Child& first = serveIpp();
  first.send("ipp set copies-default 1");
  ASSERT_TRUE(eventually([&] { return first.outHas("copies-default=1"); }))
      << first.out();

  const Outcome get = ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES, {}, true);
  EXPECT_EQ(get.failed, 0) << get.output;
  EXPECT_EQ(get.passed, 1) << get.output;
  EXPECT_NE(get.output.find("printer-name (nameWithoutLanguage) = "
                            "front-printer"),
            std::string::npos)
      << get.output;
  // The alerts of backends.conf, row for row as the SNMP table: a
  // critical one stops the printer.
  EXPECT_NE(get.output.find("printer-state (enum) = stopped"),
            std::string::npos)
      << get.output;
  EXPECT_NE(get.output.find("printer-state-reasons (1setOf keyword) = "
                            "media-low-warning,other-error,"
                            "output-area-almost-full-warning"),
            std::string::npos)
      << get.output;
  EXPECT_NE(get.output.find("printer-alert-description (1setOf "
                            "textWithoutLanguage) = Tray 2 is low on paper,"
                            "Fuser unit failure,Output bin is full"),
            std::string::npos)
      << get.output;

  const std::vector<std::string> values = {
      "location=Hall B, desk 4", "info=Mono laser, ground floor", "copies=3"};
  const Outcome refused =
      ipptool(uri(), testFile("set-then-read-back.test"), values);
  EXPECT_EQ(refused.passed, 0) << refused.output;
  EXPECT_NE(refused.output.find("client-error-not-authenticated"),
            std::string::npos)
      << refused.output;
  const Outcome set = ipptool(uri("admin:maplesyrup@"),
                              testFile("set-then-read-back.test"), values);
  EXPECT_EQ(set.failed, 0) << set.output;
  EXPECT_EQ(set.passed, 2) << set.output;

  // The same settings in another process, and after a restart.
  const ProcessResult read =
      host({"get", "ATTR_SNMP_SYS_LOCATION", "ATTR_IPP_PRINTER_INFO"});
  EXPECT_EQ(read.out,
            "ATTR_SNMP_SYS_LOCATION=Hall B, desk 4\n"
            "ATTR_IPP_PRINTER_INFO=Mono laser, ground floor\n");
  EXPECT_EQ(first.stop(SIGTERM), 0);
  serveIpp();
  const Outcome again =
      ipptool(uri(), IPPTOOL_GET_PRINTER_ATTRIBUTES, {}, true);
  EXPECT_NE(again.output.find("printer-location (textWithoutLanguage) = "
                              "Hall B, desk 4"),
            std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find("printer-info (textWithoutLanguage) = "
                              "Mono laser, ground floor"),
            std::string::npos)
      << again.output;
}

TEST_F(ServeIppTest, TheEnableFlagFromAnotherProcessClosesAndOpensThePort) {
  Child& child = serveIpp();
  ASSERT_TRUE(ippAnswers());
  for (const char* value : {"false", "true", "off", "on"}) {
    const bool on = std::string(value) == "true" || std::string(value) == "on";
    ASSERT_EQ(host({"set", std::string("ATTR_IPP_ENABLED=") + value}).exitCode,
              0);
    // Within a deadline that only a port never closed or opened misses.
    EXPECT_TRUE(eventually([&] { return ippAnswers() == on; })) << value;
  }
  EXPECT_TRUE(child.errHas("ipp: IPP server port " + std::to_string(ippPort_) +
                           " closed (ATTR_IPP_ENABLED is off)"))
      << child.err();
  // Off at start: the port stays closed until the flag says on.
  EXPECT_EQ(child.stop(SIGTERM), 0);
  ASSERT_EQ(host({"set", "ATTR_IPP_ENABLED=false"}).exitCode, 0);
  Child& off = serveIpp();
  EXPECT_TRUE(off.errHas("(closed: ATTR_IPP_ENABLED is off)")) << off.err();
  EXPECT_FALSE(ippAnswers());
}

#endif

}  // namespace
}  // namespace varn::sorvhost::test

namespace varn::sorvhost::test {
namespace {

// usmStats: a request with a wrong key and one from an unknown user are
// counted, and the counts are served to the users.
TEST_F(ServeTest, UsmStatsCountWrongDigestsAndUnknownUsers) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const std::string wrongDigests = "1.3.6.1.6.3.15.1.1.5.0";
  const std::string unknownUsers = "1.3.6.1.6.3.15.1.1.3.0";
  const auto count = [&](const std::string& oid) {
    const ProcessResult r = snmp(SNMPGET_PROGRAM, port, {oid}, "maplesyrup");
    const std::string value = valueOf(r, oid);
    EXPECT_EQ(value.rfind("Counter32: ", 0), 0u) << r.out << r.err;
    return value.size() > 11 ? std::stol(value.substr(11)) : -1;
  };
  const long digests = count(wrongDigests);
  const long users = count(unknownUsers);
  EXPECT_FALSE(answersOnce(port, "not-the-password"));
  EXPECT_FALSE(answersOnce(port, "whatever1", "nobody"));
  EXPECT_EQ(count(wrongDigests), digests + 1) << agent.err();
  EXPECT_EQ(count(unknownUsers), users + 1) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

}  // namespace
}  // namespace varn::sorvhost::test
