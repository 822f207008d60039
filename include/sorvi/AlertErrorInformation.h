// AlertErrorInformation: one entry of the printer's SNMP alert and error
// list, as clients see it.
//
// A plain value: copies are independent, and one object may be read from
// several threads at once but not read and written at once.
#pragma once

#include <string>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API AlertErrorInformation {
 public:
  AlertErrorInformation();
  AlertErrorInformation(const AlertErrorInformation& other);
  AlertErrorInformation& operator=(const AlertErrorInformation& other);
  AlertErrorInformation(AlertErrorInformation&& other) noexcept;
  AlertErrorInformation& operator=(AlertErrorInformation&& other) noexcept;
  ~AlertErrorInformation();

  void setAlertCode(std::string code);
  void setSeverityLevelCritical(bool critical);
  void setTrainingLevel(std::string level);
  void setGroup(std::string group);
  void setDescription(std::string description);

  std::string getAlertCode() const;
  bool isSeverityLevelCritical() const;
  std::string getTrainingLevel() const;
  std::string getGroup() const;
  std::string getDescription() const;

 private:
  std::string alertCode_;
  bool severityLevelCritical_ = false;
  std::string trainingLevel_;
  std::string group_;
  std::string description_;
};

}  // namespace varn::iface::sorvi
