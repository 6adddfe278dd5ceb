// Marks what the library exports.  Everything else is hidden, in static and
// shared builds alike, so that no internal name can clash with a program's
// or be relied on from outside.
#pragma once

#if defined(_WIN32)
#if defined(ZELK_SHARED) && defined(ZELK_BUILDING_LIBRARY)
#define ZELK_API __declspec(dllexport)
#elif defined(ZELK_SHARED)
#define ZELK_API __declspec(dllimport)
#else
#define ZELK_API
#endif
#elif defined(__GNUC__)
#define ZELK_API __attribute__((visibility("default")))
#else
#define ZELK_API
#endif
