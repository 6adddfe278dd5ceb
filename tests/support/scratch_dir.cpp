// SPDX-License-Identifier: Zlib
#include "scratch_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>

namespace zelk_test {

// mkdtemp makes the directory and overwrites the X's of the template in place, so `templ` must be
// a writable string and holds the real name afterwards.
scratch_dir::scratch_dir()
{
    std::string templ = (shared_temporary_directory() / "zelk-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = std::filesystem::canonical(templ);
}

scratch_dir::~scratch_dir()
{
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "kept the failed case's directory: %s\n", root.c_str());
        return;
    }
    // With an error_code, remove_all reports trouble there instead of throwing, which a destructor
    // must not do; leftovers are tolerated.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void scratch_dir::write(const std::filesystem::path& relative, std::string_view bytes) const
{
    const std::filesystem::path target = root / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
}

std::string scratch_dir::read(const std::filesystem::path& relative) const { return read_file(root / relative); }

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool reachable_by_anyone(const std::filesystem::path& directory)
{
    std::error_code failed;
    // Links are resolved first, so that the walk up through parent_path meets the directories
    // really passed through. A path that doesn't resolve counts as unreachable.
    std::filesystem::path at = std::filesystem::canonical(directory, failed);
    if (failed)
        return false;
    for (;; at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return false;
        // The root is its own parent, so the walk must end here, after the root's own mode was
        // checked.
        if (at == at.root_path())
            return true;
    }
}

std::filesystem::path shared_temporary_directory()
{
    const std::filesystem::path system_one = std::filesystem::temp_directory_path();
    return reachable_by_anyone(system_one) ? system_one : std::filesystem::path("/tmp");
}

std::string patterned_bytes(std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    // State wraps modulo 2^32. The top byte is taken because the low bits of such a generator
    // repeat soon: the lowest merely alternates. Seed 0 starts at state 1, steps to 1015568748 and
    // gives 60 first. For one seed, a shorter result is a prefix of a longer one.
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace zelk_test
