// SPDX-License-Identifier: Zlib
// The identity of a file on Windows: volume serial number and file index.
#pragma once

#include "util/file_identity.hpp"
#include "util/file_io.hpp"

#include <cstdint>
#include <optional>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zelk {

std::optional<file_identity> identity_of_handle(HANDLE file);

// What an opened file tells of itself; for a link, of the file it leads to.
// A device (NUL, CON) or a pipe tells its type alone.
struct file_information {
    file_identity identity;
    std::uint64_t size = 0;
    DWORD attributes = 0;
    DWORD type = FILE_TYPE_DISK;  // GetFileType's
};

// What the open `file` tells; nothing when the system cannot tell.
std::optional<file_information> information_of_handle(HANDLE file);

// What the open `file` tells, as information_of_handle does, where it was
// opened by `path` without following a link in its last part, and its
// state then.  Nothing, with `is_link`, where it is such a link (a reparse
// point), which is then to be opened again, followed.  Its volume is that
// of the directory before the last part, looked up once for all the files
// of the directory in turn: under wine each look at a volume costs a
// millisecond, as much as the rest of a file's opening and reading.
struct entry_look {
    std::optional<file_information> information;
    std::optional<file_state> state;
    bool is_link = false;
};
entry_look look_at_entry(HANDLE file, const std::wstring& path);

// The size and times of the open `file`, in one call.
std::optional<file_state> state_of_handle(HANDLE file);

// Opens `path` for its attributes only, which needs no read access and
// conflicts with no other process's sharing mode.  Links are followed.
std::optional<file_information> information_of_path(const std::string& path);

// Gives the open `file` the attributes `added` and takes `removed` away,
// leaving its times as they are; false, with the system's error, when it
// could not.  The handle needs FILE_WRITE_ATTRIBUTES.
bool change_attributes(HANDLE file, DWORD added, DWORD removed);

// What the file is, when it is not a regular file, in the words the POSIX
// build gives ("is a directory", "is a device", "is a FIFO"); empty for a
// regular file.
std::string what_it_is(const file_information& information);

}  // namespace zelk
