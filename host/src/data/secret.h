// Handling of passwords in the host: which setting keys are secret, and a
// string that wipes its bytes when it goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varn::sorvhost {

// True for the keys whose values are passwords: those that contain
// "ATTR_SNMP_CUSTOMER_PASSWORD" or "ATTR_SNMP_ADMIN_PASSWORD".
bool isSecretKey(std::string_view key);

// `word` as a message may show it: a word that names a password key and
// holds a "=" shows nothing after its first "=", so that a password typed
// where no command takes it is not echoed back.
std::string shownWord(const std::string& word);

// Overwrites every byte that `text` holds, up to its capacity, and empties
// it. The writes go through a volatile pointer so that they are not dropped.
void wipe(std::string& text);

// A password or its encoding. Not copyable; wiped on destruction. Room is
// reserved up front so that the text is not moved while it grows.
class Secret {
 public:
  Secret();
  explicit Secret(std::string_view text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Overwrites the 64 KiB of stack below the caller's frame, where a call
// that worked on a password (the key derivation, for one) may have left
// parts of it.
void wipeStack();

// Appends `size` bytes to `secret`. When its room does not suffice, the
// text moves to a larger one and the old room is wiped, so that no copy of
// a part of it is left behind.
void appendSecret(Secret& secret, const char* data, std::size_t size);

// Reads all that descriptor `fd` gives, up to `limit` bytes, into `secret`,
// through no buffer but one of its own that is wiped; false, with `error`
// set, on a read error. It stops at `limit`: the caller sees a text of
// `limit` bytes as one that may go on.
bool readAllSecret(int fd, Secret& secret, std::string& error,
                   std::size_t limit);

}  // namespace varn::sorvhost
