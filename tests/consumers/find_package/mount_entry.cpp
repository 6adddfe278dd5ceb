// SPDX-License-Identifier: Zlib
// mount_entry ARCHIVE NAME FILE: NAME's bytes, read from ARCHIVE both with
// the reader and through PhysFS, must equal FILE's.
#include <zelk/archive_reader.hpp>
#include <zelk/physfs.h>

#include <physfs.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Holds FILE's bytes in a vector and compares it with what each of two routes returns for NAME.
// The reader goes first, reporting failure through results and a null entry; PhysFS follows,
// reporting it through return codes that physfs_error turns into text. The first failure ends the
// run with status 1.
int fail(const std::string& why)
{
    std::printf("mount_entry: %s\n", why.c_str());
    return 1;
}

std::string physfs_error()
{
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: mount_entry ARCHIVE NAME FILE");
    std::ifstream file(argv[3], std::ios::binary);
    // Stream buffer iterators pass whitespace through unchanged, and the empty braces make the
    // end-of-stream iterator.
    const std::vector<unsigned char> expected{std::istreambuf_iterator<char>(file), {}};

    const zelk::result<zelk::archive_reader> reader = zelk::archive_reader::open(argv[1]);
    if (!reader)
        return fail(reader.error().message);
    const zelk::dir_entry* entry = reader->find(argv[2]);
    if (entry == nullptr)
        return fail("no entry for the name");
    const zelk::result<std::vector<unsigned char>> bytes = reader->read(*entry);
    // The result is tested before it is dereferenced; comparing vectors covers length and content.
    if (!bytes || *bytes != expected)
        return fail("the reader gives other bytes");

    if (!PHYSFS_init(argv[0]) || !zelk_physfs_register() || !PHYSFS_mount(argv[1], "/", 0))
        return fail(physfs_error());
    PHYSFS_File* opened = PHYSFS_openRead(argv[2]);
    if (opened == nullptr)
        return fail(physfs_error());
    std::vector<unsigned char> through_physfs(static_cast<std::size_t>(PHYSFS_fileLength(opened)));
    const PHYSFS_sint64 got = PHYSFS_readBytes(opened, through_physfs.data(), through_physfs.size());
    PHYSFS_close(opened);
    PHYSFS_deinit();
    // The count is checked as well because the vector starts zeroed: a read stopping 3 bytes early
    // would otherwise match a FILE that ends in three zero bytes.
    if (got != static_cast<PHYSFS_sint64>(expected.size()) || through_physfs != expected)
        return fail("PhysFS gives other bytes");
    std::printf("%s: %zu bytes, the same both ways\n", argv[2], expected.size());
    return 0;
}
