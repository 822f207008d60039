// An SNMP SET of settings: the checks, the write and its undoing.
#include "services/snmp/settings_set.h"

#include <exception>

namespace varn::sorvhost::snmp {

SetStatus checkSetting(bool writable, bool octetString, std::size_t length,
                       bool exists) {
  if (!writable) return SetStatus::notWritable;
  if (!octetString) return SetStatus::wrongType;
  if (length > kMaxSettingOctets) return SetStatus::wrongLength;
  if (!exists) return SetStatus::noCreation;
  return SetStatus::ok;
}

SetStatus SettingsSet::apply(std::vector<Assignment> assignments,
                             std::size_t& failed) {
  clear();
  failed = 0;
  try {
    for (const Assignment& a : assignments) {
      before_.emplace_back(a.first, access_.read(a.first));
    }
  } catch (const std::exception&) {
    before_.clear();
    return SetStatus::commitFailed;  // nothing written
  }
  written_ = std::move(assignments);
  try {
    access_.write(written_);
    return SetStatus::ok;
  } catch (const std::exception&) {
  }
  // The first setting that does not hold its new value is the one that
  // failed; those before it were written.
  try {
    for (std::size_t i = 0; i < written_.size(); ++i) {
      if (access_.read(written_[i].first) != written_[i].second) {
        failed = i;
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return SetStatus::commitFailed;
}

SetStatus SettingsSet::undo() {
  std::vector<Assignment> back;
  try {
    for (std::size_t i = 0; i < written_.size(); ++i) {
      const std::string& name = written_[i].first;
      if (access_.read(name) == written_[i].second &&
          written_[i].second != before_[i].second) {
        back.push_back(before_[i]);
      }
    }
    if (!back.empty()) access_.write(back);
  } catch (const std::exception&) {
    clear();
    return SetStatus::undoFailed;
  }
  clear();
  return SetStatus::ok;
}

void SettingsSet::clear() {
  before_.clear();
  written_.clear();
}

}  // namespace varn::sorvhost::snmp
