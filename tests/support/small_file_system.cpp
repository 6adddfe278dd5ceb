// SPDX-License-Identifier: Zlib
#include "small_file_system.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace zelk_test {

small_file_system::small_file_system(std::filesystem::path at, std::uint64_t size, const std::string& more)
    : point(std::move(at))
{
    std::filesystem::create_directories(point);
    const std::string options = "size=" + std::to_string(size) + (more.empty() ? "" : "," + more);
    // A failed mount doesn't throw: the case must ask mounted() before relying on the limit. Size
    // 65536 with "nr_inodes=8" gives "size=65536,nr_inodes=8".
    is_mounted = ::mount("zelk-test", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!is_mounted)
        failure = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

small_file_system::~small_file_system()
{
    // MNT_DETACH takes the mount out of the tree even while something still uses it.
    if (is_mounted)
        ::umount2(point.c_str(), MNT_DETACH);
}

std::uint64_t small_file_system::free_bytes() const
{
    struct statvfs room {};
    if (::statvfs(point.c_str(), &room) != 0)
        return 0;
    // f_bavail counts units of f_frsize; widening it first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
}

}  // namespace zelk_test
