// Export macro of the interface library (sorvi).
#pragma once

#if defined(_WIN32)
#if defined(SORVI_BUILDING)
#define SORVI_API __declspec(dllexport)
#else
#define SORVI_API __declspec(dllimport)
#endif
#else
#define SORVI_API __attribute__((visibility("default")))
#endif
