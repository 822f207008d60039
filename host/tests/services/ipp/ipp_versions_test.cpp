// The header of every answer, and what the printer says of its versions,
// charsets, languages and URIs: the version closest to the request's, the
// one charset and language it answers in whatever the request named, and
// where credentials are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ipp/fake_printer.h"
#include "services/ipp/ipp_printer.h"

namespace varn::sorvhost::ipp::test {
namespace {

// The answer tests' printer, also offering ipps, without back-end integers.
IppPrinterView aTlsView() {
  IppPrinterView view = aView();
  // Added after the address aView() has, so ipp comes first and ipps second. The URI tests below
  // rely on this order.
  view.uris.emplace_back("ipps://127.0.0.1:8631/ipp/print", "tls");
  view.integers.clear();
  return view;
}

IppMessage answer(ipp_t* request, const IppPrinterView& view = aTlsView()) {
  // Takes over the request and frees it on return, so a test can pass newRequest() straight in and
  // must not delete it.
  IppMessage owned(request);
  IppCaller caller;
  caller.authenticated = true;
  // Changes are dropped here. A test that needs to see them calls answerRequest itself with a
  // callback that keeps them.
  return answerRequest(owned.get(), caller, view, [](const IppChange&) {});
}

std::string operationText(ipp_t* message, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(message, name, IPP_TAG_ZERO);
  // An attribute of this name in another group does not count, as the header belongs in the
  // operation group. A missing one gives "(none)", so that the comparison fails with something to
  // read.
  if (a == nullptr || ippGetGroupTag(a) != IPP_TAG_OPERATION) return "(none)";
  const char* text = ippGetString(a, 0, nullptr);
  return text == nullptr ? "(none)" : text;
}

std::vector<std::string> values(ipp_t* message, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* a = ippFindAttribute(message, name, IPP_TAG_ZERO);
  // A missing attribute gives an empty list, as the loop does not start.
  for (int i = 0; a != nullptr && i < ippGetCount(a); ++i) {
    const char* text = ippGetString(a, i, nullptr);
    // A value that is no string is kept as an empty one, so that the others keep their places. The
    // URI lists are compared by place.
    out.emplace_back(text == nullptr ? "" : text);
  }
  return out;
}

void setOperationText(ipp_t* request, const char* name, ipp_tag_t tag,
                      const std::string& value) {
  // Changes the value newRequest() put there and does not add a second one, so the attribute has
  // to exist with this tag. ippSetString wants the pointer's address because it may have to move
  // the attribute.
  ipp_attribute_t* a = ippFindAttribute(request, name, tag);
  ippSetString(request, &a, 0, value.c_str());
}

TEST(IppVersionsTest, TheAnswersHeaderIsTheClosestVersionUtf8AndEnglish) {
  struct Case {
    const char* what;
    int major, minor;
    std::string charset, language;
    ipp_status_t status;
    int answerMajor, answerMinor;
  };
  // Any 1.x is answered as 1.1 and any 2.x as 2.0. Outside that the nearest end is used together
  // with an error: 0.9 gets 1.1, and 3.0 and 9.9 get 2.0. An unsupported charset is an error too,
  // whereas an unknown language is not: the answer is simply in English.
  const std::vector<Case> cases = {
      {"1.0", 1, 0, "utf-8", "en", IPP_STATUS_OK, 1, 1},
      {"1.1", 1, 1, "utf-8", "en", IPP_STATUS_OK, 1, 1},
      {"1.9", 1, 9, "utf-8", "en", IPP_STATUS_OK, 1, 1},
      {"2.0", 2, 0, "utf-8", "en", IPP_STATUS_OK, 2, 0},
      {"2.1", 2, 1, "utf-8", "en", IPP_STATUS_OK, 2, 0},
      {"2.2", 2, 2, "utf-8", "en", IPP_STATUS_OK, 2, 0},
      {"3.0", 3, 0, "utf-8", "en", IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, 2,
       0},
      {"9.9", 9, 9, "utf-8", "en", IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, 2,
       0},
      {"0.9", 0, 9, "utf-8", "en", IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, 1,
       1},
      {"charset UTF-8 in capitals", 2, 0, "UTF-8", "en", IPP_STATUS_OK, 2, 0},
      {"charset us-ascii", 2, 0, "us-ascii", "en", IPP_STATUS_ERROR_CHARSET, 2,
       0},
      {"charset iso-8859-1", 1, 1, "iso-8859-1", "en", IPP_STATUS_ERROR_CHARSET,
       1, 1},
      {"a language the printer does not write", 2, 0, "utf-8", "de-ch",
       IPP_STATUS_OK, 2, 0},
      {"a language tag that is none", 2, 0, "utf-8", "<script>", IPP_STATUS_OK,
       2, 0},
  };
  for (const Case& c : cases) {
    ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
    ippSetVersion(request, c.major, c.minor);
    setOperationText(request, "attributes-charset", IPP_TAG_CHARSET, c.charset);
    setOperationText(request, "attributes-natural-language", IPP_TAG_LANGUAGE,
                     c.language);
    const IppMessage response = answer(request);
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.what;
    // Starts at a value no version has, so a minor that is not filled in cannot pass for a right
    // one.
    int minor = -1;
    const int major = ippGetVersion(response.get(), &minor);
    // Both parts in one number, 1.1 as 11 and 2.0 as 20, so that a failure shows the whole
    // version.
    EXPECT_EQ(major * 10 + minor, c.answerMajor * 10 + c.answerMinor) << c.what;
    // Checked for the refused requests as well: an error answer must still be in a charset the
    // client can read.
    EXPECT_EQ(operationText(response.get(), "attributes-charset"), "utf-8")
        << c.what;
    EXPECT_EQ(operationText(response.get(), "attributes-natural-language"),
              "en")
        << c.what;
  }
}

TEST(IppVersionsTest, WhatThePrinterSaysItSupportsIsWhatItDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"charset-supported", {"utf-8"}},
      {"charset-configured", {"utf-8"}},
      {"generated-natural-language-supported", {"en"}},
      {"natural-language-configured", {"en"}},
      {"ipp-versions-supported", {"1.1", "2.0"}},
      // The job template attributes of IPP/2.0 that follow from the one
      // medium and no processing.
      {"media-default", {"iso_a4_210x297mm"}},
      {"media-supported", {"iso_a4_210x297mm"}},
      {"sides-default", {"one-sided"}},
      {"sides-supported", {"one-sided"}},
  };
  const IppMessage response =
      answer(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri));
  for (const Case& c : cases) {
    // The lists are compared whole and in order, so a value too many fails as well as one missing.
    EXPECT_EQ(values(response.get(), c.name), c.values) << c.name;
  }
  // These hold enums or collections, for which ippGetString gives null, so values() could not
  // compare them. Their presence is what is checked.
  for (const char* name :
       {"finishings-default", "finishings-supported",
        "orientation-requested-default", "orientation-requested-supported",
        "print-quality-default", "print-quality-supported",
        "media-size-supported"}) {
    EXPECT_NE(ippFindAttribute(response.get(), name, IPP_TAG_ZERO), nullptr)
        << name;
  }
}

TEST(IppVersionsTest, UriAuthenticationIsBasicOnlyWhereCredentialsAreTaken) {
  struct Case {
    const char* what;
    bool plainTakesCredentials;
    std::vector<std::string> authentication;  // for ipp, then ipps
  };
  // The lists go with printer-uri-supported place by place: the first entry is for ipp, the second
  // for ipps. A caller from another host is told "none" for the plain address and "basic" for the
  // encrypted one.
  const std::vector<Case> cases = {
      {"a caller on loopback", true, {"basic", "basic"}},
      {"a caller from another host", false, {"none", "basic"}},
  };
  for (const Case& c : cases) {
    IppPrinterView view = aTlsView();
    view.plainTakesCredentials = c.plainTakesCredentials;
    const IppMessage response =
        answer(newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri), view);
    // The security of an address does not depend on who asks, so this list is the same in both
    // cases.
    EXPECT_EQ(values(response.get(), "uri-security-supported"),
              (std::vector<std::string>{"none", "tls"}))
        << c.what;
    EXPECT_EQ(values(response.get(), "uri-authentication-supported"),
              c.authentication)
        << c.what;
  }
}

TEST(IppVersionsTest, TextInALanguageThePrinterDoesNotKeepIsRefused) {
  struct Case {
    const char* what;
    const char* language;  // null: text without a language
    const char* requestLanguage;
    bool taken;
  };
  // The text's own language decides, and without one the request's does: "en" text is taken in a
  // "de" request, while bare text there is refused. What counts is the part before the hyphen, in
  // any case, so "en-gb" and "EN" are English, but "eng" and "english" are not, though they begin
  // with en.
  const std::vector<Case> cases = {
      {"no language, the request in en", nullptr, "en", true},
      {"no language, the request in en-us", nullptr, "en-us", true},
      {"no language, the request in de", nullptr, "de", false},
      {"no language, the request in \"english\"", nullptr, "english", false},
      {"en", "en", "en", true},
      {"EN", "EN", "en", true},
      {"en-gb", "en-gb", "en", true},
      {"en, the request in de", "en", "de", true},
      {"de", "de", "en", false},
      {"eng", "eng", "en", false},
  };
  for (const Case& c : cases) {
    ipp_t* request = newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, kUri);
    setOperationText(request, "attributes-natural-language", IPP_TAG_LANGUAGE,
                     c.requestLanguage);
    // The tag has to fit the language: a null one goes with plain text, a given one with text that
    // carries it.
    ippAddString(request, IPP_TAG_PRINTER,
                 c.language == nullptr ? IPP_TAG_TEXT : IPP_TAG_TEXTLANG,
                 "printer-location", c.language, "Halle 3");
    std::vector<IppChange> applied;
    IppMessage owned(request);
    IppCaller caller;
    caller.authenticated = true;
    const IppMessage response = answerRequest(
        owned.get(), caller, aTlsView(),
        [&](const IppChange& change) { applied.push_back(change); });
    EXPECT_EQ(ippGetStatusCode(response.get()) == IPP_STATUS_OK, c.taken)
        << c.what;
    // A refused value must not reach the store, and a taken one must reach it once.
    EXPECT_EQ(applied.size(), c.taken ? 1u : 0u) << c.what;
    if (!c.taken) {
      // The client's value, with its language, comes back as refused.
      ipp_attribute_t* refused =
          ippFindAttribute(response.get(), "printer-location", IPP_TAG_ZERO);
      ASSERT_NE(refused, nullptr) << c.what;
      EXPECT_EQ(ippGetGroupTag(refused), IPP_TAG_UNSUPPORTED_GROUP) << c.what;
      // Filled by ippGetString with the language the value carries, and compared further down for
      // the cases that sent one.
      const char* language = nullptr;
      EXPECT_STREQ(ippGetString(refused, 0, &language), "Halle 3") << c.what;
      if (c.language != nullptr) {
        EXPECT_STREQ(language, c.language) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
