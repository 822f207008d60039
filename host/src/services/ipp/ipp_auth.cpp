// Basic credentials against the stored admin key; failed logins counted.
#include "services/ipp/ipp_auth.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "aai/IAaiClientSession.h"
#include "data/secret.h"
#include "password/password.h"

namespace varn::sorvhost::ipp {

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kMaxAuthorization = 1024;
// What a derived key is compared with when none is stored: no key is 32
// question marks.
const std::string kNoKey(kKeyLength, '?');

// Serialises wipeStack(), which goes through buffers of its own.
std::mutex gWipeMutex;

// The "user:password" of a Basic Authorization header, decoded; false for
// anything else (none, too long, another scheme, not base64).
bool decodeBasic(const char* authorization, Secret& decoded) {
  if (authorization == nullptr) return false;
  const std::size_t length = ::strnlen(authorization, kMaxAuthorization + 1);
  if (length > kMaxAuthorization || length < 6 ||
      ::strncasecmp(authorization, "Basic ", 6) != 0) {
    return false;
  }
  const char* token = authorization + 6;
  while (*token == ' ') ++token;
  Secret encoded{std::string_view(token)};
  try {
    decoded.text() =
        aai::IAaiClientSession::Instance()->decodeValue(encoded.text());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool constantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Collects the differing bits of all positions instead of stopping at the first: 'a' against 'b'
  // leaves 0x03, and no later byte can clear it.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool adminPassword(const char* authorization, Secret& password) {
  Secret decoded;
  if (!decodeBasic(authorization, decoded)) return false;
  const std::size_t colon = decoded.text().find(':');
  if (colon == std::string::npos ||
      decoded.text().compare(0, colon, "admin") != 0) {
    return false;
  }
  password = Secret{std::string_view(decoded.text()).substr(colon + 1)};
  // The key derivation reads a C string: a password with a NUL would be
  // taken for its start.
  if (password.text().find('\0') != std::string::npos) {
    password = Secret();
    return false;
  }
  return true;
}

bool passwordMatchesKey(const Secret& password, const std::string& storedKey) {
  Secret key;
  key.text().assign(kKeyLength + 1, '\0');
  const int failed = Password_to_HmacMd5Str(password.text().c_str(),
                                            &key.text()[0], key.text().size());
  {
    std::lock_guard<std::mutex> lock(gWipeMutex);
    wipeStack();
  }
  if (failed != 0) return false;
  key.text().resize(::strnlen(key.text().c_str(), kKeyLength));
  // Compared even when no key of the right length is stored, so that the
  // time taken does not tell whether one is.
  const std::string& against =
      storedKey.size() == kKeyLength ? storedKey : kNoKey;
  return constantTimeEqual(key.text(), against) &&
         storedKey.size() == kKeyLength;
}

bool adminCredentialsMatch(const char* authorization,
                           const std::string& storedKey) {
  Secret password;
  if (!adminPassword(authorization, password)) return false;
  return passwordMatchesKey(password, storedKey);
}

bool mayGiveCredentials(bool encrypted, bool loopbackPeer) {
  return encrypted || loopbackPeer;
}

std::string basicUser(const char* authorization) {
  Secret decoded;
  if (!decodeBasic(authorization, decoded)) return std::string();
  const std::size_t colon = decoded.text().find(':');
  if (colon == std::string::npos) return std::string();
  return decoded.text().substr(0, std::min<std::size_t>(colon, 64));
}

FailedLogins::FailedLogins(Log note) : note_(std::move(note)) {}

void FailedLogins::failed(const std::string& peer, Clock::time_point now,
                          const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++total_;
  lastPeer_ = peer;
  lastUser_ = user;
  const auto since = limit_.sinceReport(now);
  report(limit_.take(now), since);
}

void FailedLogins::flush(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto since = limit_.sinceReport(now);
  report(limit_.flush(now), since);
}

std::size_t FailedLogins::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

// Under mutex_.
void FailedLogins::report(std::size_t count,
                          std::optional<Clock::duration> since) {
  if (count == 0) return;
  std::string line = "ipp: " + std::to_string(count) + " failed login" +
                     (count == 1 ? "" : "s");
  if (since) {
    line +=
        " in the last " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(*since).count()) +
        " s";
  }
  line += ", the last from " + lastPeer_;
  LogFields fields{{"address", lastPeer_},
                   {"count", static_cast<std::int64_t>(count)}};
  if (!lastUser_.empty()) {
    line += " as " + lastUser_;
    fields.emplace_back("user", lastUser_);
  }
  note_.warning(line, std::move(fields));
}

}  // namespace varn::sorvhost::ipp
