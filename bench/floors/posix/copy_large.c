// SPDX-License-Identifier: Zlib
// The floor of packing large files into a fresh output: set the output's
// whole length aside (fallocate, keeping the size), then copy each input
// through one buffer, 1 MiB a read and a write, as one stream.
//   copy_large OUT FILE...
#define _GNU_SOURCE
#include "floor_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* program = "copy_large";

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT FILE...\n", program);
        return 2;
    }
    enum { block = 1 << 20 };
    unsigned char* buffer = aligned_alloc(4096, block);
    off_t total = 0;
    for (int i = 2; i < argc; ++i) {
        struct stat seen;
        if (stat(argv[i], &seen) != 0)
            floor_fail(program, "cannot look at", argv[i]);
        total += seen.st_size;
    }
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        floor_fail(program, "cannot create", argv[1]);
    // Where the file system cannot set room aside, the writes go on as
    // they would.
    if (total > 0)
        (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, total);
    for (int i = 2; i < argc; ++i) {
        const int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (in < 0)
            floor_fail(program, "cannot open", argv[i]);
        for (ssize_t got; (got = read(in, buffer, block)) != 0;) {
            if (got < 0)
                floor_fail(program, "cannot read", argv[i]);
            for (ssize_t done = 0; done < got;) {
                const ssize_t wrote = write(out, buffer + done, (size_t)(got - done));
                if (wrote <= 0)
                    floor_fail(program, "cannot write", argv[1]);
                done += wrote;
            }
        }
        close(in);
    }
    if (close(out) != 0)
        floor_fail(program, "cannot close", argv[1]);
    free(buffer);
    return 0;
}
