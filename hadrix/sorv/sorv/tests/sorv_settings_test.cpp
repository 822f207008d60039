// The key/value settings server: "rem" keys only, secret keys read with the
// secret read and written as hashed keys, and no secret in any record.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fault/fault.h"
#include "password/password.h"
#include "server_support.h"
#include "trace_capture.h"
#include "velk/velk.h"

namespace sorv_test {
namespace {

using varn::iface::sorvi::ISettings;
using varn::iface::sorvi::SettingItem;

constexpr char kFile[] = "sorv_settings.cpp";
const std::string kGet = "varn::hadrix::sorv::settings::getSetting";
const std::string kSet = "varn::hadrix::sorv::settings::setSetting";

// The part before the NUL is a "rem" key; the key itself is none.
const std::string kNulKey("ATTR_SNMP_SYS_NAME\0suffix", 25);

// Catalogued keys that merely hold a password's name: secret keys too.
const std::string kLongCustomerKey = "X_ATTR_SNMP_CUSTOMER_PASSWORD_2";
const std::string kLongAdminKey = "X_ATTR_SNMP_ADMIN_PASSWORD_2";
// Holds a password's name, but is no "rem" key.
const std::string kOldAdminKey = "ATTR_SNMP_ADMIN_PASSWORD_OLD";

SettingItem item(const std::string& key, const std::string& value) {
  SettingItem i;
  i.setKey(key);
  i.setValue(value);
  return i;
}

std::vector<std::pair<std::string, std::string>> pairs(
    const std::vector<SettingItem>& items) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& i : items) result.emplace_back(i.getKey(), i.getValue());
  return result;
}

std::string hashed(const std::string& password) {
  char key[33] = {};
  EXPECT_EQ(Password_to_HmacMd5Str(password.c_str(), key, sizeof key), 0);
  return key;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    velk::resetKeyTypes();
    velk::addKeyTypes({{kLongCustomerKey, "rem"}, {kLongAdminKey, "rem"}});
    dropInstance();
    server = SorvServer::getInstance();
    settings = server->getSettingsServer("settings");
    capture.clear();
  }
  void TearDown() override {
    settings.reset();
    server.reset();
    dropInstance();
    velk::resetKeyTypes();
    velk::useMemory();
  }

  TraceCapture capture{3};
  std::shared_ptr<varn::iface::sorvi::ISorv> server;
  std::shared_ptr<ISettings> settings;
};

TEST_F(SettingsTest, EmptyRequestsAskNothing) {
  varn::fault::start(0);
  EXPECT_TRUE(settings->getSetting({}).empty());
  EXPECT_TRUE(
      settings->getPossibleValues("ATTR_SNMP_SYS_NAME").values().empty());
  EXPECT_EQ(varn::fault::stop(), 0);
  EXPECT_TRUE(capture.take().empty());
}

TEST_F(SettingsTest, GetSettingReadsRemKeysOnly) {
  velk::write("ATTR_SNMP_SYS_NAME", "printer-7");
  // A secret key is never read with the plain read, and one that is no
  // "rem" key is not read at all.
  for (const std::string& key :
       {std::string("ATTR_SNMP_ADMIN_PASSWORD"), kLongCustomerKey,
        kLongAdminKey, kOldAdminKey}) {
    velk::write(key, "plain " + key);
    velk::writeSecret(key, "hashed " + key);
  }
  velk::write("ATTR_DEVICE_SERIAL", "SN-1");
  velk::write(kNulKey, "behind-the-nul");

  const auto result = settings->getSetting(
      {"ATTR_SNMP_SYS_NAME", "ATTR_SNMP_ADMIN_PASSWORD", kLongCustomerKey,
       kLongAdminKey, "ATTR_DEVICE_SERIAL", kOldAdminKey, "ATTR_SNMP_SYS_NAME",
       "NO_SUCH_KEY", kNulKey, "ATTR_SNMP_SYS_LOCATION"});

  const std::vector<std::pair<std::string, std::string>> expected{
      {"ATTR_SNMP_SYS_NAME", "printer-7"},
      {"ATTR_SNMP_ADMIN_PASSWORD", "hashed ATTR_SNMP_ADMIN_PASSWORD"},
      {kLongCustomerKey, "hashed " + kLongCustomerKey},
      {kLongAdminKey, "hashed " + kLongAdminKey},
      {"ATTR_DEVICE_SERIAL", ""},
      {kOldAdminKey, ""},
      {"ATTR_SNMP_SYS_NAME", "printer-7"},
      {"NO_SUCH_KEY", ""},
      {kNulKey, ""},
      {"ATTR_SNMP_SYS_LOCATION", ""}};
  EXPECT_EQ(pairs(result), expected);
  EXPECT_EQ(
      capture.take(),
      (std::vector<Rec>{
          event(1, kFile, kGet, "Error: ATTR_DEVICE_SERIAL is not a rem key"),
          event(1, kFile, kGet, "Error: " + kOldAdminKey + " is not a rem key"),
          event(1, kFile, kGet, "Error: NO_SUCH_KEY is not a rem key"),
          event(1, kFile, kGet,
                "Error: ATTR_SNMP_SYS_NAME\\0suffix is not a rem key")}));
}

TEST_F(SettingsTest, SetSettingWritesRemKeysAndHashesPasswords) {
  const std::string password = "correct horse";
  const std::string encoded = "Y29ycmVjdCBob3JzZQ==";
  settings->setSetting({
      item("ATTR_SNMP_SYS_LOCATION", "lab 3"),
      item("ATTR_FIRMWARE_VERSION", "9.9"),
      item("ATTR_SNMP_ADMIN_PASSWORD", encoded),
      // Too short to derive a key from.
      item("ATTR_SNMP_CUSTOMER_PASSWORD", "YWJj"),
      item("ATTR_SNMP_SYS_CONTACT", "ops"),
      item(kNulKey, "sneaky"),
      item(kOldAdminKey, encoded),
      item(kLongCustomerKey, encoded),
      item(kLongAdminKey, encoded),
  });

  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_LOCATION"), "lab 3");
  EXPECT_EQ(velk::read("ATTR_FIRMWARE_VERSION"), "");
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), hashed(password));
  EXPECT_EQ(velk::read("ATTR_SNMP_ADMIN_PASSWORD"), "");
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_CUSTOMER_PASSWORD"), "");
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "ops");
  EXPECT_EQ(velk::read(kNulKey), "");
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_NAME"), "");
  EXPECT_EQ(velk::readSecret(kOldAdminKey), "");
  for (const std::string& key : {kLongCustomerKey, kLongAdminKey}) {
    EXPECT_EQ(velk::readSecret(key), hashed(password)) << key;
    EXPECT_EQ(velk::read(key), "") << key;
  }

  // Whole records: no secret, encoded, decoded or hashed, is in any of them.
  EXPECT_EQ(capture.take(),
            (std::vector<Rec>{
                trace(2, kFile, kSet,
                      "setSetting key: ATTR_SNMP_SYS_LOCATION value: lab 3"),
                event(1, kFile, kSet,
                      "Error: ATTR_FIRMWARE_VERSION is not a rem key"),
                trace(1, kFile, kSet, "Failed to set the SNMP V3 password key"),
                trace(2, kFile, kSet,
                      "setSetting key: ATTR_SNMP_SYS_CONTACT value: ops"),
                event(1, kFile, kSet,
                      "Error: ATTR_SNMP_SYS_NAME\\0suffix is not a rem key"),
                event(1, kFile, kSet,
                      "Error: " + kOldAdminKey + " is not a rem key")}));
}

// The settings server has no removal: an empty value is one. The empty
// password decodes to nothing and has the empty key, which the store takes
// as a removal, as it takes an empty plain value.
TEST_F(SettingsTest, EmptyValuesRemoveStoredSettingsAndKeys) {
  settings->setSetting(
      {item("ATTR_SNMP_ADMIN_PASSWORD", "Y29ycmVjdCBob3JzZQ=="),
       item("ATTR_SNMP_SYS_LOCATION", "lab 3")});
  ASSERT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"),
            hashed("correct horse"));
  capture.take();
  settings->setSetting({item("ATTR_SNMP_ADMIN_PASSWORD", ""),
                        item("ATTR_SNMP_SYS_LOCATION", "")});
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), "");
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_LOCATION"), "");
  const auto read = settings->getSetting({"ATTR_SNMP_ADMIN_PASSWORD"});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].getValue(), "");
  // No refusal was reported.
  EXPECT_EQ(
      capture.take(),
      std::vector<Rec>{trace(
          2, kFile, kSet, "setSetting key: ATTR_SNMP_SYS_LOCATION value: ")});
}

TEST_F(SettingsTest, AFailureEndsSetSetting) {
  // Not base64: the authentication client refuses it.
  EXPECT_THROW(
      settings->setSetting({item("ATTR_SNMP_SYS_LOCATION", "first"),
                            item("ATTR_SNMP_ADMIN_PASSWORD", "*not base64*"),
                            item("ATTR_SNMP_SYS_CONTACT", "never")}),
      std::invalid_argument);
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_LOCATION"), "first");
  EXPECT_EQ(velk::readSecret("ATTR_SNMP_ADMIN_PASSWORD"), "");
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_CONTACT"), "");
  EXPECT_EQ(capture.take(),
            std::vector<Rec>{
                trace(2, kFile, kSet,
                      "setSetting key: ATTR_SNMP_SYS_LOCATION value: first")});
}

TEST_F(SettingsTest, AFailureEndsGetSetting) {
  velk::write("ATTR_SNMP_SYS_NAME", "printer-7");
  // The second key's read fails: its type check, then the read, are the
  // third and fourth points of the call.
  varn::fault::start(4);
  EXPECT_THROW(
      settings->getSetting({"ATTR_SNMP_SYS_NAME", "ATTR_SNMP_SYS_NAME"}),
      varn::fault::InjectedFault);
  varn::fault::stop();
  EXPECT_EQ(varn::fault::lastFailed(), "velk::read");
}

}  // namespace
}  // namespace sorv_test
