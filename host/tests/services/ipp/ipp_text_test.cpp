// Text over its whole length: what a Set may store (no NUL, no broken or
// overlong UTF-8, no surrogate, nothing past U+10FFFF, no control
// character, no name with a NUL), and that every answer carries valid text
// of its attribute's length whatever the store holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/setting_limits.h"
#include "services/ipp/fake_printer.h"
#include "services/ipp/ipp_printer.h"
#include "services/ipp/raw_ipp.h"

namespace varn::sorvhost::ipp::test {
namespace {

// Decodes `bytes` and, when they decode, answers them as the admin;
// `applied` collects what reached the store.
ipp_status_t setFromBytes(const std::string& bytes,
                          std::vector<IppChange>& applied) {
  IppDecodeError error = IppDecodeError::none;
  IppMessage request =
      decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), IppLimits(), error);
  // A message refused before it is decoded is refused whole: the HTTP
  // exchange answers 400.
  if (!request) return IPP_STATUS_ERROR_BAD_REQUEST;
  // Logged in, so that a refusal comes from the text and not from missing credentials.
  IppCaller caller;
  caller.authenticated = true;
  const IppMessage response = answerRequest(
      request.get(), caller, aView(),
      [&](const IppChange& change) { applied.push_back(change); });
  return ippGetStatusCode(response.get());
}

TEST(IppTextTest, ASetOfTextThatIsNotWholeValidTextStoresNothing) {
  struct Case {
    const char* what;
    std::string name;
    std::string value;
    bool taken;
  };
  // Values with a NUL are built with their length, as a plain literal would end at it: "Good", the
  // NUL and "Evil" make 9 octets. The limits are tried from both sides: f4 8f bf bf is U+10FFFF,
  // the last code point, and f4 90 80 80 would be U+110000. The overlong c0 af would decode to
  // 0x2f, a slash.
  const std::vector<Case> cases = {
      {"plain", "printer-location", "Good", true},
      {"UTF-8 of every length", "printer-location",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", true},
      {"U+10FFFF", "printer-location", "\xf4\x8f\xbf\xbf", true},
      {"a NUL inside", "printer-location", std::string("Good\0Evil", 9), false},
      {"a NUL at the end", "printer-location", std::string("Good\0", 5), false},
      {"an overlong slash", "printer-location", "a\xc0\xaf", false},
      {"an overlong NUL", "printer-location", "a\xc0\x80", false},
      {"an overlong three-octet form", "printer-location", "\xe0\x80\xaf",
       false},
      {"a high surrogate", "printer-location", "\xed\xa0\x80", false},
      {"a low surrogate", "printer-info", "\xed\xbf\xbf", false},
      {"past U+10FFFF", "printer-location", "\xf4\x90\x80\x80", false},
      {"a five-octet form", "printer-location", "\xf8\x88\x80\x80\x80", false},
      {"a stray continuation", "printer-location", "ab\x80", false},
      {"cut short", "printer-location", "ab\xe2\x82", false},
      {"C1 NEL U+0085", "printer-location", "a\xc2\x85z", false},
      {"C1 CSI U+009B", "printer-info", "a\xc2\x9bz", false},
      {"an escape", "printer-location", "a\x1b[2Jz", false},
      {"DEL", "printer-location", "a\x7fz", false},
      {"a name with a NUL", std::string("printer-location\0x", 18), "Good",
       false},
      {"a name with a NUL at its end", std::string("printer-info\0", 13),
       "Good", false},
  };
  // The same text with a language (textWithLanguage: the language's
  // length and octets, then the text's).
  const auto withLanguage = [](const std::string& language,
                               const std::string& text) {
    const auto length = [](std::size_t n) {
      // Two octets, the high one first: a length of 4 becomes 0 and 4.
      return std::string{static_cast<char>(n >> 8), static_cast<char>(n)};
    };
    // "en" and "Good" give 2 + 2 + 2 + 4 = 10 octets. An octet more at the end, as in one case
    // below, no longer agrees with the two lengths and must be refused.
    return length(language.size()) + language + length(text.size()) + text;
  };
  struct LanguageCase {
    const char* what;
    std::string value;
    bool taken;
  };
  const std::vector<LanguageCase> languageCases = {
      {"en and plain text", withLanguage("en", "Good"), true},
      {"en and a NUL in the text", withLanguage("en", std::string("Go\0d", 4)),
       false},
      {"a NUL in the language", withLanguage(std::string("e\0", 2), "Good"),
       false},
      {"lengths that do not add up", withLanguage("en", "Good") + "x", false},
      {"no room for the text's length", std::string("\0\x02en", 4), false},
  };
  for (const LanguageCase& c : languageCases) {
    RawIpp raw(IPP_OP_SET_PRINTER_ATTRIBUTES, kUri);
    // 0x04 opens the printer group and 0x35 marks textWithLanguage. The request is put together
    // from octets because ippAddString takes C strings, which cannot carry a NUL.
    raw.group(0x04).item(0x35, "printer-location", c.value);
    std::vector<IppChange> applied;
    const ipp_status_t status = setFromBytes(raw.bytes(), applied);
    // Whether it was taken is compared, and not which error came back, since a case may be refused
    // in decoding or later in answering.
    EXPECT_EQ(status == IPP_STATUS_OK, c.taken)
        << c.what << ": " << ippErrorString(status);
    EXPECT_EQ(applied.size(), c.taken ? 1u : 0u) << c.what;
  }
  for (const Case& c : cases) {
    RawIpp raw(IPP_OP_SET_PRINTER_ATTRIBUTES, kUri);
    // 0x41 is text without a language, so the value is the bare octets with no lengths inside.
    raw.group(0x04).item(0x41, c.name, c.value);
    std::vector<IppChange> applied;
    const ipp_status_t status = setFromBytes(raw.bytes(), applied);
    EXPECT_EQ(status == IPP_STATUS_OK, c.taken)
        << c.what << ": " << ippErrorString(status);
    // An assertion that ends the test, since applied[0] is read next and must exist.
    ASSERT_EQ(applied.size(), c.taken ? 1u : 0u) << c.what;
    if (c.taken) {
      // Text that is taken reaches the store octet for octet; a Set refuses bad text and does not
      // repair it.
      EXPECT_EQ(applied[0].location, c.value) << c.what;
    }
  }
}

// Whether every text-like value of `message`, at every depth, is valid
// text of at most `octets` octets.
bool allTextValid(ipp_t* message, std::size_t octets, std::string& bad) {
  // The place in the walk is kept in the message itself. A collection is a message of its own, so
  // going down into it does not disturb the walk here.
  for (ipp_attribute_t* a = ippFirstAttribute(message); a != nullptr;
       a = ippNextAttribute(message)) {
    const ipp_tag_t tag = ippGetValueTag(a);
    for (int i = 0; i < ippGetCount(a); ++i) {
      if (tag == IPP_TAG_BEGIN_COLLECTION) {
        if (!allTextValid(ippGetCollection(a, i), octets, bad)) return false;
      } else if (tag == IPP_TAG_TEXT || tag == IPP_TAG_NAME ||
                 tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG) {
        const std::string text = ippGetString(a, i, nullptr);
        // The alert texts and the state message may have 255 octets, and other text is held to
        // what the caller passes. The test on the name's start takes in whatever begins with
        // printer-alert.
        const std::size_t limit =
            std::string(ippGetName(a)).rfind("printer-alert", 0) == 0 ||
                    std::string(ippGetName(a)) == "printer-state-message"
                ? 255
                : octets;
        if (!isPrintableUtf8(text) || text.size() > limit) {
          // Names the attribute for the failure message. In a collection it is the member's name,
          // as the innermost call sets it.
          bad = ippGetName(a);
          return false;
        }
      }
    }
  }
  return true;
}

TEST(IppTextTest, AnswersCarryValidTextWhateverTheStoreHolds) {
  struct Case {
    const char* what;
    std::string stored;
    std::string served;  // printer-location as answered
  };
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += "\xc3\xa9";  // 200 octets
  // Octets that form no valid character are replaced one by one: c0 af gives two replacement
  // characters and ed a0 80 three. A control character that is well encoded, as c2 9b, gives one
  // for its two octets.
  const std::vector<Case> cases = {
      {"plain", "Room 12", "Room 12"},
      {"a control character", "Room\x01 12", "Room\xef\xbf\xbd 12"},
      {"a line break", "Room\n12",
       "Room\xef\xbf\xbd"
       "12"},
      {"invalid UTF-8", "caf\xe9", "caf\xef\xbf\xbd"},
      {"an overlong form", "a\xc0\xaf", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"C1 U+009B", "a\xc2\x9b", "a\xef\xbf\xbd"},
      // text(127): cut at a character boundary, 63 two-octet characters.
      {"200 octets of two-octet characters", longText, longText.substr(0, 126)},
      {"255 octets of ASCII", std::string(255, 'x'), std::string(127, 'x')},
  };
  for (const Case& c : cases) {
    IppPrinterView view = aView();
    view.location = c.stored;
    view.name = c.stored;
    view.info = c.stored;
    // The stored text doubled, so that the longest case has 510 octets and goes over the larger
    // limit of 255 as well.
    view.alerts = {{true, 3, 8, c.stored + c.stored}};
    IppMessage request(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri));
    // Not logged in: reading the attributes needs no credentials.
    IppCaller caller;
    // The answer is encoded and decoded again, so that what is checked is what a client would
    // receive, and the printer's own answer has to pass the decoder. The temporary answer lives
    // until the end of this statement, which is long enough for encodeIpp.
    const std::string bytes = encodeIpp(
        answerRequest(request.get(), caller, view, [](const IppChange&) {
        }).get());
    IppDecodeError error = IppDecodeError::none;
    const IppMessage response =
        decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), IppLimits(), error);
    ASSERT_TRUE(response) << c.what;
    std::string bad;
    EXPECT_TRUE(allTextValid(response.get(), 127, bad))
        << c.what << ": " << bad;
    ipp_attribute_t* location =
        ippFindAttribute(response.get(), "printer-location", IPP_TAG_TEXT);
    ASSERT_NE(location, nullptr) << c.what;
    // The exact text is compared too, since valid and short enough would also be true of an empty
    // string.
    EXPECT_EQ(std::string(ippGetString(location, 0, nullptr)), c.served)
        << c.what;
  }
}

TEST(IppTextTest, ServableText) {
  EXPECT_EQ(servableText("abc", 2), "ab");
  // The limit counts octets and a character is never split: "a" and the three octets of the euro
  // sign need 4, so at 3 the sign is dropped whole.
  EXPECT_EQ(servableText("a\xe2\x82\xac", 3), "a");
  EXPECT_EQ(servableText("a\xe2\x82\xac", 4), "a\xe2\x82\xac");
  // The literal is in two parts because b is a hexadecimal digit and would otherwise be read into
  // the \xbd before it.
  EXPECT_EQ(servableText(std::string("a\0b", 3), 10),
            "a\xef\xbf\xbd"
            "b");
  // A replacement that does not fit is left out whole.
  EXPECT_EQ(servableText("ab\xff", 4), "ab");
  // Empty text is valid, so a Set may clear a value as far as this check goes. The NUL below is
  // made by count, as a literal "\0" would give an empty string.
  EXPECT_TRUE(isPrintableUtf8(""));
  EXPECT_FALSE(isPrintableUtf8(std::string(1, '\0')));
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
