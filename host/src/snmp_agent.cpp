// The SNMP agent: Net-SNMP's agent library on a thread of its own.
//
// Net-SNMP keeps its state in globals and is not thread-safe, so the one
// agent thread makes every Net-SNMP call; other threads hand it work (a port
// move, a notification) through a queue and wake it through a pipe.
#include "snmp_agent.h"

#include <algorithm>
#include <cctype>
#include <map>

#if defined(SORV_HAVE_NETSNMP_AGENT)

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#endif

namespace varn::sorvhost {

namespace {

// Brings a name to the one spelling the code tables use, so their keys must be written in that
// form already: "Field Service" becomes "fieldservice". An underscore is kept, so "field_service"
// matches no key.
std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char holds for bytes above 127;
  // hence the unsigned char parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  // "field service", "field-service" and "fieldService" are one name.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == ' ' || c == '-'; }),
             text.end());
  return text;
}

int codeOf(const std::map<std::string, int>& codes, const std::string& name) {
  const auto found = codes.find(lower(name));
  // An empty or unlisted name gives 1 instead of an error. The word "unknown" is a listed name of
  // its own and gives 2.
  return found == codes.end() ? 1 : found->second;  // other(1)
}

}  // namespace

// "none" and "no intervention required" both give 7. The table is built on the first call and only
// read afterwards, so several threads may call this.
int prtTrainingLevelCode(const std::string& level) {
  static const std::map<std::string, int> codes = {
      {"other", 1},        {"unknown", 2},
      {"untrained", 3},    {"trained", 4},
      {"fieldservice", 5}, {"management", 6},
      {"none", 7},         {"nointerventionrequired", 7}};
  return codeOf(codes, level);
}

// The codes jump from 18 to 30, and a group name outside the table falls back to other(1). Spaces,
// dashes and capitals don't matter: "Marker Supplies" becomes "markersupplies" and gives 11.
int prtGroupCode(const std::string& group) {
  static const std::map<std::string, int> codes = {
      {"other", 1},
      {"unknown", 2},
      {"hostresourcesmibstoragetable", 3},
      {"hostresourcesmibdevicetable", 4},
      {"generalprinter", 5},
      {"cover", 6},
      {"localization", 7},
      {"input", 8},
      {"output", 9},
      {"marker", 10},
      {"markersupplies", 11},
      {"markercolorant", 12},
      {"mediapath", 13},
      {"channel", 14},
      {"interpreter", 15},
      {"consoledisplaybuffer", 16},
      {"consolelights", 17},
      {"alert", 18},
      {"findevice", 30},
      {"finsupply", 31},
      {"finsupplymediainput", 32},
      {"finattribute", 33}};
  return codeOf(codes, group);
}

#if !defined(SORV_HAVE_NETSNMP_AGENT)

// Defined empty so that the class's pointer to Impl has a complete type in a build without the
// agent.
struct SnmpAgent::Impl {};

bool SnmpAgent::available() { return false; }
SnmpAgent::SnmpAgent() = default;
SnmpAgent::~SnmpAgent() = default;
// Fails with the reason in error, so a caller needs no build switch of its own. The port 0 and
// empty engine ID below are also what the real agent reports while it is stopped.
bool SnmpAgent::start(const SnmpAgentConfig&, SnmpAgentSources,
                      std::string& error) {
  error = "this build of sorv-host has no SNMP agent";
  return false;
}
bool SnmpAgent::movePort(std::int32_t) { return false; }
std::int32_t SnmpAgent::port() const { return 0; }
std::string SnmpAgent::engineId() const { return std::string(); }
void SnmpAgent::notifyInputChannelStatus(int) {}
void SnmpAgent::stop() {}

#else

namespace {

// Net-SNMP reads "<application name>.conf", so this must stay in step with the "sorv-agent.conf"
// that setUp writes. The same name has to go to init_agent, init_snmp and snmp_shutdown.
constexpr const char* kAppName = "sorv-agent";
// Also the longest that loop sleeps in select. Keep it under one second: loop puts the whole wait
// into tv_usec and sets tv_sec to 0.
constexpr auto kKeyPoll = std::chrono::milliseconds(250);
constexpr std::size_t kKeyBytes = 16;  // an HMAC-MD5 master key

using Oid = std::vector<oid>;

const Oid kSystem = {1, 3, 6, 1, 2, 1, 1};
const Oid kAlertEntry = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
// The root of the agent's own objects: arc 0 names the notification, arc 1 holds the alert codes
// and arc 2 the two status scalars. It is also the value served as system object 2.0.
const Oid kArc = {1, 3, 6, 1, 4, 1, 8072, 9999, 9999};
const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// Appends to a copy of base. A scalar's tail ends in the instance number 0: join(kSystem, {5, 0})
// gives 1.3.6.1.2.1.1.5.0.
Oid join(const Oid& base, std::initializer_list<oid> tail) {
  Oid result = base;
  result.insert(result.end(), tail);
  return result;
}

// The type tells which one of the other fields counts: bytes for ASN_OCTET_STR, objid for
// ASN_OBJECT_ID, integer for the rest.
struct Value {
  u_char type = ASN_NULL;
  long integer = 0;
  std::string bytes;
  Oid objid;
};

struct Entry {
  Oid name;
  Value value;
};

Value integerValue(u_char type, long v) {
  Value value;
  value.type = type;
  value.integer = v;
  return value;
}

Value stringValue(std::string text) {
  Value value;
  value.type = ASN_OCTET_STR;
  value.bytes = std::move(text);
  return value;
}

Value oidValue(Oid objid) {
  Value value;
  value.type = ASN_OBJECT_ID;
  value.objid = std::move(objid);
  return value;
}

// Types other than strings and OIDs take the integer path, which covers the ASN_INTEGER and
// ASN_TIMETICKS values built here.
void setValue(netsnmp_variable_list* vb, const Value& value) {
  switch (value.type) {
    case ASN_OCTET_STR:
      snmp_set_var_typed_value(
          vb, ASN_OCTET_STR,
          reinterpret_cast<const u_char*>(value.bytes.data()),
          value.bytes.size());
      break;
    case ASN_OBJECT_ID:
      // Net-SNMP takes the length in bytes, not in sub-identifiers, hence the multiplication.
      snmp_set_var_typed_value(
          vb, ASN_OBJECT_ID,
          reinterpret_cast<const u_char*>(value.objid.data()),
          value.objid.size() * sizeof(oid));
      break;
    default:
      snmp_set_var_typed_integer(vb, value.type, value.integer);
  }
}

// A subtree the agent serves: its entries, in OID order, built afresh for
// each request from the sources.
struct Subtree {
  Oid root;
  // Must return the entries in ascending OID order, because handleSubtree answers GETNEXT with the
  // first entry past the asked name. It may throw; the requests then get genErr.
  std::function<std::vector<Entry>()> build;
};

// Answers GET and GETNEXT for a registered subtree. GETBULK needs no case here: the registration
// doesn't claim it, so Net-SNMP turns it into GETNEXT steps first. Errors are set on the requests
// themselves, while the handler returns SNMP_ERR_NOERROR.
int handleSubtree(netsnmp_mib_handler* handler,
                  netsnmp_handler_registration* /*registration*/,
                  netsnmp_agent_request_info* info,
                  netsnmp_request_info* requests) {
  const auto* tree = static_cast<const Subtree*>(handler->myvoid);
  if (info->mode != MODE_GET && info->mode != MODE_GETNEXT) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_NOTWRITABLE);
    return SNMP_ERR_NOERROR;
  }
  // Built once per call and shared by the whole request list, so the variables answered together
  // come from one reading of the sources.
  std::vector<Entry> entries;
  try {
    entries = tree->build();
  } catch (...) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_GENERR);
    return SNMP_ERR_NOERROR;
  }
  for (netsnmp_request_info* r = requests; r; r = r->next) {
    // A request marked processed has its answer already and must not be overwritten.
    if (r->processed) continue;
    netsnmp_variable_list* vb = r->requestvb;
    if (info->mode == MODE_GET) {
      const auto found =
          std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return snmp_oid_compare(e.name.data(), e.name.size(), vb->name,
                                    vb->name_length) == 0;
          });
      if (found == entries.end()) {
        netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
      } else {
        setValue(vb, found->value);
      }
      continue;
    }
    // The first entry after the name; none leaves the request to the next
    // subtree.
    const auto next =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
          return snmp_oid_compare(vb->name, vb->name_length, e.name.data(),
                                  e.name.size()) < 0;
        });
    if (next != entries.end()) {
      // GETNEXT has to return the name it found along with the value, so the variable is renamed
      // before it is filled.
      snmp_set_var_objid(vb, next->name.data(), next->name.size());
      setValue(vb, next->value);
    }
  }
  return SNMP_ERR_NOERROR;
}

// Net-SNMP's log callback is registered without a client argument and finds its target here. It is
// a single global, so it serves one agent at a time; setUp points it at Impl::logNote and tearDown
// resets it to null.
std::function<void(const std::string&)>* gLogNote = nullptr;

// Passes a Net-SNMP log message on as one note line. The text is cut at the first line break, so
// "a\nb" gives "a", and a message that starts with a break gives no note.
int logToNote(int /*major*/, int /*minor*/, void* serverArg,
              void* /*clientArg*/) {
  const auto* message = static_cast<const snmp_log_message*>(serverArg);
  if (!gLogNote || !message || !message->msg) return 0;
  std::string text = message->msg;
  text = text.substr(0, text.find_first_of("\r\n"));
  if (!text.empty()) (*gLogNote)("SNMP agent: " + text);
  return 0;
}

// Two lowercase digits per byte, high half first: the bytes 0x80 0x1f give "801f".
std::string hex(const u_char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// 32 hex digits to the 16 bytes of a master key.
bool parseKey(const std::string& text, std::array<u_char, kKeyBytes>& key) {
  // Checked first, so the indexing below stays inside the text. An empty key fails here too.
  if (text.size() != 2 * kKeyBytes) return false;
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    int byte = 0;
    for (int half = 0; half < 2; ++half) {
      const char c = text[2 * i + static_cast<std::size_t>(half)];
      int v = 0;
      if (c >= '0' && c <= '9') {
        v = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
      } else {
        return false;
      }
      // The high digit comes first: "a7" gives 10, then 10 * 16 + 7 = 167. A bad character later
      // in the text returns false with the earlier bytes already written, so key is to be used
      // only after true.
      byte = byte * 16 + v;
    }
    key[i] = static_cast<u_char>(byte);
  }
  return true;
}

// Overwrites the characters before dropping them. The volatile pointer keeps the compiler from
// removing writes to memory that nothing reads again.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
  text.clear();
}

template <std::size_t N>
void wipe(std::array<u_char, N>& bytes) {
  volatile u_char* p = bytes.data();
  for (std::size_t i = 0; i < N; ++i) p[i] = 0;
}

// A colon marks an IPv6 address, which needs the udp6 transport and brackets; without the brackets
// its last group could not be told from the port.
std::string transportName(const std::string& address, std::int32_t port) {
  if (address.find(':') != std::string::npos) {
    return "udp6:[" + address + "]:" + std::to_string(port);
  }
  return "udp:" + address + ":" + std::to_string(port);
}

}  // namespace

// The state shared between the SnmpAgent methods and the agent thread. start fills config and
// sources before the thread exists; from then on other threads reach the agent only through the
// fields under the mutex and the pipe.
struct SnmpAgent::Impl {
  SnmpAgentConfig config;
  SnmpAgentSources sources;
  std::thread thread;
  // The agent thread selects on and reads wake[0]; poke writes wake[1]. Both are -1 while no pipe
  // is open.
  int wake[2] = {-1, -1};

  mutable std::mutex mutex;  // guards the fields below
  // Set by stop under the mutex. From then on movePort and notifyInputChannelStatus queue nothing
  // more, and loop ends at its next turn.
  bool stopping = false;
  bool running = false;
  std::int32_t port = 0;
  std::string engineIdHex;
  // A requested port change. The caller of movePort blocks on the future of done, so whoever takes
  // a Move off the queue must set its value, true or false.
  struct Move {
    std::int32_t port;
    std::promise<bool> done;
  };
  std::deque<Move> moves;
  std::deque<int> notifications;

  // The agent thread's own state.
  std::vector<std::unique_ptr<Subtree> > subtrees;
  // Net-SNMP's handle of the port being served, or -1. serveWork replaces it on a move, and
  // tearDown closes it.
  int nsap = -1;
  // 32 bytes is the longest engine ID SNMPv3 allows; engineIdLen says how many are in use.
  std::array<u_char, 32> engineId{};
  std::size_t engineIdLen = 0;
  std::string adminKey;     // as stored; empty: no user
  std::string customerKey;  // likewise
  std::string keysError;    // why the keys could not be read last, or empty
  // The value of the last notification taken from the queue, 0 before the first. It is written and
  // read under the mutex, and arcEntries serves it as 2.2.0.
  int lastStatus = 0;
  // gLogNote points at this member, so it has to outlive the time that pointer is set.
  std::function<void(const std::string&)> logNote;

  void note(const std::string& line) const {
    if (config.note) config.note(line);
  }

  // Call it after queuing the work, so that the woken thread finds it. The write end doesn't
  // block: if the pipe is full the byte is lost, but the unread bytes wake the thread just as
  // well.
  void poke() {
    const char byte = 1;
    if (wake[1] >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    }
  }

  // --- On the agent's thread ----------------------------------------------

  void registerSubtree(const char* name, const Oid& root,
                       std::function<std::vector<Entry>()> build) {
    // Net-SNMP keeps a bare pointer to the Subtree. Each one has its own heap allocation, so its
    // address holds when the vector of owners grows.
    auto tree = std::make_unique<Subtree>(Subtree{root, std::move(build)});
    netsnmp_handler_registration* registration =
        netsnmp_create_handler_registration(name, handleSubtree, root.data(),
                                            root.size(), HANDLER_CAN_RONLY);
    registration->handler->myvoid = tree.get();
    netsnmp_register_handler(registration);
    subtrees.push_back(std::move(tree));
  }

  // Contact, name and location are fetched at each request, so a changed variable shows at the
  // next read without a restart. The entries must stay in the order 1 to 6.
  std::vector<Entry> systemEntries() {
    std::vector<Entry> entries;
    entries.push_back({join(kSystem, {1, 0}),
                       stringValue("sorv-host remote-management SNMP agent")});
    entries.push_back({join(kSystem, {2, 0}), oidValue(kArc)});
    // Both the agent's uptime and TimeTicks count hundredths of a second, so no conversion is
    // needed.
    entries.push_back(
        {join(kSystem, {3, 0}),
         integerValue(ASN_TIMETICKS,
                      static_cast<long>(netsnmp_get_agent_uptime()))});
    entries.push_back(
        {join(kSystem, {4, 0}), stringValue(sources.variable("sysContact"))});
    entries.push_back(
        {join(kSystem, {5, 0}), stringValue(sources.variable("sysName"))});
    entries.push_back(
        {join(kSystem, {6, 0}), stringValue(sources.variable("sysLocation"))});
    return entries;
  }

  std::vector<Entry> alertEntries() {
    const std::vector<SnmpAlertRow> rows = sources.alerts();
    std::vector<Entry> entries;
    // Columns 2 to 9 make eight entries per row: three alerts give 24.
    entries.reserve(rows.size() * 8);
    // Column by column, row by row: the table's OID order.
    for (oid column = 2; column <= 9; ++column) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const SnmpAlertRow& row = rows[i];
        // The row index is the alert's position plus one, not an identity: when an alert goes
        // away, the later ones move up. The first alert's description is
        // 1.3.6.1.2.1.43.18.1.1.8.1.1.
        const Oid name = join(kAlertEntry, {column, 1, oid(i + 1)});
        switch (column) {
          case 2:
            entries.push_back(
                {name, integerValue(ASN_INTEGER, row.critical ? 3 : 4)});
            break;
          case 3:
            entries.push_back(
                {name, integerValue(ASN_INTEGER,
                                    prtTrainingLevelCode(row.trainingLevel))});
            break;
          case 4:
            entries.push_back(
                {name, integerValue(ASN_INTEGER, prtGroupCode(row.group))});
            break;
          // Columns 5, 6, 7 and 9 hold the same fixed value in each row, as SnmpAlertRow supplies
          // nothing for them here.
          case 5:
            entries.push_back({name, integerValue(ASN_INTEGER, -1)});
            break;
          case 6:
            entries.push_back({name, integerValue(ASN_INTEGER, -2)});
            break;
          case 7:
            entries.push_back({name, integerValue(ASN_INTEGER, 1)});
            break;
          case 8:
            entries.push_back({name, stringValue(row.description)});
            break;
          default:
            entries.push_back({name, integerValue(ASN_TIMETICKS, 0)});
        }
      }
    }
    return entries;
  }

  // Serves the alert codes under arc 1, then the scalars 2.1.0 and 2.2.0. The codes use the same
  // position-based index as alertEntries, so equal indexes match if the alerts didn't change
  // between the two requests.
  std::vector<Entry> arcEntries() {
    std::vector<Entry> entries;
    const std::vector<SnmpAlertRow> rows = sources.alerts();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      entries.push_back(
          {join(kArc, {1, 1, 1, 1, 1, oid(i + 1)}), stringValue(rows[i].code)});
    }
    entries.push_back({join(kArc, {2, 1, 0}),
                       integerValue(ASN_INTEGER, sources.channelsOnLine())});
    // Taken only now, so that the calls into sources above run without the mutex and can't hold up
    // threads that queue work.
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(
        {join(kArc, {2, 2, 0}), integerValue(ASN_INTEGER, lastStatus)});
    return entries;
  }

  // Opens `port`; the handle of the new listening session, or -1.
  int listen(std::int32_t at) {
    // Leaves nsap alone: the caller stores the handle, which lets serveWork open a new port while
    // the old one still serves.
    const std::string name = transportName(config.address, at);
    netsnmp_transport* transport =
        netsnmp_transport_open_server(kAppName, name.c_str());
    if (!transport) return -1;
    const int handle = netsnmp_register_agent_nsap(transport);
    return handle < 0 ? -1 : handle;
  }

  // usm_remove_user only unlinks the entry from Net-SNMP's user list, so it has to be freed as
  // well. A user who was never added is not found, and nothing happens.
  void removeUser(const char* name) {
    usmUser* user = usm_get_user(engineId.data(), engineIdLen, name);
    if (user) {
      usm_remove_user(user);
      usm_free_user(user);
    }
  }

  // Turns the stored master key into a key localised to this agent's engine ID and adds the user
  // with it. It needs engineId, so it can run only after setUp has read that. A key that can't be
  // parsed or localised leaves the user absent.
  void addUser(const char* name, const std::string& stored) {
    std::array<u_char, kKeyBytes> ku{};
    if (!parseKey(stored, ku)) {
      note(std::string("the stored key of ") + name +
           " is not 32 hex digits; the user stays off");
      return;
    }
    std::array<u_char, SNMP_MAXBUF_SMALL> kul{};
    // Goes in as the buffer's size and comes back as the key's length, 16 bytes for MD5.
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
    // Net-SNMP releases the user's fields with free, so they must come from strdup and malloc, not
    // from new.
    user->name = strdup(name);
    user->secName = strdup(name);
    user->engineID = static_cast<u_char*>(malloc(engineIdLen));
    std::memcpy(user->engineID, engineId.data(), engineIdLen);
    user->engineIDLen = engineIdLen;
    // usm_create_user has already filled in default protocols; they are freed before being
    // replaced, or each new user would leak them.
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
    // One localised key serves both authentication and encryption. Its 16 bytes are just the
    // length AES-128 needs.
    user->privKey = static_cast<u_char*>(malloc(kulLen));
    std::memcpy(user->privKey, kul.data(), kulLen);
    user->privKeyLen = kulLen;
    wipe(kul);
    user->userStatus = RS_ACTIVE;
    user->userStorageType = ST_READONLY;  // never written to a file
    // The user list owns the entry from here on; removeUser is what takes it back and frees it.
    usm_add_user(user);
  }

  void refreshUser(const char* name, std::string& current,
                   std::string& stored) {
    // The usual case, since the keys are polled four times a second: nothing changed, so the user
    // stays as it is and the fresh copy of the key is wiped.
    if (stored == current) {
      wipe(stored);
      return;
    }
    // The old entry goes first, so a changed key never leaves two entries for one name. With an
    // empty stored key, this removal is all that happens.
    removeUser(name);
    if (!stored.empty()) addUser(name, stored);
    note(std::string("SNMPv3 user ") + name +
         (stored.empty() ? ": no key stored, the user is off"
                         : ": key loaded from the store"));
    wipe(current);
    // Remembered even if addUser rejected it, so a malformed key is reported once and not again at
    // every poll.
    current = std::move(stored);
  }

  void refreshUsers() {
    std::string admin;
    std::string customer;
    try {
      sources.keys(admin, customer);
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
      // Cleared so that the same failure, if it comes back later, is reported anew.
      keysError.clear();
      note("the SNMPv3 keys can be read again");
    }
    refreshUser("admin", adminKey, admin);
    refreshUser("customer", customerKey, customer);
  }

  // Sends one SNMPv3 trap through a session opened just for it. A trap is not acknowledged, so the
  // "sent" note means that it left here, not that it arrived.
  void sendNotification(int value) {
    if (!config.trapReceiver) return;
    // admin is preferred; customer is used only while admin has no key.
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
      // A count that can't be read doesn't hold the notification back; it goes out with -1
      // channels.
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
    // The session takes the master key, unlike addUser, which stores a localised one; Net-SNMP
    // localises it with the engine ID set below.
    std::memcpy(session.securityAuthKey, ku.data(), ku.size());
    session.securityAuthKeyLen = ku.size();
    session.securityPrivProto = usmAESPrivProtocol;
    session.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
    std::memcpy(session.securityPrivKey, ku.data(), ku.size());
    session.securityPrivKeyLen = ku.size();
    // The sender of a trap is the authoritative engine, so the message carries this agent's own
    // engine ID, and a receiver needs its keys localised to that ID.
    session.securityEngineID = engineId.data();
    session.securityEngineIDLen = engineIdLen;
    wipe(ku);
    void* handle = snmp_sess_open(&session);
    // snmp_sess_open works on its own copy of the session, so the keys in the local one can be
    // cleared whether it succeeded or not.
    std::memset(session.securityAuthKey, 0, sizeof session.securityAuthKey);
    std::memset(session.securityPrivKey, 0, sizeof session.securityPrivKey);
    if (!handle) {
      note("cannot open the notification session to " + *config.trapReceiver);
      return;
    }
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    const long uptime = static_cast<long>(netsnmp_get_agent_uptime());
    // An SNMPv2-style trap must begin with sysUpTime.0 and then snmpTrapOID.0; the agent's own
    // variables follow.
    snmp_pdu_add_variable(pdu, kSysUpTime0.data(), kSysUpTime0.size(),
                          ASN_TIMETICKS, &uptime, sizeof uptime);
    const Oid trapOid = join(kArc, {0, 1});
    snmp_pdu_add_variable(pdu, kSnmpTrapOid0.data(), kSnmpTrapOid0.size(),
                          ASN_OBJECT_ID, trapOid.data(),
                          trapOid.size() * sizeof(oid));
    // The same names arcEntries serves, so a receiver can read both values again later with a GET.
    const Oid statusOid = join(kArc, {2, 2, 0});
    const long status = value;
    snmp_pdu_add_variable(pdu, statusOid.data(), statusOid.size(), ASN_INTEGER,
                          &status, sizeof status);
    const Oid channelsOid = join(kArc, {2, 1, 0});
    const long count = channels;
    snmp_pdu_add_variable(pdu, channelsOid.data(), channelsOid.size(),
                          ASN_INTEGER, &count, sizeof count);
    if (!snmp_sess_send(handle, pdu)) {
      // A successful send frees the PDU; after a failed one it still belongs to the caller.
      snmp_free_pdu(pdu);
      note("the notification to " + *config.trapReceiver + " was not sent");
    } else {
      note("sent input-channel status " + std::to_string(value) + " to " +
           *config.trapReceiver + " as " + user);
    }
    snmp_sess_close(handle);
  }

  // Sets Net-SNMP up and opens the port; an error line, or empty.
  std::string setUp() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = config.stateDir;
    const fs::path persist = dir / "persist";
    // Creates dir as well, being the parent of persist. Folders that exist already are no error,
    // so a restart passes here.
    fs::create_directories(persist, ec);
    if (ec) return "cannot create " + persist.string() + ": " + ec.message();
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::permissions(persist, fs::perms::owner_all, fs::perm_options::replace,
                    ec);
    // Net-SNMP reads its configuration from here only: not the system's
    // nor the user's files; and it loads no MIB files, which it would only
    // need for names.
    // Only SNMPv3 users with authentication get access, read-only: no
    // community is configured, so SNMPv1 and v2c get none.
    const std::pair<const char*, const char*> files[] = {
        {"snmp.conf", "mibs :\n"},
        {"sorv-agent.conf", "rouser admin auth\nrouser customer auth\n"}};
    for (const auto& [name, text] : files) {
      std::ofstream conf(dir / name, std::ios::trunc);
      conf << "# Written by sorv-host serve at every start.\n" << text;
      if (!conf) return "cannot write " + (dir / name).string();
    }
    // The persistent folder is on the path too: without it Net-SNMP never
    // reads back the engine ID and boot count it saved, and a new engine ID
    // at every start would break every receiver set up with the old one.
    const std::string confPath = dir.string() + ":" + persist.string();
    ::setenv("SNMPCONFPATH", confPath.c_str(), 1);
    ::setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID,
                          NETSNMP_DS_LIB_CONFIGURATION_DIR, dir.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                          persist.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
    // These must be set before init_agent, which acts on them: the agent runs as a master rather
    // than an AgentX subagent, and it takes no AgentX subagents itself.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                           NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                           NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);

    logNote = [this](const std::string& line) { note(line); };
    // The log route is in place before init_agent, so messages from Net-SNMP's start-up also reach
    // config.note.
    gLogNote = &logNote;
    snmp_disable_log();
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_WARNING);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING,
                           logToNote, nullptr);

    if (init_agent(kAppName) != 0) return "Net-SNMP's agent did not start";
    // Subtrees are registered between init_agent, which prepares the registry, and init_snmp,
    // which reads the configuration and completes the start.
    registerSubtree("sorvSystem", kSystem, [this] { return systemEntries(); });
    registerSubtree("sorvPrtAlert", kAlertEntry,
                    [this] { return alertEntries(); });
    registerSubtree("sorvArc", kArc, [this] { return arcEntries(); });
    init_snmp(kAppName);

    // Has to follow init_snmp, which loads the saved engine ID. The user keys are localised to
    // this value.
    engineIdLen = snmpv3_get_engineID(engineId.data(), engineId.size());
    nsap = listen(config.port);
    if (nsap < 0) {
      return "cannot serve SNMP on " +
             transportName(config.address, config.port) +
             ": the port is taken or the address cannot be bound";
    }
    // Published only once the port is open; running is what lets movePort and
    // notifyInputChannelStatus queue work.
    std::lock_guard<std::mutex> lock(mutex);
    port = config.port;
    engineIdHex = hex(engineId.data(), engineIdLen);
    running = true;
    return std::string();
  }

  // Also runs after a setUp that failed part-way, hence the check on nsap. gLogNote is reset after
  // the shutdown calls, so what they log is still noted.
  void tearDown() {
    if (nsap >= 0) netsnmp_deregister_agent_nsap(nsap);
    nsap = -1;
    snmp_shutdown(kAppName);
    shutdown_agent();
    gLogNote = nullptr;
    wipe(adminKey);
    wipe(customerKey);
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    port = 0;
    engineIdHex.clear();
  }

  // Takes both queues in one go and works on them without the mutex: opening ports and sending may
  // take a while, and the locks further down would deadlock on a mutex already held.
  void serveWork() {
    std::deque<Move> takenMoves;
    std::deque<int> takenNotifications;
    {
      std::lock_guard<std::mutex> lock(mutex);
      takenMoves.swap(moves);
      takenNotifications.swap(notifications);
    }
    for (Move& move : takenMoves) {
      // Already there: opening the port again would only find it taken.
      if (move.port == port) {
        move.done.set_value(true);
        continue;
      }
      const int handle = listen(move.port);
      if (handle < 0) {
        note("SNMP agent: cannot move to " +
             transportName(config.address, move.port) +
             ": the port is taken or the address cannot be bound; it stays "
             "on port " +
             std::to_string(port));
        move.done.set_value(false);
        continue;
      }
      // The old port closes only after the new one is open, so a failed move leaves the agent
      // reachable where it was.
      netsnmp_deregister_agent_nsap(nsap);
      nsap = handle;
      {
        std::lock_guard<std::mutex> lock(mutex);
        port = move.port;
      }
      note("SNMP agent: now on " + transportName(config.address, move.port));
      move.done.set_value(true);
    }
    for (int value : takenNotifications) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored before sending, so a receiver that polls 2.2.0 on getting the notification reads
        // the value it was sent, or a newer one.
        lastStatus = value;
      }
      sendNotification(value);
    }
  }

  // One turn polls the keys when due, waits for traffic, a poke or a timer, and then serves
  // whatever came. serveWork runs at each turn, whatever woke select.
  void loop() {
    auto nextPoll = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextPoll) {
        refreshUsers();
        nextPoll = now + kKeyPoll;
      }
      int fds = 0;
      int block = 0;
      fd_set readable;
      FD_ZERO(&readable);
      // Measured after refreshUsers, so a slow key read shortens the wait: 40 ms spent there
      // leaves 210000 microseconds. The result is negative if the read took longer than the
      // interval, and is then raised to 0.
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
          nextPoll - std::chrono::steady_clock::now());
      struct timeval timeout;
      timeout.tv_sec = 0;
      timeout.tv_usec = std::max<long>(0, static_cast<long>(wait.count()));
      // Adds Net-SNMP's sockets to the set and may shorten the timeout for a pending alarm. The
      // check below keeps it from going past the next key poll.
      snmp_select_info(&fds, &readable, &timeout, &block);
      if (timeout.tv_sec > 0 ||
          timeout.tv_usec > static_cast<long>(wait.count())) {
        timeout.tv_sec = 0;
        timeout.tv_usec = std::max<long>(0, static_cast<long>(wait.count()));
      }
      FD_SET(wake[0], &readable);
      // select wants the highest descriptor plus one, and the pipe may lie above Net-SNMP's
      // sockets.
      fds = std::max(fds, wake[0] + 1);
      const int n = ::select(fds, &readable, nullptr, nullptr, &timeout);
      if (n > 0) {
        if (FD_ISSET(wake[0], &readable)) {
          char buffer[64];
          // Empties the pipe, so many pokes cost one turn. The read end doesn't block, so the loop
          // ends when nothing is left.
          while (::read(wake[0], buffer, sizeof buffer) > 0) {
          }
        }
        snmp_read(&readable);
      } else if (n == 0) {
        snmp_timeout();
      }
      run_alarms();
      netsnmp_check_outstanding_agent_requests();
      serveWork();
    }
  }

  // The thread's whole life. ready lives on the stack of start, which returns once the value is
  // set, so it must not be touched after that.
  void run(std::promise<std::string>& ready) {
    const std::string error = setUp();
    if (!error.empty()) {
      // Cleaned up before the error is reported, so the Net-SNMP state is already down when start
      // hears of the failure.
      tearDown();
      ready.set_value(error);
      return;
    }
    // Loaded before start is released, so the users whose keys could be read are in place when it
    // returns.
    refreshUsers();
    ready.set_value(std::string());
    loop();
    // Whoever waits for a move hears that it did not happen.
    std::deque<Move> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // No move can be added after this swap: loop ends only once stopping is set, and movePort
      // checks that under the same mutex. Notifications still queued are dropped.
      left.swap(moves);
    }
    for (Move& move : left) move.done.set_value(false);
    tearDown();
  }
};

bool SnmpAgent::available() { return true; }

SnmpAgent::SnmpAgent() : impl_(std::make_unique<Impl>()) {}

// The thread must be joined first: destroying a std::thread that is still joinable ends the
// program.
SnmpAgent::~SnmpAgent() { stop(); }

// Blocks until the agent thread has opened the port or failed. On failure, the thread is joined
// and the pipe closed, so start may be called again.
bool SnmpAgent::start(const SnmpAgentConfig& config, SnmpAgentSources sources,
                      std::string& error) {
  if (impl_->thread.joinable()) {
    error = "the SNMP agent runs already";
    return false;
  }
  if (::pipe(impl_->wake) != 0) {
    error =
        std::string("cannot make the agent's pipe: ") + std::strerror(errno);
    return false;
  }
  // Non-blocking, so that neither a full pipe holds up poke nor an empty one holds up loop;
  // close-on-exec, so that programs started by the host don't inherit the pipe.
  for (int fd : impl_->wake) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // No lock is needed here, as the agent thread doesn't exist yet.
  impl_->config = config;
  impl_->sources = std::move(sources);
  impl_->stopping = false;
  std::promise<std::string> ready;
  std::future<std::string> result = ready.get_future();
  impl_->thread = std::thread([this, &ready] { impl_->run(ready); });
  error = result.get();
  if (!error.empty()) {
    impl_->thread.join();
    for (int& fd : impl_->wake) {
      ::close(fd);
      fd = -1;
    }
    return false;
  }
  return true;
}

// Waits until the agent thread has tried the move. Don't call it from a callback that runs on that
// thread, such as the sources or config.note: it would wait for itself. When it returns false, the
// agent stays on its present port if it is running.
bool SnmpAgent::movePort(std::int32_t port) {
  if (port < 1 || port > 65535) return false;
  std::future<bool> done;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running || impl_->stopping) return false;
    impl_->moves.push_back({port, std::promise<bool>()});
    // Taken while the lock is held: once it is released, the agent thread may remove the Move from
    // the queue.
    done = impl_->moves.back().done.get_future();
  }
  impl_->poke();
  return done.get();
}

// 0 unless the agent is running. During a move, it gives the old port until the new one is open.
std::int32_t SnmpAgent::port() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->port;
}

std::string SnmpAgent::engineId() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->engineIdHex;
}

// Returns without waiting for the send, whose outcome goes to config.note only. While the agent
// isn't running, the value is dropped and not kept for the next start.
void SnmpAgent::notifyInputChannelStatus(int value) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->running || impl_->stopping) return;
    impl_->notifications.push_back(value);
  }
  impl_->poke();
}

// Does nothing if the agent never started or was stopped already, so the destructor can call it in
// any case.
void SnmpAgent::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->poke();
  impl_->thread.join();
  // Closed only after the join, because the agent thread selects on the pipe to the end. The -1
  // keeps a later poke from writing to a descriptor number that has since been reused.
  for (int& fd : impl_->wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

#endif

}  // namespace varn::sorvhost
