// SPDX-License-Identifier: Zlib
/* mount_entry ARCHIVE NAME FILE: NAME's bytes, read from ARCHIVE both with
 * <zelk/zelk.h> and through PhysFS, must equal FILE's.  C99. */
#include <zelk/physfs.h>
#include <zelk/zelk.h>

#include <physfs.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Loads FILE into memory first, then judges two independent reads of NAME against that one buffer.
// The zelk reader is opened, searched, read and closed before PhysFS starts, so a mismatch names
// the side that caused it. Each check that fails returns through fail, which prints one line to
// standard output and supplies the exit status 1.
static int fail(const char* why)
{
    printf("mount_entry: %s\n", why);
    return 1;
}

// PhysFS clears its error code when it is fetched, so call this once per failure and before any
// other PhysFS call.
static const char* physfs_error(void) { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

int main(int argc, char** argv)
{
    zelk_error* error = zelk_error_new();
    zelk_reader* reader = NULL;
    zelk_entry entry;
    uint32_t index = 0;
    unsigned char* expected;
    unsigned char* through_zelk;
    unsigned char* through_physfs;
    long size;
    PHYSFS_File* opened;
    PHYSFS_sint64 got;
    FILE* file;
    if (argc != 4)
        return fail("usage: mount_entry ARCHIVE NAME FILE");

    file = fopen(argv[3], "rb");
    // The order matters: ftell gives the size only at the end of the file, and the last seek
    // returns to byte 0 for fread.
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0)
        return fail("cannot read FILE");
    // The extra byte keeps an empty FILE from asking for malloc(0), which may return NULL without
    // having failed.
    expected = malloc((size_t)size + 1);
    if (expected == NULL || fread(expected, 1, (size_t)size, file) != (size_t)size)
        return fail("cannot read FILE");
    fclose(file);

    if (zelk_reader_open(argv[1], &reader, error) != ZELK_OK)
        return fail(zelk_error_message(error));
    if (zelk_reader_find(reader, argv[2], &index, error) != ZELK_OK ||
        zelk_reader_entry(reader, index, &entry, error) != ZELK_OK)
        return fail(zelk_error_message(error));
    through_zelk = malloc(entry.size + 1u);
    if (through_zelk == NULL || zelk_reader_read(reader, index, through_zelk, entry.size, error) != ZELK_OK)
        return fail(zelk_error_message(error));
    // Sizes come first, so memcmp stays inside both buffers: 5 bytes against 3 stops here.
    if (entry.size != (uint32_t)size || memcmp(through_zelk, expected, entry.size) != 0)
        return fail("the reader gives other bytes");
    zelk_reader_close(reader);
    zelk_error_free(error);

    // The archiver has to be registered between init and mount, because PhysFS chooses an archiver
    // while mounting.
    if (!PHYSFS_init(argv[0]) || !zelk_physfs_register() || !PHYSFS_mount(argv[1], "/", 0))
        return fail(physfs_error());
    opened = PHYSFS_openRead(argv[2]);
    if (opened == NULL)
        return fail(physfs_error());
    through_physfs = malloc((size_t)PHYSFS_fileLength(opened) + 1);
    if (through_physfs == NULL)
        return fail("out of memory");
    got = PHYSFS_readBytes(opened, through_physfs, (PHYSFS_uint64)PHYSFS_fileLength(opened));
    PHYSFS_close(opened);
    PHYSFS_deinit();
    // A failed read gives -1 and a short one less than size; neither reaches memcmp.
    if (got != (PHYSFS_sint64)size || memcmp(through_physfs, expected, (size_t)size) != 0)
        return fail("PhysFS gives other bytes");
    printf("%s: %lu bytes, the same both ways\n", argv[2], (unsigned long)size);
    free(expected);
    free(through_zelk);
    free(through_physfs);
    return 0;
}
