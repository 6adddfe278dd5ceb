// Runs a built program as a user would, in a directory of the test's choice,
// and collects what it shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk_test {

struct run_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when the program did not exit normally
};

struct run_options {
    // A limit on the size of any file the program writes (RLIMIT_FSIZE),
    // with SIGXFSZ ignored so that the failing write returns an error.
    std::optional<std::uint64_t> file_size_limit = std::nullopt;
    // Standard output carries bytes, not lines, and is taken as it comes.
    bool binary_stdout = false;
    // Runs in the child just before exec, once its standard streams are in
    // place: to close some of them, or to set limits.
    std::function<void()> before_exec = nullptr;
};

// The program under test: $ZELK_BIN_DIR/<name>$ZELK_PROGRAM_SUFFIX, with
// $ZELK_LAUNCHER (an emulator, for instance) put before it.  Each variable
// that is unset takes the value the build gave for the programs it made.
std::vector<std::string> program_command(const std::string& name);

// Whether the programs under test are the Windows ones ($ZELK_TARGET, or the
// build's, is "windows").  Their standard output is in text mode, and their
// file system ignores letter case.
bool testing_windows_build();

// `path` (absolute) as the program under test sees it: on Windows under wine,
// the drive Z: holds the build machine's root.
std::string path_seen_by_program(const std::filesystem::path& path);

// The names of zelk's progress lines, in their order, which is the order
// of the search and so of the data.
std::vector<std::string> added_names(const std::string& out);

// In a child process: replaces it with `command` (the launcher may be named
// without its directory), or ends it with status 127.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& command);

// Standard output comes back with "\n" line ends on every build: on Windows
// each one must have been "\r\n".
run_result run_program(const std::vector<std::string>& command, const std::filesystem::path& directory,
                       const run_options& options = {});

// Runs the program under test called `name` with `arguments`.
run_result run_named(const std::string& name, const std::vector<std::string>& arguments,
                     const std::filesystem::path& directory, const run_options& options = {});

// The same program as built for the build machine itself, from
// $ZELK_NATIVE_BIN_DIR (without launcher or suffix), for cases that compare
// what the two builds make of one tree; nothing when no such build is known.
std::optional<std::vector<std::string>> native_program_command(const std::string& name);

// Runs `command`, a program of the build machine, whose lines end in "\n"
// whatever the programs under test are.
run_result run_native_program(const std::vector<std::string>& command, const std::filesystem::path& directory);

}  // namespace zelk_test
