// An SNMP SET of the passwords: the checks, holding them until COMMIT, and
// the one write.
#include "services/snmp/password_set.h"

#include <exception>
#include <utility>

namespace varn::sorvhost::snmp {

SetStatus checkPassword(std::string_view octets) {
  if (octets.size() < kMinPasswordOctets ||
      octets.size() > kMaxPasswordOctets) {
    return SetStatus::wrongLength;
  }
  for (const char c : octets) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would compare as -61, below 0x20, and be
    // refused; the cast makes it 195, so it passes.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return SetStatus::wrongValue;
  }
  return SetStatus::ok;
}

SetStatus checkPasswordVarbind(bool writable, bool octetString,
                               std::string_view value, bool exists) {
  if (!writable) return SetStatus::notWritable;
  if (!octetString) return SetStatus::wrongType;
  const SetStatus octets = checkPassword(value);
  if (octets != SetStatus::ok) return octets;
  // Tested last, so a good value for instance 5 gets noCreation, but one of 7 octets gets
  // wrongLength.
  if (!exists) return SetStatus::noCreation;
  return SetStatus::ok;
}

SetStatus PasswordSet::hold(
    const std::vector<std::pair<std::string, std::string> >& values,
    std::size_t& failed) {
  // Drops what an earlier request left, or commit() would write it along with these values.
  clear();
  failed = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const SetStatus status = checkPassword(values[i].second);
    if (status != SetStatus::ok) {
      clear();
      failed = i;
      return status;
    }
    held_.push_back({values[i].first, Secret(values[i].second)});
  }
  return SetStatus::ok;
}

SetStatus PasswordSet::commit() {
  if (held_.empty()) return SetStatus::ok;
  try {
    // Kept for undo(): with two held and one stored, this returns commitFailed, and undo() then
    // answers undoFailed because the count is 1.
    stored_ = access_.write(held_);
  } catch (const std::exception&) {
    stored_ = 0;  // not known to have stored any
    return SetStatus::commitFailed;
  }
  return stored_ == held_.size() ? SetStatus::ok : SetStatus::commitFailed;
}

SetStatus PasswordSet::undo() {
  // Taken before clear(), which sets the count back to 0.
  const bool stored = stored_ > 0;
  clear();
  return stored ? SetStatus::undoFailed : SetStatus::ok;
}

void PasswordSet::clear() {
  held_.clear();  // each Secret wipes itself
  stored_ = 0;
}

}  // namespace varn::sorvhost::snmp
