// `sorv-host serve` end to end: the built host serving SNMP on a free
// loopback port, queried with Net-SNMP's own tools, its notifications caught
// by snmptrapd. Every tool reads its configuration from the test's folder
// only, and every wait is bounded.
#include "services/serve_fixture.h"

namespace varn::sorvhost::test {
namespace {

namespace fs = std::filesystem;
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
  const ProcessResult community =
      runProcess(SNMPGET_PROGRAM,
                 {"-v2c", "-c", "public", "-r", "0", "-t", "1",
                  "127.0.0.1:" + std::to_string(port), kSysContact},
                 work_.string(), "");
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
  std::this_thread::sleep_for(1s);  // about four polls
  std::string err = agent.err();
  EXPECT_EQ(err.find(damaged), err.rfind(damaged)) << err;
  std::ofstream(store, std::ios::trunc) << good;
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
  EXPECT_NE(other.err().find("cannot serve SNMP on udp:127.0.0.1:" +
                             std::to_string(second) + ": the port is taken"),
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
      {{"serve", "--snmp-port", "0"}, "--snmp-port takes a port"},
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

}  // namespace
}  // namespace varn::sorvhost::test
