// Export macro of the trace library.
#pragma once

#include "varn/dll.h"

#if defined(ZEBTRACE_BUILDING)
#define ZEBTRACE_API VARN_DLL_EXPORT
#else
#define ZEBTRACE_API VARN_DLL_IMPORT
#endif
