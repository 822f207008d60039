// The MIB objects' plumbing: the roots the agent serves, values, and the
// handler Net-SNMP calls for a registered subtree (see mib.h).
#include "services/snmp/mib.h"

#include <algorithm>

namespace varn::sorvhost::snmp {

const Oid kSystem = {1, 3, 6, 1, 2, 1, 1};
const Oid kAlertEntry = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
const Oid kArc = {1, 3, 6, 1, 4, 1, 8072, 9999, 9999};
const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

Oid join(const Oid& base, std::initializer_list<oid> tail) {
  Oid result = base;
  result.insert(result.end(), tail);
  return result;
}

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

namespace {

void setValue(netsnmp_variable_list* vb, const Value& value) {
  switch (value.type) {
    case ASN_OCTET_STR:
      snmp_set_var_typed_value(
          vb, ASN_OCTET_STR,
          reinterpret_cast<const u_char*>(value.bytes.data()),
          value.bytes.size());
      break;
    case ASN_OBJECT_ID:
      snmp_set_var_typed_value(
          vb, ASN_OBJECT_ID,
          reinterpret_cast<const u_char*>(value.objid.data()),
          value.objid.size() * sizeof(oid));
      break;
    default:
      snmp_set_var_typed_integer(vb, value.type, value.integer);
  }
}

int handleSubtree(netsnmp_mib_handler* handler,
                  netsnmp_handler_registration* /*registration*/,
                  netsnmp_agent_request_info* info,
                  netsnmp_request_info* requests) {
  const auto* tree = static_cast<const Subtree*>(handler->myvoid);
  if (info->mode != MODE_GET && info->mode != MODE_GETNEXT) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_NOTWRITABLE);
    return SNMP_ERR_NOERROR;
  }
  std::vector<Entry> entries;
  try {
    entries = tree->build();
  } catch (...) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_GENERR);
    return SNMP_ERR_NOERROR;
  }
  for (netsnmp_request_info* r = requests; r; r = r->next) {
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
      snmp_set_var_objid(vb, next->name.data(), next->name.size());
      setValue(vb, next->value);
    }
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

void registerSubtree(std::vector<std::unique_ptr<Subtree> >& subtrees,
                     const char* name, const Oid& root,
                     std::function<std::vector<Entry>()> build) {
  auto tree = std::make_unique<Subtree>(Subtree{root, std::move(build)});
  netsnmp_handler_registration* registration =
      netsnmp_create_handler_registration(name, handleSubtree, root.data(),
                                          root.size(), HANDLER_CAN_RONLY);
  registration->handler->myvoid = tree.get();
  netsnmp_register_handler(registration);
  subtrees.push_back(std::move(tree));
}

}  // namespace varn::sorvhost::snmp
