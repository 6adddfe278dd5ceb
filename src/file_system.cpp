/*
 * Builds directory and file creation on the platform primitives, turning the errno they leave into
 * an fs_failure. No other call may come between a failed primitive and the reading of errno.
 */
#include "file_system.hpp"

#include "file_system_platform.hpp"

#include <cerrno>
#include <cstring>

namespace zelk {

namespace {

bool fail_with_errno(fs_failure& failure)
{
    // errno is read for both fields before error_text runs, as that call could change it.
    failure.already_exists = errno == EEXIST;
    failure.reason = platform::error_text(errno);
    return false;
}

}  // namespace

bool make_directory(const std::string& path, fs_failure& failure)
{
    if (platform::make_one_directory(path) == 0)
        return true;
    if (errno != EEXIST)
        return fail_with_errno(failure);
    if (platform::is_directory(path))
        return true;
    // is_directory may have changed errno, and EEXIST would set already_exists; ENOTDIR says
    // instead that the name is held by something other than a directory.
    errno = ENOTDIR;
    return fail_with_errno(failure);
}

std::optional<output_file> create_new_file(const std::string& path, fs_failure& failure)
{
    const int descriptor = platform::create_exclusively(path);
    if (descriptor < 0) {
        fail_with_errno(failure);
        return std::nullopt;
    }
    return output_file(descriptor);
}

std::optional<output_file> create_file_beside(const std::string& path, std::string& temporary_path,
                                              fs_failure& failure)
{
    const std::size_t name_at = platform::name_start(path);
    // Hidden, and named after the target, so that one left by a crash is
    // recognised; the process id and a count keep two runs apart.
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        // With process id 42 and count 0, "out/a.txt" gives "out/.a.txt.unzelk-42-0". The count
        // carries on across calls, so a later call does not retry earlier names.
        temporary_path = path.substr(0, name_at) + "." + path.substr(name_at) + ".unzelk-" +
                         std::to_string(platform::process_id()) + "-" + std::to_string(attempt++);
        const int descriptor = platform::create_exclusively(temporary_path);
        if (descriptor >= 0)
            return output_file(descriptor);
        // Only a taken name is worth another try; after 100 of those, errno is still EEXIST and
        // already_exists is set.
        if (errno != EEXIST)
            break;
    }
    fail_with_errno(failure);
    return std::nullopt;
}

}  // namespace zelk
