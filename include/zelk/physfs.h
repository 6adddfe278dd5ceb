/* A PhysFS archiver for zelk archives: once registered, PHYSFS_mount opens
 * any archive whose name ends in ".zelk" (and, when asked to try every
 * archiver, any file that starts with "ZELK"), read-only.  The whole archive
 * is checked at the mount, which fails with PHYSFS_ERR_CORRUPT when it is
 * damaged, truncated or incomplete.  Entries are files at the archive's root,
 * found whatever the letter case of the name asked for. */
#ifndef ZELK_PHYSFS_H
#define ZELK_PHYSFS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the archiver for the extension "zelk" with
 * PHYSFS_registerArchiver, after PHYSFS_init; gives PhysFS's result, nonzero
 * on success. */
int zelk_physfs_register(void);

#ifdef __cplusplus
}
#endif

#endif
