// The hashed SNMPv3 key of a password, as the store must hold it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "password/password.h"

namespace sorvtest {

// Empty for a password that the password library refuses. Remembered, since
// each derivation hashes a megabyte.
inline std::string hashedKey(const std::string& password) {
  static std::mutex mutex;
  static std::map<std::string, std::string> known;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = known.find(password);
  if (found != known.end()) return found->second;
  char buffer[33] = {};
  const bool ok =
      Password_to_HmacMd5Str(password.c_str(), buffer, sizeof buffer) == 0;
  return known[password] = ok ? std::string(buffer) : std::string();
}

}  // namespace sorvtest
