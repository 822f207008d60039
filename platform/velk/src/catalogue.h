// The key catalogue: the type of each key that the store knows.
#pragma once

#include <map>
#include <string>

namespace velk::detail {

using Catalogue = std::map<std::string, std::string>;

// The catalogue that the store starts with.
Catalogue builtInCatalogue();

}  // namespace velk::detail
