// The SNMP agent's own folder under attack: objects planted in it,
// configuration planted to widen access, kills between starts to let a
// captured request in again, a second serve, and floods of failed logins.
#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <regex>

#include "services/serve_fixture.h"
#include "support/plants.h"

namespace varn::sorvhost::test {
namespace {

// The BER encodings of two OIDs, as they stand in a datagram.
const std::string kSysDescrOid("\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00", 10);
const std::string kNotInTimeWindowsOid(
    "\x06\x0a\x2b\x06\x01\x06\x03\x0f\x01\x01\x02\x00", 12);

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += digits[static_cast<unsigned char>(c) >> 4];
    text += digits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

struct EngineLine {
  std::string id;
  long boots = -1;
};

// The engine ID and boots serve said it started with.
EngineLine engineOf(const std::string& err) {
  std::smatch found;
  EngineLine line;
  if (std::regex_search(
          err, found, std::regex("engine ID (0x[0-9a-f]+), boots ([0-9]+);"))) {
    line.id = found[1];
    line.boots = std::stol(found[2]);
  }
  return line;
}

class AgentFilesTest : public ServeTest {
 protected:
  fs::path agentDir() const { return data() / "snmp-agent"; }

  // Starts serve and waits (bounded) until it ended; its exit status, or
  // -1 when it did not end by itself (it is then stopped).
  int serveExpectingFailure(Child*& child) {
    child = &serve({"--snmp-port", std::to_string(freePort())});
    int status = -1;
    if (!eventually([&] { return child->exited(status); }, 60s)) {
      child->stop(SIGKILL);
      return -1;
    }
    return status;
  }
};

TEST_F(AgentFilesTest, APlantedObjectInTheAgentsFolderIsRefusedByItsPath) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const fs::path elsewhere = work_ / "elsewhere";
  const fs::path victim = elsewhere / "victim.txt";
  const std::string victimText = "someone else's file\n";
  struct Case {
    std::string at;  // below the agent's folder's parent
    std::string label;
    std::string words;
    std::function<bool(const fs::path&)> make;
  };
  std::vector<Case> cases;
  // Where a folder belongs.
  for (const char* at :
       {"snmp-agent", "snmp-agent/net-snmp", "snmp-agent/persist"}) {
    cases.push_back({at, "a link to a folder elsewhere", "symbolic link",
                     [&](const fs::path& p) {
                       fs::create_directory_symlink(elsewhere, p);
                       return true;
                     }});
    cases.push_back({at, "a FIFO", "a FIFO", [](const fs::path& p) {
                       return ::mkfifo(p.c_str(), 0600) == 0;
                     }});
  }
  cases.push_back({"snmp-agent", "a file", "a file,", [](const fs::path& p) {
                     sorvtest::writeText(p, "x");
                     return true;
                   }});
  // Where a file belongs (and the names older versions wrote, and the
  // engine state's temporary name).
  for (const char* at :
       {"snmp-agent/engine", "snmp-agent/.engine.new", "snmp-agent/lock",
        "snmp-agent/snmp.conf", "snmp-agent/sorv-agent.conf",
        "snmp-agent/persist/sorv-agent.conf"}) {
    for (const sorvtest::Plant& plant : sorvtest::plants()) {
      cases.push_back({at, plant.label, plant.words,
                       [&victim, make = plant.make](const fs::path& p) {
                         return make(p, victim);
                       }});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at + ": " + c.label);
    fs::remove_all(agentDir());
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec |
                                   fs::perms::others_read |
                                   fs::perms::others_exec);
    sorvtest::writeText(victim, victimText);
    const fs::path at = data() / c.at;
    fs::create_directories(at.parent_path());
    ASSERT_TRUE(c.make(at));
    const auto type = fs::symlink_status(at).type();

    Child* child = nullptr;
    EXPECT_EQ(serveExpectingFailure(child), 1);
    const std::string err = child->err();
    EXPECT_NE(err.find("data/" + c.at + " is "), std::string::npos) << err;
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
    EXPECT_EQ(err.find("serve: SNMP agent on"), std::string::npos) << err;
    EXPECT_EQ(fs::symlink_status(at).type(), type);
    EXPECT_EQ(sorvtest::fileText(victim), victimText);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere),
                            fs::directory_iterator()),
              1);
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read |
                  fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
  }
}

TEST_F(AgentFilesTest, PlantedConfigurationGrantsNothingAndIsShownEscaped) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  fs::create_directories(agentDir() / "persist");
  sorvtest::writeText(agentDir() / "snmp.local.conf",
                      "rocommunity public\nrwcommunity private\n");
  sorvtest::writeText(agentDir() / "snmpd.conf", "view all included .1\n");
  const std::string oddName = "odd\x1b[2J\x07.conf";
  sorvtest::writeText(agentDir() / oddName, "rocommunity public\n");
  // What an older serve left, with lines appended by someone else.
  sorvtest::writeText(
      agentDir() / "persist" / "sorv-agent.conf",
      "engineBoots 7\noldEngineID 0x80001f8880aabbccddeeff0011\n"
      "createUser intruder MD5 intruderpass\nrouser intruder\n"
      "root:$6$salt$\x1b[31mhash:19000:0:99999:7:::\n");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  // The engine ID is taken from the old file, and its boots go on.
  const EngineLine engine = engineOf(agent.err());
  EXPECT_EQ(engine.id, "0x80001f8880aabbccddeeff0011") << agent.err();
  EXPECT_EQ(engine.boots, 8);
  // Neither a community nor the planted user gets anything.
  for (const char* community : {"public", "private"}) {
    const ProcessResult v2c = communityGet(port, community);
    EXPECT_NE(v2c.exitCode, 0) << v2c.out;
  }
  const ProcessResult intruder =
      snmp(SNMPGET_PROGRAM, port, {kSysContact}, "intruderpass", "intruder");
  EXPECT_NE(intruder.exitCode, 0) << intruder.out;
  EXPECT_NE(intruder.err.find("Unknown user name"), std::string::npos)
      << intruder.err;

  // One line for each file not read, the odd name escaped; nothing of the
  // planted lines, and no raw control byte, reaches standard error.
  const std::string err = agent.err();
  for (const std::string& name :
       {std::string("snmp.local.conf"), std::string("snmpd.conf"),
        std::string("odd\\x1B[2J\\x07.conf")}) {
    const std::string line = "snmp-agent/" + name + " is not read";
    EXPECT_NE(err.find(line), std::string::npos) << name << "\n" << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
  }
  EXPECT_NE(err.find("sorv-agent.conf: 3 lines not taken"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("hash:19000"), std::string::npos) << err;
  EXPECT_EQ(err.find("Cannot find module"), std::string::npos) << err;
  EXPECT_EQ(err.find("intruderpass"), std::string::npos) << err;
  for (const char c : err) {
    EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7f)
        << static_cast<int>(c);
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// Net-SNMP prefers the folders the environment names to the one it is
// told; serve takes them out of its environment before any thread runs, so
// the folders of the tools' variables (this fixture's) are neither read nor
// written by the agent.
TEST_F(AgentFilesTest, TheFoldersTheEnvironmentNamesAreNeitherReadNorWritten) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const fs::path tools = work_ / "tools";
  for (const char* name : {"sorv-agent.conf", "snmpd.conf"}) {
    sorvtest::writeText(tools / name, "rocommunity public\n");
  }
  sorvtest::writeText(
      tools / "persist" / "sorv-agent.conf",
      "createUser intruder MD5 intruderpass\nrouser intruder\n");
  ASSERT_NE(std::getenv("SNMPCONFPATH"), nullptr);
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  // Its certificate index is in its own folder (looked at before a tool of
  // this test makes one in the environment's).
  EXPECT_TRUE(fs::is_directory(agentDir() / "net-snmp" / "cert_indexes"))
      << agent.err();
  EXPECT_FALSE(fs::exists(tools / "persist" / "cert_indexes"));
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  const ProcessResult v2c = communityGet(port, "public");
  EXPECT_NE(v2c.exitCode, 0) << v2c.out;
  const ProcessResult intruder =
      snmp(SNMPGET_PROGRAM, port, {kSysContact}, "intruderpass", "intruder");
  EXPECT_NE(intruder.err.find("Unknown user name"), std::string::npos)
      << intruder.err;
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// RFC 3414: the engine ID made at the first start is kept, and boots go up
// at every start, on disk before the first answer, so that a request
// captured before a kill is out of its time window after the restart.
TEST_F(AgentFilesTest, KilledStartsKeepTheEngineAndAReplayIsRefused) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  std::vector<EngineLine> engines;
  std::string captured;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int port = freePort();
    Child& agent = serve({"--snmp-port", std::to_string(port)});
    engines.push_back(engineOf(agent.err()));
    ASSERT_FALSE(engines.back().id.empty()) << agent.err();
    if (round == 0) {
      UdpRelay relay(port);
      ASSERT_TRUE(answers(relay.port(), "maplesyrup")) << agent.err();
      ASSERT_FALSE(relay.sent().empty());
      captured = relay.sent().back();
      // Within the same boot the captured request is answered, which shows
      // that it is a whole request.
      const std::string again = swapDatagrams(captured, port);
      EXPECT_NE(again.find(kSysDescrOid), std::string::npos);
      EXPECT_EQ(again.find(kNotInTimeWindowsOid), std::string::npos);
    } else {
      ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();
      const std::string replayed = swapDatagrams(captured, port);
      EXPECT_NE(replayed.find(kNotInTimeWindowsOid), std::string::npos)
          << hexOf(replayed) << " for " << hexOf(captured);
    }
    agent.stop(SIGKILL);
  }
  for (std::size_t i = 1; i < engines.size(); ++i) {
    EXPECT_EQ(engines[i].id, engines[0].id);
    EXPECT_GT(engines[i].boots, engines[i - 1].boots);
  }
  EXPECT_EQ(engines[0].boots, 1);
}

TEST_F(AgentFilesTest, AFailedStartChangesNothingAndASecondServeIsRefused) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& first = serve({"--snmp-port", std::to_string(port)});
  const EngineLine engine = engineOf(first.err());
  ASSERT_FALSE(engine.id.empty()) << first.err();
  const std::string saved = sorvtest::fileText(agentDir() / "engine");
  ASSERT_NE(saved.find("boots " + std::to_string(engine.boots) + "\n"),
            std::string::npos)
      << saved;

  // A second serve on the same data folder, on a port of its own.
  Child* second = nullptr;
  EXPECT_EQ(serveExpectingFailure(second), 1);
  EXPECT_NE(second->err().find("another serve runs on this data folder "
                               "(data/snmp-agent/lock is locked)"),
            std::string::npos)
      << second->err();
  EXPECT_TRUE(answers(port, "maplesyrup")) << first.err();
  EXPECT_EQ(first.stop(SIGTERM), 0) << first.err();
  EXPECT_EQ(sorvtest::fileText(agentDir() / "engine"), saved);

  // A start that fails at its port.
  UdpPort taken;
  Child& blocked = serve({"--snmp-port", std::to_string(taken.port())});
  int status = -1;
  ASSERT_TRUE(eventually([&] { return blocked.exited(status); }));
  EXPECT_EQ(status, 1) << blocked.err();
  EXPECT_EQ(sorvtest::fileText(agentDir() / "engine"), saved);

  // A damaged engine file is refused with its line, and left as it is.
  const struct {
    std::string text;
    const char* words;
  } damaged[] = {
      {"engineID 80001f8880aabbccddeeff0011\nboots x\n",
       "engine:2: the boot count is not a number"},
      {"engineID 80001f88\nboots 3\n", "engine:1: the engine ID is not"},
      {"engineID 80001f8880aabbccddeeff0011\n",
       "engine:2: the file ends without the boot count"},
      {"engineID 80001f8880aabbccddeeff0011\nboots 3\nrouser intruder\n",
       "engine:3: a line the agent does not write"},
  };
  for (const auto& d : damaged) {
    sorvtest::writeText(agentDir() / "engine", d.text);
    Child* child = nullptr;
    EXPECT_EQ(serveExpectingFailure(child), 1);
    EXPECT_NE(child->err().find(std::string("data/snmp-agent/") + d.words),
              std::string::npos)
        << child->err();
    EXPECT_EQ(sorvtest::fileText(agentDir() / "engine"), d.text);
  }
  // Put back, the engine goes on where it was.
  sorvtest::writeText(agentDir() / "engine", saved);
  Child& again = serve({"--snmp-port", std::to_string(freePort())});
  const EngineLine next = engineOf(again.err());
  EXPECT_EQ(next.id, engine.id) << again.err();
  EXPECT_EQ(next.boots, engine.boots + 1);
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

// The boot count is on disk before the agent serves: where it cannot be
// saved (a folder at the engine state's temporary name), serve refuses to
// start, and the next start counts on from the last count stored, never
// reusing one that a refused start served with.
TEST_F(AgentFilesTest, AnEngineStateThatCannotBeSavedStopsTheStart) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  Child& first = serve({"--snmp-port", std::to_string(freePort())});
  const EngineLine engine = engineOf(first.err());
  ASSERT_FALSE(engine.id.empty()) << first.err();
  EXPECT_EQ(first.stop(SIGTERM), 0) << first.err();
  const std::string saved = sorvtest::fileText(agentDir() / "engine");

  const fs::path temporary = agentDir() / ".engine.new";
  fs::create_directory(temporary);
  Child* refused = nullptr;
  EXPECT_EQ(serveExpectingFailure(refused), 1);
  EXPECT_NE(refused->err().find("data/snmp-agent/.engine.new"),
            std::string::npos)
      << refused->err();
  EXPECT_EQ(refused->err().find("serve: SNMP agent on"), std::string::npos)
      << refused->err();
  EXPECT_EQ(sorvtest::fileText(agentDir() / "engine"), saved);
  EXPECT_TRUE(fs::is_directory(temporary));

  fs::remove(temporary);
  Child& again = serve({"--snmp-port", std::to_string(freePort())});
  const EngineLine next = engineOf(again.err());
  EXPECT_EQ(next.id, engine.id) << again.err();
  EXPECT_EQ(next.boots, engine.boots + 1) << again.err();
  EXPECT_EQ(again.stop(SIGTERM), 0) << again.err();
}

TEST_F(AgentFilesTest, AFloodOfFailedLoginsIsSaidAtMostOnceASecond) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  std::string bad;
  {
    UdpRelay relay(port);
    EXPECT_FALSE(answersOnce(relay.port(), "wrong-password"));
    ASSERT_FALSE(relay.sent().empty());
    bad = relay.sent().back();
  }
  ASSERT_TRUE(eventually([&] { return agent.errHas("Authentication failed"); }))
      << agent.err();
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  constexpr int kDatagrams = 5000;
  for (int i = 0; i < kDatagrams; ++i) {
    UdpRelay::sendTo(fd, bad.data(), bad.size(), port);
    if (i % 500 == 499) std::this_thread::sleep_for(20ms);
  }
  ::close(fd);
  // The count comes once its second is over.
  ASSERT_TRUE(eventually([&] {
    return agent.errHas("more lines in the same second");
  })) << agent.err();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const std::string err = agent.err();
  std::size_t lines = 0;
  for (std::size_t at = 0;
       (at = err.find("SNMP agent: ", at)) != std::string::npos; ++at) {
    ++lines;
  }
  // At most one line and one count a second, and a little slack.
  EXPECT_LE(lines, static_cast<std::size_t>(2 * seconds + 6)) << err;
  EXPECT_TRUE(answers(port, "maplesyrup"));
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// The agent never waits on the store's writers: while another process
// holds the store's lock, requests are answered with the keys the agent has,
// and SIGTERM ends serve while the lock is still held (a serve that waited
// for it would never end, and stop() would say so after its deadline).
TEST_F(AgentFilesTest,
       WhileTheStoreLockIsHeldRequestsAreAnsweredAndServeStops) {
  setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();

  const fs::path lockFile = data() / "settings.store.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  int answered = 0;
  int asked = 0;
  while (std::chrono::steady_clock::now() - start < 6s && asked < 20) {
    ++asked;
    if (answers(port, "maplesyrup")) ++answered;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(answered, asked) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace
}  // namespace varn::sorvhost::test
