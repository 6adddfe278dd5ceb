// SPDX-License-Identifier: Zlib
// The floor of packing on Windows: the directory query, then one open of
// each file, a read of its listed size and a close, as a packer must before
// it can write a byte of it.  Nothing is written.  The listing ends before
// the first open, as zelk's does: under wine a directory read after opens
// in the directory costs more than one before them.
//   open_each DIR
#include "floor_query.h"

#include <string.h>

struct listed {
    wchar_t* names;  // each name and its NUL, back to back
    size_t used;
    size_t capacity;
    unsigned long long* sizes;
    size_t count;
    size_t size_capacity;
};

static void keep(const FILE_ID_BOTH_DIR_INFO* entry, void* context)
{
    struct listed* l = context;
    if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    const size_t units = entry->FileNameLength / sizeof(WCHAR);
    while (l->used + units + 1 > l->capacity) {
        l->capacity = l->capacity * 2 + 4096;
        l->names = realloc(l->names, l->capacity * sizeof *l->names);
    }
    if (l->count == l->size_capacity) {
        l->size_capacity = l->size_capacity * 2 + 1024;
        l->sizes = realloc(l->sizes, l->size_capacity * sizeof *l->sizes);
    }
    if (l->names == NULL || l->sizes == NULL) {
        fprintf(stderr, "open_each: out of memory\n");
        exit(1);
    }
    memcpy(l->names + l->used, entry->FileName, units * sizeof(WCHAR));
    l->names[l->used + units] = L'\0';
    l->used += units + 1;
    l->sizes[l->count++] = (unsigned long long)entry->EndOfFile.QuadPart;
}

int main(int argc, char** argv)
{
    const wchar_t* directory = floor_directory("open_each", argc, argv, "DIR");
    struct listed l = {NULL, 0, 0, NULL, 0, 0};
    floor_query("open_each", directory, keep, &l);
    const size_t directory_units = wcslen(directory);
    enum { capacity = 1 << 20 };
    wchar_t* path = malloc((directory_units + 32768) * sizeof *path);
    unsigned char* buffer = malloc(capacity);
    if (path == NULL || buffer == NULL)
        return 1;
    memcpy(path, directory, directory_units * sizeof *path);
    unsigned long long bytes = 0;
    const wchar_t* name = l.names;
    for (size_t i = 0; i < l.count; ++i, name += wcslen(name) + 1) {
        wcscpy(path + directory_units, name);
        const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            floor_fail("open_each", "cannot open", path);
        for (unsigned long long left = l.sizes[i]; left > 0;) {
            DWORD got = 0;
            const DWORD wanted = left < capacity ? (DWORD)left : capacity;
            if (!ReadFile(file, buffer, wanted, &got, NULL) || got == 0)
                floor_fail("open_each", "cannot read", path);
            left -= got;
            bytes += got;
        }
        CloseHandle(file);
    }
    printf("%llu bytes\n", bytes);
    return 0;
}
