// The identity of a file on Windows: volume serial number and file index.
#pragma once

#include "file_identity.hpp"

#include <optional>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zelk {

std::optional<file_identity> identity_of_handle(HANDLE file);

// Opens `path` for its attributes only, which needs no read access and
// conflicts with no other process's sharing mode.
std::optional<file_identity> identity_of_path(const std::string& path);

}  // namespace zelk
