// A Set of two attributes on the real store: stored whole, or, when a
// write fails midway or the disk cannot take the change, not at all, with
// an answer that says it was not stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/base64.h"
#include "fault/fault.h"
#include "services/ipp/fake_printer.h"
#include "services/ipp/ipp_service.h"
#include "sorvi/ISettings.h"
#include "support/test_folder.h"
#include "velk/velk.h"

namespace varn::sorvhost::ipp::test {
namespace {

namespace sorvi = iface::sorvi;

constexpr const char* kLocationKey = "ATTR_SNMP_SYS_LOCATION";
constexpr const char* kInfoKey = "ATTR_IPP_PRINTER_INFO";
// The largest store file the store writes (a full disk, as the store
// sees one).
constexpr std::size_t kStoreLimit = 4u << 20;

// The key/value settings server as the system has it: each item its own
// write of the store.
class StoreSettings : public sorvi::ISettings {
 public:
  std::vector<sorvi::SettingItem> getSetting(
      const std::vector<std::string>& keys) override {
    std::vector<sorvi::SettingItem> items;
    for (const std::string& key : keys) {
      sorvi::SettingItem item;
      item.setKey(key);
      item.setValue(velk::read(key));
      items.push_back(item);
    }
    return items;
  }
  void setSetting(const std::vector<sorvi::SettingItem>& items) override {
    for (const sorvi::SettingItem& item : items) {
      velk::write(item.getKey(), item.getValue());
    }
  }
  sorvi::PossibleValues getPossibleValues(const std::string&) override {
    return sorvi::PossibleValues();
  }
};

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t sizeOf(const std::filesystem::path& file) {
  return static_cast<std::size_t>(std::filesystem::file_size(file));
}

// Grows the store's file until `room` octets are left below its limit,
// each key written once, so that a snapshot of the store is about as long
// as its file.
void leaveRoom(const std::filesystem::path& file, std::size_t room) {
  velk::write("X_FILLER", std::string(kStoreLimit - room - 4096, 'f'));
  const std::size_t before = sizeOf(file);
  velk::write("X_PAD1", std::string(10, 'p'));
  const std::size_t overhead = sizeOf(file) - before - 10;
  const std::size_t left = kStoreLimit - sizeOf(file);
  ASSERT_GT(left, room + overhead);
  velk::write("X_PAD2", std::string(left - room - overhead, 'p'));
  ASSERT_EQ(kStoreLimit - sizeOf(file), room);
}

class IppWholeChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::useMemory();
    file_ = folder_.path() / "store.txt";
    velk::useFile(file_.string());
    velk::write(kLocationKey, "Room 12");
    velk::write(kInfoKey, "Colour laser");
  }
  void TearDown() override { velk::useMemory(); }

  sorvtest::TestFolder folder_{"sorv-ipp-whole"};
  std::filesystem::path file_;
};

TEST_F(IppWholeChangeTest, ASetOfTwoIsStoredWholeOrNotAtAll) {
  struct Case {
    const char* what;
    long failAt;       // the store's operation that fails, 0: none
    std::size_t room;  // octets left in the store's file, 0: plenty
    bool stored;
  };
  const std::string location(250, 'L'), info(250, 'I');
  const std::vector<Case> cases = {
      {"nothing fails", 0, 0, true},
      {"the second write fails", 2, 0, false},
      {"the first write fails", 1, 0, false},
      // Room for the location's change alone, not for both.
      {"the disk is full after the first", 0, 330, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velk::useMemory();
    std::filesystem::remove(file_);
    velk::useFile(file_.string());
    velk::write(kLocationKey, "Room 12");
    velk::write(kInfoKey, "Colour laser");
    if (c.room != 0) leaveRoom(file_, c.room);
    const std::string start = contentsOf(file_);

    FakeStore store;
    IppServerSources sources = sourcesOf(store);
    StoreSettings settings;
    sources.apply = [&](const IppChange& change) {
      if (c.failAt != 0) varn::fault::start(c.failAt);
      try {
        storeChange(settings, change);
      } catch (...) {
        varn::fault::stop();
        throw;
      }
      if (c.failAt != 0) varn::fault::stop();
    };
    IppServerConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    IppServer server;
    std::string error;
    ASSERT_TRUE(server.start(config, sources, error)) << error;
    Client client(server.port());
    const std::string uri =
        "ipp://127.0.0.1:" + std::to_string(server.port()) + kPrinterPath;
    ipp_t* request = newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, uri);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
                 nullptr, location.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info",
                 nullptr, info.c_str());
    std::string authorization = "Basic ";
    base64Encode(std::string("admin:") + kAdminPassword, authorization);
    httpSetAuthString(client.http(), "Basic", authorization.c_str() + 6);
    const IppMessage response = client.send(request);
    server.stop();
    ASSERT_NE(response, nullptr);

    velk::useMemory();
    velk::useFile(file_.string());
    if (c.stored) {
      EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
      EXPECT_EQ(velk::read(kLocationKey), location);
      EXPECT_EQ(velk::read(kInfoKey), info);
      continue;
    }
    EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_ERROR_INTERNAL);
    ipp_attribute_t* message =
        ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(ippGetString(message, 0, nullptr),
                 "the printer could not store the change");
    EXPECT_TRUE(contentsOf(file_) == start);
    EXPECT_EQ(velk::read(kLocationKey), "Room 12");
    EXPECT_EQ(velk::read(kInfoKey), "Colour laser");
    if (c.room != 0) {
      // The premise: the location's change alone fits, so a Set written
      // item by item would have stored half of itself.
      EXPECT_NO_THROW(velk::write(kLocationKey, location));
    }
  }
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
