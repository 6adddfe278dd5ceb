// SPDX-License-Identifier: Zlib
/* A PhysFS archiver for zelk archives: once registered, PHYSFS_mount opens
 * any archive whose name ends in ".zelk" (and, when asked to try every
 * archiver, any file that starts with "ZELK"), read-only.  The whole archive
 * is checked at the mount, which fails with PHYSFS_ERR_CORRUPT when it is
 * damaged, truncated or incomplete.  Entries are files at the archive's root,
 * found whatever the letter case of the name asked for.  Plain C; link with
 * `pkg-config --cflags --libs zelk-physfs`, or zelk::physfs from CMake.
 *
 * Threads.  Register once, after PHYSFS_init and before the first mount;
 * PhysFS itself serialises registering, mounting and unmounting.  A mounted
 * archive is not changed after the mount, so any number of threads may open
 * and read its files at once: each open file reads through an I/O handle of
 * its own, with its own position, and their reads of the archive's one I/O
 * handle (the very one the mount checked, never a reopening of the path)
 * take turns under a lock of the mount's.  As everywhere in PhysFS, one
 * PHYSFS_File is used by one thread at a time. */
#ifndef ZELK_PHYSFS_H
#define ZELK_PHYSFS_H

#include "zelk/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the archiver for the extension "zelk" with
 * PHYSFS_registerArchiver, after PHYSFS_init; gives PhysFS's result, nonzero
 * on success. */
ZELK_PHYSFS_API int zelk_physfs_register(void);

#ifdef __cplusplus
}
#endif

#endif
