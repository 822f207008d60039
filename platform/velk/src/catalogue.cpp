// The built-in key catalogue: the remote-management keys ("rem") and a few
// keys of the system itself ("sys"), which remote management does not serve.
#include "catalogue.h"

namespace velk::detail {

Catalogue builtInCatalogue() {
  return Catalogue{
      {"ATTR_SNMP_CUSTOMER_PASSWORD", "rem"},
      {"ATTR_SNMP_ADMIN_PASSWORD", "rem"},
      {"ATTR_SNMP_SYS_CONTACT", "rem"},
      {"ATTR_SNMP_SYS_LOCATION", "rem"},
      {"ATTR_SNMP_SYS_NAME", "rem"},
      {"ATTR_SNMP_ENABLED", "rem"},
      {"ATTR_IPP_ENABLED", "rem"},
      {"ATTR_WSD_PRINT_ENABLED", "rem"},
      {"ATTR_PAVLIX_SERVER", "rem"},
      {"ATTR_DEVICE_SERIAL", "sys"},
      {"ATTR_FIRMWARE_VERSION", "sys"},
  };
}

}  // namespace velk::detail
