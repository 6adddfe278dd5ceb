// SPDX-License-Identifier: Zlib
// What zelk learns of its output before it writes anything: whether a file is
// there and what it is, whether it is one of the program's own standard
// streams, and where a chain of links ends.
#pragma once

#include "util/file_identity.hpp"
#include "util/file_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Who owns a file, where the system has owners.
struct file_owner {
    unsigned user = 0;
    unsigned group = 0;
    friend bool operator==(const file_owner&, const file_owner&) = default;
};

// A path as the system shows it, links followed.
struct path_status {
    bool exists = false;
    int error = 0;             // the system's error, when it could not tell (not ENOENT)
    bool regular = false;
    std::string not_regular;   // what it is instead: "is a directory", "is a FIFO"
    file_identity identity;
    std::uint64_t size = 0;
    unsigned permissions = 0;  // the mode's permission bits, where the system has them
    std::optional<file_owner> owner;  // where the system has owners
};
path_status status_of(const std::string& path);

// Who standard output (1) or standard error (2) is, when it is a file.
std::optional<file_identity> identity_of_standard_stream(int descriptor);

// Where `path` leads once every symbolic link in its last part is followed,
// so that a file put in place of the link's target replaces the target and
// leaves the link.  The path itself where it is no link, or where the chain
// cannot be followed.
std::string final_target(const std::string& path);

// Where `path` lies: its directory made absolute, with every link in it
// followed, and its last part, so that two spellings of one place compare
// equal whether or not a file is there.  Nothing where the directory cannot
// be found.
std::optional<std::string> location_of(const std::string& path);

// Gives `file` the permission bits `permissions`; false where that failed.
bool set_permissions(output_file& file, unsigned permissions);

// Gives `file` the owner `wanted`, or as much of it as the caller may (the
// group alone, where the caller belongs to it), and tells who owns it now;
// nothing where the system has no owners or cannot tell.
std::optional<file_owner> give_owner(output_file& file, const file_owner& wanted);

// A file for building something before it is copied elsewhere: read and
// written, never given a name that outlives the run.
struct scratch_file {
    output_file writing;
    input_file reading;
};
std::optional<scratch_file> create_scratch_file();

// The characters after which a path's last part begins: '/' on POSIX; on
// Windows also '\\' and a drive's ':'.
std::string_view directory_separators();

// Standard input, taken over for reading bytes as they are; `regular` says
// whether it is a regular file, which can be read at any offset.
struct standard_input {
    input_file file;
    bool regular = false;
};
std::optional<standard_input> take_standard_input();

// Whether `descriptor` (0, 1 or 2) is a terminal: on Windows a console,
// never another character device such as NUL.
bool is_terminal_descriptor(int descriptor);

}  // namespace zelk
