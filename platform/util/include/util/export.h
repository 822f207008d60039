// Export macro of the util library.
#pragma once

#include "varn/dll.h"

#if defined(HADRIXUTIL_BUILDING)
#define HADRIXUTIL_API VARN_DLL_EXPORT
#else
#define HADRIXUTIL_API VARN_DLL_IMPORT
#endif
