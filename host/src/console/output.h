// How commands print: for people (text, the default), or for programs
// (tsv, json). Commands hand over records of named fields and messages;
// this class writes them in the chosen format.
//
// - text: each record as the command's own line, tables aligned; messages
//   on standard output; control characters escaped (see textLine).
// - tsv: one line per record, its fields in order, separated by tabs;
//   backslash, tab, line feed and carriage return in a field are written
//   \\, \t, \n and \r, other control characters \xHH. Booleans are "true"
//   and "false".
// - json: JSON Lines, one object per record: "command" (the command that
//   made it) and then the record's fields. Text that is not valid UTF-8
//   has each bad byte replaced by U+FFFD.
// In tsv and json standard output holds only records: messages go to
// standard error, as "sorv-host: message" (tsv) or {"message": ...} (json,
// see diagnostics.h).
//
// `quiet` drops the messages in every format; records stay.
//
// Not thread-safe: commands and the listener that they trigger print on
// one thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varn::sorvhost {

enum class Format { kText, kTsv, kJson };

// "text", "tsv" or "json"; nothing for another name.
std::optional<Format> formatByName(const std::string& name);

struct Field {
  Field(std::string n, std::string v)
      : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, const char* v)
      : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, std::int64_t v) : name(std::move(n)), value(v) {}
  Field(std::string n, int v) : name(std::move(n)), value(std::int64_t{v}) {}
  Field(std::string n, bool v) : name(std::move(n)), value(v) {}

  std::string name;
  std::variant<std::string, std::int64_t, bool> value;
};
using Record = std::vector<Field>;

class Output {
 public:
  // `out` and `err` must outlive the Output.
  Output(std::ostream& out, std::ostream& err, Format format, bool quiet);

  Format format() const { return format_; }
  // The command whose records follow, as messages name it: "snmp alerts".
  void setCommand(const std::string& name) { command_ = name; }

  // A line for people: a confirmation, a heading, a note.
  void message(const std::string& line);
  // One record; `text` is its line in the text format.
  void record(const Record& record, const std::string& text);
  // What a command did (what it stored, and the value before): a record in
  // tsv and json, which `quiet` keeps, and in the text format the message
  // `text`, which `quiet` drops.
  void report(const Record& record, const std::string& text);
  // Records that the text format shows as a table: `headings` over one row
  // of cells per record, every column aligned.
  void table(const std::vector<std::string>& headings,
             const std::vector<Record>& records);
  // A line for people from a command whose standard output is its data
  // ("export -"): on standard error in every format, as the messages of
  // tsv and json go; `quiet` drops it.
  void aside(const std::string& line);
  // Text for people that is the answer itself ("help"): as it is, on
  // standard output, in every format.
  void text(const std::string& text);

  void flush();

 private:
  void write(const Record& record);

  std::ostream& out_;
  std::ostream& err_;
  Format format_;
  bool quiet_;
  std::string command_;
};

// The field as the text format shows it in a table: booleans "yes" or "no".
std::string textOf(const Field& field);

// A line of the text format: its control characters shown as \t, \n, \r
// and \xHH, so that no value can make a line of its own. A backslash stays
// as it is: the text format is for people; tsv and json give values exactly.
std::string textLine(const std::string& text);

// A field of the tsv format, escaped.
std::string tsvField(const std::string& text);

// The text of an escaped tsv field; nothing when it holds a backslash that
// starts none of the escapes of tsvField(), or a control character.
std::optional<std::string> tsvUnescaped(const std::string& field);

}  // namespace varn::sorvhost
