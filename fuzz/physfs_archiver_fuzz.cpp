// SPDX-License-Identifier: Zlib
// Mounts any bytes through PhysFS with the zelk archiver as the only one
// registered, then lists, stats and reads whatever the mount accepts.  It
// stops on a crash, a sanitizer's report, a mount that the tests' own
// decoder finds broken, a refusal without an error code, and on any name,
// size or byte that PhysFS gives otherwise than the decoder says.
#include "archive_image.hpp"
#include "memory_physfs_io.hpp"
#include "zelk/physfs.h"

#include <physfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using zelk_test::archive_image;
using zelk_test::image_entry;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

std::string folded(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The names a PhysFS path can reach at the archive's root.
bool reachable(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// What a lookup of `name` must find: the first entry of that name, whatever
// its letter case, in directory order.
const image_entry& first_of(const archive_image& image, const std::string& name)
{
    const auto found = std::find_if(image.entries.begin(), image.entries.end(),
                                    [&](const image_entry& entry) { return folded(entry.name()) == folded(name); });
    require(found != image.entries.end());
    return *found;
}

std::string read_from(PHYSFS_File* file, std::size_t length)
{
    std::string bytes(length, '\0');
    require(PHYSFS_readBytes(file, bytes.data(), length) == static_cast<PHYSFS_sint64>(length));
    return bytes;
}

void check_mounted(const archive_image& image)
{
    std::vector<std::string> expected;
    for (const image_entry& entry : image.entries) {
        const std::string name = entry.name();
        if (reachable(name) && (expected.empty() || folded(expected.back()) != folded(name)))
            expected.push_back(name);
    }
    // The archiver's own listing, in its order and with any repeats, which
    // PHYSFS_enumerateFiles would hide.
    std::vector<std::string> listed;
    const auto collect = [](void* data, const char*, const char* name) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return PHYSFS_ENUM_OK;
    };
    require(PHYSFS_enumerate("/", collect, &listed) != 0);
    require(listed == expected);

    for (const std::string& name : listed) {
        const image_entry& entry = first_of(image, name);
        const std::string contents = image.data_of(entry);
        PHYSFS_Stat stat;
        require(PHYSFS_stat(name.c_str(), &stat) != 0);
        require(stat.filesize == static_cast<PHYSFS_sint64>(entry.size));
        require(stat.filetype == PHYSFS_FILETYPE_REGULAR && stat.readonly != 0);
        PHYSFS_File* file = PHYSFS_openRead(folded(name).c_str());
        require(file != nullptr);
        require(PHYSFS_fileLength(file) == static_cast<PHYSFS_sint64>(entry.size));
        require(read_from(file, contents.size()) == contents);
        require(PHYSFS_eof(file) != 0);
        const std::size_t middle = contents.size() / 2;
        require(PHYSFS_seek(file, middle) != 0);
        require(read_from(file, contents.size() - middle) == contents.substr(middle));
        require(PHYSFS_close(file) != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    require(PHYSFS_init((*argv)[0]) != 0);
    // PhysFS's own archivers would try every input that ours does not claim.
    std::vector<std::string> others;
    for (const PHYSFS_ArchiveInfo** info = PHYSFS_supportedArchiveTypes(); *info != nullptr; ++info)
        others.emplace_back((*info)->extension);
    for (const std::string& extension : others)
        require(PHYSFS_deregisterArchiver(extension.c_str()) != 0);
    require(zelk_physfs_register() != 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    PHYSFS_Io* io = zelk_test::make_memory_physfs_io(bytes);
    if (PHYSFS_mountIo(io, "fuzz.zelk", "/", 0) == 0) {
        const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        io->destroy(io);
        require(code != PHYSFS_ERR_OK);
        // Claimed by the magic alone: anything else is no archive of ours.
        if (bytes->compare(0, 4, "ZELK") != 0)
            require(code == PHYSFS_ERR_UNSUPPORTED);
        return 0;
    }
    const std::optional<archive_image> image = zelk_test::decode_archive(*bytes);
    require(image.has_value());
    check_mounted(*image);
    require(PHYSFS_unmount("fuzz.zelk") != 0);
    return 0;
}
