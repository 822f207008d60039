// AlertErrorInformation: one alert or error entry.
#include "sorvi/AlertErrorInformation.h"

#include <utility>

namespace varn::iface::sorvi {

// Holds one entry as four strings and a critical flag, which are set and read independently, with
// no checks. Setters take their string by value and move it in, so a temporary is not copied;
// getters return copies, so text already read does not change with a later setter call. Copies and
// moves go member by member.
AlertErrorInformation::AlertErrorInformation() = default;
AlertErrorInformation::AlertErrorInformation(
    const AlertErrorInformation& other) = default;
AlertErrorInformation& AlertErrorInformation::operator=(
    const AlertErrorInformation& other) = default;
// Being noexcept lets a std::vector of entries move them when it grows, where it would otherwise
// copy.
AlertErrorInformation::AlertErrorInformation(
    AlertErrorInformation&& other) noexcept = default;
AlertErrorInformation& AlertErrorInformation::operator=(
    AlertErrorInformation&& other) noexcept = default;
AlertErrorInformation::~AlertErrorInformation() = default;

void AlertErrorInformation::setAlertCode(std::string code) {
  alertCode_ = std::move(code);
}
void AlertErrorInformation::setSeverityLevelCritical(bool critical) {
  severityLevelCritical_ = critical;
}
void AlertErrorInformation::setTrainingLevel(std::string level) {
  trainingLevel_ = std::move(level);
}
void AlertErrorInformation::setGroup(std::string group) {
  group_ = std::move(group);
}
void AlertErrorInformation::setDescription(std::string description) {
  description_ = std::move(description);
}

std::string AlertErrorInformation::getAlertCode() const { return alertCode_; }
bool AlertErrorInformation::isSeverityLevelCritical() const {
  return severityLevelCritical_;
}
std::string AlertErrorInformation::getTrainingLevel() const {
  return trainingLevel_;
}
std::string AlertErrorInformation::getGroup() const { return group_; }
std::string AlertErrorInformation::getDescription() const {
  return description_;
}

}  // namespace varn::iface::sorvi
