// An SNMP SET of settings (sysContact, sysName, sysLocation), in the phases
// of RFC 3416 as Net-SNMP runs them: every varbind is checked before
// anything is written (checkSetting(), in the RESERVE phases); all of them
// are written in one call of the system's settings server (apply(), in
// ACTION) inside one group of the store's writes (velk::WriteGroup), so
// that the system's rules and traces apply, the values are in the store
// when the response goes, and the store holds all of them or none, also
// after a crash or on a full disk; and a failure elsewhere in the request
// after the write puts back what the settings held before (undo(), in
// UNDO), again as one group. No Net-SNMP here, so that the rules are tested
// on their own.
//
// Threads: one SettingsSet serves one request at a time, on the agent
// thread. The access functions may block on the server.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/setting_limits.h"

namespace varn::sorvhost::snmp {

enum class SetStatus {
  ok,
  notWritable,   // no object of that name may ever be set
  wrongType,     // the value is not an OCTET STRING
  wrongLength,   // longer than kMaxSettingOctets
  wrongValue,    // not printable UTF-8 (a control character, a bad byte)
  noCreation,    // a writable object, but not an instance of it that exists
  commitFailed,  // the system refused the write; nothing of it is stored
  undoFailed,    // putting the values back failed
};

// A setting is a DisplayString (SIZE (0..255)): the limit of the settings
// on every face (data/setting_limits.h).
constexpr std::size_t kMaxSettingOctets = kSystemTextOctets;

// RFC 3416's checks of one varbind, in its order: `writable` whether the
// name lies under an object that may be set, `octetString` whether the
// value is an OCTET STRING, `value` its octets, `exists` whether the name
// is the object's one instance (".0"). A value is text that every client
// can show: valid UTF-8 (operators name rooms in their own languages)
// without control characters.
SetStatus checkSetting(bool writable, bool octetString, std::string_view value,
                       bool exists);

// A setting's name ("sysContact") and value.
using Assignment = std::pair<std::string, std::string>;

struct SettingAccess {
  // The value of the setting `name` now; may raise.
  std::function<std::string(const std::string& name)> read;
  // Writes every assignment in one call of the settings server; raises
  // when the system refuses. Called inside a group of the store's writes on
  // the calling thread, so that nothing of a refused call is stored.
  std::function<void(const std::vector<Assignment>&)> write;
};

class SettingsSet {
 public:
  explicit SettingsSet(SettingAccess access) : access_(std::move(access)) {}

  // ACTION: reads what the settings hold, then writes `assignments` (in
  // varbind order, checked) at once, as one group. ok; or commitFailed,
  // nothing stored, with `failed` the index of the assignment the error is
  // for (the first one the settings do not hold after the write).
  SetStatus apply(std::vector<Assignment> assignments, std::size_t& failed);
  // UNDO: puts back the values before apply() of every setting that still
  // holds what apply() gave it (a later write of another process stays), in
  // one write. ok, also when nothing was applied; undoFailed when the read
  // or the write raised.
  SetStatus undo();
  // FREE: forgets the request.
  void clear();
  // Why the last apply() or undo() failed (the error's text), or empty.
  const std::string& error() const { return error_; }

 private:
  SettingAccess access_;
  std::string error_;
  std::vector<Assignment> before_;
  std::vector<Assignment> written_;
};

}  // namespace varn::sorvhost::snmp
