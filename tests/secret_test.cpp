// Secrets through the system: every path an SNMPv3 password takes in the
// key/value settings server, with sentinel passwords, while every trace
// record and diagnostic event is captured at level 3. Neither a password,
// nor its base64 form, nor its hashed key may appear in any record, in any
// of its fields.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorv/sorv_server.h"
#include "support/base64.h"
#include "support/client_scenario.h"
#include "support/setting_item.h"
#include "trace_capture.h"
#include "velk/velk.h"

namespace {

using varn::iface::sorvi::SettingItem;

// Sentinels: texts that nothing else in the system holds.
const std::string kPassword = "Sentinel-Pa55word-q7Zx";
const std::string kShortPassword = "Sh0rt!x";  // 7 characters: refused
const std::string kInvalidValue = "not base64: " + kPassword;

using sorvtest::settingItem;

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    velk::resetKeyTypes();
    sorvtest::setUpPlatform();  // adds the prefixed and suffixed keys
    server_ = std::static_pointer_cast<varn::hadrix::sorv::SorvServer>(
        varn::hadrix::sorv::SorvServer::getInstance());
    settings_ = server_->getSettingsServer("secret test");
  }

  void TearDown() override {
    settings_.reset();
    server_->unregisterServer();
    velk::resetKeyTypes();
  }

  // Every text that must stay out of the records.
  static std::vector<std::string> secrets() {
    return {kPassword,
            sorvtest::base64Encode(kPassword),
            sorvtest::hashedKey(kPassword),
            kShortPassword,
            sorvtest::base64Encode(kShortPassword),
            kInvalidValue};
  }

  std::shared_ptr<varn::hadrix::sorv::SorvServer> server_;
  std::shared_ptr<varn::iface::sorvi::ISettings> settings_;
};

TEST_F(SecretTest, NoRecordHoldsAPasswordItsBase64OrItsKey) {
  const std::string encoded = sorvtest::base64Encode(kPassword);
  const std::string hashed = sorvtest::hashedKey(kPassword);
  ASSERT_EQ(hashed.size(), 32u);
  // Secret keys as they are, with a prefix, with a suffix, one that is not
  // listed in the catalogue, and one whose NUL hides a listed one.
  const std::vector<std::string> stored = {
      "ATTR_SNMP_ADMIN_PASSWORD", "ATTR_SNMP_CUSTOMER_PASSWORD",
      "X_ATTR_SNMP_ADMIN_PASSWORD", "ATTR_SNMP_CUSTOMER_PASSWORD_2"};
  const std::vector<std::string> refused = {
      "UNLISTED_ATTR_SNMP_ADMIN_PASSWORD",
      std::string("ATTR_SNMP_ADMIN_PASSWORD\0tail", 29)};

  sorv_test::TraceCapture capture(3);

  // Hashing that succeeds, and keys whose type refuses them.
  std::vector<SettingItem> items;
  for (const auto& key : stored) items.push_back(settingItem(key, encoded));
  for (const auto& key : refused) items.push_back(settingItem(key, encoded));
  items.push_back(settingItem("ATTR_SNMP_SYS_NAME", "plain value"));
  settings_->setSetting(items);

  // Hashing that fails (a short password); the next item still goes in.
  settings_->setSetting(
      {settingItem("ATTR_SNMP_CUSTOMER_PASSWORD",
                   sorvtest::base64Encode(kShortPassword)),
       settingItem("ATTR_SNMP_SYS_LOCATION", "after the short one")});

  // A value that is not base64 at all: refused, and the error holds nothing
  // of it either.
  try {
    settings_->setSetting(
        {settingItem("ATTR_SNMP_ADMIN_PASSWORD", kInvalidValue)});
    ADD_FAILURE() << "a value that is not base64 was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos)
        << e.what();
  }

  // Reading the secret keys back.
  std::vector<std::string> keys = stored;
  keys.insert(keys.end(), refused.begin(), refused.end());
  const auto read = settings_->getSetting(keys);

  // The paths were taken: the keys were stored, the refusals reported.
  ASSERT_EQ(read.size(), keys.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(read[i].getValue(), hashed) << keys[i];
    EXPECT_EQ(velk::readSecret(keys[i]), hashed) << keys[i];
  }
  for (std::size_t i = stored.size(); i < keys.size(); ++i) {
    EXPECT_EQ(read[i].getValue(), "") << "a refused key was read";
  }
  EXPECT_EQ(velk::read("ATTR_SNMP_SYS_LOCATION"), "after the short one");

  const auto records = capture.records();
  std::size_t refusedHashing = 0;
  std::size_t refusedKeys = 0;
  std::size_t plainTraces = 0;
  for (const auto& record : records) {
    refusedHashing +=
        record.message == "Failed to set the SNMP V3 password key";
    refusedKeys += record.kind == zeb::RecordKind::Event &&
                   record.message.find("is not a rem key") != std::string::npos;
    plainTraces += record.message.rfind("setSetting key: ", 0) == 0;
  }
  EXPECT_EQ(refusedHashing, 1u);
  EXPECT_EQ(refusedKeys, 2u * refused.size());  // once written, once read
  EXPECT_EQ(plainTraces, 2u);

  for (const auto& record : records) {
    for (const auto& secret : secrets()) {
      for (const std::string* field : {&record.message, &record.function,
                                       &record.file, &record.component}) {
        EXPECT_EQ(field->find(secret), std::string::npos)
            << "a secret reached the record of " << record.function << ": "
            << record.message;
      }
    }
  }
}

}  // namespace
