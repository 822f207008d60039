// The bounds of one request over collections: every member counted at
// every depth, the depth bounded, and all of it before libcups builds the
// message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ipp/fake_printer.h"
#include "services/ipp/ipp_request.h"
#include "services/ipp/ipp_scan.h"
#include "services/ipp/raw_ipp.h"

namespace varn::sorvhost::ipp::test {
namespace {

// Checks the contract of decodeIppBytes on each call: a message comes back exactly when the error
// stays none. EXPECT rather than ASSERT, so that the error still reaches the caller for its own
// comparison.
IppDecodeError decode(const std::string& bytes,
                      const IppLimits& limits = IppLimits()) {
  IppDecodeError error = IppDecodeError::none;
  const IppMessage message =
      decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), limits, error);
  EXPECT_EQ(message == nullptr, error != IppDecodeError::none);
  return error;
}

// Lets a failed comparison print a name instead of a number. The switch has no default, so a
// compiler can warn when an enumerator is added and not named here; "?" is left for a value
// outside the enum.
const char* nameOf(IppDecodeError error) {
  switch (error) {
    case IppDecodeError::none:
      return "none";
    case IppDecodeError::tooLarge:
      return "tooLarge";
    case IppDecodeError::tooMany:
      return "tooMany";
    case IppDecodeError::tooDeep:
      return "tooDeep";
    case IppDecodeError::malformed:
      return "malformed";
  }
  return "?";
}

// A request counts 3 + depth + depth * members values: 8 levels of 30 make 251 and pass, 8 of 40
// make 331, and a single level passes at 256 with 252 members and fails at 257 with 253. Where
// both bounds are broken tooDeep is expected: even with 30 members a level, the eight allowed
// levels hold 251 values, so the ninth is met before the count runs out.
TEST(IppLimitsTest, CollectionsAreCountedAtEveryDepthAndTheirDepthBounded) {
  struct Case {
    const char* what;
    std::size_t depth;
    std::size_t members;  // integer members per level
    IppDecodeError error;
  };
  // The header's three values, the collection's levels and its members;
  // the limit is 256 values and 8 levels.
  const std::vector<Case> cases = {
      {"media-col as clients send it", 2, 2, IppDecodeError::none},
      {"8 levels, 30 members each", 8, 30, IppDecodeError::none},
      {"9 levels", 9, 1, IppDecodeError::tooDeep},
      {"64 levels", 64, 0, IppDecodeError::tooDeep},
      {"300 members nested 64 deep", 64, 5, IppDecodeError::tooDeep},
      {"3,000 members nested 100 deep", 100, 30, IppDecodeError::tooDeep},
      {"8 levels, 40 members each", 8, 40, IppDecodeError::tooMany},
      {"4,000 levels", 4000, 0, IppDecodeError::tooDeep},
      {"253 members in one level", 1, 252, IppDecodeError::none},
      {"254 members in one level", 1, 253, IppDecodeError::tooMany},
      {"300 members one level down", 2, 150, IppDecodeError::tooMany},
  };
  IppLimits limits;
  // Room for the largest cases, so that they are refused for their count or depth and not as
  // tooLarge.
  limits.maxRequestBytes = 1 << 20;
  for (const Case& c : cases) {
    RawIpp raw(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
    raw.group(0x04).nested("media-col", c.depth, c.members);
    EXPECT_STREQ(nameOf(decode(raw.bytes(), limits)), nameOf(c.error))
        << c.what;
  }
}

TEST(IppLimitsTest, TheScanFindsTheEndAndRefusesWhatIsNoMessage) {
  struct Case {
    const char* what;
    std::string bytes;
    IppScanState state;
  };
  const std::string good = RawIpp(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri).bytes();
  RawIpp unended(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
  // The collection is begun and never ended, so the message's own end arrives while it is still
  // open.
  unended.group(0x04).item(0x34, "c", "");
  const std::string open = unended.bytes();
  RawIpp stray(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
  stray.group(0x04).item(0x37, "", "");
  // Input that could still become a message gives more, and input that no further octet can mend
  // gives malformed. The last case passes its length because a plain C string would stop at the
  // first zero octet.
  const std::vector<Case> cases = {
      {"a whole message", good, IppScanState::done},
      {"and document data after it", good + "%PDF-1.7", IppScanState::done},
      {"its header only", good.substr(0, 8), IppScanState::more},
      {"cut inside a value", good.substr(0, good.size() - 3),
       IppScanState::more},
      {"a group inside a collection", open, IppScanState::malformed},
      {"an end of a collection never begun", stray.bytes(),
       IppScanState::malformed},
      {"a value before any group",
       std::string("\x02\x00\x00\x0b\x00\x00\x00\x01"
                   "\x21\x00\x01x\x00\x04\x00\x00"
                   "\x00\x01\x03",
                   20),
       IppScanState::malformed},
  };
  for (const Case& c : cases) {
    // A scanner keeps its place between calls, so each case needs a new one.
    IppScanner scanner{IppLimits()};
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(static_cast<int>(scanner.scan(bytes, c.bytes.size())),
              static_cast<int>(c.state))
        << c.what;
    if (c.state == IppScanState::done) {
      // The end is an offset just past the message, so the document data appended in the second
      // case must not move it.
      EXPECT_EQ(scanner.end(), good.size()) << c.what;
    }
  }
  // A group repeated is an attribute of its own to libcups (a separator),
  // and counted as one.
  for (const std::size_t repeats : {10u, 300u}) {
    RawIpp raw(IPP_OP_GET_PRINTER_ATTRIBUTES, kUri);
    // The groups are empty: only the separators can bring the count up to the limit.
    for (std::size_t i = 0; i < repeats; ++i) raw.group(0x04);
    const std::string bytes = raw.bytes();
    IppDecodeError error = IppDecodeError::none;
    const IppMessage message =
        decodeIppBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), IppLimits(), error);
    if (repeats < IppLimits().maxAttributes) {
      // Stops here on a null message, which countAttributes would otherwise be given.
      ASSERT_TRUE(message) << repeats;
      EXPECT_LE(countAttributes(message.get()), IppLimits().maxAttributes);
    } else {
      EXPECT_EQ(error, IppDecodeError::tooMany) << repeats;
    }
  }
  // Octet by octet, the same end.
  IppScanner scanner{IppLimits()};
  const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());
  // Each call passes the whole prefix from the first octet, not only the new one. The loop begins
  // with no octets at all, and every proper prefix must ask for more; only the full length is
  // done.
  for (std::size_t n = 0; n < good.size(); ++n) {
    ASSERT_EQ(scanner.scan(bytes, n), IppScanState::more) << n;
  }
  EXPECT_EQ(scanner.scan(bytes, good.size()), IppScanState::done);
  EXPECT_EQ(scanner.end(), good.size());
}

}  // namespace
}  // namespace varn::sorvhost::ipp::test
