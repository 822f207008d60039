// What decode() must give, by another way: the envelope read into libxml2's
// tree (parseXml) and walked element by element. The tests compare the two
// over tables of tricky envelopes. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/wsd/wsd_soap.h"

namespace varn::sorvhost::wsd::test {

std::optional<Message> treeDecode(std::string_view bytes, std::size_t limit,
                                  std::string* why = nullptr);

}  // namespace varn::sorvhost::wsd::test
