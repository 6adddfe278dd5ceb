// SPDX-License-Identifier: Zlib
// The floor of a dry run on Windows: the directory query alone, which tells
// every name, size and identity that the run needs, with no file opened.
//   dir_query DIR
#include "floor_query.h"

struct tally {
    unsigned long long files;
    unsigned long long bytes;
};

static void count(const FILE_ID_BOTH_DIR_INFO* entry, void* context)
{
    struct tally* seen = context;
    if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    ++seen->files;
    seen->bytes += (unsigned long long)entry->EndOfFile.QuadPart;
}

int main(int argc, char** argv)
{
    const wchar_t* directory = floor_directory("dir_query", argc, argv, "DIR");
    struct tally seen = {0, 0};
    floor_query("dir_query", directory, count, &seen);
    printf("%llu files, %llu bytes\n", seen.files, seen.bytes);
    return 0;
}
