// SnmpAlertEntry: an alert entry that holds its data.
#include <utility>

#include "fault/fault.h"
#include "util/Backends.h"

namespace com_varn::si::hadrix::util {

// An entry moves its data in at construction and the getters only read it, so they take no lock,
// although SnmpBackend::getAlertEntries() gives its callers shared pointers to the same entries.
// To change the list, setAlertEntries() builds new entries, and a caller still holding an old one
// keeps its old data.
SnmpAlertEntry::SnmpAlertEntry(AlertEntryData data) : data_(std::move(data)) {}
SnmpAlertEntry::~SnmpAlertEntry() = default;

std::string SnmpAlertEntry::getAlertCode() const {
  varn::fault::point("ISnmpAlertEntry::getAlertCode");
  return data_.alertCode;
}
bool SnmpAlertEntry::isSeverityLevelCritical() const {
  varn::fault::point("ISnmpAlertEntry::isSeverityLevelCritical");
  return data_.severityLevelCritical;
}
std::string SnmpAlertEntry::getTrainingLevel() const {
  varn::fault::point("ISnmpAlertEntry::getTrainingLevel");
  return data_.trainingLevel;
}
std::string SnmpAlertEntry::getGroup() const {
  varn::fault::point("ISnmpAlertEntry::getGroup");
  return data_.group;
}
std::string SnmpAlertEntry::getDescription() const {
  varn::fault::point("ISnmpAlertEntry::getDescription");
  return data_.description;
}

}  // namespace com_varn::si::hadrix::util
