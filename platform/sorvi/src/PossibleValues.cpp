// PossibleValues: the values that a setting may take.
#include "sorvi/PossibleValues.h"

#include <utility>

namespace varn::iface::sorvi {

// Keeps a list of strings in the order in which they were added, duplicates included, and lends it
// out for reading.
PossibleValues::PossibleValues() = default;
PossibleValues::PossibleValues(const PossibleValues& other) = default;
PossibleValues& PossibleValues::operator=(const PossibleValues& other) =
    default;
PossibleValues::PossibleValues(PossibleValues&& other) noexcept = default;
PossibleValues& PossibleValues::operator=(PossibleValues&& other) noexcept =
    default;
PossibleValues::~PossibleValues() = default;

// The reference is into this object: it ends with the object, and addValue() may invalidate
// iterators taken from it.
const std::vector<std::string>& PossibleValues::values() const {
  return values_;
}
void PossibleValues::addValue(std::string value) {
  values_.push_back(std::move(value));
}

}  // namespace varn::iface::sorvi
