// SNMP SET through the system, end to end: snmpset against `sorv-host
// serve`, the settings read back by other host processes, the refusals
// (RFC 3416's errors, nothing stored), a store that refuses the value,
// writers of several processes at once, and ATTR_SNMP_ENABLED opening and
// closing the agent's port from another process.
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "services/serve_fixture.h"
#include "velk/velk.h"

namespace varn::sorvhost::test {
namespace {

constexpr const char* kContact = "1.3.6.1.2.1.1.4.0";
constexpr const char* kName = "1.3.6.1.2.1.1.5.0";
constexpr const char* kLocation = "1.3.6.1.2.1.1.6.0";
constexpr const char* kAdminPassword = "1.3.6.1.4.1.8072.9999.9999.3.1.0";
constexpr const char* kCustomerPassword = "1.3.6.1.4.1.8072.9999.9999.3.2.0";

// Whether a UDP socket can take `port` of 127.0.0.1 now: no agent holds it.
bool portIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound =
      fd >= 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

class SnmpSetTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    if (IsSkipped()) return;
    setPassword("ATTR_SNMP_ADMIN_PASSWORD", "maplesyrup");
    setPassword("ATTR_SNMP_CUSTOMER_PASSWORD", "waffles-3");
  }

  // snmpset as `user` at authPriv or authNoPriv; `varbinds` are OID, type
  // and value, again and again.
  ProcessResult snmpset(int port, const std::vector<std::string>& varbinds,
                        const std::string& user = "admin",
                        bool privacy = true) {
    return snmp(SNMPSET_PROGRAM, port, varbinds,
                user == "admin" ? "maplesyrup" : "waffles-3", user, privacy);
  }

  // What another host process reads for `keys`, one "KEY=VALUE" line each.
  std::string stored(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"-q", "get"};
    args.insert(args.end(), keys.begin(), keys.end());
    const ProcessResult r = host(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  std::string storedSystem() {
    return stored({"ATTR_SNMP_SYS_CONTACT", "ATTR_SNMP_SYS_NAME",
                   "ATTR_SNMP_SYS_LOCATION"});
  }

  std::string got(int port, const std::string& oid) {
    return valueOf(snmp(SNMPGET_PROGRAM, port, {oid}, "maplesyrup"), oid);
  }
};

TEST_F(SnmpSetTest, AdminAtAuthPrivSetsTheStoreOthersReadItAndARestartKeepsIt) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  // One request, three settings.
  const ProcessResult set =
      snmpset(port, {kContact, "s", "Front desk", kName, "s", "printer-7",
                     kLocation, "s", "Print room 2"});
  ASSERT_EQ(set.exitCode, 0) << set.err << agent.err();
  EXPECT_EQ(valueOf(set, kContact), "STRING: \"Front desk\"") << set.out;

  // Another process reads the store: the response came after the write.
  EXPECT_EQ(storedSystem(),
            "ATTR_SNMP_SYS_CONTACT=Front desk\n"
            "ATTR_SNMP_SYS_NAME=printer-7\n"
            "ATTR_SNMP_SYS_LOCATION=Print room 2\n");
  // serve's own commands see the same value.
  agent.send("snmp get sysName");
  EXPECT_TRUE(eventually([&] { return agent.outHas("sysName=printer-7"); }))
      << agent.out() << agent.err();
  // And what another process sets is what SNMP reads.
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_LOCATION=Print room 3"}).exitCode, 0);
  EXPECT_TRUE(eventually([&] {
    return got(port, kLocation) == "STRING: \"Print room 3\"";
  })) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();

  // A restart: the store still holds them, and the agent serves them.
  const int again = freePort();
  Child& next = serve({"--snmp-port", std::to_string(again)});
  EXPECT_EQ(got(again, kContact), "STRING: \"Front desk\"") << next.err();
  EXPECT_EQ(got(again, kName), "STRING: \"printer-7\"");
  EXPECT_EQ(got(again, kLocation), "STRING: \"Print room 3\"");
  EXPECT_EQ(next.stop(SIGTERM), 0) << next.err();
}

TEST_F(SnmpSetTest, RefusedSetsAreAnsweredWithTheirErrorAndStoreNothing) {
  ASSERT_EQ(
      host({"set", "ATTR_SNMP_SYS_CONTACT=desk", "ATTR_SNMP_SYS_NAME=printer"})
          .exitCode,
      0);
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const std::string tooLong(256, 'a');
  const struct {
    const char* what;
    const char* user;
    bool privacy;
    std::vector<std::string> varbinds;
    const char* reason;  // snmpset's "Reason: ..."
    const char* failed;  // its "Failed object: ..."
  } cases[] = {
      {"customer at authPriv",
       "customer",
       true,
       {kContact, "s", "x"},
       "noAccess",
       kContact},
      {"customer at authNoPriv",
       "customer",
       false,
       {kContact, "s", "x"},
       "noAccess",
       kContact},
      {"admin without privacy",
       "admin",
       false,
       {kContact, "s", "x"},
       "noAccess",
       kContact},
      {"a wrong type",
       "admin",
       true,
       {kContact, "i", "5"},
       "wrongType",
       kContact},
      {"256 octets",
       "admin",
       true,
       {kContact, "s", tooLong.c_str()},
       "wrongLength",
       kContact},
      {"one good, one of a wrong type",
       "admin",
       true,
       {kContact, "s", "x", kName, "s", "y", kLocation, "i", "3"},
       "wrongType",
       kLocation},
      {"one good, one outside the writable view",
       "admin",
       true,
       {kContact, "s", "x", "1.3.6.1.2.1.43.18.1.1.8.1.1", "s", "y"},
       "noAccess",
       "1.3.6.1.2.1.43.18.1.1.8.1.1"},
      {"sysDescr",
       "admin",
       true,
       {"1.3.6.1.2.1.1.1.0", "s", "x"},
       "notWritable",
       "1.3.6.1.2.1.1.1.0"},
      {"an instance that does not exist",
       "admin",
       true,
       {"1.3.6.1.2.1.1.4.1", "s", "x"},
       "noCreation",
       "1.3.6.1.2.1.1.4.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = snmpset(port, c.varbinds, c.user, c.privacy);
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find(std::string("Reason: ") + c.reason), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("Failed object: .") + c.failed),
              std::string::npos)
        << r.err;
  }
  // Nothing reached the store, nor what the agent serves.
  EXPECT_EQ(storedSystem(),
            "ATTR_SNMP_SYS_CONTACT=desk\n"
            "ATTR_SNMP_SYS_NAME=printer\n"
            "ATTR_SNMP_SYS_LOCATION=\n");
  EXPECT_EQ(got(port, kContact), "STRING: \"desk\"");
  // The same users read, also without privacy.
  EXPECT_TRUE(answers(port, "waffles-3", "customer"));
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// The store refuses a value once its file would outgrow the store's limit
// (4 MiB): filled here to 100 octets short of it, the store takes no
// 200-octet value.
TEST_F(SnmpSetTest, AValueTheStoreRefusesIsCommitFailedAndNothingIsStored) {
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_CONTACT=desk"}).exitCode, 0);
  const fs::path store = data() / "settings.store";
  {
    // What one entry costs beside its value, in a copy of the store.
    const fs::path scratch = work_ / "scratch.store";
    fs::copy_file(store, scratch);
    const auto before = fs::file_size(scratch);
    velk::useFile(scratch.string());
    velk::write("FILLER", "x");
    const auto entryCost = fs::file_size(scratch) - before - 1;
    velk::useFile(store.string());
    const std::uintmax_t limit = 4u << 20;
    velk::write("FILLER", std::string(limit - 100 - before - entryCost, 'x'));
    velk::useMemory();
    ASSERT_EQ(fs::file_size(store), limit - 100);
  }
  // The agent reads the whole 4 MiB file again after each poll of the
  // keys: slow under the sanitizers.
  answerSeconds_ = "30";
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const ProcessResult r = snmpset(port, {kContact, "s", std::string(200, 'b')});
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_NE(r.err.find("Reason: commitFailed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string("Failed object: .") + kContact),
            std::string::npos)
      << r.err;
  EXPECT_EQ(stored({"ATTR_SNMP_SYS_CONTACT"}), "ATTR_SNMP_SYS_CONTACT=desk\n");
  EXPECT_EQ(got(port, kContact), "STRING: \"desk\"") << agent.err();
  // A value that fits is taken.
  const ProcessResult fits = snmpset(port, {kContact, "s", "ok"});
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  EXPECT_EQ(stored({"ATTR_SNMP_SYS_CONTACT"}), "ATTR_SNMP_SYS_CONTACT=ok\n");
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// SNMP SETs and `set`s of two other processes, all at once, on settings
// of the one store file: each ends with its last value.
TEST_F(SnmpSetTest, SetsFromSnmpAndFromOtherProcessesAtOnceLoseNothing) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  constexpr int kRounds = 10;
  auto snmpWriter = std::async(std::launch::async, [&] {
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
      const std::string n = std::to_string(i);
      const ProcessResult r = snmpset(
          port, {kContact, "s", "contact-" + n, kName, "s", "name-" + n});
      if (r.exitCode != 0) ++failures;
    }
    return failures;
  });
  const auto hostWriter = [&](const std::string& key) {
    return std::async(std::launch::async, [&, key] {
      int failures = 0;
      for (int i = 0; i < kRounds; ++i) {
        const ProcessResult r =
            host({"-q", "set", key + "=" + key + "-" + std::to_string(i)});
        if (r.exitCode != 0) ++failures;
      }
      return failures;
    });
  };
  auto location = hostWriter("ATTR_SNMP_SYS_LOCATION");
  auto pavlix = hostWriter("ATTR_PAVLIX_SERVER");
  EXPECT_EQ(snmpWriter.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(location.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(pavlix.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(snmpWriter.get(), 0);
  EXPECT_EQ(location.get(), 0);
  EXPECT_EQ(pavlix.get(), 0);
  const std::string last = std::to_string(kRounds - 1);
  EXPECT_EQ(stored({"ATTR_SNMP_SYS_CONTACT", "ATTR_SNMP_SYS_NAME",
                    "ATTR_SNMP_SYS_LOCATION", "ATTR_PAVLIX_SERVER"}),
            "ATTR_SNMP_SYS_CONTACT=contact-" + last +
                "\nATTR_SNMP_SYS_NAME=name-" + last +
                "\nATTR_SNMP_SYS_LOCATION=ATTR_SNMP_SYS_LOCATION-" + last +
                "\nATTR_PAVLIX_SERVER=ATTR_PAVLIX_SERVER-" + last + "\n");
  EXPECT_TRUE(eventually([&] {
    return got(port, kLocation) ==
           "STRING: \"ATTR_SNMP_SYS_LOCATION-" + last + "\"";
  })) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

// The passwords' write-only objects: refusals store nothing and leave both
// users as they were; a password set opens the agent to the new key and
// closes it to the old, while the SET's own answer came under the old one.
TEST_F(SnmpSetTest, PasswordObjectsRefuseWhatTheyMustAndRotateTheKey) {
  ASSERT_EQ(host({"set", "ATTR_SNMP_SYS_CONTACT=desk"}).exitCode, 0);
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  const std::string longest(255, 'p');
  const std::string tooLong(256, 'p');
  const struct {
    const char* what;
    const char* user;
    bool privacy;
    std::vector<std::string> varbinds;
    const char* reason;
    const char* failed;
  } cases[] = {
      {"customer at authPriv",
       "customer",
       true,
       {kCustomerPassword, "s", "new-customer-1"},
       "noAccess",
       kCustomerPassword},
      {"customer for the admin password",
       "customer",
       true,
       {kAdminPassword, "s", "new-admin-1"},
       "noAccess",
       kAdminPassword},
      {"admin at authNoPriv",
       "admin",
       false,
       {kAdminPassword, "s", "new-admin-1"},
       "noAccess",
       kAdminPassword},
      {"7 octets",
       "admin",
       true,
       {kAdminPassword, "s", "seven77"},
       "wrongLength",
       kAdminPassword},
      {"256 octets",
       "admin",
       true,
       {kAdminPassword, "s", tooLong},
       "wrongLength",
       kAdminPassword},
      {"an empty password",
       "admin",
       true,
       {kCustomerPassword, "s", ""},
       "wrongLength",
       kCustomerPassword},
      {"a wrong type",
       "admin",
       true,
       {kAdminPassword, "i", "12345678"},
       "wrongType",
       kAdminPassword},
      {"an instance that does not exist",
       "admin",
       true,
       {"1.3.6.1.4.1.8072.9999.9999.3.1.1", "s", "new-admin-1"},
       "noCreation",
       "1.3.6.1.4.1.8072.9999.9999.3.1.1"},
      {"an object of the arc that is not a password",
       "admin",
       true,
       {"1.3.6.1.4.1.8072.9999.9999.3.3.0", "s", "new-admin-1"},
       "notWritable",
       "1.3.6.1.4.1.8072.9999.9999.3.3.0"},
      {"a control character, beside a good setting",
       "admin",
       true,
       {kContact, "s", "front", kAdminPassword, "s", "tab\there1"},
       "wrongValue",
       kAdminPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = snmpset(port, c.varbinds, c.user, c.privacy);
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.err.find(std::string("Reason: ") + c.reason), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("Failed object: .") + c.failed),
              std::string::npos)
        << r.err;
  }
  // Nothing changed: the keys, the setting beside, and both users.
  velk::useFile((data() / "settings.store").string());
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), keyOf("maplesyrup"));
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_CUSTOMER_PASSWORD"),
            keyOf("waffles-3"));
  velk::useMemory();
  EXPECT_EQ(stored({"ATTR_SNMP_SYS_CONTACT"}), "ATTR_SNMP_SYS_CONTACT=desk\n");
  EXPECT_TRUE(answers(port, "maplesyrup"));
  EXPECT_TRUE(answers(port, "waffles-3", "customer"));

  // A read tells nothing: the empty string, whoever asks.
  const ProcessResult read =
      snmp(SNMPGET_PROGRAM, port, {kAdminPassword, kCustomerPassword},
           "waffles-3", "customer");
  EXPECT_EQ(valueOf(read, kAdminPassword), "\"\"") << read.out << read.err;
  EXPECT_EQ(valueOf(read, kCustomerPassword), "\"\"") << read.out;

  // The longest password, for the customer, then a new admin password: the
  // answer comes under the key the request came with, and then only the
  // new key opens the agent.
  const ProcessResult customer =
      snmpset(port, {kCustomerPassword, "s", longest});
  ASSERT_EQ(customer.exitCode, 0) << customer.err << agent.err();
  EXPECT_TRUE(eventually([&] {
    return !answersOnce(port, "waffles-3", "customer");
  })) << agent.err();
  EXPECT_TRUE(answers(port, longest, "customer")) << agent.err();

  const ProcessResult admin =
      snmpset(port, {kAdminPassword, "s", "pancakes-9"});
  ASSERT_EQ(admin.exitCode, 0) << admin.err << agent.err();
  EXPECT_EQ(valueOf(admin, kAdminPassword), "STRING: \"pancakes-9\"")
      << admin.out;
  EXPECT_TRUE(eventually([&] { return !answersOnce(port, "maplesyrup"); }))
      << agent.err();
  EXPECT_TRUE(answers(port, "pancakes-9")) << agent.err();
  velk::useFile((data() / "settings.store").string());
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), keyOf("pancakes-9"));
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_CUSTOMER_PASSWORD"), keyOf(longest));
  velk::useMemory();
  // No password is said anywhere serve writes.
  for (const std::string& password :
       {std::string("pancakes-9"), longest, std::string("new-admin-1")}) {
    EXPECT_EQ(agent.err().find(password), std::string::npos);
    EXPECT_EQ(agent.out().find(password), std::string::npos);
  }
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();
}

TEST_F(SnmpSetTest, SnmpEnabledFromAnotherProcessClosesAndOpensThePort) {
  const int port = freePort();
  Child& agent = serve({"--snmp-port", std::to_string(port)});
  ASSERT_TRUE(answers(port, "maplesyrup")) << agent.err();
  EXPECT_FALSE(portIsFree(port));

  ASSERT_EQ(host({"set", "ATTR_SNMP_ENABLED=false"}).exitCode, 0);
  EXPECT_TRUE(eventually([&] { return portIsFree(port); })) << agent.err();
  EXPECT_FALSE(answersOnce(port, "maplesyrup"));
  EXPECT_TRUE(agent.errHas("ATTR_SNMP_ENABLED=false")) << agent.err();

  // A word that is neither: said, and the port stays closed.
  ASSERT_EQ(host({"set", "ATTR_SNMP_ENABLED=perhaps"}).exitCode, 0);
  EXPECT_TRUE(eventually([&] {
    return agent.errHas("ATTR_SNMP_ENABLED=\"perhaps\" is neither");
  })) << agent.err();
  EXPECT_TRUE(portIsFree(port));

  ASSERT_EQ(host({"set", "ATTR_SNMP_ENABLED=true"}).exitCode, 0);
  EXPECT_TRUE(eventually([&] { return !portIsFree(port); })) << agent.err();
  EXPECT_TRUE(answers(port, "maplesyrup")) << agent.err();
  EXPECT_EQ(agent.stop(SIGTERM), 0) << agent.err();

  // Off at the start: serve starts with the port closed, and opens it when
  // the setting says so.
  ASSERT_EQ(host({"set", "ATTR_SNMP_ENABLED=false"}).exitCode, 0);
  const int other = freePort();
  Child& closed = serve({"--snmp-port", std::to_string(other)});
  EXPECT_TRUE(closed.errHas("(closed while ATTR_SNMP_ENABLED is false)"))
      << closed.err();
  EXPECT_TRUE(portIsFree(other));
  // Never set: the default, on.
  ASSERT_EQ(host({"set", "ATTR_SNMP_ENABLED="}).exitCode, 0);
  EXPECT_TRUE(eventually([&] { return answers(other, "maplesyrup"); }))
      << closed.err();
  EXPECT_EQ(closed.stop(SIGTERM), 0) << closed.err();
}

}  // namespace
}  // namespace varn::sorvhost::test
