// The built-in key catalogue: the remote-management keys ("rem") and a few
// keys of the system itself ("sys"), which remote management does not serve;
// VELK_REM_KEYS adds more "rem" keys.
#include "catalogue.h"

#include <cstdlib>

namespace velk::detail {

Catalogue builtInCatalogue() {
  Catalogue catalogue{
      {"ATTR_SNMP_CUSTOMER_PASSWORD", "rem"},
      {"ATTR_SNMP_ADMIN_PASSWORD", "rem"},
      {"ATTR_SNMP_SYS_CONTACT", "rem"},
      {"ATTR_SNMP_SYS_LOCATION", "rem"},
      {"ATTR_SNMP_SYS_NAME", "rem"},
      {"ATTR_SNMP_ENABLED", "rem"},
      {"ATTR_IPP_ENABLED", "rem"},
      // printer-info of serve's IPP server: a text of IPP's own, which SNMP
      // has no writable object for (sysDescr is read-only).
      {"ATTR_IPP_PRINTER_INFO", "rem"},
      {"ATTR_WSD_PRINT_ENABLED", "rem"},
      {"ATTR_PAVLIX_SERVER", "rem"},
      {"ATTR_DEVICE_SERIAL", "sys"},
      {"ATTR_FIRMWARE_VERSION", "sys"},
  };
  // More "rem" keys for a test that needs many, from the environment: a
  // list separated by commas. A key of the list above keeps its type.
  if (const char* extra = std::getenv("VELK_REM_KEYS")) {
    std::string key;
    for (const char* c = extra;; ++c) {
      if (*c == ',' || *c == '\0') {
        if (!key.empty()) catalogue.emplace(key, "rem");
        key.clear();
        if (*c == '\0') break;
      } else {
        key += *c;
      }
    }
  }
  return catalogue;
}

}  // namespace velk::detail
