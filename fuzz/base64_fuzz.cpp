// Fuzzes base64 decoding in the authentication client (decodeValue).
//
// Invariants, against an encoder and a canonical decoder of the tests' own:
// - any bytes x: decodeValue(encode(x)) == x;
// - the input as a text: decodeValue accepts it exactly when it is canonical
//   base64, and then gives what the reference decoder gives; otherwise it
//   raises std::invalid_argument, and nothing else.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "aai/IAaiClientSession.h"
#include "fuzz_check.h"
#include "support/base64.h"

namespace {

enum class Outcome { Decoded, Refused };

Outcome decode(const std::string& text, std::string& out) {
  static const auto session = varn::aai::IAaiClientSession::Instance();
  try {
    out = session->decodeValue(text);
    return Outcome::Decoded;
  } catch (const std::invalid_argument&) {
    return Outcome::Refused;
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, "decodeValue raised something else: %s", e.what());
  } catch (...) {
    FUZZ_CHECK(false, "decodeValue raised something that is no exception");
  }
  return Outcome::Refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  const std::string encoded = sorvtest::base64Encode(bytes);
  FUZZ_CHECK(decode(encoded, decoded) == Outcome::Decoded,
             "decodeValue refused the encoding of %zu bytes", size);
  FUZZ_CHECK(decoded == bytes,
             "decodeValue(encode(x)) differs from x (%zu bytes)", size);

  std::string reference;
  const bool canonical = sorvtest::base64DecodeCanonical(bytes, reference);
  const Outcome outcome = decode(bytes, decoded);
  FUZZ_CHECK((outcome == Outcome::Decoded) == canonical,
             canonical
                 ? "decodeValue refused canonical base64"
                 : "decodeValue took a text that is not canonical base64");
  if (canonical) {
    FUZZ_CHECK(decoded == reference,
               "decodeValue and the reference decode a text differently");
    FUZZ_CHECK(sorvtest::base64Encode(decoded) == bytes,
               "a text taken is not the encoding of what it decodes to");
  }
  return 0;
}
