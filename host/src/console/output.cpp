// Writing records and messages in the chosen format.
#include "console/output.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "console/table.h"

namespace varn::sorvhost {

std::optional<Format> formatByName(const std::string& name) {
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
  out_.flush();
  err_ << "sorv-host: " << textLine(line) << std::endl;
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
    for (const Record& record : records) write(record);
    return;
  }
  std::vector<std::vector<std::string>> rows = {headings};
  for (const Record& record : records) {
    std::vector<std::string> cells;
    for (const Field& field : record) cells.push_back(textLine(textOf(field)));
    rows.push_back(std::move(cells));
  }
  out_ << formatTable(rows);
}

void Output::text(const std::string& text) { out_ << text; }

void Output::flush() { out_.flush(); }

void Output::write(const Record& record) {
  if (format_ == Format::kTsv) {
    std::string line;
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) line += '\t';
      const auto& value = record[i].value;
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
  object["command"] = command_;
  for (const Field& field : record) {
    std::visit([&](const auto& v) { object[field.name] = v; }, field.value);
  }
  out_ << object.dump(-1, ' ', false,
                      nlohmann::ordered_json::error_handler_t::replace)
       << '\n';
}

std::string textOf(const Field& field) {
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
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' && doubleBackslash) {
      result += "\\\\";
    } else if (c == '\t') {
      result += "\\t";
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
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

}  // namespace varn::sorvhost
