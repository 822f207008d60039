// An SNMP SET of the passwords (the host arc's write-only objects for the
// admin and the customer password), in RFC 3416's phases as Net-SNMP runs
// them: each value is checked before anything is written
// (checkPasswordVarbind(), in RESERVE1; hold() checks again); the passwords are
// held until COMMIT, after every other object of the request took its value in
// ACTION, and then written in one call of the system's settings server, the
// way the host's `set` writes one (only the key derived from it reaches the
// store). What the request held is wiped when it ends. No Net-SNMP here, so
// that the rules are tested on their own.
//
// A password written cannot be put back: the store keeps only the derived
// key, and the settings server takes passwords, never keys. That is why the
// write waits for COMMIT, when nothing of the request can fail any more
// but the write itself.
//
// Threads: one PasswordSet serves one request at a time, on the agent
// thread. The access function may block on the server.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/secret.h"
#include "services/snmp/settings_set.h"

namespace varn::sorvhost::snmp {

// An SNMPv3 password: at least 8 octets (RFC 3414's key derivation), at
// most 255 (a DisplayString).
constexpr std::size_t kMinPasswordOctets = 8;
constexpr std::size_t kMaxPasswordOctets = 255;

// The octets' own check: wrongLength out of 8..255, wrongValue for a
// control character (which the host's `set` refuses too: the server would
// cut the password at a NUL), else ok.
SetStatus checkPassword(std::string_view octets);

// RESERVE1's check of a password object's varbind, in RFC 3416's order as
// checkSetting() is for a setting: notWritable, wrongType, then the
// octets (checkPassword()), then noCreation.
SetStatus checkPasswordVarbind(bool writable, bool octetString,
                               std::string_view value, bool exists);

// A password key ("ATTR_SNMP_ADMIN_PASSWORD") and the new password.
struct PasswordAssignment {
  std::string key;
  Secret password;
};

struct PasswordAccess {
  // Writes every password in one call of the settings server, then reads
  // the keys back: how many of them the store now holds as derived from
  // the password given. Raises only when the read back fails.
  std::function<std::size_t(const std::vector<PasswordAssignment>&)> write;
};

class PasswordSet {
 public:
  explicit PasswordSet(PasswordAccess access) : access_(std::move(access)) {}

  // ACTION: checks each password (`values` are key and octets, in varbind
  // order) and holds them all; the first refused one is `failed`, with
  // its status, and nothing is held then.
  SetStatus hold(
      const std::vector<std::pair<std::string, std::string> >& values,
      std::size_t& failed);
  // COMMIT: writes what hold() took: ok when the store holds every one
  // of them; commitFailed otherwise. Nothing held: ok.
  SetStatus commit();
  // UNDO: ok when commit() stored none (or was not reached); undoFailed
  // when it stored any, which cannot be put back.
  SetStatus undo();
  // FREE: wipes and forgets the request.
  void clear();

 private:
  PasswordAccess access_;
  std::vector<PasswordAssignment> held_;
  std::size_t stored_ = 0;
};

}  // namespace varn::sorvhost::snmp
