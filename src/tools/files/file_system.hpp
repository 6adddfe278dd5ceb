// SPDX-License-Identifier: Zlib
// What extracting needs of the file system beyond reading and writing open
// files.  Each operation states what it guarantees about links and existing
// files, since those guarantees are what keep a crafted archive, or another
// process, from making the extractor write where it should not.
#pragma once

#include "util/file_io.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelk {

// Why an operation failed.  An existing file is told apart, since the
// extractor refuses to overwrite one unless asked to.
struct fs_failure {
    bool already_exists = false;
    // Not every byte reached the file, as the system said only on closing it.
    bool write_failed = false;
    std::string reason;  // in the system's words
};

// Makes the directory `path` and the parents it lacks; a directory that is
// there already will do.
bool make_directories(const std::string& path, fs_failure& failure);

class target_directory;

// A file being extracted, written where no one sees it: a file without a
// name where the system has them, else a hidden temporary in the target
// directory, named ".NAME.unzelk-PID-N" so that one left by a crash is
// recognised (".NAME.zelk-PID-N" for zelk's archives).  Dropped unpublished, it leaves nothing behind.
class unseen_file {
public:
    unseen_file(unseen_file&& other) noexcept;
    unseen_file& operator=(unseen_file&&) = delete;
    ~unseen_file();

    // Appends; false unless every byte was taken.
    bool write_all(const unsigned char* bytes, std::size_t length) { return out.write_all(bytes, length); }
    // The open file itself, for writes elsewhere than at its end.  It stays
    // the unseen file's: publishing closes it.
    output_file& output() { return out; }

private:
    friend class target_directory;
    unseen_file(const target_directory& directory, output_file out, std::string temporary, std::string_view program);

    const target_directory* directory;
    output_file out;
    std::string temporary;  // empty while the file has no name
    std::string program;    // whose temporary names it takes
};

// The directory extraction writes into, opened once.  Every file is made,
// published and removed relative to this handle, never through a path joined
// to the directory's name, so that the directory renamed, removed or swapped
// for a link during the run cannot send a single file elsewhere.  Where the
// platform has no calls relative to a handle (Windows), the handle at least
// keeps the directory from being renamed or removed while the run lasts.
class target_directory {
public:
    static std::optional<target_directory> open(const std::string& path, fs_failure& failure);

    target_directory(target_directory&& other) noexcept;
    target_directory& operator=(target_directory&&) = delete;
    ~target_directory();

    // Whether anything at all, a link that leads nowhere included, has
    // `name`; nothing, with the reason, when the system cannot tell.  Only a
    // name known to be taken is taken: one that cannot be checked is not
    // known to be free either.
    std::optional<bool> holds(const std::string& name, fs_failure& failure) const;

    // A new file that is to become `name` once it is complete.
    // A hidden one is named after the program that made it, `program`.
    std::optional<unseen_file> create_unseen(const std::string& name, fs_failure& failure,
                                             std::string_view program = "unzelk") const;
    // Only a file without a name, where create_unseen would make one; else
    // nothing, and ENOTSUP where the system has none.  It guards no
    // temporary, and so may be called on several threads at once.
    std::optional<unseen_file> create_unnamed(fs_failure& failure, std::string_view program = "unzelk") const;

    // Closes `file` and gives it the name `name` in one step, once every byte
    // has reached it.  Without `replace` this fails with `already_exists` on
    // any existing name, a link included; with it, whatever has the name is
    // replaced, a link itself and never the file it leads to.  On failure
    // nothing is left under either name.
    bool publish(unseen_file&& file, const std::string& name, bool replace, fs_failure& failure) const;
    // Whether publish could replace what has `name`, as far as the system
    // tells before anything is written: Windows refuses to rename over a
    // file that the run may not make writable, or may not remove.
    bool may_replace(const std::string& name, fs_failure& failure) const;

    // The platform's handle, and the path as given, for the platform's calls.
    std::intptr_t handle() const { return system_handle; }
    const std::string& path() const { return given_path; }

private:
    target_directory(std::intptr_t opened, std::string path_as_given)
        : system_handle(opened), given_path(std::move(path_as_given))
    {
    }
    std::intptr_t system_handle;
    std::string given_path;
};

// Removes the hidden temporary of an unseen file, if there is one, and
// keeps any other from being made: for a run that is about to end.  Safe in
// a signal handler, and on Windows from the thread that runs the console's
// control handler, which is why this is all that such a handler may call.
void remove_guarded_temporary() noexcept;

// Makes standard output pass bytes through unchanged.
void set_binary_standard_output();

}  // namespace zelk
