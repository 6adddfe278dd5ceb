// SPDX-License-Identifier: Zlib
// A PHYSFS_Io over bytes in memory.  PhysFS's own (PHYSFS_mountMemory) loses
// a little memory at every mount in the PhysFS that Debian ships, which the
// leak checker would blame on every test that uses it.
#pragma once

#include <physfs.h>

#include <memory>
#include <string>

namespace zelk_test {

// The Io and each of its duplicates share `bytes`, each with a position of
// its own.  Destroyed by io->destroy(io).
PHYSFS_Io* make_memory_physfs_io(std::shared_ptr<const std::string> bytes);

}  // namespace zelk_test
