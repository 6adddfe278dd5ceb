// SPDX-License-Identifier: Zlib
// The floor of packing many files: list the directory, then on N threads
// look at each file (fstatat) and read it whole (openat, read, close), as a
// packer must before it can write a byte of it.  Nothing is written.
//   read_tree [-j N] DIR
#include "floor_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* program = "read_tree";
static int directory;
static char** names;
static size_t count;
static atomic_size_t next;
static atomic_ullong total;

static void* reader(void* unused)
{
    (void)unused;
    size_t capacity = 1 << 20;
    unsigned char* buffer = malloc(capacity);
    unsigned long long bytes = 0;
    for (size_t first; (first = floor_next(&next)) < count;)
        for (size_t i = first; i < first + floor_claim && i < count; ++i) {
            struct stat seen;
            if (fstatat(directory, names[i], &seen, AT_SYMLINK_NOFOLLOW) != 0)
                floor_fail(program, "cannot look at", names[i]);
            if (!S_ISREG(seen.st_mode))
                continue;
            const int file = openat(directory, names[i], O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (file < 0)
                floor_fail(program, "cannot open", names[i]);
            // The listed size tells where to stop: one read for a small
            // file, 1 MiB at a time for a large one.
            off_t left = seen.st_size;
            for (ssize_t got; left > 0; left -= got, bytes += (unsigned long long)got)
                if ((got = read(file, buffer, capacity)) <= 0)
                    floor_fail(program, "cannot read", names[i]);
            close(file);
        }
    atomic_fetch_add(&total, bytes);
    free(buffer);
    return NULL;
}

int main(int argc, char** argv)
{
    const unsigned threads = floor_threads(&argc, &argv, 1);
    if (argc != 2) {
        fprintf(stderr, "usage: %s [-j N] DIR\n", program);
        return 2;
    }
    names = floor_list(program, argv[1], &count);
    directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        floor_fail(program, "cannot open", argv[1]);
    floor_run(threads, reader);
    return atomic_load(&total) == 0 && count != 0 ? 1 : 0;
}
