// SPDX-License-Identifier: Zlib
// Compiled with one target's include path by the layer tests: it includes
// the header named by ZELK_PROBED_HEADER, which must be found where the
// layers allow it and must not be found where they do not.
#include ZELK_PROBED_HEADER
