// The MIB objects' plumbing: the roots the agent serves, values, and the
// handler Net-SNMP calls for a registered subtree (see mib.h).
#include "services/snmp/mib.h"

#include <algorithm>

#include "data/secret.h"

namespace varn::sorvhost::snmp {

// Answers Net-SNMP's calls for the subtrees that registerSubtree sets up. A read has the Subtree
// build its entries once, then looks up every pending varbind of the call in that one list: GET
// wants the exact name, GETNEXT the first name after it. A SET comes as a sequence of calls, one
// per phase, which handleSet passes to the subtree's Writer. Errors are set on the requests
// themselves, so the handler's own return is SNMP_ERR_NOERROR on every path.
const Oid kSystem = {1, 3, 6, 1, 2, 1, 1};
const Oid kAlertEntry = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
const Oid kArc = {1, 3, 6, 1, 4, 1, 8072, 9999, 9999};
// Both names end in the instance 0, so they can go into a varbind as they stand.
const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// Works on a copy, so the shared roots stay unchanged: join(kAlertEntry, {5, 1, 7}) gives
// 1.3.6.1.2.1.43.18.1.1.5.1.7.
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

// The type stays ASN_NULL, which setValue would treat as an integer, so the flag has to be tested
// before the value is set.
Value unreadableValue() {
  Value value;
  value.unreadable = true;
  return value;
}

namespace {

// Net-SNMP copies the data into the varbind, so the entries may go once the handler returns.
void setValue(netsnmp_variable_list* vb, const Value& value) {
  switch (value.type) {
    case ASN_OCTET_STR:
      snmp_set_var_typed_value(
          vb, ASN_OCTET_STR,
          reinterpret_cast<const u_char*>(value.bytes.data()),
          value.bytes.size());
      break;
    case ASN_OBJECT_ID:
      // The length is in bytes, not sub-identifiers: an OID of 9 parts passes 9 * sizeof(oid).
      snmp_set_var_typed_value(
          vb, ASN_OBJECT_ID,
          reinterpret_cast<const u_char*>(value.objid.data()),
          value.objid.size() * sizeof(oid));
      break;
    default:
      snmp_set_var_typed_integer(vb, value.type, value.integer);
  }
}

// The SET phases of a writable subtree (see Writer).
void handleSet(const Writer& writer, netsnmp_agent_request_info* info,
               netsnmp_request_info* requests) {
  switch (info->mode) {
    case MODE_SET_RESERVE1:
      for (netsnmp_request_info* r = requests; r; r = r->next) {
        const netsnmp_variable_list* vb = r->requestvb;
        // An empty value gets a real empty string, so the view does not depend on val.string when
        // there are no octets.
        const std::string_view value(
            vb->val_len > 0 ? reinterpret_cast<const char*>(vb->val.string)
                            : "",
            vb->val_len);
        const int error = writer.check(
            Oid(vb->name, vb->name + vb->name_length), vb->type, value);
        if (error != SNMP_ERR_NOERROR)
          netsnmp_set_request_error(info, r, error);
      }
      break;
    case MODE_SET_ACTION: {
      std::vector<std::pair<Oid, std::string> > values;
      // Runs parallel to `values`, so that the index apply gives in `failed` leads back to the
      // request it is for.
      std::vector<netsnmp_request_info*> order;
      for (netsnmp_request_info* r = requests; r; r = r->next) {
        const netsnmp_variable_list* vb = r->requestvb;
        std::string octets;
        if (vb->val_len > 0) {
          octets.assign(reinterpret_cast<const char*>(vb->val.string),
                        vb->val_len);
        }
        values.emplace_back(Oid(vb->name, vb->name + vb->name_length),
                            std::move(octets));
        order.push_back(r);
      }
      std::size_t failed = 0;
      // `values` ends with this phase: what the writer needs at COMMIT or UNDO it has to copy
      // during the call.
      const int error = writer.apply(values, failed);
      for (auto& value : values) varn::sorvhost::wipe(value.second);
      if (error != SNMP_ERR_NOERROR && !order.empty()) {
        // The index is held within the list: with two varbinds, a `failed` of 5 blames the second.
        // An apply that leaves it alone blames the first.
        netsnmp_set_request_error(
            info, order[std::min(failed, order.size() - 1)], error);
      }
      break;
    }
    case MODE_SET_COMMIT:
      // Only commit may be empty. Calling another empty member would throw, and handleSubtree
      // would answer a general error.
      if (writer.commit) {
        const int error = writer.commit();
        if (error != SNMP_ERR_NOERROR) {
          // The error concerns the subtree's whole write, so the first request carries it.
          netsnmp_set_request_error(info, requests, error);
        }
      }
      break;
    case MODE_SET_UNDO: {
      const int error = writer.undo();
      if (error != SNMP_ERR_NOERROR) {
        netsnmp_set_request_error(info, requests, error);
      }
      break;
    }
    case MODE_SET_FREE:
      writer.free();
      break;
    default:  // RESERVE2: nothing to take
      break;
  }
}

int handleSubtree(netsnmp_mib_handler* handler,
                  netsnmp_handler_registration* /*registration*/,
                  netsnmp_agent_request_info* info,
                  netsnmp_request_info* requests) {
  // The pointer registerSubtree stored; the Subtree has to outlive the registration.
  const auto* tree = static_cast<const Subtree*>(handler->myvoid);
  // A SET of more varbinds than the agent has objects to write (and a
  // margin for one named twice) is refused before any of them is looked
  // at: its cost stays that of a small request.
  if (info->mode == MODE_SET_RESERVE1 && info->asp &&
      info->asp->vbcount > static_cast<int>(kMaxSetVarbinds)) {
    netsnmp_request_set_error_all(requests, SNMP_ERR_TOOBIG);
    return SNMP_ERR_NOERROR;
  }
  if (info->mode != MODE_GET && info->mode != MODE_GETNEXT) {
    if (tree->writer) {
      // An exception must not unwind through Net-SNMP's C frames, so it ends here as an error on
      // all the requests.
      try {
        handleSet(*tree->writer, info, requests);
      } catch (...) {
        netsnmp_request_set_error_all(requests, SNMP_ERR_GENERR);
      }
    } else {
      netsnmp_request_set_error_all(requests, SNMP_ERR_NOTWRITABLE);
    }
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
      } else if (found->value.unreadable) {
        netsnmp_set_request_error(info, r, SNMP_ERR_GENERR);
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
    // An unreadable entry is not skipped: the request gets the error rather than a later object's
    // value.
    if (next != entries.end() && next->value.unreadable) {
      netsnmp_set_request_error(info, r, SNMP_ERR_GENERR);
    } else if (next != entries.end()) {
      snmp_set_var_objid(vb, next->name.data(), next->name.size());
      setValue(vb, next->value);
    }
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

void registerSubtree(std::vector<std::unique_ptr<Subtree> >& subtrees,
                     const char* name, const Oid& root,
                     std::function<std::vector<Entry>()> build,
                     std::optional<Writer> writer) {
  // Neither mode includes GETBULK, so Net-SNMP turns such a request into GETNEXTs before the
  // handler sees it.
  const int modes = writer ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY;
  auto tree = std::make_unique<Subtree>(
      Subtree{root, std::move(build), std::move(writer)});
  netsnmp_handler_registration* registration =
      netsnmp_create_handler_registration(name, handleSubtree, root.data(),
                                          root.size(), modes);
  // The Subtree's address stays the same when `subtrees` takes it over or grows, as only the
  // owning pointers move.
  registration->handler->myvoid = tree.get();
  netsnmp_register_handler(registration);
  subtrees.push_back(std::move(tree));
}

}  // namespace varn::sorvhost::snmp
