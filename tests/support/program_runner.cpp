#include "program_runner.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(ZELK_DEFAULT_BIN_DIR) || !defined(ZELK_DEFAULT_LAUNCHER) || !defined(ZELK_DEFAULT_PROGRAM_SUFFIX) || \
    !defined(ZELK_DEFAULT_TARGET) || !defined(ZELK_DEFAULT_NATIVE_BIN_DIR)
#error "the build describes the programs under test"
#endif

namespace zelk_test {

namespace {

std::string setting(const char* variable, const char* build_default)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : build_default;
}

}  // namespace

std::vector<std::string> program_command(const std::string& name)
{
    std::vector<std::string> command;
    if (const std::string launcher = setting("ZELK_LAUNCHER", ZELK_DEFAULT_LAUNCHER); !launcher.empty())
        command.push_back(launcher);
    const std::filesystem::path bin_dir = setting("ZELK_BIN_DIR", ZELK_DEFAULT_BIN_DIR);
    command.push_back((bin_dir / (name + setting("ZELK_PROGRAM_SUFFIX", ZELK_DEFAULT_PROGRAM_SUFFIX))).string());
    return command;
}

std::optional<std::vector<std::string>> native_program_command(const std::string& name)
{
    const std::string bin_dir = setting("ZELK_NATIVE_BIN_DIR", ZELK_DEFAULT_NATIVE_BIN_DIR);
    if (bin_dir.empty())
        return std::nullopt;
    return std::vector<std::string>{(std::filesystem::path(bin_dir) / name).string()};
}

bool testing_windows_build() { return setting("ZELK_TARGET", ZELK_DEFAULT_TARGET) == "windows"; }

std::string path_seen_by_program(const std::filesystem::path& path)
{
    if (!testing_windows_build())
        return path.string();
    std::string seen = "Z:" + path.string();
    std::replace(seen.begin(), seen.end(), '/', '\\');
    return seen;
}

std::vector<std::string> added_names(const std::string& out)
{
    std::vector<std::string> names;
    const std::string prefix = "adding '";
    for (std::size_t at = 0; (at = out.find(prefix, at)) != std::string::npos;) {
        const std::size_t end = out.find("'\n", at);
        if (end == std::string::npos)
            break;
        names.push_back(out.substr(at + prefix.size(), end - at - prefix.size()));
        at = end;
    }
    return names;
}

void exec_or_exit(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    // A launcher may be named without its directory.
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
}

namespace {

// Text-mode output ends every line in "\r\n"; a bare "\n" would be a fault.
std::string from_text_mode(const std::string& text)
{
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a line of output ends without \"\\r\": " << text;
        lines.push_back(text[i]);
    }
    return lines;
}

[[noreturn]] void exec_child(const std::vector<std::string>& command, const std::filesystem::path& directory,
                             const run_options& options, int out_write, int err_write)
{
    if (::chdir(directory.c_str()) != 0)
        ::_exit(126);
    if (options.file_size_limit) {
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    }
    const int no_input = ::open("/dev/null", O_RDONLY);
    ::dup2(no_input, STDIN_FILENO);
    ::dup2(out_write, STDOUT_FILENO);
    ::dup2(err_write, STDERR_FILENO);
    if (options.before_exec)
        options.before_exec();
    exec_or_exit(command);
}

run_result run_with_line_ends(const std::vector<std::string>& command, const std::filesystem::path& directory,
                              const run_options& options, bool text_mode)
{
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
        exec_child(command, directory, options, out_pipe[1], err_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    run_result result;
    std::array<pollfd, 2> streams{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (text_mode) {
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
    return run_with_line_ends(command, directory, options, testing_windows_build());
}

run_result run_native_program(const std::vector<std::string>& command, const std::filesystem::path& directory)
{
    return run_with_line_ends(command, directory, {}, false);
}

run_result run_named(const std::string& name, const std::vector<std::string>& arguments,
                     const std::filesystem::path& directory, const run_options& options)
{
    std::vector<std::string> command = program_command(name);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_program(command, directory, options);
}

}  // namespace zelk_test
