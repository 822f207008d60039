// The authentication client: its session, and the strict base64 decoding of
// the values that clients send for secret keys.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "aai/IAaiClientSession.h"
#include "fault/fault.h"

namespace varn::aai {
namespace {

std::string decode(const std::string& value) {
  return IAaiClientSession::Instance()->decodeValue(value);
}

TEST(AaiClientSessionTest, TheSessionIsTheProcesssAndConnected) {
  auto session = IAaiClientSession::Instance();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(IAaiClientSession::Instance(), session);
  EXPECT_TRUE(session->isConnected());
}

TEST(AaiClientSessionTest, DecodesCanonicalBase64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"bWFwbGVzeXJ1cA==", "maplesyrup"},
      {"AA==", std::string(1, '\0')},
      {"AAAA", std::string(3, '\0')},
      {"+/+/", "\xfb\xff\xbf"},
      {"////", "\xff\xff\xff"},
      {"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5"
       "ejAxMjM0NTY3ODk=",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(decode(value), expected) << value;
  }
}

TEST(AaiClientSessionTest, RefusesAnythingElseWithoutShowingTheValue) {
  const std::vector<std::string> cases = {
      "c2VjcmV0",                   // fine, but cut: see the next ones
      "c2VjcmV0c",                  // length not a multiple of 4
      "c2VjcmV0cw=",                // padding short
      "c2VjcmV0cw",                 // padding missing
      "c2VjcmV0c===",               // three padding characters
      "====",                       // nothing but padding
      "c2Vj=mV0",                   // padding inside
      "c2VjcmV0cw==c2Vj",           // padding before more data
      "c2VjcmV0cx==",               // bits set after the last byte (1 byte)
      "c2VjcmV0cGF=",               // bits set after the last byte (2 bytes)
      "c2VjcmV0 cGFzcw=",           // whitespace
      "c2VjcmV0\ncGFzcw=",          // a line break
      "c2VjcmV0cGFzcw=\n",          // a trailing line break
      "c2VjcmV0-_Fz",               // URL-safe alphabet
      "c2VjcmV0cGF-",               // its 62 alone
      "c2VjcmV0cGF_",               // its 63 alone
      "c2VjcmV0\xc3\xa9zc",         // not ASCII
      std::string("c2Vj\0mV0", 8),  // NUL
  };
  EXPECT_EQ(decode(cases[0]), "secret");
  for (std::size_t i = 1; i < cases.size(); ++i) {
    const std::string& value = cases[i];
    try {
      decode(value);
      ADD_FAILURE() << "accepted case " << i;
    } catch (const std::invalid_argument& error) {
      const std::string what = error.what();
      EXPECT_EQ(what.find(value), std::string::npos) << "case " << i;
      EXPECT_EQ(what.find("c2Vj"), std::string::npos) << "case " << i;
      EXPECT_EQ(what.find("secret"), std::string::npos) << "case " << i;
    }
  }
}

TEST(AaiClientSessionTest, FaultPointsInInstanceAndDecodeValue) {
  auto session = IAaiClientSession::Instance();
  fault::start(1);
  EXPECT_THROW(IAaiClientSession::Instance(), fault::InjectedFault);
  EXPECT_EQ(fault::lastFailed(), "IAaiClientSession::Instance");
  fault::start(1);
  EXPECT_THROW(session->decodeValue("Zg=="), fault::InjectedFault);
  EXPECT_EQ(fault::lastFailed(), "IAaiClientSession::decodeValue");
  fault::stop();
}

}  // namespace
}  // namespace varn::aai
