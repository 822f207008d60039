// The key catalogue: "rem" for the remote-management keys, other types for
// the system's own, nothing for keys it does not hold.
#include <cstdlib>
#include <utility>
#include <vector>

#include "store_fixture.h"

namespace {

using CatalogueTest = StoreTest;

TEST_F(CatalogueTest, TheBuiltInCatalogue) {
  // The explicit lengths keep the NUL bytes. The admin password key has 24 characters, so 25 takes
  // in one NUL and 26 the x behind it; built from the bare literal, each string would stop at its
  // first NUL and become the held key or the empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ATTR_SNMP_CUSTOMER_PASSWORD", "rem"},
      {"ATTR_SNMP_ADMIN_PASSWORD", "rem"},
      {"ATTR_SNMP_SYS_CONTACT", "rem"},
      {"ATTR_SNMP_SYS_LOCATION", "rem"},
      {"ATTR_SNMP_ENABLED", "rem"},
      {"ATTR_IPP_ENABLED", "rem"},
      {"ATTR_IPP_PRINTER_INFO", "rem"},
      {"ATTR_WSD_PRINT_ENABLED", "rem"},
      {"ATTR_PAVLIX_SERVER", "rem"},
      {"ATTR_DEVICE_SERIAL", "sys"},
      // Not held: exact keys only.
      {"", ""},
      {"ATTR_UNKNOWN", ""},
      {"attr_snmp_admin_password", ""},
      {"ATTR_SNMP_ADMIN_PASSWORD ", ""},
      {"xATTR_SNMP_ADMIN_PASSWORD", ""},
      {"ATTR_SNMP_ADMIN_PASSWORD_OLD", ""},
      {std::string("ATTR_SNMP_ADMIN_PASSWORD\0", 25), ""},
      {std::string("ATTR_SNMP_ADMIN_PASSWORD\0x", 26), ""},
      {std::string("\0ATTR_SNMP_ADMIN_PASSWORD", 25), ""},
  };
  for (const auto& [key, type] : cases) {
    // The size is printed because c_str() shows nothing past a NUL, so some failing keys would
    // look alike.
    EXPECT_EQ(velk::keyType(key), type)
        << "key of " << key.size() << " bytes: " << key.c_str();
  }
}

TEST_F(CatalogueTest, ListsEveryEntrySortedByKey) {
  const std::vector<std::pair<std::string, std::string>> builtIn = {
      {"ATTR_DEVICE_SERIAL", "sys"},
      {"ATTR_FIRMWARE_VERSION", "sys"},
      {"ATTR_IPP_ENABLED", "rem"},
      {"ATTR_IPP_PRINTER_INFO", "rem"},
      {"ATTR_PAVLIX_SERVER", "rem"},
      {"ATTR_SNMP_ADMIN_PASSWORD", "rem"},
      {"ATTR_SNMP_CUSTOMER_PASSWORD", "rem"},
      {"ATTR_SNMP_ENABLED", "rem"},
      {"ATTR_SNMP_SYS_CONTACT", "rem"},
      {"ATTR_SNMP_SYS_LOCATION", "rem"},
      {"ATTR_SNMP_SYS_NAME", "rem"},
      {"ATTR_WSD_PRINT_ENABLED", "rem"},
  };
  EXPECT_EQ(velk::keyTypes(), builtIn);

  // One key is new and one is held: the held one is retyped in place, so 12 entries become 13, not
  // 14.
  velk::addKeyTypes({{"ATTR_A", "rem"}, {"ATTR_DEVICE_SERIAL", "rem"}});
  auto changed = builtIn;
  // Retype before inserting: afterwards index 0 is ATTR_A.
  changed[0].second = "rem";
  changed.insert(changed.begin(), {"ATTR_A", "rem"});
  EXPECT_EQ(velk::keyTypes(), changed);
}

TEST_F(CatalogueTest, EntriesCanBeAddedAndRetypedAndReset) {
  velk::addKeyTypes({{"ATTR_NEW", "rem"},
                     {"ATTR_DEVICE_SERIAL", "rem"},
                     {std::string("A\0B", 3), "sys"}});
  EXPECT_EQ(velk::keyType("ATTR_NEW"), "rem");
  EXPECT_EQ(velk::keyType("ATTR_DEVICE_SERIAL"), "rem");
  EXPECT_EQ(velk::keyType(std::string("A\0B", 3)), "sys");
  // A key cut at its NUL would have been stored as "A" and found here.
  EXPECT_EQ(velk::keyType("A"), "");
  EXPECT_EQ(velk::keyType("ATTR_SNMP_ADMIN_PASSWORD"), "rem");

  // Undoes both kinds of change: added keys go, retyped ones get their built-in type back.
  velk::resetKeyTypes();
  EXPECT_EQ(velk::keyType("ATTR_NEW"), "");
  EXPECT_EQ(velk::keyType("ATTR_DEVICE_SERIAL"), "sys");
}

TEST_F(CatalogueTest, TheEnvironmentAddsRemKeysButRetypesNone) {
  const auto setKeys = [](const char* keys) {
#if defined(_WIN32)
    _putenv_s("VELK_REM_KEYS", keys);
#else
    setenv("VELK_REM_KEYS", keys, 1);
#endif
  };
  // The stray commas make empty items, which must not add an empty key. The list takes effect at
  // the reset that follows.
  setKeys(",STRESS_A,,STRESS_B,ATTR_DEVICE_SERIAL,");
  velk::resetKeyTypes();
  EXPECT_EQ(velk::keyType("STRESS_A"), "rem");
  EXPECT_EQ(velk::keyType("STRESS_B"), "rem");
  EXPECT_EQ(velk::keyType("ATTR_DEVICE_SERIAL"), "sys");
  EXPECT_EQ(velk::keyType(""), "");
  EXPECT_EQ(velk::keyType("STRESS_A,STRESS_B"), "");
  // The variable belongs to the whole process, so it is emptied first and the catalogue reset
  // after, or later tests would still find the STRESS keys.
  setKeys("");
  velk::resetKeyTypes();
  EXPECT_EQ(velk::keyType("STRESS_A"), "");
}

}  // namespace
