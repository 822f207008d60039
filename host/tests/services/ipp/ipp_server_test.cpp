// The IPP server over its socket: the HTTP exchange (100-continue, GET,
// what is refused), its bounds (request size, connections, time), the
// enable flag, failed logins and its stop.
#include "services/ipp/ipp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/base64.h"
#include "services/ipp/fake_printer.h"
#include "services/ipp/raw_connection.h"
#include "support/test_folder.h"

namespace varn::sorvhost::ipp::test {
namespace {

TEST(IppServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  FakePrinter printer;
  Raw raw(printer.port());
  const std::string body = getRequest(printer.uri());
  // The body is the tail of what post() returns, so taking body.size() octets off the end leaves
  // the headers and their blank line to be sent ahead of it.
  std::string head = post(body, "Expect: 100-continue\r\n");
  head.resize(head.size() - body.size());
  raw.send(head);
  // The body is held back until this returns. A server that wanted the body before answering would
  // leave both sides waiting, and the test would run into the ten-second limit.
  const std::string interim = raw.receive(milliseconds(10000), [](auto& got) {
    return got.find("\r\n\r\n") != std::string::npos;
  });
  EXPECT_TRUE(hasStatus(interim, "100")) << interim;
  raw.send(body);
  // The wait is for the content type and not for a blank line, since a blank line also ends an
  // interim answer and would not tell the two apart.
  const std::string answer = raw.receive(milliseconds(10000), [](auto& got) {
    return got.find("application/ipp") != std::string::npos;
  });
  EXPECT_TRUE(hasStatus(answer, "200")) << answer;
}

TEST(IppServerTest, WhatIsNoIppRequestIsRefusedOverHttp) {
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  FakePrinter printer;
  const std::string body = getRequest(printer.uri());
  // A request differs from a good one in one respect where it can, so that the status has one
  // cause: the 404 case carries a valid body of the right type and length and is wrong in its path
  // alone, and the 415 case has the right path.
  const std::vector<Case> cases = {
      {"another resource",
       "POST /ipp/fax HTTP/1.1\r\nContent-Type: application/ipp\r\n"
       "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body,
       "404"},
      {"no IPP content type",
       "POST /ipp/print HTTP/1.1\r\nContent-Type: text/plain\r\n"
       "Content-Length: 2\r\n\r\nhi",
       "415"},
      {"an IPP body that is not IPP", post("not an IPP message"), "400"},
      {"a PUT", "PUT /ipp/print HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "501"},
      {"no HTTP at all", "hello\r\n\r\n", "400"},
  };
  // A connection per case, so that an answer or a close left over from one refusal cannot be taken
  // for the next case's.
  for (const Case& c : cases) {
    Raw raw(printer.port());
    raw.send(c.request);
    const std::string answer = raw.receive(milliseconds(10000), [](auto& got) {
      return got.find("\r\n\r\n") != std::string::npos;
    });
    EXPECT_TRUE(hasStatus(answer, c.status)) << c.what << ": " << answer;
  }
  // The status page, for printer-more-info.
  Raw raw(printer.port());
  raw.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The page is taken as complete at a line end after printer-info. The find comes first for a
  // reason: on an empty string it fails, and back() is then not called.
  const std::string page = raw.receive(milliseconds(10000), [](auto& got) {
    return got.find("printer-info: ") != std::string::npos &&
           got.back() == '\n';
  });
  EXPECT_TRUE(hasStatus(page, "200")) << page;
  EXPECT_NE(page.find("printer-location: Room 12\n"), std::string::npos)
      << page;
}

TEST(IppServerTest, ARequestOverItsBoundsIsRefusedAndTheConnectionClosed) {
  IppServerConfig config;
  // Both bounds are set low enough to be crossed by small requests, and far enough apart that a
  // case can cross one without the other.
  config.limits.maxRequestBytes = 4096;
  config.limits.maxAttributes = 16;
  FakePrinter printer(config);
  struct Case {
    const char* what;
    int extra;  // more attributes
    std::string padding;
  };
  // By the label, 14 added attributes make 17, so newRequest() brings three of its own. That is
  // one over the 16 allowed, in far fewer than 4096 octets. The second case has four attributes,
  // well within 16, but a single value of 5000 octets.
  const std::vector<Case> cases = {{"17 attributes", 14, ""},
                                   {"over 4 KiB", 1, std::string(5000, 'x')}};
  for (const Case& c : cases) {
    ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri());
    for (int i = 0; i < c.extra; ++i) {
      // The names run x-0, x-1 and so on, so a request holds no duplicate that could be refused
      // for another reason than its bounds.
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                   ("x-" + std::to_string(i)).c_str(), nullptr,
                   c.padding.empty() ? "v" : c.padding.c_str());
    }
    const std::string body = encodeIpp(request);
    ippDelete(request);
    Raw raw(printer.port());
    raw.send(post(body));
    const std::string answer = raw.receive(milliseconds(10000), [](auto& got) {
      return got.find("\r\n\r\n") != std::string::npos;
    });
    EXPECT_TRUE(hasStatus(answer, "413")) << c.what << ": " << answer;
    // On a connection kept open after the refusal, octets of the refused body still on their way
    // would be read as the start of the next request.
    EXPECT_TRUE(raw.closedWithin(milliseconds(10000))) << c.what;
  }
  // Within the bounds the same connection goes on.
  Client client(printer.port());
  for (int i = 0; i < 3; ++i) {
    const IppMessage response =
        client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
    ASSERT_TRUE(response);
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  }
}

TEST(IppServerTest, APrintJobIsRefusedAndItsDocumentNotRead) {
  FakePrinter printer;
  ipp_t* request = newRequest(IPP_OP_PRINT_JOB, printer.uri());
  // In a Print-Job the document follows the IPP message directly in the same HTTP body, with
  // nothing between them.
  const std::string body = encodeIpp(request) + std::string(100000, 'D');
  ippDelete(request);
  Raw raw(printer.port());
  // Leaving off the last 90000 octets sends the headers, the whole IPP message and the first 10000
  // of the document's 100000 octets. The rest never comes, so a server that read the document to
  // its end before answering would give no answer here.
  raw.send(post(body).substr(0, post(body).size() - 90000));
  // HTTP 200 is right for a refused job: the exchange itself worked, and the refusal is in the IPP
  // status inside the body.
  const std::string answer = raw.receive(milliseconds(10000), wholeAnswer);
  ASSERT_TRUE(hasStatus(answer, "200")) << answer;
  // The status code follows the version (two octets) in the IPP answer.
  const std::size_t at = answer.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  const std::string ipp = answer.substr(at + 4);
  ASSERT_GE(ipp.size(), 4u);
  // The status is sent high octet first: 0x0501 comes as 5 and 1, and 5 * 256 + 1 = 1281. Without
  // the casts an octet of 0x80 or more would be negative where char is signed and spoil the sum.
  EXPECT_EQ((static_cast<unsigned char>(ipp[2]) << 8) |
                static_cast<unsigned char>(ipp[3]),
            IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
  EXPECT_TRUE(raw.closedWithin(milliseconds(10000)));
}

TEST(IppServerTest, ANewConnectionOverTheBoundTakesTheLongestWaitingOnesPlace) {
  IppServerConfig config;
  config.maxConnections = 2;
  FakePrinter printer(config);
  Raw first(printer.port()), second(printer.port());
  // Both served: each gets an answer, then waits for its next request.
  for (Raw* raw : {&first, &second}) {
    // The answer to the first is awaited before the second sends, which settles the order: the
    // first has then been waiting the longer of the two.
    raw->send(post(getRequest(printer.uri())));
    EXPECT_TRUE(
        hasStatus(raw->receive(milliseconds(10000), answers(1)), "200"));
  }
  // A third is served; the one that has waited longest (the first) is
  // closed for it.
  Raw third(printer.port());
  third.send(post(getRequest(printer.uri())));
  EXPECT_TRUE(hasStatus(third.receive(milliseconds(10000), answers(1)), "200"));
  EXPECT_TRUE(first.closedWithin(milliseconds(10000)));
  // The second still being served shows that one connection made room, and that it was neither the
  // newest nor both.
  second.send(post(getRequest(printer.uri())));
  EXPECT_TRUE(
      hasStatus(second.receive(milliseconds(10000), answers(1)), "200"));
}

TEST(IppServerTest, AConnectionIsClosedWhenItsTimeIsUp) {
  IppServerConfig config;
  // Long enough to tell a timed close from an immediate one, short enough to wait out three times.
  config.connectionTime = milliseconds(1000);
  FakePrinter printer(config);
  struct Case {
    const char* what;
    std::string sent;
  };
  // Idle, half a request line, and headers without their end.
  for (const Case& c : std::vector<Case>{
           {"idle", ""},
           {"half a request line", "POST /ipp/pr"},
           {"headers without their end",
            "POST /ipp/print HTTP/1.1\r\nContent-Length: 10\r\n"}}) {
    // The three cases stop at different points of the exchange: before the first octet, inside the
    // request line, and before the blank line that ends the headers. The time limit has to hold at
    // each of them.
    Raw raw(printer.port());
    if (!c.sent.empty()) raw.send(c.sent);
    const auto start = Clock::now();
    EXPECT_TRUE(raw.closedWithin(milliseconds(5000))) << c.what;
    // The lower bound shows that the close came from the time limit and not from a refusal. It is
    // half of the 1000 ms because the server's time began with the connection, a little before
    // start was taken.
    EXPECT_GE(Clock::now() - start, milliseconds(500)) << c.what;
  }
}

TEST(IppServerTest, TheEnableFlagClosesAndOpensThePort) {
  FakePrinter printer;
  const int port = printer.port();
  // Opened before the first change and left alone until the end of the test, where it must turn
  // out closed.
  Raw open(port);
  ASSERT_TRUE(open.connected());
  // The printer starts enabled, so each value is a change, and going round twice shows that a
  // reopened port can be closed again.
  for (bool enabled : {false, true, false, true}) {
    {
      std::lock_guard<std::mutex> lock(printer.store().mutex);
      printer.store().enabled = enabled;
    }
    // The server takes up the flag in its own time, so the port is polled until it agrees with it.
    EXPECT_TRUE(eventually([&] { return connectable(port) == enabled; }))
        << "enabled " << enabled;
    EXPECT_EQ(printer.server().listening(), enabled);
    // The number stays the same while the port is closed too, so a client finds the printer where
    // it was once it opens again.
    EXPECT_EQ(printer.server().port(), port);
  }
  // The connection open before the port closed was ended with it.
  EXPECT_TRUE(open.closedWithin(milliseconds(10000)));
}

TEST(IppServerTest, AServerStartedDisabledOpensNoPort) {
  // The flag as the store has it before the start.
  FakeStore store;
  store.enabled = false;
  IppServer server;
  IppServerConfig config;
  config.port = 0;
  std::string error;
  // Being disabled is no failure: the start succeeds, and the server waits for the flag with no
  // port open.
  ASSERT_TRUE(server.start(config, sourcesOf(store), error)) << error;
  EXPECT_FALSE(server.listening());
  EXPECT_FALSE(connectable(server.port()));
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    store.enabled = true;
  }
  // port() is asked again at each try and not kept from before, since with port 0 in the
  // configuration the number may be settled only on opening.
  EXPECT_TRUE(eventually([&] { return connectable(server.port()); }));
  server.stop();
}

TEST(IppServerTest, AFailedLoginFloodIsReportedAtMostOnceASecond) {
  FakePrinter printer;
  ipp_t* request = newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, printer.uri());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
               nullptr, "Hall");
  const std::string body = encodeIpp(request);
  ippDelete(request);
  std::string wrong = "Authorization: Basic ";
  // base64Encode appends to its second argument, so the header's start has to be in the string
  // already and the line end is added afterwards.
  base64Encode("admin:maplesirup", wrong);
  wrong += "\r\n";
  constexpr int kTries = 50;
  const auto start = Clock::now();
  Raw raw(printer.port());
  for (int i = 0; i < kTries; ++i) {
    // The tries share one connection and follow one another, each waiting for its 401. A failed
    // login therefore must not cost the client its connection.
    raw.send(post(body, wrong));
    const std::string answer = raw.receive(milliseconds(10000), wholeAnswer);
    ASSERT_TRUE(hasStatus(answer, "401")) << i << ": " << answer;
  }
  // The held ones go out once their second is over.
  std::size_t reports = 0, counted = 0;
  const auto reported = [&] {
    // notes() is gone through from its start at each poll, so both sums begin again at zero;
    // otherwise earlier reports would be counted twice.
    reports = counted = 0;
    for (const std::string& note : printer.notes()) {
      if (note.find("failed login") == std::string::npos) continue;
      ++reports;
      // The number of logins a report stands for comes right after the five characters of "ipp: ",
      // and stoul stops at the first character that is no digit.
      counted += std::stoul(note.substr(5));
    }
    // Reports may be held back but no login may be lost: the counts have to add up to the 50
    // tries.
    return counted == static_cast<std::size_t>(kTries);
  };
  EXPECT_TRUE(eventually(reported));
  const auto took = Clock::now() - start;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(took).count();
  // At one a second, 1.4 s has room for two reports, at 0 s and 1 s. The cast cuts 1.4 down to 1,
  // and the + 2 then allows three, one to spare.
  EXPECT_LE(reports, static_cast<std::size_t>(seconds) + 2);
  EXPECT_EQ(counted, static_cast<std::size_t>(kTries));
  EXPECT_EQ(printer.store().applied, 0);
}

TEST(IppServerTest, ASourceThatRaisesGivesAnInternalError) {
  FakePrinter printer;
  {
    std::lock_guard<std::mutex> lock(printer.store().mutex);
    printer.store().failApply = true;
  }
  Client client(printer.port());
  ipp_t* request = newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, printer.uri());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
               nullptr, "Hall");
  std::string authorization = "Basic ";
  base64Encode(std::string("admin:") + kAdminPassword, authorization);
  // The + 6 skips "Basic ", as httpSetAuthString takes the scheme and the credentials apart. The
  // password is the right one, so the request gets past the login and fails at the store.
  httpSetAuthString(client.http(), "Basic", authorization.c_str() + 6);
  const IppMessage response = client.send(request);
  ASSERT_TRUE(response);
  // The client learns no more than that there was an internal error; the reason goes to the notes,
  // which are searched below.
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_INTERNAL);
  bool noted = false;
  for (const std::string& note : printer.notes()) {
    noted = noted || note == "ipp: a change was not stored: the store is full";
  }
  EXPECT_TRUE(noted);
  // The server goes on.
  const IppMessage next =
      client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
  ASSERT_TRUE(next);
  EXPECT_EQ(ippGetStatusCode(next.get()), IPP_STATUS_OK);
}

TEST(IppServerTest, StopEndsOpenConnections) {
  // Held by pointer so that the printer, and its server with it, can be ended in the middle of the
  // test while the two connections live on.
  auto printer = std::make_unique<FakePrinter>();
  Raw idle(printer->port()), half(printer->port());
  // Three of the 100 announced octets are sent, which leaves the server in the middle of a body.
  // Its stop must not wait for the other 97.
  half.send("POST /ipp/print HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
  // Gives the server time to take up both connections, so that the stop meets one idle and one
  // half-read.
  std::this_thread::sleep_for(milliseconds(100));
  printer.reset();
  EXPECT_TRUE(idle.closedWithin(milliseconds(10000)));
  EXPECT_TRUE(half.closedWithin(milliseconds(10000)));
}

TEST(IppServerTest, APortInUseAtStartIsTakenOnceItIsFree) {
  auto first = std::make_unique<FakePrinter>();
  const int port = first->port();
  IppServer second;
  IppServerConfig config;
  config.port = port;
  std::vector<std::string> notes;
  std::mutex notesMutex;
  // The server may call this from another thread than the one that reads the notes, hence the
  // mutex.
  config.note = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(notesMutex);
    notes.push_back(line);
  };
  FakeStore store;
  std::string error;
  // A port in use is not an error at start, as it may become free. The start succeeds without
  // listening and the server goes on trying.
  ASSERT_TRUE(second.start(config, sourcesOf(store), error)) << error;
  EXPECT_EQ(second.port(), port);
  EXPECT_FALSE(second.listening());
  first.reset();
  EXPECT_TRUE(eventually([&] { return second.listening(); }));
  EXPECT_TRUE(connectable(port));
  // second was declared before the notes, their mutex and the store, so it would be destroyed
  // after them. Stopping it here ends it while what it was given still exists. It is also done
  // before the lock below, since a note written while stopping would need the same mutex.
  second.stop();
  // Said once, however many tries it took.
  std::lock_guard<std::mutex> lock(notesMutex);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], "ipp: cannot listen on 127.0.0.1 TCP port " +
                          std::to_string(port) +
                          ": the port is in use; trying again every "
                          "second");
  EXPECT_EQ(notes[1], "ipp: IPP server on 127.0.0.1 TCP port " +
                          std::to_string(port) + " open");
}

TEST(IppServerTest, PlantedCredentialFilesAreRefusedAndNotWaitedOn) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& dir)> plant;
  };
  namespace fs = std::filesystem;
  const std::vector<Case> cases = {
      {"the folder a link to another",
       [](const fs::path& dir) {
         fs::create_directory(dir.parent_path() / "elsewhere");
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
       }},
      {"the folder a file",
       [](const fs::path& dir) { std::ofstream(dir) << "x"; }},
      {"the key a FIFO",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         // Opening a FIFO for reading blocks until a writer comes, which is how a planted one
         // could hold up a start. ASSERT_EQ returns from the lambda alone, and needs it to return
         // void.
         ASSERT_EQ(::mkfifo((dir / "localhost.key").c_str(), 0600), 0);
       }},
      {"the certificate a link",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         std::ofstream(dir.parent_path() / "target") << "x";
         fs::create_symlink(dir.parent_path() / "target",
                            dir / "localhost.crt");
       }},
  };
  for (const Case& c : cases) {
    sorvtest::TestFolder folder("sorv-ipp-plant");
    const fs::path dir = folder.path() / "ipp-server";
    c.plant(dir);
    IppServerConfig config;
    config.stateDir = dir.string();
    // A start that waited on the FIFO would never end: a watchdog opens
    // it for writing after a generous while, which frees such a start, and
    // says so.
    std::mutex watchMutex;
    std::condition_variable watchDone;
    bool started = false, freed = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(watchMutex);
      // The wait ends early once started is set. Its predicate also covers a start that was over
      // before this thread began to wait, when the notification has already gone by.
      if (watchDone.wait_for(lock, std::chrono::seconds(60),
                             [&] { return started; }))
        return;
      freed = true;
      // With O_NONBLOCK, opening a FIFO that nobody reads fails at once, so the watchdog cannot
      // hang itself. Without O_CREAT nothing is made in the cases that have no key.
      const int fd =
          ::open((dir / "localhost.key").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    std::unique_ptr<FakePrinter> startedPrinter;
    // An exception leaving this scope would destroy a thread not yet joined, which ends the whole
    // program. It is caught here, and the empty pointer is reported after the join.
    try {
      startedPrinter = std::make_unique<FakePrinter>(config);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(watchMutex);
      started = true;
    }
    watchDone.notify_all();
    watchdog.join();
    EXPECT_FALSE(freed) << c.what << ": the start waited on the FIFO";
    ASSERT_TRUE(startedPrinter) << c.what;
    FakePrinter& printer = *startedPrinter;
    EXPECT_FALSE(printer.server().encrypted()) << c.what;
    bool said = false;
    for (const std::string& note : printer.notes()) {
      // rfind from position 0 can match at the start of the note alone. The folder has to be named
      // as well, so that the note tells where to look.
      said = said || (note.rfind("ipp: no ipps: ", 0) == 0 &&
                      note.find(dir.string()) != std::string::npos);
    }
    EXPECT_TRUE(said) << c.what;
    // Plain ipp goes on.
    Client client(printer.port());
    const IppMessage response =
        client.send(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer.uri()));
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK) << c.what;
    // Nothing was made through the link.
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere" / "localhost.key"))
        << c.what;
  }
}

TEST(IppServerTest, TheKeyIsTheOwnersAlone) {
  // Declared before the printer, so the folder is removed after the server that uses it is gone.
  sorvtest::TestFolder folder("sorv-ipp-key");
  IppServerConfig config;
  // The subfolder is not made here: the server makes it, and so its mode is the server's choice
  // too.
  config.stateDir = (folder.path() / "ipp-server").string();
  FakePrinter printer(config);
  ASSERT_TRUE(printer.server().encrypted());
  struct stat info {};
  ASSERT_EQ(::stat((config.stateDir + "/localhost.key").c_str(), &info), 0);
  // The mask drops the file type that st_mode also holds. What is left must be read and write for
  // the owner, and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(config.stateDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(IppServerTest, AnAddressThatCannotBeBoundIsAnErrorAtStart) {
  IppServer server;
  IppServerConfig config;
  FakeStore store;
  std::string error;
  // The first is a name and not a numeric address; the second is from a range reserved for
  // documentation, so no interface of this machine should have it. Unlike a port in use, neither
  // is retried.
  for (const char* address : {"printer.example", "192.0.2.1"}) {
    config.address = address;
    config.port = 0;
    EXPECT_FALSE(server.start(config, sourcesOf(store), error)) << address;
    EXPECT_FALSE(error.empty()) << address;
  }
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
