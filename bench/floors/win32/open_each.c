// SPDX-License-Identifier: Zlib
// The floor of packing on Windows: the directory query, then one open of
// each file, a read of its listed size and a close, as a packer must before
// it can write a byte of it.  Nothing is written.
//   open_each DIR
#include "floor_query.h"

#include <string.h>

struct reading {
    const wchar_t* directory;
    size_t directory_units;
    wchar_t* path;
    unsigned char* buffer;
    DWORD capacity;
    unsigned long long bytes;
};

static void read_one(const FILE_ID_BOTH_DIR_INFO* entry, void* context)
{
    struct reading* r = context;
    if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    const size_t units = entry->FileNameLength / sizeof(WCHAR);
    memcpy(r->path + r->directory_units, entry->FileName, units * sizeof(WCHAR));
    r->path[r->directory_units + units] = L'\0';
    const HANDLE file = CreateFileW(r->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        floor_fail("open_each", "cannot open", r->path);
    for (unsigned long long left = (unsigned long long)entry->EndOfFile.QuadPart; left > 0;) {
        DWORD got = 0;
        const DWORD wanted = left < r->capacity ? (DWORD)left : r->capacity;
        if (!ReadFile(file, r->buffer, wanted, &got, NULL) || got == 0)
            floor_fail("open_each", "cannot read", r->path);
        left -= got;
        r->bytes += got;
    }
    CloseHandle(file);
}

int main(int argc, char** argv)
{
    const wchar_t* directory = floor_directory("open_each", argc, argv, "DIR");
    struct reading r = {directory, wcslen(directory), NULL, NULL, 1 << 20, 0};
    r.path = malloc((r.directory_units + 32768) * sizeof *r.path);
    r.buffer = malloc(r.capacity);
    if (r.path == NULL || r.buffer == NULL)
        return 1;
    memcpy(r.path, directory, r.directory_units * sizeof *r.path);
    floor_query("open_each", directory, read_one, &r);
    printf("%llu bytes\n", r.bytes);
    return 0;
}
