// The key catalogue: the type of each key that the store knows.
#pragma once

#include <string>
#include <unordered_map>

namespace velk::detail {

// A hash map: the settings server asks for the type of each item it
// serves, so a look-up is one hash and one comparison.
using Catalogue = std::unordered_map<std::string, std::string>;

// The catalogue that the store starts with.
Catalogue builtInCatalogue();

}  // namespace velk::detail
