// The printer's answers, without a connection: the checks of a request's
// header, Get-Printer-Attributes from a view, Set-Printer-Attributes'
// checks, and the alerts as states, reasons and rows.
#include "services/ipp/ipp_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ipp/fake_printer.h"

namespace varn::sorvhost::ipp::test {
namespace {

// Answers `request` (taken); `applied` collects the changes.
IppMessage answer(ipp_t* request, const IppPrinterView& view,
                  std::vector<IppChange>* applied = nullptr,
                  bool authenticated = true) {
  // Owns the request from here on and frees it on return, so callers must not use it again. The
  // response is read after that and has to stand on its own.
  IppMessage owned(request);
  IppCaller caller;
  caller.authenticated = authenticated;
  return answerRequest(owned.get(), caller, view,
                       [applied](const IppChange& change) {
                         // Without a place to collect changes, the callback plays a store that
                         // fails. A Get can leave `applied` out, since only a Set that passes its
                         // checks gets this far.
                         if (applied == nullptr) {
                           throw std::runtime_error("the store is full");
                         }
                         applied->push_back(change);
                       });
}

// Gives an empty vector when the attribute is absent, so a comparison fails instead of crashing.
// Meant for string values only: ippGetString returns null for an integer, and a std::string cannot
// be built from that.
std::vector<std::string> strings(ipp_t* message, const char* name) {
  std::vector<std::string> values;
  ipp_attribute_t* a = ippFindAttribute(message, name, IPP_TAG_ZERO);
  for (int i = 0; a != nullptr && i < ippGetCount(a); ++i) {
    // An octet string has a length and no promised terminator, so it is copied by that length.
    if (ippGetValueTag(a) == IPP_TAG_STRING) {
      int length = 0;
      const void* data = ippGetOctetString(a, i, &length);
      values.emplace_back(static_cast<const char*>(data),
                          static_cast<std::size_t>(length));
    } else {
      values.emplace_back(ippGetString(a, i, nullptr));
    }
  }
  return values;
}

// Reads the first value only. -1 stands for a missing attribute, so a test that expects a real -1
// could not tell the two apart.
int integer(ipp_t* message, const char* name) {
  ipp_attribute_t* a = ippFindAttribute(message, name, IPP_TAG_ZERO);
  return a == nullptr ? -1 : ippGetInteger(a, 0);
}

// The caller owns the result and either hands it to answer() or wraps it in an IppMessage. With no
// names, requested-attributes is left out altogether, not sent empty.
ipp_t* getAttributes(const std::vector<const char*>& requested = {}) {
  ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
  if (!requested.empty()) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                  "requested-attributes", static_cast<int>(requested.size()),
                  nullptr, requested.data());
  }
  return request;
}

// Each case spoils one thing in a request that is otherwise good, and the last spoils nothing,
// which shows that the refusals come from the change and not from the request they start from.
TEST(IppPrinterTest, TheHeaderIsCheckedBeforeTheOperation) {
  struct Case {
    const char* what;
    std::function<void(ipp_t*)> spoil;
    ipp_status_t status;
  };
  // Captured by reference in the cases below, so it has to outlive the loop that runs them.
  const auto remove = [](ipp_t* r, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(r, name, IPP_TAG_ZERO);
    ippDeleteAttribute(r, a);
  };
  // Versions are refused on both sides of the supported range. A printer-uri of the wrong scheme
  // is a bad request, while a well-formed one with another path is a printer not found.
  const std::vector<Case> cases = {
      {"IPP/3.0", [](ipp_t* r) { ippSetVersion(r, 3, 0); },
       IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED},
      {"IPP/0.9", [](ipp_t* r) { ippSetVersion(r, 0, 9); },
       IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED},
      {"request-id 0", [](ipp_t* r) { ippSetRequestId(r, 0); },
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"no charset", [&](ipp_t* r) { remove(r, "attributes-charset"); },
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"no natural language",
       [&](ipp_t* r) { remove(r, "attributes-natural-language"); },
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"charset iso-8859-1",
       [](ipp_t* r) {
         // ippSetString takes the address of the pointer because setting a value may change which
         // attribute it points to.
         ipp_attribute_t* a =
             ippFindAttribute(r, "attributes-charset", IPP_TAG_CHARSET);
         ippSetString(r, &a, 0, "iso-8859-1");
       },
       IPP_STATUS_ERROR_CHARSET},
      {"no printer-uri", [&](ipp_t* r) { remove(r, "printer-uri"); },
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"an http printer-uri",
       [](ipp_t* r) {
         ipp_attribute_t* a = ippFindAttribute(r, "printer-uri", IPP_TAG_URI);
         ippSetString(r, &a, 0, "http://127.0.0.1:8631/ipp/print");
       },
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"another printer",
       [](ipp_t* r) {
         ipp_attribute_t* a = ippFindAttribute(r, "printer-uri", IPP_TAG_URI);
         ippSetString(r, &a, 0, "ipp://127.0.0.1:8631/ipp/fax");
       },
       IPP_STATUS_ERROR_NOT_FOUND},
      {"nothing wrong", [](ipp_t*) {}, IPP_STATUS_OK},
  };
  for (const Case& c : cases) {
    // Made anew for each case, because the one before was spoiled and then freed by answer().
    ipp_t* request = getAttributes();
    c.spoil(request);
    const IppMessage response = answer(request, aView());
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.what;
  }
}

// The headers are good here, so the operation code alone decides. 0x7fff is cast in to stand for a
// code outside the named ones, which must get the same status as the known job operations.
TEST(IppPrinterTest, EveryOtherOperationIsNotSupported) {
  for (ipp_op_t op : {IPP_OP_PRINT_JOB, IPP_OP_PRINT_URI, IPP_OP_CREATE_JOB,
                      IPP_OP_VALIDATE_JOB, IPP_OP_GET_JOBS, IPP_OP_CANCEL_JOB,
                      IPP_OP_PAUSE_PRINTER, static_cast<ipp_op_t>(0x7fff)}) {
    const IppMessage response = answer(newRequest(op, kUri), aView());
    EXPECT_EQ(ippGetStatusCode(response.get()),
              IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED)
        << ippOpString(op);
  }
}

TEST(IppPrinterTest, RequestedAttributesChooseWhatIsAnswered) {
  const IppMessage some =
      answer(getAttributes({"printer-name", "copies-default"}), aView());
  EXPECT_EQ(strings(some.get(), "printer-name"),
            std::vector<std::string>{"front-printer"});
  EXPECT_EQ(integer(some.get(), "copies-default"), 1);
  // What was not asked for has to be absent, not merely empty.
  EXPECT_EQ(ippFindAttribute(some.get(), "printer-location", IPP_TAG_ZERO),
            nullptr);
  // The keyword "all" has to bring the printer's own attributes and also copies-default, which
  // comes from the view's integers.
  const IppMessage all = answer(getAttributes({"all"}), aView());
  for (const char* name :
       {"printer-uri-supported", "uri-security-supported",
        "uri-authentication-supported", "printer-name", "printer-location",
        "printer-info", "printer-make-and-model", "printer-state",
        "printer-state-reasons", "printer-up-time", "printer-is-accepting-jobs",
        "operations-supported", "ipp-versions-supported", "charset-configured",
        "natural-language-configured", "queued-job-count", "copies-default"}) {
    EXPECT_NE(ippFindAttribute(all.get(), name, IPP_TAG_ZERO), nullptr) << name;
  }
}

TEST(IppPrinterTest, BackEndIntegersThatAreNoNamesOrOurOwnAreLeftOut) {
  IppPrinterView view = aView();
  // Two of the six names are good. The others have a capital and a space, belong to the printer
  // itself, are empty, or begin with a digit.
  view.integers = {{"copies-default", 2}, {"Bad Name", 5},
                   {"printer-state", 99}, {"", 7},
                   {"x-sorv.tray_2", 4},  {"9lives", 9}};
  const IppMessage response = answer(getAttributes(), view);
  EXPECT_EQ(integer(response.get(), "copies-default"), 2);
  EXPECT_EQ(integer(response.get(), "x-sorv.tray_2"), 4);
  // The back end's 99 must not replace the state the printer works out from its alerts.
  EXPECT_EQ(integer(response.get(), "printer-state"), IPP_PSTATE_IDLE);
  EXPECT_EQ(ippFindAttribute(response.get(), "Bad Name", IPP_TAG_ZERO),
            nullptr);
  EXPECT_EQ(ippFindAttribute(response.get(), "9lives", IPP_TAG_ZERO), nullptr);
  // Compared whole, so this also shows that no refused name is offered as settable, the empty one
  // included, which has no lookup of its own above. The two texts come first, then the accepted
  // integers.
  EXPECT_EQ(strings(response.get(), "printer-settable-attributes-supported"),
            (std::vector<std::string>{"printer-info", "printer-location",
                                      "copies-default", "x-sorv.tray_2"}));
}

// The group and the severity of an alert choose its reason: group 8 gives media-low-warning as a
// warning and media-empty-error when critical. One critical alert is enough to stop the printer;
// warnings leave it idle. Reasons keep the order of the alerts.
TEST(IppPrinterTest, AlertsGiveStateReasonsAndRowsAsTheSnmpTable) {
  struct Case {
    const char* what;
    std::vector<IppAlert> alerts;
    int state;
    std::vector<std::string> reasons;
  };
  // The fields are critical, training, group and description. Here 7 is read back as
  // noInterventionRequired and 8 as input in the rows at the end of the test.
  const IppAlert trayLow{false, 7, 8, "Tray 2 is low"};
  const IppAlert trayEmpty{true, 3, 8, "Tray 2 is empty"};
  const IppAlert fuser{true, 5, 10, "Fuser unit failed"};
  const IppAlert binFull{false, 4, 9, "Output bin is nearly full"};
  const IppAlert cover{true, 3, 6, "Front cover open"};
  const IppAlert jam{true, 3, 13, "Paper jam"};
  const IppAlert toner{false, 3, 11, "Toner low"};
  const std::vector<Case> cases = {
      {"none", {}, IPP_PSTATE_IDLE, {"none"}},
      {"a warning", {trayLow}, IPP_PSTATE_IDLE, {"media-low-warning"}},
      {"a critical input alert",
       {trayEmpty},
       IPP_PSTATE_STOPPED,
       {"media-empty-error"}},
      {"a critical and a warning",
       {fuser, binFull},
       IPP_PSTATE_STOPPED,
       {"other-error", "output-area-almost-full-warning"}},
      {"cover, jam and supplies",
       {cover, jam, toner},
       IPP_PSTATE_STOPPED,
       {"cover-open-error", "media-jam-error", "marker-supply-low-warning"}},
      {"one reason twice",
       {trayLow, trayLow},
       IPP_PSTATE_IDLE,
       {"media-low-warning"}},
  };
  for (const Case& c : cases) {
    IppPrinterView view = aView();
    view.alerts = c.alerts;
    const IppMessage response = answer(getAttributes(), view);
    EXPECT_EQ(integer(response.get(), "printer-state"), c.state) << c.what;
    EXPECT_EQ(strings(response.get(), "printer-state-reasons"), c.reasons)
        << c.what;
    // Descriptions and rows keep one entry per alert even where reasons are merged: trayLow given
    // twice makes one reason, two descriptions and two rows. With no alerts both are expected to
    // have no values, while the reasons still say "none".
    std::vector<std::string> descriptions;
    for (const IppAlert& a : c.alerts) descriptions.push_back(a.description);
    EXPECT_EQ(strings(response.get(), "printer-alert-description"),
              descriptions)
        << c.what;
    EXPECT_EQ(strings(response.get(), "printer-alert").size(), c.alerts.size())
        << c.what;
  }
  IppPrinterView view = aView();
  view.alerts = {fuser, trayLow};
  const IppMessage response = answer(getAttributes(), view);
  // The index is the alert's place in the list, counted from 1: fuser is 1 and trayLow 2. Code,
  // groupindex, location and time come out the same for both, as the view's alerts carry nothing
  // to fill them from.
  EXPECT_EQ(strings(response.get(), "printer-alert"),
            (std::vector<std::string>{
                "code=other;index=1;severity=critical;training=fieldService;"
                "group=marker;groupindex=-1;location=-2;time=0",
                "code=other;index=2;severity=warning;"
                "training=noInterventionRequired;group=input;groupindex=-1;"
                "location=-2;time=0"}));
}

TEST(IppPrinterTest, AnAlertDescriptionIsCutTo255OctetsWithoutSplittingUtf8) {
  IppPrinterView view = aView();
  // 127 two-octet characters and one more: 256 octets.
  std::string longText;
  for (int i = 0; i < 128; ++i) longText += "\xc3\xa9";
  view.alerts = {{false, 1, 1, longText}};
  const IppMessage response = answer(getAttributes(), view);
  const auto descriptions =
      strings(response.get(), "printer-alert-description");
  ASSERT_EQ(descriptions.size(), 1u);
  // Octet 255 is the first half of the 128th character. A cut right at the limit would leave that
  // half behind and make the text invalid UTF-8, so the cut steps back to 254 octets, 127 whole
  // characters.
  EXPECT_EQ(descriptions[0], longText.substr(0, 254));
}

// Tries the edges of both tables. Training runs out after 7. Groups have a named run up to 18,
// then 19 falls in a gap, and 30 and 33 are the ends of a second run. Values outside them,
// negative ones too, give "other" and must not index past a table.
TEST(IppPrinterTest, Keywords) {
  EXPECT_EQ(trainingKeyword(5), "fieldService");
  EXPECT_EQ(trainingKeyword(7), "noInterventionRequired");
  EXPECT_EQ(trainingKeyword(0), "other");
  EXPECT_EQ(trainingKeyword(8), "other");
  EXPECT_EQ(groupKeyword(11), "markerSupplies");
  EXPECT_EQ(groupKeyword(18), "alert");
  EXPECT_EQ(groupKeyword(19), "other");
  EXPECT_EQ(groupKeyword(30), "finDevice");
  EXPECT_EQ(groupKeyword(33), "finAttribute");
  EXPECT_EQ(groupKeyword(34), "other");
  EXPECT_EQ(groupKeyword(-1), "other");
}

// A Set-Printer-Attributes of `attributes`, added by the callers.
ipp_t* setAttributes() {
  // Sets nothing as it stands, and is refused as a bad request until a caller adds a printer
  // attribute. The caller owns it, as with getAttributes().
  return newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, kUri);
}

// The status tells the kinds of refusal apart: a read-only attribute, an unknown name or wrong
// type, a text too long, and a request that contradicts itself. In every case the store must stay
// untouched, even when part of the request was good.
TEST(IppPrinterTest, ASetIsCheckedWholeAndAppliedOnceOrNotAtAll) {
  // `named`: how the refused attribute comes back in the unsupported
  // group (RFC 8011 4.1.7, RFC 3380): the client's own value (its tag),
  // not-settable for one the printer serves read-only, unsupported for
  // one it does not have; IPP_TAG_ZERO for a request refused whole.
  struct Case {
    const char* what;
    std::function<void(ipp_t*)> fill;
    ipp_status_t status;
    ipp_tag_t named;
  };
  // Adds a text whatever the name, which also lets a case send an integer attribute with the wrong
  // type. libcups copies the string, so a temporary is enough.
  const auto text = [](ipp_t* r, const char* name, const std::string& v) {
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, name, nullptr, v.c_str());
  };
  const std::vector<Case> cases = {
      {"nothing to set", [](ipp_t*) {}, IPP_STATUS_ERROR_BAD_REQUEST,
       IPP_TAG_ZERO},
      {"printer-name is not settable",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                      "other");
       },
       IPP_STATUS_ERROR_ATTRIBUTES_NOT_SETTABLE, IPP_TAG_NOTSETTABLE},
      {"printer-state is not settable",
       [](ipp_t* r) {
         ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", 3);
       },
       IPP_STATUS_ERROR_ATTRIBUTES_NOT_SETTABLE, IPP_TAG_NOTSETTABLE},
      {"an unknown integer",
       [](ipp_t* r) {
         // The right type for an integer, but a name the view does not have, so it counts as
         // unsupported and not as read-only.
         ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "copies-max", 3);
       },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_UNSUPPORTED_VALUE},
      {"a location as a keyword",
       [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-location",
                      nullptr, "hall");
       },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_KEYWORD},
      {"a location as a name with a language, not UTF-8",
       [](ipp_t* r) {
         // 0xe9 opens a three-octet UTF-8 sequence and nothing follows it. Such a value cannot be
         // sent back in a valid answer, so the expected tag is unsupported and not the client's
         // own.
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAMELANG, "printer-location",
                      "de", "caf\xe9");
       },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_UNSUPPORTED_VALUE},
      {"two locations",
       [](ipp_t* r) {
         // One attribute with two values. Only that attribute is refused, and it comes back as the
         // text it was; compare the last case, where the attribute itself is repeated.
         const char* two[] = {"a", "b"};
         ippAddStrings(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", 2,
                       nullptr, two);
       },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_TEXT},
      {"a location of 256 octets",
       [&](ipp_t* r) { text(r, "printer-location", std::string(256, 'x')); },
       IPP_STATUS_ERROR_REQUEST_VALUE, IPP_TAG_TEXT},
      {"a line break in printer-info",
       [&](ipp_t* r) { text(r, "printer-info", "one\ntwo"); },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_UNSUPPORTED_VALUE},
      {"printer-info that is not UTF-8",
       [&](ipp_t* r) { text(r, "printer-info", "caf\xe9"); },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_UNSUPPORTED_VALUE},
      {"an integer as text", [&](ipp_t* r) { text(r, "copies-default", "3"); },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_TEXT},
      {"a good location and a bad integer",
       [&](ipp_t* r) {
         // The good location stands first, so this fails if changes are applied while the
         // attributes are still being checked. Only the boolean is to be named in the answer.
         text(r, "printer-location", "Hall");
         ippAddBoolean(r, IPP_TAG_PRINTER, "copies-default", 1);
       },
       IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, IPP_TAG_BOOLEAN},
      {"one location twice",
       [&](ipp_t* r) {
         // Two separate attributes of one name, even with equal values, spoil the request as a
         // whole, so none is named.
         text(r, "printer-location", "Hall");
         text(r, "printer-location", "Hall");
       },
       IPP_STATUS_ERROR_BAD_REQUEST, IPP_TAG_ZERO},
  };
  for (const Case& c : cases) {
    ipp_t* request = setAttributes();
    c.fill(request);
    // Handing over a vector keeps the callback from throwing, so an empty one afterwards proves
    // that it was not called.
    std::vector<IppChange> applied;
    const IppMessage response = answer(request, aView(), &applied);
    EXPECT_EQ(ippGetStatusCode(response.get()), c.status) << c.what;
    EXPECT_TRUE(applied.empty()) << c.what;
    // What was refused is named in the unsupported group, after the
    // operation group, so that the answer reads back.
    ipp_attribute_t* named = nullptr;
    // libcups keeps the position of this walk inside the message, so nothing in the loop may start
    // another one. Only the first attribute of the group is kept; the walk still runs to the end.
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
         a = ippNextAttribute(response.get())) {
      if (named == nullptr && ippGetGroupTag(a) == IPP_TAG_UNSUPPORTED_GROUP) {
        named = a;
      }
    }
    if (c.named == IPP_TAG_ZERO) {
      EXPECT_EQ(named, nullptr) << c.what;
    } else if (named == nullptr) {
      ADD_FAILURE() << c.what << ": nothing in the unsupported group";
    } else {
      EXPECT_EQ(ippGetValueTag(named), c.named) << c.what;
    }
    // A refusal has to be a valid message too: it is encoded and decoded again under the default
    // limits, which would catch groups in a wrong order or an echoed value that does not encode.
    const std::string bytes = encodeIpp(response.get());
    IppDecodeError error;
    EXPECT_TRUE(
        decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), IppLimits(), error))
        << c.what;
  }
}

TEST(IppPrinterTest, AGoodSetIsAppliedAsOneChange) {
  ipp_t* request = setAttributes();
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
               nullptr, std::string(127, 'x').c_str());
  // A text with a language is taken like a plain one, and only its text reaches the change. The
  // last character is two octets of valid UTF-8.
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXTLANG, "printer-info", "en",
               "Colour laser, second floor \xc3\xbc");
  // A negative value passes: the printer checks the type and the name, and hands the number on as
  // it is.
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "copies-default",
                -4);
  std::vector<IppChange> applied;
  const IppMessage response = answer(request, aView(), &applied);
  EXPECT_EQ(ippGetStatusCode(response.get()), IPP_STATUS_OK);
  // All three attributes arrive in one change, so a store can write them together. ASSERT, because
  // the lines below index into the vector.
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].location, std::string(127, 'x'));
  EXPECT_EQ(applied[0].info, "Colour laser, second floor \xc3\xbc");
  ASSERT_EQ(applied[0].integers.size(), 1u);
  EXPECT_EQ(applied[0].integers[0],
            (std::pair<std::string, std::int32_t>{"copies-default", -4}));
}

TEST(IppPrinterTest, ASetIsRefusedWithoutCredentialsAndWhenTheStoreFails) {
  // A function and not one request, because answer() frees what it is given and two are needed.
  const auto request = [] {
    ipp_t* r = setAttributes();
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
                 "Hall");
    return r;
  };
  std::vector<IppChange> applied;
  // A good Set from a caller who is not authenticated must be refused before the callback is
  // reached.
  const IppMessage refused = answer(request(), aView(), &applied, false);
  EXPECT_EQ(ippGetStatusCode(refused.get()), IPP_STATUS_ERROR_NOT_AUTHORIZED);
  EXPECT_TRUE(applied.empty());
  // No vector, so the callback throws. The exception must not leave answerRequest: it becomes an
  // internal error whose message is the printer's own wording, not the "the store is full" that
  // was thrown.
  const IppMessage failed = answer(request(), aView(), nullptr);
  EXPECT_EQ(ippGetStatusCode(failed.get()), IPP_STATUS_ERROR_INTERNAL);
  EXPECT_EQ(strings(failed.get(), "status-message"),
            std::vector<std::string>{"the printer could not store the change"});
}

TEST(IppPrinterTest, AttributeNames) {
  for (const char* good : {"a", "copies-default", "x.y_z-9"}) {
    EXPECT_TRUE(isAttributeName(good)) << good;
  }
  // std::string and not literals, so that the empty name and the one of 256 octets fit the same
  // list. 255 is the longest accepted, as the last check shows.
  for (const std::string& bad :
       {std::string(), std::string("Copies"), std::string("-a"),
        std::string("a b"), std::string("a/b"), std::string(256, 'a')}) {
    EXPECT_FALSE(isAttributeName(bad)) << bad;
  }
  EXPECT_TRUE(isAttributeName(std::string(255, 'a')));
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test

namespace varn::sorvhost::ipp::test {
namespace {

// The answer made afresh, encoded.
std::string fresh(ipp_t* request, const IppPrinterView& view) {
  // Unlike answer(), this only borrows the request, so a test can pass the same one to the cache
  // and then here, and compare the two byte for byte. The callback drops any change.
  IppCaller caller;
  caller.authenticated = true;
  const IppMessage response =
      answerRequest(request, caller, view, [](const IppChange&) {});
  return encodeIpp(response.get());
}

TEST(IppAnswerCacheTest, AKeptAnswerIsTheFreshOneWithTheRequestsId) {
  IppAnswerCache cache;
  const IppCaller caller;
  const IppApply none = [](const IppChange&) {};
  IppPrinterView view = aView();
  view.alerts = {{true, 5, 10, "Fuser unit failed"}};
  IppMessage first(getAttributes({"all"}));
  IppMessage second(getAttributes({"all"}));
  // The comparison below only means something if the ids differ: the second answer comes from the
  // kept one, and its id has to be that of the second request.
  ASSERT_NE(ippGetRequestId(first.get()), ippGetRequestId(second.get()));
  EXPECT_EQ(cache.answer(first.get(), caller, view, none),
            fresh(first.get(), view));
  EXPECT_EQ(cache.answer(second.get(), caller, view, none),
            fresh(second.get(), view));
  // One for two requests: the second was served without being made.
  EXPECT_EQ(cache.made(), 1u);
}

// The changes pile up in one view, so each case differs from the one before by a single step. An
// answer must match a fresh one, and made() must rise by one each time. The up time counts as a
// change as well, so an answer is kept no longer than that value stands still.
TEST(IppAnswerCacheTest, AnyChangeOfTheViewOrTheRequestMakesItAnew) {
  struct Case {
    const char* what;
    std::function<void(IppPrinterView&)> change;
  };
  const std::vector<Case> cases = {
      {"the location", [](IppPrinterView& v) { v.location = "Hall"; }},
      {"the info", [](IppPrinterView& v) { v.info = "Mono"; }},
      {"the name", [](IppPrinterView& v) { v.name = "back-printer"; }},
      {"the up time", [](IppPrinterView& v) { v.upTime += 1; }},
      {"an alert more",
       [](IppPrinterView& v) {
         v.alerts.push_back({false, 3, 8, "Low"});
       }},
      {"an alert's severity",
       [](IppPrinterView& v) { v.alerts.back().critical = true; }},
      {"an integer",
       [](IppPrinterView& v) { v.integers["copies-default"] = 5; }},
      {"a URI more",
       [](IppPrinterView& v) {
         v.uris.emplace_back("ipps://x/ipp/print", "tls");
       }},
  };
  IppAnswerCache cache;
  const IppCaller caller;
  const IppApply none = [](const IppChange&) {};
  IppPrinterView view = aView();
  // One alert from the start, so that back() has something to refer to whichever case runs first.
  view.alerts = {{false, 7, 8, "Tray low"}};
  std::size_t made = 0;
  for (const Case& c : cases) {
    c.change(view);
    IppMessage request(getAttributes());
    EXPECT_EQ(cache.answer(request.get(), caller, view, none),
              fresh(request.get(), view))
        << c.what;
    EXPECT_EQ(cache.made(), ++made) << c.what;
  }
  // Other requested attributes, another language: other answers.
  IppMessage some(getAttributes({"printer-name"}));
  // From here the view stays as it is, and only the request differs.
  EXPECT_EQ(cache.answer(some.get(), caller, view, none),
            fresh(some.get(), view));
  IppMessage german(getAttributes({"printer-name"}));
  ipp_attribute_t* language = ippFindAttribute(
      german.get(), "attributes-natural-language", IPP_TAG_LANGUAGE);
  ippSetString(german.get(), &language, 0, "de");
  EXPECT_EQ(cache.answer(german.get(), caller, view, none),
            fresh(german.get(), view));
  // One more for the requested names and one for the language. The German request asks for the
  // same attribute as the one before, so its language alone sets it apart.
  EXPECT_EQ(cache.made(), made + 2);
}

TEST(IppAnswerCacheTest, TheAttributesItAnswersAreTheOnesTheAnswerServes) {
  // libcups takes the first requested-attributes that is a keyword, and
  // names it as any case; two requests that differ only there are two
  // answers, and the same names in any order or case are one.
  const auto withDecoy = [](const char* name, const char* wanted) {
    ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, name, nullptr,
                 "printer-name");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                 "requested-attributes", nullptr, wanted);
    return request;
  };
  IppAnswerCache cache;
  const IppCaller caller;
  const IppApply none = [](const IppChange&) {};
  const IppPrinterView view = aView();
  // Both requests carry the same decoy and differ only in the keyword behind it. A cache misled by
  // the decoy would give the second one the location in place of the info.
  for (const char* wanted : {"printer-location", "printer-info"}) {
    IppMessage request(withDecoy("requested-attributes", wanted));
    EXPECT_EQ(cache.answer(request.get(), caller, view, none),
              fresh(request.get(), view))
        << wanted;
  }
  // Both ask for printer-info, as the last request above did, so neither makes a new answer; the
  // case of the decoy's name must not matter.
  for (const char* name : {"requested-attributes", "Requested-Attributes"}) {
    IppMessage request(withDecoy(name, "printer-info"));
    EXPECT_EQ(cache.answer(request.get(), caller, view, none),
              fresh(request.get(), view))
        << name;
  }
  IppMessage twoNames(getAttributes({"printer-info", "printer-name"}));
  IppMessage reversed(getAttributes({"printer-name", "printer-info"}));
  EXPECT_EQ(cache.answer(twoNames.get(), caller, view, none),
            fresh(twoNames.get(), view));
  EXPECT_EQ(cache.answer(reversed.get(), caller, view, none),
            fresh(reversed.get(), view));
  // One for printer-location, one for printer-info and one for the pair of names. The two decoy
  // spellings and the reversed pair are served from what was kept.
  EXPECT_EQ(cache.made(), 3u);
}

// A Set has to reach the store each time, and a refusal is not worth keeping. The same two
// requests are sent three times with equal views, so a cache that kept either would show in the
// counts.
TEST(IppAnswerCacheTest, OnlySuccessfulGetsAreKept) {
  IppAnswerCache cache;
  IppCaller caller;
  caller.authenticated = true;
  int applied = 0;
  const IppApply count = [&applied](const IppChange&) { ++applied; };
  for (int i = 0; i < 3; ++i) {
    IppMessage set(setAttributes());
    ippAddString(set.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location",
                 nullptr, "Hall");
    cache.answer(set.get(), caller, aView(), count);
    IppMessage refused(getAttributes());
    ippSetVersion(refused.get(), 3, 0);
    cache.answer(refused.get(), caller, aView(), count);
  }
  // Three Sets, each applied. A kept answer would have reported success without calling the store.
  EXPECT_EQ(applied, 3);
  // Three rounds of two requests, none served from the cache.
  EXPECT_EQ(cache.made(), 6u);
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
