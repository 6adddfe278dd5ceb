// SPDX-License-Identifier: Zlib
#include "tools/files/file_system.hpp"

#include "tools/files/file_system_primitives.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace zelk {

namespace {

bool fail_with_errno(fs_failure& failure)
{
    failure.already_exists = errno == EEXIST;
    failure.reason = error_text(errno);
    return false;
}

// The longest name a directory takes, in bytes: NAME_MAX on Linux, and
// within Windows's 255 UTF-16 units for any UTF-8 name of this length.
constexpr std::size_t longest_name = 255;

// ".NAME.PROGRAM-PID-N", with as much of NAME as leaves it a name that the
// directory takes, cut before a character: a temporary of a long name
// must not fail where the name itself would not.
std::string temporary_name(std::string_view name, std::string_view program, unsigned count)
{
    // Appended piece by piece: GCC 12 at -O3 takes `"." + std::string` for
    // an overlapping copy of 2 GiB (-Wrestrict) in the 32-bit build.
    std::string tail(".");
    tail.append(program).append("-").append(std::to_string(platform::process_id()));
    tail.append("-").append(std::to_string(count));
    std::size_t kept = std::min(name.size(), longest_name - 1 - tail.size());
    while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80)
        --kept;
    std::string temporary(".");
    temporary.append(name.substr(0, kept)).append(tail);
    return temporary;
}

// Tries `take` on fresh temporary names for `name` until one is free.  Each
// name is guarded as it is taken, and only once it is: a name that was
// there already belongs to someone else, whom no signal may rob of it.
bool take_temporary_name(const target_directory& directory, const std::string& name, std::string_view program,
                         std::string& temporary, const std::function<bool(const std::string&)>& take)
{
    // The process id and a count keep two runs, and two files, apart.
    static unsigned count = 0;
    for (int tries = 0; tries < 100; ++tries) {
        temporary = temporary_name(name, program, count++);
        if (platform::make_guarded(directory, temporary, [&] { return take(temporary); }))
            return true;
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return false;
}

}  // namespace

bool make_directories(const std::string& given_path, fs_failure& failure)
{
    // Windows finds no directory by a name that ends in a separator.
    std::string path = given_path;
    while (path.size() > 1 && platform::is_separator(path.back()))
        path.pop_back();
    // Parents that exist already, or cannot be made, show in the last step.
    for (std::size_t i = 1; i < path.size(); ++i)
        if (platform::is_separator(path[i]) && !platform::is_separator(path[i - 1]))
            platform::make_one_directory(path.substr(0, i));
    if (platform::make_one_directory(path) == 0)
        return true;
    if (errno != EEXIST)
        return fail_with_errno(failure);
    if (platform::is_directory(path))
        return true;
    errno = ENOTDIR;
    return fail_with_errno(failure);
}

unseen_file::unseen_file(const target_directory& in, output_file opened, std::string temporary_name,
                         std::string_view made_by)
    : directory(&in), out(std::move(opened)), temporary(std::move(temporary_name)), program(made_by)
{
}

unseen_file::unseen_file(unseen_file&& other) noexcept
    : directory(other.directory), out(std::move(other.out)), temporary(std::exchange(other.temporary, {})),
      program(std::move(other.program))
{
}

unseen_file::~unseen_file()
{
    if (temporary.empty())
        return;
    // Windows removes no file that is still open.
    if (out.handle() >= 0)
        out.close();
    platform::remove_within(*directory, temporary);
    platform::unguard_temporary();
}

std::optional<target_directory> target_directory::open(const std::string& path, fs_failure& failure)
{
    const std::intptr_t handle = platform::open_directory(path);
    if (handle == -1) {
        fail_with_errno(failure);
        return std::nullopt;
    }
    return target_directory(handle, path);
}

target_directory::target_directory(target_directory&& other) noexcept
    : system_handle(std::exchange(other.system_handle, -1)), given_path(std::move(other.given_path))
{
}

target_directory::~target_directory()
{
    if (system_handle != -1)
        platform::close_directory(system_handle);
}

std::optional<bool> target_directory::holds(const std::string& name, fs_failure& failure) const
{
    const std::optional<bool> taken = platform::name_taken(*this, name);
    if (!taken)
        fail_with_errno(failure);
    return taken;
}

std::optional<unseen_file> target_directory::create_unseen(const std::string& name, fs_failure& failure,
                                                          std::string_view program) const
{
    static bool unnamed_files = true;
    if (unnamed_files) {
        const int descriptor = platform::create_unnamed(*this);
        if (descriptor >= 0)
            return unseen_file(*this, output_file(descriptor), {}, program);
        if (errno != ENOTSUP) {
            fail_with_errno(failure);
            return std::nullopt;
        }
        unnamed_files = false;
    }
    int descriptor = -1;
    std::string temporary;
    if (!take_temporary_name(*this, name, program, temporary, [&](const std::string& candidate) {
            descriptor = platform::create_named(*this, candidate);
            return descriptor >= 0;
        })) {
        fail_with_errno(failure);
        return std::nullopt;
    }
    return unseen_file(*this, output_file(descriptor), std::move(temporary), program);
}

std::optional<unseen_file> target_directory::create_unnamed(fs_failure& failure, std::string_view program) const
{
    const int descriptor = platform::create_unnamed(*this);
    if (descriptor < 0) {
        fail_with_errno(failure);
        return std::nullopt;
    }
    return unseen_file(*this, output_file(descriptor), {}, program);
}

bool target_directory::publish(unseen_file&& file, const std::string& name, bool replace, fs_failure& failure) const
{
    // Whatever is left of it when this returns is removed with it.
    unseen_file taken(std::move(file));
    if (taken.temporary.empty()) {
        if (!replace) {
            if (!platform::link_unnamed(*this, taken.out.handle(), name))
                return fail_with_errno(failure);
            if (taken.out.close())
                return true;
            // The system reported a failed write only on closing: the name is
            // ours, since nothing had it, and goes again.
            platform::remove_within(*this, name);
            failure.write_failed = true;
            return false;
        }
        // A file without a name cannot be renamed over another, so it gets a
        // temporary one first.
        if (!take_temporary_name(*this, name, taken.program, taken.temporary, [&](const std::string& candidate) {
                return platform::link_unnamed(*this, taken.out.handle(), candidate);
            }))
            return fail_with_errno(failure);
    }
    if (!platform::keep_when_closed(taken.out.handle()))
        return fail_with_errno(failure);
    if (!taken.out.close()) {
        failure.write_failed = true;
        return false;
    }
    if (!platform::rename_within(*this, taken.temporary, name, replace))
        return fail_with_errno(failure);
    taken.temporary.clear();
    platform::unguard_temporary();
    return true;
}

bool target_directory::may_replace(const std::string& name, fs_failure& failure) const
{
    return platform::may_replace(*this, name) || fail_with_errno(failure);
}

}  // namespace zelk
