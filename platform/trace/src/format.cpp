// Message building and the default sink's line format.
#include "format.h"

#include <cstdio>
#include <vector>

namespace zeb::detail {

std::string vformat(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  // vsnprintf writes a NUL after the text; std::string has room for it at
  // data()[size()].
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(&text[0], text.size() + 1, format, args);
  return text;
}

namespace {

// The file's name without its folders.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string formatLine(const Record& record) {
  std::string line = "[" + record.component + "] ";
  if (record.kind == RecordKind::Event) {
    line += "E" + std::to_string(record.level) + " #" +
            std::to_string(record.code) + " ";
  } else {
    line += "L" + std::to_string(record.level) + " ";
  }
  line += baseName(record.file) + ":" + std::to_string(record.line) + " " +
          record.function;
  std::string message = record.message;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  if (!message.empty()) line += ": " + message;
  line += '\n';
  return line;
}

}  // namespace zeb::detail
