// Export macro of the sorv library: only SorvServer leaves the library.
#pragma once

#include "varn/dll.h"

#if defined(SORV_BUILDING)
#define SORV_API VARN_DLL_EXPORT
#else
#define SORV_API VARN_DLL_IMPORT
#endif
