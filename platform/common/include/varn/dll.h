// Symbol export and import for the platform's shared libraries. Each library
// defines its own API macro from these two.
#pragma once

#if defined(_WIN32)
#define VARN_DLL_EXPORT __declspec(dllexport)
#define VARN_DLL_IMPORT __declspec(dllimport)
#else
#define VARN_DLL_EXPORT __attribute__((visibility("default")))
#define VARN_DLL_IMPORT __attribute__((visibility("default")))
#endif
