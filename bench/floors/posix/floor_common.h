// SPDX-License-Identifier: Zlib
// What the floors share: failing with the system's words, the names of a
// directory, and a claim on the next item for one of N threads.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static inline void floor_fail(const char* program, const char* what, const char* name)
{
    fprintf(stderr, "%s: %s %s: %s\n", program, what, name, strerror(errno));
    exit(1);
}

// The entries of `path` (every name but "." and ".."), in
// the directory's own order: the one read of the listing that any packer
// makes.  The names lie in one block, `*count` of them.
static inline char** floor_list(const char* program, const char* path, size_t* count)
{
    DIR* directory = opendir(path);
    if (directory == NULL)
        floor_fail(program, "cannot list", path);
    size_t capacity = 1024;
    size_t used = 0;
    char** names = malloc(capacity * sizeof *names);
    for (struct dirent* entry; (entry = readdir(directory)) != NULL;) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (used == capacity) {
            capacity *= 2;
            names = realloc(names, capacity * sizeof *names);
        }
        if (names == NULL || (names[used++] = strdup(entry->d_name)) == NULL) {
            errno = ENOMEM;
            floor_fail(program, "cannot list", path);
        }
    }
    closedir(directory);
    *count = used;
    return names;
}

// Threads claim items a few at a time, as the programs' pools do, so that
// the counter is no bottleneck of its own.
enum { floor_claim = 8 };

static inline size_t floor_next(atomic_size_t* next) { return atomic_fetch_add(next, floor_claim); }

// -j N, or the default.
static inline unsigned floor_threads(int* argc, char*** argv, unsigned fallback)
{
    if (*argc >= 3 && strcmp((*argv)[1], "-j") == 0) {
        const long n = strtol((*argv)[2], NULL, 10);
        *argc -= 2;
        *argv += 2;
        return n < 1 ? 1u : n > 64 ? 64u : (unsigned)n;
    }
    return fallback;
}

// Runs `work` on `threads` threads, the calling one among them, and returns
// when all are done; on fewer where no more could start.
static inline void floor_run(unsigned threads, void* (*work)(void*))
{
    pthread_t helpers[64];
    unsigned started = 0;
    while (started + 1 < threads && pthread_create(&helpers[started], NULL, work, NULL) == 0)
        ++started;
    work(NULL);
    for (unsigned i = 0; i < started; ++i)
        pthread_join(helpers[i], NULL);
}
