// SPDX-License-Identifier: Zlib
// Runs a built program as a user would, in a directory of the test's choice,
// and collects what it shows.  One way to start a program serves every kind
// of run: plain ones, runs held beside the test (to be signalled, stopped or
// kept waiting on a full pipe), runs on a pseudo-terminal, under limits, as
// another user, or reading a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zelk_test {

// Skips a case that the Windows build cannot run, saying why.
#define SKIP_ON_WINDOWS(why)               \
    if (::zelk_test::testing_windows_build()) \
    GTEST_SKIP() << why

struct run_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int wait_status = 0;  // as waitpid gave it
    bool timed_out = false;  // killed, since it ran past the bound
};

// Which of the standard streams a new pseudo-terminal takes, instead of a pipe.
enum class on_terminal { none, out, err, both };

// How the reads of a file go wrong, the same way on every run.
enum class read_failure {
    fails_after,  // `bytes` read as they are, then every read fails (EIO)
    grows_by,     // `bytes` more are delivered past its end, as though it grew
    // `bytes` read as they are; a read past them makes the file
    // "stalled" in the run's directory and waits there until the run ends,
    // so that the test knows the run is midway
    stalls_after,
};

struct failing_file {
    std::string name;  // the last component of the path that the program opens
    read_failure failure = read_failure::fails_after;
    std::uint64_t bytes = 0;
};

struct run_options {
    // A limit on the size of any file the program writes (RLIMIT_FSIZE),
    // with SIGXFSZ ignored so that the failing write returns an error.
    std::optional<std::uint64_t> file_size_limit = std::nullopt;
    // Standard output carries bytes, not lines, and is taken as it comes.
    bool binary_stdout = false;
    // Runs in the child just before exec, once its standard streams are in
    // place and every other descriptor is closed.
    std::function<void()> before_exec = nullptr;
    // Standard input from this file; else from the null device.
    std::optional<std::filesystem::path> input = std::nullopt;
    // Standard input a pipe, which a process of its own fills with these
    // bytes and closes: input that cannot be read twice, nor seeked.
    std::optional<std::string> piped_input = std::nullopt;
    // Variables set in the program's environment, or unset without a value.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
    // The program finds no files without a name (O_TMPFILE), as on a system
    // that has none, through a preloaded library (Linux), and falls back on
    // named temporaries.
    bool no_unnamed_files = false;
    // The reads of this file go wrong, through a preloaded library (Linux),
    // as no file on disk does on demand.
    std::optional<failing_file> failing_reads = std::nullopt;
    // Limits (RLIMIT_*) set as both the soft and the hard limit.
    std::vector<std::pair<int, std::uint64_t>> limits = {};
    // Signals the program starts with ignored.  Every other one starts with
    // its default action and unblocked, whatever the test's own settings.
    std::vector<int> ignored_signals = {};
    // The user and group the program runs as; the test must be root.  The
    // program, and each library preloaded into it, runs from a copy that
    // any user can reach, wherever the build is.
    std::optional<std::pair<uid_t, gid_t>> user = std::nullopt;
    // The streams on a pseudo-terminal, which is the program's controlling
    // terminal; raw, it passes the bytes as written ("\n" not made "\r\n").
    on_terminal terminal = on_terminal::none;
    bool raw_terminal = true;
    // Standard output and error go to the files "stdout" and "stderr" in
    // this directory, so that the program never waits for the test to read.
    std::optional<std::filesystem::path> output_files = std::nullopt;
    // The pipe of standard output starts full, so that the program's first
    // write there waits until the test reads (the bytes the test put there
    // come first, and are dropped by finish).
    bool start_with_full_output = false;
};

// A program started beside the test.  It goes on until the test finishes it;
// one still running when this is destroyed is killed.
class held_run {
public:
    held_run(const std::vector<std::string>& command, const std::filesystem::path& directory,
             const run_options& options = {});
    held_run(held_run&& other) noexcept;
    held_run& operator=(held_run&&) = delete;
    ~held_run();

    pid_t id() const { return child; }
    void send(int signal) const;

    // Whether it has ended, without waiting.
    bool has_ended();
    // Waits for it to end, without reading its output, and gives the wait
    // status: for runs whose output goes to files.  Past `bound` the run is
    // killed, and the case fails.
    int wait(std::chrono::seconds bound = std::chrono::seconds(240));
    // True once it is stopped (SIGSTOP), false once it ended or `bound` passed.
    bool wait_until_stopped(std::chrono::seconds bound = std::chrono::seconds(60));
    // True once it waits to write to a full pipe, false after `bound` (through
    // /proc, so on Linux only).
    bool wait_until_blocked_on_output(std::chrono::seconds bound = std::chrono::seconds(20)) const;

    // One line of standard output, read from the pipe.
    std::string read_line();
    // Closes the test's end of standard output: the next write there meets
    // SIGPIPE.
    void close_output();

    // Reads its output to the end, waits for it and gives what it showed.
    // Past `bound` the run is killed, and the result says so.  On a
    // terminal, what the terminal showed is `out` (both streams, when both
    // are on it).
    run_result finish(std::chrono::seconds bound = std::chrono::seconds(240));

private:
    pid_t child = -1;
    pid_t feeder = -1;  // of piped_input
    int out_read = -1;  // the pipe, or the terminal's master side
    int err_read = -1;
    std::optional<std::filesystem::path> output_files;
    std::size_t filler = 0;
    std::optional<int> ended;  // the wait status, once waited for

    bool ends_within(std::chrono::steady_clock::time_point give_up);
    int kill_and_reap();
};

// The program under test: $ZELK_BIN_DIR/<name>$ZELK_PROGRAM_SUFFIX, with
// $ZELK_LAUNCHER (an emulator, for instance) put before it.  Each variable
// that is unset takes the value the build gave for the programs it made.
std::vector<std::string> program_command(const std::string& name);
// The program under test called `name`, with `arguments`.
std::vector<std::string> named_command(const std::string& name, const std::vector<std::string>& arguments);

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

// Runs a program under test to its end.  Standard output comes back with
// "\n" line ends on every build: on Windows each one must have been "\r\n".
// A run past the bound fails the case.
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
