// Writing records and messages in the chosen format.
#include "console/output.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "console/diagnostics.h"
#include "console/table.h"

namespace varn::sorvhost {

std::optional<Format> formatByName(const std::string& name) {
  // Names match exactly, so "JSON" gives nothing.
  if (name == "text") return Format::kText;
  if (name == "tsv") return Format::kTsv;
  if (name == "json") return Format::kJson;
  return std::nullopt;
}

Output::Output(std::ostream& out, std::ostream& err, Format format, bool quiet)
    : out_(out), err_(err), format_(format), quiet_(quiet) {}

void Output::message(const std::string& line) {
  if (quiet_) return;
  if (format_ == Format::kText) {
    out_ << textLine(line) << '\n';
    return;
  }
  // Records already written go out before the message, which keeps their order where both streams
  // share a terminal.
  out_.flush();
  err_ << noteLine(format_, line) << std::endl;
}

void Output::aside(const std::string& line) {
  if (quiet_) return;
  out_.flush();
  // Unlike message(), this uses noteLine() in the text format too, so the line gets its
  // "sorv-host: " prefix there.
  err_ << noteLine(format_, line) << std::endl;
}

void Output::report(const Record& record, const std::string& text) {
  if (format_ == Format::kText) {
    // Going through message() is what lets `quiet` drop the line; write() does not look at quiet_.
    message(text);
  } else {
    write(record);
  }
}

void Output::record(const Record& record, const std::string& text) {
  if (format_ == Format::kText) {
    out_ << textLine(text) << '\n';
  } else {
    write(record);
  }
}

void Output::table(const std::vector<std::string>& headings,
                   const std::vector<Record>& records) {
  if (format_ != Format::kText) {
    // The headings are dropped here, so without records nothing is written, while the text format
    // still prints its heading row.
    for (const Record& record : records) write(record);
    return;
  }
  std::vector<std::vector<std::string>> rows = {headings};
  for (const Record& record : records) {
    std::vector<std::string> cells;
    // Cells are escaped before formatTable() measures them: a tab becomes the two characters \t
    // and is counted as two columns, so the alignment holds.
    for (const Field& field : record) cells.push_back(textLine(textOf(field)));
    rows.push_back(std::move(cells));
  }
  out_ << formatTable(rows);
}

// No line end is added, and neither `quiet` nor the format matters here.
void Output::text(const std::string& text) { out_ << text; }

void Output::flush() { out_.flush(); }

void Output::write(const Record& record) {
  if (format_ == Format::kTsv) {
    std::string line;
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) line += '\t';
      const auto& value = record[i].value;
      // The value holds one of three types, so after these two tests std::get finds a string. A
      // type added to Field's variant needs a branch here and in textOf(), or std::get throws.
      if (const auto* b = std::get_if<bool>(&value)) {
        line += *b ? "true" : "false";
      } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
        line += std::to_string(*n);
      } else {
        line += tsvField(std::get<std::string>(value));
      }
    }
    out_ << line << '\n';
    return;
  }
  nlohmann::ordered_json object;
  // Set first, so that it leads the object. A record's field named "command" would replace it.
  object["command"] = command_;
  for (const Field& field : record) {
    // Visiting keeps the type: a bool becomes true or false and an integer a number, neither of
    // them in quotes.
    std::visit([&](const auto& v) { object[field.name] = v; }, field.value);
  }
  out_ << object.dump(-1, ' ', false,
                      nlohmann::ordered_json::error_handler_t::replace)
       << '\n';
}

std::string textOf(const Field& field) {
  // Tables say "yes" and "no", where the tsv format writes "true" and "false".
  if (const auto* b = std::get_if<bool>(&field.value)) return *b ? "yes" : "no";
  if (const auto* n = std::get_if<std::int64_t>(&field.value)) {
    return std::to_string(*n);
  }
  return std::get<std::string>(field.value);
}

namespace {

// `text` with its control characters shown as \t, \n, \r and \xHH, and
// its backslashes doubled when `doubleBackslash` (so that the escaping can
// be undone).
std::string escaped(const std::string& text, bool doubleBackslash) {
  std::string result;
  for (const char c : text) {
    // Where char is signed, the bytes of "ü" are negative and would pass for control characters
    // below 0x20; the cast lets UTF-8 through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    // With doubling, a backslash followed by n becomes \\n and a line feed becomes \n, so
    // tsvUnescaped() can tell them apart.
    if (c == '\\' && doubleBackslash) {
      result += "\\\\";
    } else if (c == '\t') {
      result += "\\t";
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      // Room for the backslash, the x, two digits and the terminating null: byte 27 gives \x1B.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      result += hex;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

std::string textLine(const std::string& text) { return escaped(text, false); }

std::string tsvField(const std::string& text) { return escaped(text, true); }

std::optional<std::string> tsvUnescaped(const std::string& field) {
  const auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(field[i]);
    // tsvField() never leaves a raw control character, so one here means that the field was not
    // escaped.
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    // Steps to the character after the backslash; a backslash that ends the field starts no
    // escape.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        text += '\\';
        break;
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 'x': {
        // `i` stands on the x. Each digit's place is checked before it is read, so a field cut
        // short, like \x1, gives nothing.
        const int high = i + 1 < field.size() ? hexDigit(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        // For \x1B this is 1 * 16 + 11 = 27.
        text += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step then leaves the last one.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

}  // namespace varn::sorvhost
