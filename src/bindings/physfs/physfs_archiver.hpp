// SPDX-License-Identifier: Zlib
// The archiver that zelk_physfs_register hands to PhysFS, for tests that call
// its entry points directly: PhysFS itself never asks an archive in the
// search path to write, so those refusals are out of its reach.
#pragma once

#include <physfs.h>

namespace zelk {

const PHYSFS_Archiver& physfs_archiver();

}  // namespace zelk
