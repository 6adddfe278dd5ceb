// SPDX-License-Identifier: Zlib
// What one read did, for the readers that the writer and the reader take
// from their callers.  It stands alone, with nothing of the format in it, so
// that the file layer beneath the library can give it back too.
#pragma once

#include <cstddef>

namespace zelk {

// What one read of an input did: `count` bytes delivered, 0 at its end; or,
// with `failed`, a read the system refused, with its errno value.
struct read_outcome {
    std::size_t count = 0;
    bool failed = false;
    int system_error = 0;
};

}  // namespace zelk
