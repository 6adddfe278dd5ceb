// SPDX-License-Identifier: Zlib
// zelkfs's command line: the archive, the mount point, and the -o options,
// split into those zelkfs answers itself and those it hands to FUSE.  It is
// read by libfuse's own parser, so each option is judged as libfuse and
// the mount will read it, after its unescaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelk::fuse {

struct mount_settings {
    std::string archive_path;
    std::string mount_point;
    bool foreground = false;
    // The owner and group shown for every file; the mounting user's when
    // unset.  FUSE's kernel module knows no uid= or gid=, so they stop here.
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    // How requests are answered; the defaults are what measured best.
    bool threads = false;        // a multithreaded request loop
    bool splice = false;         // reads spliced from the archive's descriptor
    bool prefill = true;         // following entries pushed into the page cache
    // Every other -o option, in order and unescaped, for FUSE (allow_other,
    // ...); none of them makes the mount writable.
    std::vector<std::string> fuse_options;
};

// What the command line asks for: a mount, or help, or the version.
enum class early_exit { help, version };
struct usage_fault {
    std::string message;
};
using command_line = std::variant<mount_settings, early_exit, usage_fault>;

// Reads `zelkfs [OPTIONS] ARCHIVE MOUNTPOINT`, options before, between or
// after the two: -f, -o LIST (or -oLIST, repeatable), -h, --help,
// --version, and -- before operands that start with '-'.  An option that
// would make the mount writable (rw, however it is escaped) is a fault.
command_line read_command_line(const std::vector<std::string>& arguments);

// `value` as one FUSE option inside a comma-separated -o list: commas and
// backslashes escaped, as libfuse reads them back.
std::string escaped_option_value(const std::string& value);

}  // namespace zelk::fuse
