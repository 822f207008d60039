// An SNMP SET of settings: the checks, the write and its undoing.
#include "services/snmp/settings_set.h"

#include <exception>

#include "velk/velk.h"

namespace varn::sorvhost::snmp {

SetStatus checkSetting(bool writable, bool octetString, std::string_view value,
                       bool exists) {
  if (!writable) return SetStatus::notWritable;
  if (!octetString) return SetStatus::wrongType;
  if (value.size() > kMaxSettingOctets) return SetStatus::wrongLength;
  if (!isPrintableUtf8(value)) return SetStatus::wrongValue;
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
  } catch (const std::exception& e) {
    before_.clear();
    error_ = e.what();
    return SetStatus::commitFailed;  // nothing written
  }
  written_ = std::move(assignments);
  try {
    velk::WriteGroup group;
    access_.write(written_);
    group.commit();
    return SetStatus::ok;
  } catch (const velk::NotDurable& e) {
    // Stored and read back so: the SET is answered as done.
    error_ = e.what();
    return SetStatus::ok;
  } catch (const std::exception& e) {
    error_ = e.what();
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
    if (!back.empty()) {
      velk::WriteGroup group;
      access_.write(back);
      group.commit();
    }
  } catch (const velk::NotDurable&) {
  } catch (const std::exception& e) {
    clear();
    error_ = e.what();
    return SetStatus::undoFailed;
  }
  clear();
  return SetStatus::ok;
}

void SettingsSet::clear() {
  error_.clear();
  before_.clear();
  written_.clear();
}

}  // namespace varn::sorvhost::snmp
