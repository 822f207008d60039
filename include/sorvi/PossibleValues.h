// PossibleValues: the values a setting may take. The settings server hands
// out an empty one.
//
// A plain value: copies are independent, and one object may be read from
// several threads at once but not read and written at once.
#pragma once

#include <string>
#include <vector>

#include "sorvi/export.h"

namespace varn::iface::sorvi {

class SORVI_API PossibleValues {
 public:
  PossibleValues();
  PossibleValues(const PossibleValues& other);
  PossibleValues& operator=(const PossibleValues& other);
  PossibleValues(PossibleValues&& other) noexcept;
  PossibleValues& operator=(PossibleValues&& other) noexcept;
  ~PossibleValues();

  const std::vector<std::string>& values() const;
  void addValue(std::string value);

 private:
  std::vector<std::string> values_;
};

}  // namespace varn::iface::sorvi
