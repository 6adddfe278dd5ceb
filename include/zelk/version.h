// SPDX-License-Identifier: Zlib
/* The version of the headers, for the preprocessor: what a program was
 * compiled against, where zelk_version() says what it runs with.  Within a
 * major version the C interface and the C++ source interface only grow, so
 * a program that needs a call added in 2.1 tests ZELK_VERSION_CHECK(2, 1, 0).
 * The build refuses to configure when these numbers are not the project's. */
#ifndef ZELK_VERSION_H
#define ZELK_VERSION_H

#define ZELK_VERSION_MAJOR 2
#define ZELK_VERSION_MINOR 0
#define ZELK_VERSION_PATCH 0

/* major * 10000 + minor * 100 + patch: 20000 for 2.0.0. */
#define ZELK_VERSION_NUMBER (ZELK_VERSION_MAJOR * 10000 + ZELK_VERSION_MINOR * 100 + ZELK_VERSION_PATCH)

/* True when these headers are of version major.minor.patch or later. */
#define ZELK_VERSION_CHECK(major, minor, patch) (ZELK_VERSION_NUMBER >= (major) * 10000 + (minor) * 100 + (patch))

#endif
