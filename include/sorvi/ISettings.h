// ISettings: the generic key/value settings server, over the secure store.
//
// Only keys of the store's type "rem" are served; a key holding a NUL never
// is one. The SNMPv3 passwords (keys that contain
// "ATTR_SNMP_CUSTOMER_PASSWORD" or "ATTR_SNMP_ADMIN_PASSWORD") are kept apart:
// a client writes the password base64-encoded, and only the key derived from
// it is stored and read back. No password or key is ever traced.
//
// The object holds no state: it may be used from any thread, also at once,
// and stays valid after the session and the server are gone. Errors of the
// secure store pass to the caller unchanged.
#pragma once

#include <string>
#include <vector>

#include "sorvi/PossibleValues.h"
#include "sorvi/SettingItem.h"
#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API ISettings {
 public:
  // One item per key, in the order of the keys, duplicates included; a key
  // never written reads as empty. A key that is not "rem" reports a
  // diagnostic event and gets an empty value without being read. On an error
  // the partial result is discarded.
  virtual std::vector<SettingItem> getSetting(
      const std::vector<std::string>& keys) = 0;
  // Writes the items in order. A key that is not "rem" reports a diagnostic
  // event and is skipped; a password that cannot be turned into its key is
  // traced at level 1 and skipped. Raises std::invalid_argument for a
  // password value that is not base64; on any error the items before stay
  // written and the later ones are not.
  virtual void setSetting(const std::vector<SettingItem>& items) = 0;
  // Empty: the server lists no values. `key` is not used.
  virtual PossibleValues getPossibleValues(const std::string& key) = 0;
  virtual ~ISettings();
};

}  // namespace varn::iface::sorvi
