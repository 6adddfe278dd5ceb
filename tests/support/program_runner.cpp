// SPDX-License-Identifier: Zlib
#include "program_runner.hpp"

#include "scratch_dir.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#if !defined(ZELK_DEFAULT_BIN_DIR) || !defined(ZELK_DEFAULT_LAUNCHER) || !defined(ZELK_DEFAULT_PROGRAM_SUFFIX) || \
    !defined(ZELK_DEFAULT_TARGET) || !defined(ZELK_DEFAULT_NATIVE_BIN_DIR) || !defined(ZELK_NO_UNNAMED_FILES) || \
    !defined(ZELK_FAILING_READS)
#error "the build describes the programs under test, and names the libraries that are preloaded into them"
#endif

namespace zelk_test {

namespace {

// Finds the programs under test, runs them in child processes and collects what they write and how
// they end. Settings come from the environment, or from the build's defaults where a variable is
// unset or empty. A held_run opens the streams, forks, and lets the child set up its signals,
// terminal, environment, limits and user before it executes the command. The parent keeps the
// reading ends and the process number, with which it can signal, wait for or drain the run. The
// run_ functions do all of this in one call and convert text-mode line ends when a Windows build
// is tested.
std::string setting(const char* variable, const char* build_default)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : build_default;
}

}  // namespace

// The program's path is the first word when no launcher is set, and the second when one is.
std::vector<std::string> program_command(const std::string& name)
{
    std::vector<std::string> command;
    if (const std::string launcher = setting("ZELK_LAUNCHER", ZELK_DEFAULT_LAUNCHER); !launcher.empty())
        command.push_back(launcher);
    const std::filesystem::path bin_dir = setting("ZELK_BIN_DIR", ZELK_DEFAULT_BIN_DIR);
    command.push_back((bin_dir / (name + setting("ZELK_PROGRAM_SUFFIX", ZELK_DEFAULT_PROGRAM_SUFFIX))).string());
    return command;
}

// An empty directory setting means that there are no native programs, which the caller sees as
// nullopt. Neither launcher nor suffix is applied here.
std::optional<std::vector<std::string>> native_program_command(const std::string& name)
{
    const std::string bin_dir = setting("ZELK_NATIVE_BIN_DIR", ZELK_DEFAULT_NATIVE_BIN_DIR);
    if (bin_dir.empty())
        return std::nullopt;
    return std::vector<std::string>{(std::filesystem::path(bin_dir) / name).string()};
}

std::vector<std::string> named_command(const std::string& name, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = program_command(name);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool testing_windows_build() { return setting("ZELK_TARGET", ZELK_DEFAULT_TARGET) == "windows"; }

// For a Windows build, /tmp/a/b becomes Z:\tmp\a\b; otherwise the path is given as it is.
std::string path_seen_by_program(const std::filesystem::path& path)
{
    if (!testing_windows_build())
        return path.string();
    std::string seen = "Z:" + path.string();
    std::replace(seen.begin(), seen.end(), '/', '\\');
    return seen;
}

// Takes each name from between the prefix and a quote followed by a newline, so a name may itself
// hold a quote. For a line adding 'a/b' at position 0 the prefix is 8 long and the end is at 11,
// which gives the 3 characters a/b.
std::vector<std::string> added_names(const std::string& out)
{
    std::vector<std::string> names;
    const std::string prefix = "adding '";
    for (std::size_t at = 0; (at = out.find(prefix, at)) != std::string::npos;) {
        const std::size_t end = out.find("'\n", at);
        // A last line that was cut short gives no name.
        if (end == std::string::npos)
            break;
        names.push_back(out.substr(at + prefix.size(), end - at - prefix.size()));
        at = end;
    }
    return names;
}

namespace {

// In a child process: replaces it with `command` (the launcher may be named
// without its directory), or ends it with status 127.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    // execvp reads the words up to a null pointer. The pointers borrow from command, which stays
    // alive until the exec.
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
}

// Text-mode output ends every line in "\r\n"; a bare "\n" would be a fault.
std::string from_text_mode(const std::string& text)
{
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a "\r" directly before "\n" is dropped; one that stands elsewhere is part of the
        // output and is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a line of output ends without \"\\r\": " << text;
        lines.push_back(text[i]);
    }
    return lines;
}

// Both ends are close-on-exec, so the program gets only the copies that dup2 makes for it, which
// do not carry that flag.
void make_pipe(int ends[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

int open_or_throw(const std::filesystem::path& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path.string());
    return descriptor;
}

// The child's side of the streams, the terminal's name, and what the
// parent keeps.
struct streams {
    // -1 means that there is no such descriptor: out and err stay -1 for a stream on the terminal,
    // and out_read and err_read when the output goes to files.
    int in = -1;
    int out = -1;
    int err = -1;
    std::string terminal;  // the name of the pseudo-terminal's program side
    int out_read = -1;
    int err_read = -1;
};

// A process that writes `bytes` to the pipe's end `in` and ends; it holds
// nothing else of the test's, so that it never keeps another pipe open.
pid_t start_feeder(int in, const std::string& bytes)
{
    // A pipe holds a limited amount. Were the parent to write the input itself, it could block on
    // a program that in turn waits for its output to be read.
    const pid_t feeder = ::fork();
    if (feeder < 0)
        throw std::runtime_error("fork failed");
    if (feeder > 0)
        return feeder;
    ::signal(SIGPIPE, SIG_DFL);
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(in) - 1, 0);
    ::close_range(static_cast<unsigned>(in) + 1, ~0U, 0);
    // A write may take only part of the bytes, so each one goes on where the last stopped.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = ::write(in, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0)
            ::_exit(1);
        at += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
}

// Output files come first: when they are set, the function returns before any terminal or output
// pipe is made. `feeder` is changed only when there is piped input.
streams open_streams(const run_options& options, pid_t& feeder)
{
    streams opened;
    if (options.piped_input) {
        int ends[2];
        make_pipe(ends);
        opened.in = ends[0];
        // The feeder holds the writing end and the parent closes its own copy right after, so the
        // program sees the end of its input when the feeder ends.
        feeder = start_feeder(ends[1], *options.piped_input);
        ::close(ends[1]);
    } else {
        opened.in = open_or_throw(options.input.value_or("/dev/null"), O_RDONLY);
    }
    if (options.output_files) {
        opened.out = open_or_throw(*options.output_files / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
        opened.err = open_or_throw(*options.output_files / "stderr", O_WRONLY | O_CREAT | O_TRUNC);
        return opened;
    }
    int master = -1;
    if (options.terminal != on_terminal::none) {
        // O_NOCTTY keeps this from becoming the test's own controlling terminal. The child gets
        // the other side by name, and opens it in its new session.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        opened.terminal = ::ptsname(master);
    }
    const bool out_on_terminal = options.terminal == on_terminal::out || options.terminal == on_terminal::both;
    const bool err_on_terminal = options.terminal == on_terminal::err || options.terminal == on_terminal::both;
    if (out_on_terminal) {
        opened.out_read = master;
    } else {
        int ends[2];
        make_pipe(ends);
        opened.out_read = ends[0];
        opened.out = ends[1];
    }
    if (err_on_terminal) {
        // Read once, as `out`, when both streams are on it.
        opened.err_read = out_on_terminal ? -1 : master;
    } else {
        int ends[2];
        make_pipe(ends);
        opened.err_read = ends[0];
        opened.err = ends[1];
    }
    return opened;
}

// Fills the pipe whose writing end is `out`; gives how many bytes it took.
std::size_t fill_pipe(int out)
{
    // Non-blocking only while the test fills it: the flag belongs to the
    // pipe's end, which the run shares.
    ::fcntl(out, F_SETFL, O_NONBLOCK);
    const std::string block(4096, '#');
    std::size_t filled = 0;
    ssize_t wrote = 0;
    // A block is PIPE_BUF bytes on Linux, so the pipe takes it whole or the write fails. An empty
    // pipe of 65536 bytes takes 16 blocks; held_run keeps the count so that finish can strip them
    // from the output.
    while ((wrote = ::write(out, block.data(), block.size())) > 0)
        filled += static_cast<std::size_t>(wrote);
    ::fcntl(out, F_SETFL, 0);
    return filled;
}

// The file at `path`, where every user can reach it: itself, or a copy made
// once per test process in a directory of its own, removed at the end.  The
// programs link the library statically, so that beside the system's own
// libraries their file is all they need.
std::string reachable_copy(const std::string& path)
{
    const std::filesystem::path original = std::filesystem::absolute(path);
    if (reachable_by_anyone(original.parent_path()))
        return path;
    static struct copies {
        std::mutex lock;
        std::filesystem::path directory;
        std::map<std::filesystem::path, std::string> made;
        pid_t owner = ::getpid();  // not a forked child's to remove
        ~copies()
        {
            std::error_code ignored;
            if (!directory.empty() && ::getpid() == owner)
                std::filesystem::remove_all(directory, ignored);
        }
    } copies;
    // Held through the copying as well, so that two threads asking for one file share a single
    // copy, and the map's size gives each new file a directory number of its own.
    const std::scoped_lock held(copies.lock);
    if (const auto found = copies.made.find(original); found != copies.made.end())
        return found->second;
    namespace fs = std::filesystem;
    const fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
    if (copies.directory.empty()) {
        std::string templ = (shared_temporary_directory() / "zelk-programs-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        copies.directory = templ;
        // mkdtemp makes the directory for its owner alone, so it has to be opened to other users.
        fs::permissions(copies.directory, open_to_all);
    }
    // A directory per file keeps each one's own name.
    const fs::path own = copies.directory / std::to_string(copies.made.size());
    fs::create_directory(own);
    fs::permissions(own, open_to_all);
    const fs::path copy = own / original.filename();
    fs::copy_file(original, copy);
    fs::permissions(copy, open_to_all);
    // Entered only once the copy is complete, so that a copy that threw is not handed out later.
    return copies.made[original] = copy.string();
}

// The libraries that the options preload, as LD_PRELOAD lists them.
std::string preloaded_libraries(const run_options& options)
{
    std::vector<std::string> libraries;
    if (options.no_unnamed_files)
        libraries.push_back(ZELK_NO_UNNAMED_FILES);
    if (options.failing_reads)
        libraries.push_back(ZELK_FAILING_READS);
    std::string list;
    // For a run as another user the libraries are copied too, since the loader opens them with
    // that user's rights.
    for (const std::string& library : libraries)
        list += (list.empty() ? "" : ":") + (options.user ? reachable_copy(library) : library);
    return list;
}

// Runs in the child after the fork. A checked step that fails ends it with status 126, which tells
// it from the 127 of a failed exec. The order matters: the terminal is opened before the spare
// descriptors are closed, limits are set before the user's rights are given up, and before_exec
// runs last, with all of that in force.
[[noreturn]] void become_program(const std::vector<std::string>& command, const std::filesystem::path& directory,
                                 const run_options& options, const streams& opened, const std::string& preload)
{
    // The test's own dispositions and mask must not reach the run.
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::signal(signal, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Comes after the reset above, which would undo it. An ignored signal stays ignored across
    // exec.
    for (const int signal : options.ignored_signals)
        ::signal(signal, SIG_IGN);

    int terminal = -1;
    if (!opened.terminal.empty()) {
        // A session of its own, whose controlling terminal this becomes.
        ::setsid();
        terminal = ::open(opened.terminal.c_str(), O_RDWR);
        if (terminal < 0)
            ::_exit(126);
        // Raw mode turns off output processing, so a "\n" from the program reaches the reader as
        // it is and not as "\r\n".
        if (options.raw_terminal) {
            termios settings{};
            ::tcgetattr(terminal, &settings);
            ::cfmakeraw(&settings);
            ::tcsetattr(terminal, TCSANOW, &settings);
        }
    }
    if (::chdir(directory.c_str()) != 0)
        ::_exit(126);
    // An unset descriptor means that this stream goes to the terminal.
    const int out = opened.out >= 0 ? opened.out : terminal;
    const int err = opened.err >= 0 ? opened.err : terminal;
    if (::dup2(opened.in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(126);
    // Nothing of the test's own, so that a limit on descriptors means what
    // it says.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);

    // An entry without a value removes the variable. This comes before the preload settings, so
    // LD_PRELOAD given here is replaced when the options preload a library, while ASAN_OPTIONS
    // given here is kept and added to.
    for (const auto& [variable, value] : options.environment) {
        if (value)
            ::setenv(variable.c_str(), value->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }
    if (!preload.empty()) {
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        // The sanitizers' runtime wants to be loaded first, and need not be.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        // With detect_leaks=0 already set, this gives detect_leaks=0:verify_asan_link_order=0.
        const std::string appended =
            std::string(sanitizer_options != nullptr ? sanitizer_options : "") + ":verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", appended.c_str(), 1);
    }
    if (const std::optional<failing_file>& failing = options.failing_reads) {
        // This is the kind:number form that the preloaded library parses: fails_after with 100
        // bytes becomes fail:100.
        const char* how = failing->failure == read_failure::fails_after ? "fail:"
                          : failing->failure == read_failure::grows_by  ? "grow:"
                                                                        : "stall:";
        ::setenv("ZELK_TEST_FAILING_FILE", failing->name.c_str(), 1);
        ::setenv("ZELK_TEST_FAILURE", (how + std::to_string(failing->bytes)).c_str(), 1);
    }
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // program.
    if (options.file_size_limit) {
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    }
    for (const auto& [resource, value] : options.limits) {
        // Soft and hard limits are the same, so an unprivileged program cannot raise its own
        // again.
        const rlimit limit{value, value};
        if (::setrlimit(resource, &limit) != 0)
            ::_exit(126);
    }
    // Groups go first and the user last, because after setuid the process would no longer have the
    // right to change its groups.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                         ::setuid(options.user->first) != 0))
        ::_exit(126);
    if (options.before_exec)
        options.before_exec();
    exec_or_exit(command);
}

// Resetting to -1 makes a second call do nothing, so close_output, finish and the destructor may
// follow one another.
void close_if_open(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

}  // namespace

held_run::held_run(const std::vector<std::string>& command, const std::filesystem::path& directory,
                   const run_options& options)
    : output_files(options.output_files)
{
    // Another user may not reach the build, so runs as one start from copies.
    std::vector<std::string> to_run = command;
    // A name without a slash is left alone, as execvp looks it up in PATH.
    if (options.user && !to_run.empty() && to_run[0].find('/') != std::string::npos)
        to_run[0] = reachable_copy(to_run[0]);
    // Worked out before the fork, so that any copies are made, remembered and later removed by the
    // test process and not by the child.
    const std::string preload = preloaded_libraries(options);
    streams opened = open_streams(options, feeder);
    // `out` is -1 when stdout is on the terminal, and a file has no room to fill, so only a pipe
    // counts.
    const bool out_on_pipe = !options.output_files && opened.out >= 0;
    if (options.start_with_full_output && out_on_pipe)
        filler = fill_pipe(opened.out);
    child = ::fork();
    if (child == 0)
        become_program(to_run, directory, options, opened, preload);
    // The parent must let go of the program's ends: while it held a writing end, finish would
    // never see the end of that stream.
    for (int* descriptor : {&opened.in, &opened.out, &opened.err})
        close_if_open(*descriptor);
    out_read = opened.out_read;
    err_read = opened.err_read;
    // Closed by hand, as no destructor runs for an object whose constructor throws.
    if (child < 0) {
        close_if_open(out_read);
        close_if_open(err_read);
        throw std::runtime_error("fork failed");
    }
}

// Leaves -1 for the processes and descriptors in `other`, so that its destructor kills and closes
// nothing that now belongs here.
held_run::held_run(held_run&& other) noexcept
    : child(std::exchange(other.child, -1)), feeder(std::exchange(other.feeder, -1)),
      out_read(std::exchange(other.out_read, -1)),
      err_read(std::exchange(other.err_read, -1)), output_files(std::move(other.output_files)),
      filler(other.filler), ended(other.ended)
{
}

held_run::~held_run()
{
    if (child > 0 && !ended)
        kill_and_reap();
    if (feeder > 0) {
        // Its work is over with the run's, done or not.
        ::kill(feeder, SIGKILL);
        while (::waitpid(feeder, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close_if_open(out_read);
    close_if_open(err_read);
}

// The number stands for this run only until one of the waiting methods has reaped it.
void held_run::send(int signal) const { ::kill(child, signal); }

// waitpid gives an ending only once, so the status is kept in `ended` and later calls answer from
// there.
bool held_run::has_ended()
{
    int status = 0;
    if (!ended && ::waitpid(child, &status, WNOHANG) == child)
        ended = status;
    return ended.has_value();
}

// Looks at least once, even when `give_up` has already passed, and once more after the last sleep.
bool held_run::ends_within(std::chrono::steady_clock::time_point give_up)
{
    while (!has_ended() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return has_ended();
}

int held_run::kill_and_reap()
{
    ::kill(child, SIGKILL);
    int status = 0;
    // Skipped when the run was reaped before. A wait that fails for a reason other than an
    // interruption is reported as a test failure and recorded as status 0, which ends the loop.
    while (!ended) {
        if (::waitpid(child, &status, 0) == child) {
            ended = status;
        } else if (errno != EINTR) {
            ADD_FAILURE() << "cannot wait for process " << child;
            ended = 0;
        }
    }
    return *ended;
}

// Reads none of the output: a run that fills its pipe stays blocked until the bound and is then
// killed. finish is the one that drains the pipes while it waits.
int held_run::wait(std::chrono::seconds bound)
{
    if (ends_within(std::chrono::steady_clock::now() + bound))
        return *ended;
    ADD_FAILURE() << "process " << child << " ran past its bound, and was killed";
    return kill_and_reap();
}

bool held_run::wait_until_stopped(std::chrono::seconds bound)
{
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        // WUNTRACED makes waitpid report a stop as well as an end. An end is stored, since this
        // call has reaped the process and no later one could.
        if (::waitpid(child, &status, WNOHANG | WUNTRACED) == child) {
            if (WIFSTOPPED(status))
                return true;
            ended = status;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool held_run::wait_until_blocked_on_output(std::chrono::seconds bound) const
{
    // Linux gives here the name of the kernel function that the process sleeps in, which is a
    // pipe's write function when the pipe is full. Where that name does not show up, the result is
    // false at the bound.
    const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (read_file(wchan).find("pipe_write") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string held_run::read_line()
{
    std::string line;
    char c = 0;
    // Reads one byte at a time so as to take nothing beyond the newline, which leaves the rest for
    // finish. At the end of the stream the result is what came before it, without a newline.
    while (line.find('\n') == std::string::npos && ::read(out_read, &c, 1) == 1)
        line.push_back(c);
    return line;
}

// finish then skips the stream, because its descriptor is -1.
void held_run::close_output() { close_if_open(out_read); }

run_result held_run::finish(std::chrono::seconds bound)
{
    // One deadline covers both the draining and the wait for the process after it.
    const auto give_up = std::chrono::steady_clock::now() + bound;
    run_result result;
    // Both at once, so that a run that fills one pipe cannot stall on it.
    std::array<pollfd, 2> streams{pollfd{out_read, POLLIN, 0}, pollfd{err_read, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    // A stream that is over gets descriptor -1, which poll passes over. With output files both
    // start at -1 and the loop is skipped.
    while ((streams[0].fd >= 0 || streams[1].fd >= 0) && std::chrono::steady_clock::now() < give_up) {
        // Waits a second at most, so that the deadline is still checked while a silent program
        // runs.
        if (::poll(streams.data(), streams.size(), 1000) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                streams[i].fd = -1;  // a terminal says EIO once the last process holding it ends
        }
    }
    close_if_open(out_read);
    close_if_open(err_read);
    if (ends_within(give_up)) {
        result.wait_status = *ended;
    } else {
        result.timed_out = true;
        result.wait_status = kill_and_reap();
    }
    // -1 stands for an end by a signal; wait_status still tells which one.
    result.status = WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : -1;
    // Read only now, when the run has ended and its files are complete.
    if (output_files) {
        result.out = read_file(*output_files / "stdout");
        result.err = read_file(*output_files / "stderr");
    }
    // Takes off the bytes that fill_pipe put in front: with a filler of 65536 and 65540 bytes
    // read, the program's own 4 remain. The minimum covers a run whose output was not read that
    // far.
    result.out.erase(0, std::min(filler, result.out.size()));
    return result;
}

namespace {

run_result run_to_end(const std::vector<std::string>& command, const std::filesystem::path& directory,
                      const run_options& options, bool text_mode)
{
    run_result result = held_run(command, directory, options).finish();
    if (result.timed_out) {
        std::string shown;
        for (const std::string& word : command)
            shown += " " + word;
        ADD_FAILURE() << "ran past its bound, and was killed:" << shown;
    }
    if (text_mode) {
        // binary_stdout exempts stdout alone; stderr is still taken as text.
        if (!options.binary_stdout)
            result.out = from_text_mode(result.out);
        result.err = from_text_mode(result.err);
    }
    return result;
}

}  // namespace

run_result run_program(const std::vector<std::string>& command, const std::filesystem::path& directory,
                       const run_options& options)
{
    return run_to_end(command, directory, options, testing_windows_build());
}

// Uses the default options and leaves line ends as they are, whichever target is under test.
run_result run_native_program(const std::vector<std::string>& command, const std::filesystem::path& directory)
{
    return run_to_end(command, directory, {}, false);
}

run_result run_named(const std::string& name, const std::vector<std::string>& arguments,
                     const std::filesystem::path& directory, const run_options& options)
{
    return run_program(named_command(name, arguments), directory, options);
}

}  // namespace zelk_test
