// Reading and atomically replacing the store's file.
#include "store_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velk::detail {
namespace {

void appendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

// Undoes appendEscaped; false for a stray backslash or an unknown escape.
bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string fileError(const std::string& what, const std::string& path) {
  return "velk: " + what + " " + path + ": " + std::strerror(errno);
}

std::string render(const Contents& contents) {
  std::string text = "# velk store\n";
  for (const auto& [key, value] : contents.plain) {
    text += formatLine('P', key, value);
    text += '\n';
  }
  for (const auto& [key, value] : contents.secret) {
    text += formatLine('S', key, value);
    text += '\n';
  }
  return text;
}

#if defined(_WIN32)
// Files in the user's own folders carry an owner-only access list already.
void writeOwnerOnly(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(fileError("cannot create", path));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error(fileError("cannot write", path));
}
#else
void writeOwnerOnly(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) throw std::runtime_error(fileError("cannot create", path));
  // An older temporary file keeps its mode through O_CREAT: set it anew.
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  const char* data = text.data();
  std::size_t left = text.size();
  while (ok && left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  const std::string error = ok ? "" : fileError("cannot write", path);
  if (::close(fd) != 0 && ok) {
    throw std::runtime_error(fileError("cannot write", path));
  }
  if (!ok) throw std::runtime_error(error);
}
#endif

}  // namespace

std::string formatLine(char kind, const std::string& key,
                       const std::string& value) {
  std::string line(1, kind);
  line += '\t';
  appendEscaped(line, key);
  line += '\t';
  appendEscaped(line, value);
  return line;
}

bool parseLine(const std::string& line, char& kind, std::string& key,
               std::string& value) {
  if (line.size() < 3 || (line[0] != 'P' && line[0] != 'S') ||
      line[1] != '\t') {
    return false;
  }
  const auto tab = line.find('\t', 2);
  if (tab == std::string::npos) return false;
  kind = line[0];
  return unescape(line.substr(2, tab - 2), key) &&
         unescape(line.substr(tab + 1), value);
}

Contents loadFile(const std::string& path) {
  Contents contents;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return contents;
    throw std::runtime_error(fileError("cannot open", path));
  }
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A line end written by a Windows editor.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    char kind = 0;
    std::string key;
    std::string value;
    if (!parseLine(line, kind, key, value)) {
      throw std::runtime_error("velk: " + path + ":" + std::to_string(number) +
                               ": not an entry of the store");
    }
    (kind == 'S' ? contents.secret : contents.plain)[key] = value;
  }
  if (in.bad()) throw std::runtime_error(fileError("cannot read", path));
  return contents;
}

void saveFile(const std::string& path, const Contents& contents) {
  const std::string temporary = path + ".tmp";
  writeOwnerOnly(temporary, render(contents));
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    const std::string reason = ec.message();
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error("velk: cannot replace " + path + ": " + reason);
  }
}

}  // namespace velk::detail
