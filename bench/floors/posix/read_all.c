// SPDX-License-Identifier: Zlib
// The floor of reading every file of a directory once, as a first look
// through a mount does: list it, then open, read to the end and close each
// file in the listing's order, on one thread.  Run on the plain directory
// it is the floor; run on a mount, what the mount costs above it.
//   read_all DIR
#include "floor_common.h"

#include <fcntl.h>
#include <unistd.h>

static const char* program = "read_all";

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", program);
        return 2;
    }
    size_t count = 0;
    char** names = floor_list(program, argv[1], &count);
    const int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        floor_fail(program, "cannot open", argv[1]);
    enum { block = 1 << 20 };
    unsigned char* buffer = malloc(block);
    unsigned long long bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const int file = openat(directory, names[i], O_RDONLY | O_CLOEXEC);
        if (file < 0)
            floor_fail(program, "cannot open", names[i]);
        for (ssize_t got; (got = read(file, buffer, block)) != 0; bytes += (unsigned long long)got)
            if (got < 0)
                floor_fail(program, "cannot read", names[i]);
        close(file);
    }
    free(buffer);
    return bytes == 0 && count != 0 ? 1 : 0;
}
