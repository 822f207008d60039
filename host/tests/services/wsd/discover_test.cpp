// sorv-discover's pure parts: its two requests as the responder reads
// them, the XAddrs it fetches, the metadata read back from the responder's
// own GetResponse, and the target list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/wsd/discover_fetch.h"
#include "services/wsd/discover_report.h"
#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd {
namespace {

// Checks the two ends of discovery against each other: requests from probe and transferGet go
// through the responder's decode, and the responder's getResponse goes through readMetadata, so a
// change to one end that the other cannot read fails here. The remaining tests give firstHttpXaddr
// a table of address lists and the report writers hand-filled FoundPrinter records. Each test
// builds its own data, so their order does not matter.
TEST(DiscoverTest, TheProbeAsksForPrintersAndTheGetIsAGet) {
  const auto probed =
      decode(probe(Dialect::kApril2005, "urn:uuid:p-1"), kMaxDatagramBytes);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->action, Action::kProbe);
  EXPECT_EQ(probed->messageId, "urn:uuid:p-1");
  ASSERT_TRUE(probed->hasTypes);
  // The size is asserted, not just expected, because the next check indexes the first element.
  ASSERT_EQ(probed->types.size(), 1u);
  EXPECT_EQ(probed->types[0], (QName{kPrintNamespace, "PrintDeviceType"}));
  EXPECT_FALSE(probed->hasScopes);

  // The device address holds markup characters on purpose: transferGet has to escape them for the
  // envelope to parse, and decode has to give the same text back in `to`.
  const auto get = decode(
      transferGet(Dialect::kApril2005, "urn:uuid:dev<&>", "urn:uuid:g-1"),
      kMaxRequestBytes);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->action, Action::kGet);
  EXPECT_EQ(get->to, "urn:uuid:dev<&>");
}

TEST(DiscoverTest, OnlyHttpXaddrsWithANumericHostAreFetched) {
  const struct {
    const char* xaddrs;
    const char* host;  // null: none taken
    unsigned short port;
    const char* target;
  } cases[] = {
      {"http://198.18.0.1:5357/wsd/x", "198.18.0.1", 5357, "/wsd/x"},
      {"http://198.18.0.1", "198.18.0.1", 80, "/"},
      {"http://[fe80::1%25eth0]:5357/w", nullptr, 0, nullptr},
      {"http://[::1]:8080/w", "::1", 8080, "/w"},
      {"https://198.18.0.1/x", nullptr, 0, nullptr},
      {"http://printer.example/x", nullptr, 0, nullptr},
      {"http://printer.example/x http://10.0.0.2:81/y", "10.0.0.2", 81, "/y"},
      {"http://10.0.0.2:0/y", nullptr, 0, nullptr},
      {"http://10.0.0.2:70000/y", nullptr, 0, nullptr},
      {"http://10.0.0.2:8a/y", nullptr, 0, nullptr},
      {"", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xaddrs);
    const auto url = firstHttpXaddr(c.xaddrs);
    // A failed ASSERT ends the whole test, not just this row; it also keeps the lines below from
    // comparing against a null host.
    ASSERT_EQ(url.has_value(), c.host != nullptr);
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(DiscoverTest, TheMetadataIsReadBackFromTheRespondersGetResponse) {
  DeviceMetadata m;
  m.friendlyName = "Hall <printer> & co";
  m.manufacturer = "sorv";
  m.modelName = "sorv-host";
  m.serialNumber = "SN-42";
  m.firmwareVersion = "1.2";
  // readMetadata is not told the dialect, so it has to cope with both from the bytes alone.
  for (const Dialect d : {Dialect::kApril2005, Dialect::kV11}) {
    std::string why;
    const auto read = readMetadata(
        getResponse(d, m, "urn:uuid:dev", "urn:uuid:m", "urn:uuid:r"), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->friendlyName, m.friendlyName);
    EXPECT_EQ(read->manufacturer, m.manufacturer);
    EXPECT_EQ(read->modelName, m.modelName);
    EXPECT_EQ(read->serialNumber, m.serialNumber);
    EXPECT_EQ(read->firmwareVersion, m.firmwareVersion);
  }
  std::string why;
  // A Probe is a well-formed envelope, so this refusal has to come from its kind and not from the
  // parser.
  EXPECT_FALSE(readMetadata(probe(Dialect::kApril2005, "urn:uuid:x"), why));
  EXPECT_EQ(why, "not a GetResponse");
  EXPECT_FALSE(readMetadata("<not xml", why));
}

TEST(DiscoverTest, TheTargetListHasEveryPrinterStillThere) {
  std::vector<FoundPrinter> found(3);
  found[0].address = "198.18.0.1";
  found[0].endpoint = "urn:uuid:a";
  found[0].metadata.friendlyName = "A \"quoted\"";
  found[1].address = "198.18.0.2";
  // The gone printer is left out, so groups[1] below is found[2].
  found[1].gone = true;
  found[2].address = "198.18.0.3";
  found[2].endpoint = "urn:uuid:c";
  const auto groups = nlohmann::json::parse(prometheusReport(found, 1161));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["targets"], nlohmann::json::array({"198.18.0.1:1161"}));
  EXPECT_EQ(groups[0]["labels"]["name"], "A \"quoted\"");
  EXPECT_EQ(groups[1]["labels"]["endpoint"], "urn:uuid:c");
  // Port 0 means no port is appended: the target is the bare address.
  EXPECT_EQ(nlohmann::json::parse(prometheusReport(found, 0))[1]["targets"][0],
            "198.18.0.3");
  // A name cannot break the table's lines.
  found[0].metadata.friendlyName = "two\nlines";
  const std::string table = tableReport(found);
  // A raw newline from the name would make this count five.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
  EXPECT_NE(table.find("two?lines"), std::string::npos);
}

}  // namespace
}  // namespace varn::sorvhost::wsd
