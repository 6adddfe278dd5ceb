// SPDX-License-Identifier: Zlib
// What a POSIX stat says of a file, in the terms of the file layer, for the
// POSIX files beside this one.
#pragma once

#include "util/file_identity.hpp"

#include <string>
#include <sys/stat.h>

namespace zelk::posix {

inline file_identity identity_of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// What a file that is not a regular one is instead, for messages.
inline std::string what_it_is(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISSOCK(mode))
        return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    return "is not a regular file";
}

}  // namespace zelk::posix
