// IPP messages written octet by octet (RFC 8010), for what libcups will not
// encode: names and texts with a NUL, broken UTF-8, collections nested at
// will.
#pragma once

#include <cstdint>
#include <string>

namespace varn::sorvhost::ipp::test {

class RawIpp {
 public:
  // A request of operation `op` with the header attributes every request
  // needs, for `uri`.
  RawIpp(std::uint16_t op, const std::string& uri) {
    bytes_ = std::string("\x02\x00", 2);
    bytes_ += static_cast<char>(op >> 8);
    bytes_ += static_cast<char>(op & 0xFF);
    bytes_ += std::string("\x00\x00\x00\x01", 4);
    group(0x01);
    item(0x47, "attributes-charset", "utf-8");
    item(0x48, "attributes-natural-language", "en");
    item(0x45, "printer-uri", uri);
  }

  RawIpp& group(unsigned char tag) {
    bytes_ += static_cast<char>(tag);
    return *this;
  }
  // One value: `name` empty for a further value or a collection's member.
  RawIpp& item(unsigned char tag, const std::string& name,
               const std::string& value) {
    bytes_ += static_cast<char>(tag);
    length(name.size());
    bytes_ += name;
    length(value.size());
    bytes_ += value;
    return *this;
  }
  // `depth` collections one in the other, each with `members` integer
  // members, as the value of `name`.
  RawIpp& nested(const std::string& name, std::size_t depth,
                 std::size_t members) {
    for (std::size_t d = 0; d < depth; ++d) {
      item(0x34, d == 0 ? name : "", "");
      for (std::size_t m = 0; m < members; ++m) {
        item(0x4A, "", "m" + std::to_string(m));
        item(0x21, "", std::string("\x00\x00\x00\x01", 4));
      }
      if (d + 1 < depth) item(0x4A, "", "inner");
    }
    for (std::size_t d = 0; d < depth; ++d) item(0x37, "", "");
    return *this;
  }
  // The message, ended.
  std::string bytes() const { return bytes_ + '\x03'; }

 private:
  void length(std::size_t n) {
    bytes_ += static_cast<char>((n >> 8) & 0xFF);
    bytes_ += static_cast<char>(n & 0xFF);
  }
  std::string bytes_;
};

}  // namespace varn::sorvhost::ipp::test
