// Export macro of the winfile library.
#pragma once

#include "varn/dll.h"

#if defined(WINFILE_BUILDING)
#define WINFILE_API VARN_DLL_EXPORT
#else
#define WINFILE_API VARN_DLL_IMPORT
#endif
