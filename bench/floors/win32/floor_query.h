// SPDX-License-Identifier: Zlib
// The directory query that the Windows floors share: one handle on the
// directory, and GetFileInformationByHandleEx(FileIdBothDirectoryInfo) in
// blocks of 64 KiB, which gives each entry's name, size, attributes and file
// id with no open of the entry itself.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static inline void floor_fail(const char* program, const char* what, const wchar_t* name)
{
    fprintf(stderr, "%s: %s %ls: system error %lu\n", program, what, name, (unsigned long)GetLastError());
    exit(1);
}

typedef void (*floor_entry_seen)(const FILE_ID_BOTH_DIR_INFO* entry, void* context);

// Calls `seen` for every entry of `directory` but "." and "..".
static inline void floor_query(const char* program, const wchar_t* directory, floor_entry_seen seen, void* context)
{
    const HANDLE listed = CreateFileW(directory, FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (listed == INVALID_HANDLE_VALUE)
        floor_fail(program, "cannot open", directory);
    enum { block = 64 * 1024 };
    // The records hold 8-byte fields.
    unsigned char* records = _aligned_malloc(block, 8);
    while (GetFileInformationByHandleEx(listed, FileIdBothDirectoryInfo, records, block)) {
        for (const unsigned char* at = records;;) {
            const FILE_ID_BOTH_DIR_INFO* entry = (const FILE_ID_BOTH_DIR_INFO*)(const void*)at;
            const DWORD units = entry->FileNameLength / sizeof(WCHAR);
            const int dots = (units == 1 && entry->FileName[0] == L'.') ||
                             (units == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
            if (!dots)
                seen(entry, context);
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    if (GetLastError() != ERROR_NO_MORE_FILES)
        floor_fail(program, "cannot list", directory);
    _aligned_free(records);
    CloseHandle(listed);
}

// The program's one argument as a wide string, and the directory with a
// separator after it, for the names to be put after.
static inline wchar_t* floor_directory(const char* program, int argc, char** argv, const char* usage)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s %s\n", program, usage);
        exit(2);
    }
    const int needed = MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, NULL, 0);
    wchar_t* wide = malloc(((size_t)needed + 1) * sizeof *wide);
    if (needed <= 0 || wide == NULL || MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, wide, needed) != needed) {
        fprintf(stderr, "%s: cannot take %s\n", program, argv[1]);
        exit(1);
    }
    if (needed >= 2 && wide[needed - 2] != L'\\' && wide[needed - 2] != L'/')
        wcscat(wide, L"\\");
    return wide;
}
