// Export macro of the velk library.
#pragma once

#include "varn/dll.h"

#if defined(VELK_BUILDING)
#define VELK_API VARN_DLL_EXPORT
#else
#define VELK_API VARN_DLL_IMPORT
#endif
