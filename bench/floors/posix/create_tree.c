// SPDX-License-Identifier: Zlib
// The floor of extracting many files: read a zelk archive's directory, then
// on N threads create each file in a new directory and write its bytes
// straight from a mapping of the archive (openat, write, close).  No name
// is checked and nothing is made unseen first.
//   create_tree [-j N] ARCHIVE DIR
#include "floor_common.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Maps the archive, checks its header and the range of every entry, and only then lets the threads
// loose on it. They share the file-scope values below, which main sets before any thread starts;
// after that only the counter changes, so no lock is needed. A failed system call ends the whole
// process through floor_fail.
static const char* program = "create_tree";
static const unsigned char* archive;
static size_t archive_length;
static uint32_t entries;
static const unsigned char* directory_entries;
static int target;
static atomic_size_t next;

enum { header_size = 12, entry_size = 36, name_width = 28 };

static uint32_t le32(const unsigned char* at)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
    // overflow an int.
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static void* writer(void* unused)
{
    (void)unused;
    // With 10 entries the claims start at 0, 8 and 16: the second covers only 8 and 9, and the
    // third ends its thread.
    for (size_t first; (first = floor_next(&next)) < entries;)
        for (size_t i = first; i < first + floor_claim && i < entries; ++i) {
            const unsigned char* entry = directory_entries + i * entry_size;
            // A name may fill all 28 bytes with no NUL, so the copy adds one.
            char name[name_width + 1];
            memcpy(name, entry, name_width);
            name[name_width] = '\0';
            const uint32_t offset = le32(entry + name_width);
            const uint32_t size = le32(entry + name_width + 4);
            // O_EXCL makes a repeated name fail here rather than have two threads write one file.
            const int file = openat(target, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (file < 0)
                floor_fail(program, "cannot create", name);
            // A write may take fewer bytes than asked; an empty entry skips the loop.
            for (uint32_t done = 0; done < size;) {
                const ssize_t wrote = write(file, archive + offset + done, size - done);
                if (wrote <= 0)
                    floor_fail(program, "cannot write", name);
                done += (uint32_t)wrote;
            }
            if (close(file) != 0)
                floor_fail(program, "cannot close", name);
        }
    return NULL;
}

int main(int argc, char** argv)
{
    const unsigned threads = floor_threads(&argc, &argv, 1);
    if (argc != 3) {
        fprintf(stderr, "usage: %s [-j N] ARCHIVE DIR\n", program);
        return 2;
    }
    const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat seen;
    if (file < 0 || fstat(file, &seen) != 0)
        floor_fail(program, "cannot open", argv[1]);
    archive_length = (size_t)seen.st_size;
    archive = mmap(NULL, archive_length, PROT_READ, MAP_PRIVATE, file, 0);
    if (archive == MAP_FAILED)
        floor_fail(program, "cannot map", argv[1]);
    if (archive_length < header_size || memcmp(archive, "ZELK", 4) != 0) {
        fprintf(stderr, "%s: %s is no zelk archive\n", program, argv[1]);
        return 1;
    }
    const uint32_t directory_at = le32(archive + 4);
    entries = le32(archive + 8);
    // Dividing avoids an overflowing product: 100 bytes with the directory at 28 leave room for 72
    // / 36 = 2 entries.
    if (directory_at > archive_length || (archive_length - directory_at) / entry_size < entries) {
        fprintf(stderr, "%s: %s is damaged\n", program, argv[1]);
        return 1;
    }
    directory_entries = archive + directory_at;
    for (uint32_t i = 0; i < entries; ++i) {
        const unsigned char* entry = directory_entries + (size_t)i * entry_size;
        // Data must end by the directory's start; testing the offset first keeps the subtraction
        // from wrapping.
        if (le32(entry + name_width) > directory_at || le32(entry + name_width + 4) > directory_at - le32(entry + name_width)) {
            fprintf(stderr, "%s: %s is damaged\n", program, argv[1]);
            return 1;
        }
    }
    // An existing directory makes mkdir fail.
    if (mkdir(argv[2], 0777) != 0 || (target = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        floor_fail(program, "cannot make", argv[2]);
    floor_run(threads, writer);
    return 0;
}
