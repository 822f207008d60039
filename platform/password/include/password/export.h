// Export macro of the password library.
#pragma once

#include "varn/dll.h"

#if defined(PASSWORD_BUILDING)
#define PASSWORD_API VARN_DLL_EXPORT
#else
#define PASSWORD_API VARN_DLL_IMPORT
#endif
