// The few primitives that file_system.cpp needs of the platform, one
// implementation file each.  Failures are reported through errno.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::platform {

// A new file opened for writing, or -1.  Fails on any existing name, a
// symbolic link included, even one that leads nowhere, and so never opens an
// existing file or writes through a link.
int create_exclusively(const std::string& path);

// 0, or -1 when the directory could not be made (EEXIST when the name is taken).
int make_one_directory(const std::string& path);

bool is_directory(const std::string& path);

unsigned long process_id();

// Where the last component of `path` starts, after its directory part.
std::size_t name_start(const std::string& path);

// The system's words for an errno value that one of the calls above set.
std::string error_text(int error_number);

}  // namespace zelk::platform
