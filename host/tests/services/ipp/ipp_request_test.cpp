// Decoding a request with bounds: its size, its attribute count, and what
// is not an IPP message at all.
#include "services/ipp/ipp_request.h"

#include <gtest/gtest.h>

#include <string>

#include "services/ipp/fake_printer.h"

namespace varn::sorvhost::ipp::test {
namespace {

// A Get-Printer-Attributes with `extra` more keyword values, encoded.
std::string encoded(int extra) {
  ipp_t* request =
      newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, "ipp://127.0.0.1/ipp/print");
  for (int i = 0; i < extra; ++i) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                 ("x-" + std::to_string(i)).c_str(), nullptr, "v");
  }
  const std::string bytes = encodeIpp(request);
  ippDelete(request);
  return bytes;
}

// Returns just the error. Each call also checks that a null message and an error come together, so
// the tests below need compare only the error.
IppDecodeError decode(const std::string& bytes, const IppLimits& limits) {
  IppDecodeError error = IppDecodeError::none;
  const IppMessage message =
      decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), limits, error);
  EXPECT_EQ(message == nullptr, error != IppDecodeError::none);
  return error;
}

TEST(IppRequestTest, SizeAndCountBoundsAreExact) {
  const std::string bytes = encoded(5);
  // Three attributes of the header and five more.
  IppLimits limits;
  limits.maxRequestBytes = bytes.size();
  limits.maxAttributes = 8;
  EXPECT_EQ(decode(bytes, limits), IppDecodeError::none);
  // The bound itself passes and one byte less does not, so an off-by-one in the comparison shows
  // up here.
  limits.maxRequestBytes = bytes.size() - 1;
  EXPECT_EQ(decode(bytes, limits), IppDecodeError::tooLarge);
  // The size goes back to the exact fit first, so that 8 attributes against 7 are all that is left
  // to refuse.
  limits.maxRequestBytes = bytes.size();
  limits.maxAttributes = 7;
  EXPECT_EQ(decode(bytes, limits), IppDecodeError::tooMany);
}

TEST(IppRequestTest, ValuesAndCollectionMembersCount) {
  ipp_t* request = ippNew();
  const char* three[] = {"a", "b", "c"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "k", 3, nullptr,
                three);
  ipp_t* member = ippNew();
  ippAddInteger(member, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x", 1);
  ippAddInteger(member, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y", 2);
  // The collection holds a reference of its own to member, so the ippDelete below gives up only
  // the test's one.
  ippAddCollection(request, IPP_TAG_PRINTER, "c", member);
  ippDelete(member);
  // k with 3 values, c, and its two members.
  EXPECT_EQ(countAttributes(request), 6u);
  ippDelete(request);
}

TEST(IppRequestTest, WhatIsNoIppMessageIsMalformed) {
  const std::string good = encoded(0);
  const IppLimits limits;
  // In order: nothing, HTTP text, a message without its last byte (the end-of-attributes tag), the
  // bare 8-byte header (version, operation, request id), and a message whose first tag, at offset
  // 8, is replaced.
  for (const std::string& bad :
       {std::string(), std::string("GET / HTTP/1.1\r\n\r\n"),
        good.substr(0, good.size() - 1), good.substr(0, 8),
        std::string(good).replace(8, 1, "\x7f")}) {
    EXPECT_EQ(decode(bad, limits), IppDecodeError::malformed)
        << bad.size() << " bytes";
  }
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
