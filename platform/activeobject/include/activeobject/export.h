// Export macro of the activeobject library.
#pragma once

#include "varn/dll.h"

#if defined(AO_BUILDING)
#define AO_API VARN_DLL_EXPORT
#else
#define AO_API VARN_DLL_IMPORT
#endif
