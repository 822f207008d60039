// The notification arc.0.1: an input-channel status, with arc.2.2.0 and
// arc.2.1.0, sent as an SNMPv3 trap (authPriv) to the configured receiver
// as "admin", or "customer" when admin has no key.
//
// On the agent thread, from its work queue; the count of channels on line
// is read from the server (which may block). The master key is wiped from
// the stack and the session as soon as the session is open.
#include <cstring>

#include "data/secret.h"
#include "services/snmp/agent.h"

namespace varn::sorvhost {

using snmp::join;
using snmp::kArc;
using snmp::kKeyBytes;
using snmp::kSnmpTrapOid0;
using snmp::kSysUpTime0;
using snmp::Oid;
using snmp::parseKey;
using snmp::wipe;

void SnmpAgent::Impl::sendNotification(int value) {
  if (!config.trapReceiver) return;
  const char* user = !adminKey.empty()      ? "admin"
                     : !customerKey.empty() ? "customer"
                                            : nullptr;
  if (!user) {
    note("no notification sent: neither admin nor customer has a key");
    return;
  }
  std::array<u_char, kKeyBytes> ku{};
  if (!parseKey(user == std::string("admin") ? adminKey : customerKey, ku)) {
    return;
  }
  std::int32_t channels = 0;
  try {
    channels = sources.channelsOnLine();
  } catch (...) {
    channels = -1;
  }
  netsnmp_session session;
  snmp_sess_init(&session);
  std::string peer = "udp:" + *config.trapReceiver;
  session.peername = peer.data();
  session.version = SNMP_VERSION_3;
  session.securityModel = SNMP_SEC_MODEL_USM;
  session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
  session.securityName = const_cast<char*>(user);
  session.securityNameLen = std::strlen(user);
  session.securityAuthProto = usmHMACMD5AuthProtocol;
  session.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
  std::memcpy(session.securityAuthKey, ku.data(), ku.size());
  session.securityAuthKeyLen = ku.size();
  session.securityPrivProto = usmAESPrivProtocol;
  session.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
  std::memcpy(session.securityPrivKey, ku.data(), ku.size());
  session.securityPrivKeyLen = ku.size();
  session.securityEngineID = engineId.data();
  session.securityEngineIDLen = engineIdLen;
  wipe(ku);
  void* handle = snmp_sess_open(&session);
  std::memset(session.securityAuthKey, 0, sizeof session.securityAuthKey);
  std::memset(session.securityPrivKey, 0, sizeof session.securityPrivKey);
  if (!handle) {
    note("cannot open the notification session to " + *config.trapReceiver);
    return;
  }
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
  const long uptime = static_cast<long>(netsnmp_get_agent_uptime());
  snmp_pdu_add_variable(pdu, kSysUpTime0.data(), kSysUpTime0.size(),
                        ASN_TIMETICKS, &uptime, sizeof uptime);
  const Oid trapOid = join(kArc, {0, 1});
  snmp_pdu_add_variable(pdu, kSnmpTrapOid0.data(), kSnmpTrapOid0.size(),
                        ASN_OBJECT_ID, trapOid.data(),
                        trapOid.size() * sizeof(oid));
  const Oid statusOid = join(kArc, {2, 2, 0});
  const long status = value;
  snmp_pdu_add_variable(pdu, statusOid.data(), statusOid.size(), ASN_INTEGER,
                        &status, sizeof status);
  const Oid channelsOid = join(kArc, {2, 1, 0});
  const long count = channels;
  snmp_pdu_add_variable(pdu, channelsOid.data(), channelsOid.size(),
                        ASN_INTEGER, &count, sizeof count);
  if (!snmp_sess_send(handle, pdu)) {
    snmp_free_pdu(pdu);
    note("the notification to " + *config.trapReceiver + " was not sent");
  } else {
    note("sent input-channel status " + std::to_string(value) + " to " +
         *config.trapReceiver + " as " + user);
  }
  snmp_sess_close(handle);
}

}  // namespace varn::sorvhost
