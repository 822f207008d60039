// The responder's files: its folder and state file, planted objects in
// them, the deployment descriptor, and the bounded caches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "data/data_folder.h"
#include "services/wsd/service_folder.h"
#include "services/wsd/wsd_descriptor.h"
#include "services/wsd/wsd_guard.h"
#include "services/wsd/wsd_state.h"
#include "support/test_folder.h"

namespace varn::sorvhost::wsd {
namespace {

namespace fs = std::filesystem;

// Puts the responder's file handling to work in a real temporary folder and its guards on fixed
// inputs. The state tests play successive starts by calling nextState and saveState in turn; the
// folder and descriptor tests place links, FIFOs, folders and oversized files where a plain file
// belongs and expect a refusal that leaves the link's target alone. The guard tests touch no
// files, and the rate limiter gets its time points as arguments, so nothing sleeps or depends on
// the machine's speed.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so equality with a non-empty text also
// shows that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WsdStateTest, TheEndpointIsKeptAndTheInstanceGoesUpAtEveryStart) {
  sorvtest::TestFolder dir("wsd");
  ServiceFolder folder(dir.path(), "wsd");
  // The mask drops the set-id and sticky bits, which a folder may inherit from its parent, and
  // leaves the nine access bits to compare.
  EXPECT_EQ(fs::status(folder.path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  WsdState first = nextState(folder, 100);
  EXPECT_FALSE(fs::exists(folder.path() / kStateFile));  // nothing written
  saveState(folder, first);
  EXPECT_EQ(first.instanceId, 100u);
  // The instance is the clock when that is past the stored number, otherwise the stored number
  // plus one. Stored 100 at clock 100 gives 101; stored 101 at clock 5000 gives 5000. It depends
  // on the save in between, since nextState itself writes nothing.
  const WsdState second = nextState(folder, 100);  // the same second
  EXPECT_EQ(second.endpoint, first.endpoint);
  EXPECT_EQ(second.instanceId, 101u);
  saveState(folder, second);
  const WsdState third = nextState(folder, 5000);  // later: the clock
  EXPECT_EQ(third.instanceId, 5000u);
  EXPECT_EQ(third.endpoint, first.endpoint);
  EXPECT_EQ(first.endpoint.substr(0, 9), "urn:uuid:");
  // Nothing but the state file (no temporary one left).
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(WsdStateTest, ADamagedStateFileIsRefusedAndLeftAsItIs) {
  const std::string good =
      "endpoint urn:uuid:00000000-0000-4000-8000-000000000001\n"
      "instance 7\nmetadata 2 0123456789abcdef\n";
  ASSERT_TRUE(parseState(good));
  EXPECT_EQ(parseState(good)->instanceId, 7u);
  // The rows are, in order: an empty file, a missing final newline, a malformed UUID, a negative
  // instance, an extra line, a doubled space, and a number of twenty nines, which is more than 64
  // bits hold.
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),
      "endpoint urn:uuid:nope\ninstance 7\nmetadata 2 -\n",
      "endpoint urn:uuid:00000000-0000-4000-8000-000000000001\n"
      "instance -7\nmetadata 2 -\n",
      "endpoint urn:uuid:00000000-0000-4000-8000-000000000001\n"
      "instance 7\nmetadata 2 -\nextra 1\n",
      "endpoint  urn:uuid:00000000-0000-4000-8000-000000000001\n"
      "instance 7\nmetadata 2 -\n",
      "endpoint urn:uuid:00000000-0000-4000-8000-000000000001\n"
      "instance 99999999999999999999\nmetadata 2 -\n",
  };
  sorvtest::TestFolder dir("wsd");
  ServiceFolder folder(dir.path(), "wsd");
  for (const std::string& text : cases) {
    EXPECT_FALSE(parseState(text)) << text;
    writeFile(folder.path() / kStateFile, text);
    // Throwing matters here: quietly starting afresh would give the printer a new endpoint, and
    // clients would take it for another device.
    EXPECT_THROW(nextState(folder, 1), std::runtime_error) << text;
    EXPECT_EQ(readFile(folder.path() / kStateFile), text);
  }
}

TEST(WsdFolderTest, PlantedObjectsAreRefusedNeverFollowedOrWaitedOn) {
  sorvtest::TestFolder dir("wsd");
  const fs::path outside = dir.path() / "outside";
  fs::create_directory(outside);
  writeFile(outside / "target", "keep");
  {
    // The folder itself a link to another folder: neither used nor chmod-ed.
    const fs::perms before = fs::status(outside).permissions();
    fs::create_directory_symlink(outside, dir.path() / "linked");
    EXPECT_THROW(ServiceFolder(dir.path(), "linked"), std::runtime_error);
    EXPECT_EQ(fs::status(outside).permissions(), before);
    // A plain file where the folder should be.
    writeFile(dir.path() / "file", "x");
    EXPECT_THROW(ServiceFolder(dir.path(), "file"), std::runtime_error);
  }
  ServiceFolder folder(dir.path(), "wsd");
  struct Plant {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the link
    // target as an argument.
    void (*make)(const fs::path& at, const fs::path& target);
  };
  const Plant plants[] = {
      {"a link",
       [](const fs::path& at, const fs::path& target) {
         fs::create_symlink(target, at);
       }},
      {"a dangling link",
       [](const fs::path& at, const fs::path&) {
         // A check that follows links would find no file here and take this for a first start, and
         // creating the file through the link would write outside the folder.
         fs::create_symlink("/nonexistent/sorv-wsd", at);
       }},
      {"a FIFO",
       [](const fs::path& at, const fs::path&) {
         // The ASSERT leaves just this lambda, which has to return void for it; the loop below
         // would carry on.
         ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
       }},
      {"a folder",
       [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    const fs::path at = folder.path() / kStateFile;
    plant.make(at, outside / "target");
    std::string text;
    // For the FIFO, coming back at all is part of the check: an ordinary blocking open for reading
    // would wait for a writer.
    EXPECT_THROW(folder.read(kStateFile, 4096, text), std::runtime_error);
    EXPECT_THROW(nextState(folder, 1), std::runtime_error);
    ServiceFolder again(dir.path(), "wsd");
    // Clears the name, because making a link, FIFO or folder fails where something already exists.
    // Removing a name that is not there is no error.
    fs::remove(folder.path() / "lock");
    plant.make(folder.path() / "lock", outside / "target");
    EXPECT_THROW(again.lock("lock"), std::runtime_error);
    // remove_all takes away a link itself and does not follow it, so the target survives to be
    // checked after the loop.
    fs::remove_all(folder.path() / "lock");
    fs::remove_all(at);
  }
  EXPECT_EQ(readFile(outside / "target"), "keep");
  // Replacing over a planted link replaces the link, not its target.
  fs::create_symlink(outside / "target", folder.path() / kStateFile);
  folder.replace(kStateFile, "new");
  EXPECT_EQ(readFile(outside / "target"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder.path() / kStateFile));
  EXPECT_EQ(readFile(folder.path() / kStateFile), "new");
  // Size-limited.
  std::string text;
  // The file now holds "new", three bytes against a limit of two.
  EXPECT_THROW(folder.read(kStateFile, 2, text), std::runtime_error);
}

TEST(WsdFolderTest, TheLockKeepsASecondUserOut) {
  sorvtest::TestFolder dir("wsd");
  ServiceFolder first(dir.path(), "wsd");
  ServiceFolder second(dir.path(), "wsd");
  EXPECT_TRUE(first.lock("lock"));
  // Both objects live in one process, so the lock has to hold between two users there as well. A
  // classic fcntl record lock belongs to the process and would let the second one in.
  EXPECT_FALSE(second.lock("lock"));
}

TEST(WsdDescriptorTest, OnlyTheSeededMappingSwitchesTheServiceOn) {
  const std::string seeded = kWebXml;
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = seeded;
    // If `from` does not occur, find gives npos and replace throws out_of_range, so a case that no
    // longer fits kWebXml stops the test and does not run on unchanged text.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string xml;
    bool mapped;
  };
  // Two rows need care. The one naming another servlet includes the line break and the start of
  // url-pattern, so that it changes the name in the mapping and not the one in the servlet
  // element. The DTD row cuts the seeded text at its root element, since an XML declaration after
  // the DOCTYPE would be malformed and hide what the row is about.
  const Case cases[] = {
      {"the seeded form", seeded, true},
      {"in the servlet schema's namespace",
       replaced("<web-app version=\"3.1\">",
                "<web-app xmlns=\"http://xmlns.jcp.org/xml/ns/javaee\" "
                "version=\"3.1\">"),
       true},
      {"the stand-by copy", kNoWebXml, false},
      {"no mapping", replaced("<url-pattern>/wsd/*</url-pattern>", ""), false},
      {"another pattern",
       replaced("<url-pattern>/wsd/*</url-pattern>",
                "<url-pattern>/other/*</url-pattern>"),
       false},
      {"another class",
       replaced("varn.wsd.DiscoveryEndpoint", "varn.wsd.Other"), false},
      {"the mapping names another servlet",
       replaced("<servlet-name>WsdPrintDiscovery</servlet-name>\n    <url",
                "<servlet-name>Other</servlet-name>\n    <url"),
       false},
      {"another root", "<x><servlet/></x>", false},
      {"a DTD",
       "<?xml version=\"1.0\"?><!DOCTYPE web-app [<!ENTITY c "
       "\"varn.wsd.DiscoveryEndpoint\">]>" +
           seeded.substr(seeded.find("<web-app")),
       false},
      {"not well-formed", seeded.substr(0, seeded.size() / 2), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(mapsDiscovery(c.xml, &why), c.mapped) << c.name;
    // The reason is empty exactly when the descriptor maps the service, so a refusal without an
    // explanation fails too.
    EXPECT_EQ(why.empty(), c.mapped) << c.name << ": " << why;
  }
}

TEST(WsdDescriptorTest, TheWatchReadsSafelyAndSeesEachChange) {
  sorvtest::TestFolder dir("wsd");
  const fs::path web = dir.path() / "web.xml";
  // One watch lives through all the steps below, so a result remembered from an earlier file would
  // show up as a wrong answer.
  DescriptorWatch watch(web);
  std::string problem;
  EXPECT_FALSE(watch.mapped(problem));
  EXPECT_NE(problem.find("missing"), std::string::npos);
  writeFile(web, kWebXml);
  EXPECT_TRUE(watch.mapped(problem));
  // The earlier "missing" text has to be cleared on success, as the same string is passed each
  // time.
  EXPECT_TRUE(problem.empty());
  // The stand-by copy over it, as configureWebService does.
  fs::remove(web);
  writeFile(web, "<web-app/>");
  EXPECT_FALSE(watch.mapped(problem));
  writeFile(dir.path() / "good.xml", kWebXml);
  fs::remove(web);
  // The link leads to a valid descriptor, so the refusal can come from nothing but the link.
  fs::create_symlink(dir.path() / "good.xml", web);
  EXPECT_FALSE(watch.mapped(problem));
  EXPECT_NE(problem.find("symbolic link"), std::string::npos) << problem;
  // The link has to go before anything is put at this name: mkfifo would fail on it, and writeFile
  // would write through it into good.xml.
  fs::remove(web);
  ASSERT_EQ(::mkfifo(web.c_str(), 0600), 0);
  EXPECT_FALSE(watch.mapped(problem));  // returns: a FIFO is never opened
  EXPECT_NE(problem.find("FIFO"), std::string::npos) << problem;
  // Needed before the write, because opening a FIFO for writing blocks while it has no reader.
  fs::remove(web);
  // One byte over the limit.
  writeFile(web, std::string(kMaxDescriptorBytes + 1, ' '));
  EXPECT_FALSE(watch.mapped(problem));
  EXPECT_NE(problem.find("limit"), std::string::npos) << problem;
  fs::remove(web);
  writeFile(web, kWebXml);
  EXPECT_TRUE(watch.mapped(problem));
}

TEST(WsdGuardTest, TheDuplicateCacheDropsRepeatsAndStaysBounded) {
  DuplicateCache cache(3);
  EXPECT_FALSE(cache.seen("a"));
  EXPECT_TRUE(cache.seen("a"));
  EXPECT_TRUE(cache.seen("a"));  // a Probe sent four times: three dropped
  EXPECT_FALSE(cache.seen("b"));
  EXPECT_FALSE(cache.seen("c"));
  // With room for three, "d" pushes out "a", the oldest. "a" then counts as new and pushes out
  // "b", which is why "d" is still known afterwards.
  EXPECT_FALSE(cache.seen("d"));  // "a" makes room
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.seen("a"));
  EXPECT_TRUE(cache.seen("d"));
  for (int i = 0; i < 10000; ++i) cache.seen("id" + std::to_string(i));
  EXPECT_EQ(cache.size(), 3u);
}

TEST(WsdGuardTest, TheRateLimitIsPerSenderAndBounded) {
  // Two a second, three at once, four senders.
  RateLimiter limiter(2, 3, 4);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0)) << i;
  EXPECT_FALSE(limiter.allow("a", t0));
  EXPECT_TRUE(limiter.allow("b", t0));  // another sender has its own
  // After 400 ms the refill is 0.4 x 2 = 0.8, not yet a whole request; after 600 ms it is 1.2. The
  // refused call in between must not cost the sender the credit it has gathered.
  EXPECT_FALSE(limiter.allow("a", t0 + std::chrono::milliseconds(400)));
  EXPECT_TRUE(limiter.allow("a", t0 + std::chrono::milliseconds(600)));
  // Refilled to the burst, no more.
  const Clock::time_point later = t0 + std::chrono::hours(1);
  // An hour at two a second would be 7,200 requests, but the bucket holds three.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", later)) << i;
  EXPECT_FALSE(limiter.allow("a", later));
  for (int i = 0; i < 100; ++i) limiter.allow("s" + std::to_string(i), later);
  EXPECT_EQ(limiter.size(), 4u);
}

// Spoofed Probes from more sources than the sender table holds must not
// make it forget a victim's bucket and hand the victim a fresh burst: within
// a second the victim gets its burst and one second's rate, no more.
TEST(WsdGuardTest, RotatingSpoofedSourcesGetTheVictimNoMoreThanItsBound) {
  RateLimiter limiter;  // 10 at once, 5 a second, 1,024 senders
  const Clock::time_point t0 = Clock::now();
  // Turns seconds as a double into a time point; the cast is needed because a fractional duration
  // does not convert to the clock's integer ticks by itself.
  const auto at = [&](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(seconds));
  };
  int victim = 0;
  int others = 0;
  for (int i = 0; i < 20; ++i) {
    // The victim's Probes, half at the start and half a second later.
    if (limiter.allow("198.18.0.9", at(i < 10 ? 0.0 : 1.0))) ++victim;
    // Runs after the victim's tenth request, when its burst is spent and a forgotten bucket would
    // pay off most.
    if (i == 9) {
      // Between them, 1,100 sources, each new.
      for (int s = 0; s < 1100; ++s) {
        // s / 250 and s % 250 make each address different and keep the parts below 250: s = 1099
        // gives 10.0.4.99.
        const std::string source =
            "10.0." + std::to_string(s / 250) + "." + std::to_string(s % 250);
        // The last source comes at 0.1 + 1099 x 0.0005 = 0.6495 s, before the victim's second
        // round at 1.0 s, so time does not run backwards.
        if (limiter.allow(source, at(0.1 + s * 0.0005))) ++others;
      }
    }
  }
  // A victim whose bucket was forgotten would get 10 + 10 = 20.
  EXPECT_LE(victim, 15);  // 10 at once and 5 a second
  EXPECT_GE(victim, 10);
  // The overall budget: 50 at once and 100 a second over the 0.55 s.
  EXPECT_LE(others, 50 + 100);
  EXPECT_GT(others, 0);
  EXPECT_LE(limiter.size(), 1024u);
}

TEST(WsdGuardTest, RepliesGoOnlyToUnicastSendersAndStaySmall) {
  EXPECT_TRUE(replyable("198.18.0.2", 3702));
  EXPECT_TRUE(replyable("127.0.0.1", 40000));
  EXPECT_TRUE(replyable("fe80::1", 3702));
  EXPECT_FALSE(replyable("198.18.0.2", 0));
  EXPECT_FALSE(replyable("239.255.255.250", 3702));
  EXPECT_FALSE(replyable("224.0.0.1", 3702));
  EXPECT_FALSE(replyable("ff02::c", 3702));
  EXPECT_FALSE(replyable("255.255.255.255", 3702));
  // This looks like an ordinary host address; the third argument marks it as the broadcast
  // address, and that is what refuses it.
  EXPECT_FALSE(replyable("198.18.0.255", 3702, "198.18.0.255"));
  EXPECT_FALSE(replyable("0.0.0.0", 3702));
  EXPECT_FALSE(replyable("not an address", 3702));
  // The first size may be at most three times the second, with the limit itself allowed: 300
  // against 100 passes and 301 does not.
  EXPECT_TRUE(smallEnough(300, 100));
  EXPECT_FALSE(smallEnough(301, 100));
}

}  // namespace
}  // namespace varn::sorvhost::wsd
