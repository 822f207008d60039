// serve's log lines: the three styles, the fields, and the plain-string
// calls of code that knows only a note.
#include "console/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varn::sorvhost {
namespace {

// 2027-01-04T22:28:14.123Z
const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::time_point(std::chrono::seconds(1799101694)) +
    std::chrono::milliseconds(123);

// A whole second still prints its three millisecond digits, as the epoch shows with ".000".
TEST(LogTest, IsoTimeIsUtcWithMilliseconds) {
  EXPECT_EQ(isoTime(kNow), "2027-01-04T22:28:14.123Z");
  EXPECT_EQ(
      isoTime(std::chrono::system_clock::time_point(std::chrono::seconds(0))),
      "1970-01-01T00:00:00.000Z");
}

// The text style writes the time and the level's name. The journal style writes neither, only the
// syslog priority in angle brackets, where a lower number is more severe: 6 for info down to 3 for
// error.
TEST(LogTest, EachStyleCarriesTheLevel) {
  struct Case {
    LogLevel level;
    LogStyle style;
    const char* line;
  };
  const Case cases[] = {
      {LogLevel::kInfo, LogStyle::kText,
       "2027-01-04T22:28:14.123Z info sorv-host: serve: up"},
      {LogLevel::kError, LogStyle::kText,
       "2027-01-04T22:28:14.123Z error sorv-host: serve: up"},
      {LogLevel::kWarning, LogStyle::kText,
       "2027-01-04T22:28:14.123Z warning sorv-host: serve: up"},
      {LogLevel::kNotice, LogStyle::kText,
       "2027-01-04T22:28:14.123Z notice sorv-host: serve: up"},
      {LogLevel::kInfo, LogStyle::kJournal, "<6>sorv-host: serve: up"},
      {LogLevel::kNotice, LogStyle::kJournal, "<5>sorv-host: serve: up"},
      {LogLevel::kWarning, LogStyle::kJournal, "<4>sorv-host: serve: up"},
      {LogLevel::kError, LogStyle::kJournal, "<3>sorv-host: serve: up"},
  };
  for (const Case& c : cases) {
    LogRecord record;
    record.level = c.level;
    record.service = "serve";
    record.message = "serve: up";
    // The port appears in none of the expected lines: both styles leave fields out. The "serve:"
    // in them comes from the message, not from the service member.
    record.fields = {{"port", 161}};
    EXPECT_EQ(formatLogLine(record, c.style, kNow), c.line);
  }
}

// A log is read line by line, so a raw newline in a message could pass for a record of its own.
// Every style has to keep it out.
TEST(LogTest, AControlCharacterNeverMakesASecondLine) {
  LogRecord record;
  record.message = "a\nb";
  for (LogStyle style :
       {LogStyle::kText, LogStyle::kJournal, LogStyle::kJson}) {
    EXPECT_EQ(formatLogLine(record, style, kNow).find('\n'), std::string::npos);
  }
}

TEST(LogTest, JsonHasTimeLevelServiceMessageAndTheFields) {
  LogRecord record;
  record.level = LogLevel::kWarning;
  record.service = "ipp";
  record.message = "ipp: 3 failed logins";
  record.fields = {{"address", "127.0.0.1"},
                   {"port", 8631},
                   {"uri", "ipp://127.0.0.1:8631/ipp/print"},
                   {"user", "admin"}};
  // parse() throws on text that is not valid JSON, so the line's form is tested along with its
  // contents.
  const nlohmann::json object =
      nlohmann::json::parse(formatLogLine(record, LogStyle::kJson, kNow));
  EXPECT_EQ(object.at("time"), "2027-01-04T22:28:14.123Z");
  EXPECT_EQ(object.at("level"), "warning");
  EXPECT_EQ(object.at("service"), "ipp");
  EXPECT_EQ(object.at("message"), "ipp: 3 failed logins");
  EXPECT_EQ(object.at("address"), "127.0.0.1");
  EXPECT_EQ(object.at("port"), 8631);  // a number, not a string
  EXPECT_EQ(object.at("uri"), "ipp://127.0.0.1:8631/ipp/print");
  EXPECT_EQ(object.at("user"), "admin");
  // Four fixed members and the four fields make 8: the fields stand beside "time" and "level", not
  // in an object of their own, and nothing else is added.
  EXPECT_EQ(object.size(), 8u);
}

TEST(LogTest, APlainStringLogsAtInfoWithoutFieldsForItsService) {
  std::vector<LogRecord> seen;
  const Log log([&seen](const LogRecord& record) { seen.push_back(record); },
                "serve");
  // The new Log writes to the same sink under another service name, and `log` keeps its own: the
  // third record still says "serve".
  const Log ipp = log.forService("ipp");
  ipp("ipp: a line of old code");
  ipp.error("ipp: cannot listen", {{"port", 631}});
  // As code that holds only a plain note sees it.
  const std::function<void(const std::string&)> note = log;
  note("serve: plain");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].level, LogLevel::kInfo);
  EXPECT_EQ(seen[0].service, "ipp");
  EXPECT_TRUE(seen[0].fields.empty());
  EXPECT_EQ(seen[1].level, LogLevel::kError);
  ASSERT_EQ(seen[1].fields.size(), 1u);
  // The value is held as text, and a flag beside it records that it was given as a number.
  EXPECT_EQ(seen[1].fields[0].value, "631");
  EXPECT_TRUE(seen[1].fields[0].number);
  EXPECT_EQ(seen[2].service, "serve");
  EXPECT_EQ(seen[2].message, "serve: plain");
}

// A sink that takes only a string gets the message without time, level or fields, so "w" arrives
// bare although it was a warning with a user.
TEST(LogTest, APlainLineSinkGetsTheSentenceAlone) {
  std::vector<std::string> lines;
  Log log;
  EXPECT_FALSE(log);
  log("dropped");  // an empty Log drops it
  log = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(log);
  log.warning("w", {{"user", "admin"}});
  log("i");
  EXPECT_EQ(lines, (std::vector<std::string>{"w", "i"}));
  // An empty function must give an empty Log; calling such a function would throw
  // std::bad_function_call.
  const std::function<void(const std::string&)> none;
  EXPECT_FALSE(Log(none));
  log = nullptr;
  EXPECT_FALSE(log);
}

}  // namespace
}  // namespace varn::sorvhost
