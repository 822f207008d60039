// An SNMP SET of settings (sysContact, sysName, sysLocation), in the phases
// of RFC 3416 as Net-SNMP runs them: every varbind is checked before
// anything is written (checkSetting(), in the RESERVE phases); all of them
// are written in one call of the system's settings server (apply(), in
// ACTION), so that the system's rules and traces apply and the values are
// in the store when the response goes; and a write that failed, or a
// failure elsewhere in the request after it, puts back what the settings
// held before (undo(), in UNDO). No Net-SNMP here, so that the rules are
// tested on their own.
//
// Threads: one SettingsSet serves one request at a time, on the agent
// thread. The access functions may block on the server.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varn::sorvhost::snmp {

enum class SetStatus {
  ok,
  notWritable,   // no object of that name may ever be set
  wrongType,     // the value is not an OCTET STRING
  wrongLength,   // longer than kMaxSettingOctets
  wrongValue,    // octets the object never takes (a control character)
  noCreation,    // a writable object, but not an instance of it that exists
  commitFailed,  // the system refused the write; what it wrote is undone
  undoFailed,    // putting the values back failed too
};

// A setting is a DisplayString (SIZE (0..255)).
constexpr std::size_t kMaxSettingOctets = 255;

// RFC 3416's checks of one varbind, in its order: `writable` whether the
// name lies under an object that may be set, `octetString` whether the
// value is an OCTET STRING, `length` its octets, `exists` whether the name
// is the object's one instance (".0").
SetStatus checkSetting(bool writable, bool octetString, std::size_t length,
                       bool exists);

// A setting's name ("sysContact") and value.
using Assignment = std::pair<std::string, std::string>;

struct SettingAccess {
  // The value of the setting `name` now; may raise.
  std::function<std::string(const std::string& name)> read;
  // Writes every assignment in one call of the settings server; raises
  // when the system refuses, with the assignments before the failing one
  // possibly written.
  std::function<void(const std::vector<Assignment>&)> write;
};

class SettingsSet {
 public:
  explicit SettingsSet(SettingAccess access) : access_(std::move(access)) {}

  // ACTION: reads what the settings hold, then writes `assignments` (in
  // varbind order, checked) at once. ok; or commitFailed with `failed` the
  // index of the assignment that failed (the first one the settings do not
  // hold after the write), which undo() then puts back with the rest.
  SetStatus apply(std::vector<Assignment> assignments, std::size_t& failed);
  // UNDO: puts back the values before apply() of every setting that still
  // holds what apply() gave it (a later write of another process stays), in
  // one write. ok, also when nothing was applied; undoFailed when the read
  // or the write raised.
  SetStatus undo();
  // FREE: forgets the request.
  void clear();

 private:
  SettingAccess access_;
  std::vector<Assignment> before_;
  std::vector<Assignment> written_;
};

}  // namespace varn::sorvhost::snmp
