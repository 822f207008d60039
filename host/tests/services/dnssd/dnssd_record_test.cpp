// The DNS-SD instance name and TXT record: valid UTF-8 without controls,
// within DNS's limits, cut only at a character boundary.
#include "services/dnssd/dnssd_record.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varn::sorvhost::dnssd {
namespace {

// Three tests check the text that DNS-SD announces. The first runs a table of system names through
// instanceName, the second compares the TXT record's entries before and after the optional fields
// are set, and the third gives a location too long for one TXT string.
struct NameCase {
  const char* what;
  std::string sysName;
  std::string expected;
};

TEST(DnsSdRecordTest, TheInstanceNameIsSysNameMadeValid) {
  const std::string sixtyTwo(62, 'a');
  // "\x61" is the letter a, written so because a plain a after "\x8d" would be read as a further
  // hex digit. The split literals serve the same end. In the last case 62 + 2 octets make 64, one
  // past a DNS label's 63, and half a character may not stay, so 62 remain.
  const NameCase cases[] = {
      {"kept as it is", "Hall printer", "Hall printer"},
      {"UTF-8 kept", "Dru\xc4\x8d\x61rna", "Dru\xc4\x8d\x61rna"},
      {"empty takes the fallback", "", "Fallback"},
      {"controls left out",
       "A\x01"
       "B\x7f"
       "C\n",
       "ABC"},
      {"C1 controls left out",
       "A\xc2\x85"
       "B\xc2\x9b"
       "C",
       "ABC"},
      {"stray and overlong bytes left out",
       "A\x80"
       "B\xc0\xaf"
       "C",
       "ABC"},
      {"surrogates left out",
       "A\xed\xa0\x80"
       "B",
       "AB"},
      {"past U+10FFFF left out",
       "A\xf4\x90\x80\x80"
       "B",
       "AB"},
      {"a cut character at the end left out", "AB\xe2\x82", "AB"},
      {"only controls takes the fallback", "\x01\x02", "Fallback"},
      {"63 octets kept", sixtyTwo + "b", sixtyTwo + "b"},
      {"past 63 octets cut", sixtyTwo + "bc", sixtyTwo + "b"},
      {"a character across 63 octets cut before it", sixtyTwo + "\xc3\xa9",
       sixtyTwo},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(instanceName(c.sysName, "Fallback"), c.expected) << c.what;
  }
}

std::vector<std::string> keysOf(const std::vector<std::string>& txt) {
  std::vector<std::string> keys;
  for (const std::string& entry : txt) {
    // An entry without "=" is its own key, since substr then takes the whole string.
    keys.push_back(entry.substr(0, entry.find('=')));
  }
  return keys;
}

TEST(DnsSdRecordTest, TheTxtRecordStatesOnlyWhatThePrinterHas) {
  DnsSdPrinter printer;
  printer.location = "Floor 2";
  printer.uuid = "0e2f3c54-7d1a-4b6e-9c0f-2a5b8d9e1f30";
  printer.makeAndModel = "Model 1";
  printer.documentFormat = "application/octet-stream";
  printer.port = 631;
  // The whole list is compared, so this fixes the order too and shows that TLS and adminurl are
  // absent until they are set.
  EXPECT_EQ(txtRecord(printer),
            (std::vector<std::string>{
                "txtvers=1", "qtotal=1", "rp=ipp/print", "ty=Model 1",
                "note=Floor 2", "UUID=0e2f3c54-7d1a-4b6e-9c0f-2a5b8d9e1f30",
                "pdl=application/octet-stream"}));
  printer.tls = true;
  printer.adminUrl = "http://printer.local:631/";
  const std::vector<std::string> keys = keysOf(txtRecord(printer));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "TLS"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "adminurl"), keys.end());
}

TEST(DnsSdRecordTest, ALongValueIsCutToOneTxtStringAtACharacter) {
  DnsSdPrinter printer;
  // 300 octets of two-octet characters with a control among them.
  printer.location = "\x01";
  for (int i = 0; i < 150; ++i) printer.location += "\xc3\xa9";
  for (const std::string& entry : txtRecord(printer)) {
    EXPECT_LE(entry.size(), kMaxTxtOctets) << entry.substr(0, 20);
  }
  // note= is the fifth entry, as in the list of the test above. The next line guards that place.
  const std::string note = txtRecord(printer)[4];
  ASSERT_EQ(note.rfind("note=", 0), 0u);
  // "note=" and whole characters only: 5 + 2 * 125 octets.
  EXPECT_EQ(note.size(), 255u);
  // The value starts with the first whole character, so the control in front of it was dropped and
  // not counted.
  EXPECT_EQ(note.substr(5, 2), "\xc3\xa9");
}

}  // namespace
}  // namespace varn::sorvhost::dnssd
