// The SNMPv3 users "admin" and "customer": HMAC-MD5-96 with AES-128, both
// keys localised from the master key the store holds. A user whose key is
// not stored does not exist; the store is polled about four times a second
// (a look at its file's status when it has not changed) and a user is
// replaced when its stored key changes.
//
// On the agent thread only (Net-SNMP's user table is its global state).
// Reading the keys never waits on the store's writers; a failure is said
// once and leaves the users with the keys last read. The agent owns the keys it
// holds and wipes every copy it makes.
#include <cstring>
#include <exception>

#include "data/secret.h"
#include "services/snmp/agent.h"

namespace varn::sorvhost {

using snmp::kKeyBytes;
using snmp::parseKey;
using snmp::wipe;

namespace snmp {

// 32 hex digits to the 16 bytes of a master key.
bool parseKey(const std::string& text, std::array<u_char, kKeyBytes>& key) {
  return parseHexOctets(text, key.data(), key.size());
}

}  // namespace snmp

void SnmpAgent::Impl::removeUser(const char* name) {
  usmUser* user = usm_get_user(engineId.data(), engineIdLen, name);
  if (user) {
    usm_remove_user(user);
    usm_free_user(user);
  }
}

void SnmpAgent::Impl::addUser(const char* name, const std::string& stored) {
  std::array<u_char, kKeyBytes> ku{};
  if (!parseKey(stored, ku)) {
    note(std::string("the stored key of ") + name +
         " is not 32 hex digits; the user stays off");
    return;
  }
  std::array<u_char, SNMP_MAXBUF_SMALL> kul{};
  std::size_t kulLen = kul.size();
  const int rc = generate_kul(usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN,
                              engineId.data(), engineIdLen, ku.data(),
                              ku.size(), kul.data(), &kulLen);
  wipe(ku);
  if (rc != SNMPERR_SUCCESS) {
    note(std::string("cannot localise the key of ") + name);
    return;
  }
  usmUser* user = usm_create_user();
  user->name = strdup(name);
  user->secName = strdup(name);
  user->engineID = static_cast<u_char*>(malloc(engineIdLen));
  std::memcpy(user->engineID, engineId.data(), engineIdLen);
  user->engineIDLen = engineIdLen;
  SNMP_FREE(user->authProtocol);
  user->authProtocol =
      snmp_duplicate_objid(usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN);
  user->authProtocolLen = USM_AUTH_PROTO_MD5_LEN;
  user->authKey = static_cast<u_char*>(malloc(kulLen));
  std::memcpy(user->authKey, kul.data(), kulLen);
  user->authKeyLen = kulLen;
  SNMP_FREE(user->privProtocol);
  user->privProtocol =
      snmp_duplicate_objid(usmAESPrivProtocol, USM_PRIV_PROTO_AES_LEN);
  user->privProtocolLen = USM_PRIV_PROTO_AES_LEN;
  user->privKey = static_cast<u_char*>(malloc(kulLen));
  std::memcpy(user->privKey, kul.data(), kulLen);
  user->privKeyLen = kulLen;
  wipe(kul);
  user->userStatus = RS_ACTIVE;
  user->userStorageType = ST_READONLY;  // never written to a file
  usm_add_user(user);
}

void SnmpAgent::Impl::refreshUser(const char* name, std::string& current,
                                  std::string& stored) {
  if (stored == current) {
    wipe(stored);
    return;
  }
  removeUser(name);
  if (!stored.empty()) addUser(name, stored);
  note(std::string("SNMPv3 user ") + name +
       (stored.empty() ? ": no key stored, the user is off"
                       : ": key loaded from the store"));
  wipe(current);
  current = std::move(stored);
}

void SnmpAgent::Impl::refreshUsers() {
  std::string admin;
  std::string customer;
  bool changed = false;
  try {
    changed = sources.keys(admin, customer);
  } catch (const std::exception& e) {
    // Said once, not at every poll; the users keep the keys last read.
    if (keysError != e.what()) {
      keysError = e.what();
      note("cannot read the SNMPv3 keys: " + keysError +
           "; the users keep the keys last read");
    }
    return;
  }
  if (!keysError.empty()) {
    keysError.clear();
    note("the SNMPv3 keys can be read again");
  }
  if (!changed) return;
  refreshUser("admin", adminKey, admin);
  refreshUser("customer", customerKey, customer);
}

}  // namespace varn::sorvhost
