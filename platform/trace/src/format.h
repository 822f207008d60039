// Helpers of the trace library that are not part of its interface.
#pragma once

#include <cstdarg>
#include <string>

#include "trace/trace.h"

namespace zeb::detail {

// The text that printf would write for `format` and `args`.
std::string vformat(const char* format, va_list args) ZEB_PRINTF(1, 0);

// The one line that the default sink writes for a record, with its end.
std::string formatLine(const Record& record);

// Hands a record to the installed sink.
void deliver(const Record& record);

}  // namespace zeb::detail
