// Export macro of the fault library.
#pragma once

#include "varn/dll.h"

#if defined(FAULT_BUILDING)
#define FAULT_API VARN_DLL_EXPORT
#else
#define FAULT_API VARN_DLL_IMPORT
#endif
