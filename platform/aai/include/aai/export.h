// Export macro of the aai library.
#pragma once

#include "varn/dll.h"

#if defined(AAI_BUILDING)
#define AAI_API VARN_DLL_EXPORT
#else
#define AAI_API VARN_DLL_IMPORT
#endif
