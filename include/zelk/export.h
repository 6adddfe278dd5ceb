// SPDX-License-Identifier: Zlib
/* Marks what the libraries export.  Everything else is hidden, in static and
 * shared builds alike, so that no internal name can clash with a program's
 * or be relied on from outside.  Plain C, for zelk.h and physfs.h too.
 *
 * ZELK_API marks the core library's interface (libzelk), ZELK_PHYSFS_API
 * the PhysFS archiver's (libzelk_physfs).  ZELK_SHARED is defined for the
 * users of a shared build: CMake's targets carry it, and so does zelk.pc.
 * ZELK_LOCAL, for the libraries' own sources, keeps hidden a type that
 * would otherwise take the visibility of the exported class it belongs to. */
#ifndef ZELK_EXPORT_H
#define ZELK_EXPORT_H

#if defined(_WIN32)
#if defined(ZELK_SHARED) && defined(ZELK_BUILDING_LIBRARY)
#define ZELK_API __declspec(dllexport)
#elif defined(ZELK_SHARED)
#define ZELK_API __declspec(dllimport)
#else
#define ZELK_API
#endif
#if defined(ZELK_SHARED) && defined(ZELK_BUILDING_PHYSFS)
#define ZELK_PHYSFS_API __declspec(dllexport)
#elif defined(ZELK_SHARED)
#define ZELK_PHYSFS_API __declspec(dllimport)
#else
#define ZELK_PHYSFS_API
#endif
#define ZELK_LOCAL
#elif defined(__GNUC__)
#define ZELK_API __attribute__((visibility("default")))
#define ZELK_PHYSFS_API __attribute__((visibility("default")))
#define ZELK_LOCAL __attribute__((visibility("hidden")))
#else
#define ZELK_API
#define ZELK_PHYSFS_API
#define ZELK_LOCAL
#endif

#endif
