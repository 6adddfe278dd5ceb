#include "program_runner.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ZELK_DEFAULT_BIN_DIR
#error "the build names the directory of the programs under test"
#endif

namespace zelk_test {

std::vector<std::string> program_command(const std::string& name)
{
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("ZELK_LAUNCHER"); launcher != nullptr && *launcher != '\0')
        command.emplace_back(launcher);
    const char* bin_dir = std::getenv("ZELK_BIN_DIR");
    const std::filesystem::path directory = bin_dir != nullptr && *bin_dir != '\0' ? bin_dir : ZELK_DEFAULT_BIN_DIR;
    const char* suffix = std::getenv("ZELK_PROGRAM_SUFFIX");
    command.push_back((directory / (name + (suffix != nullptr ? suffix : ""))).string());
    return command;
}

namespace {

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
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
}

}  // namespace

run_result run_program(const std::vector<std::string>& command, const std::filesystem::path& directory,
                       const run_options& options)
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
    return result;
}

run_result run_named(const std::string& name, const std::vector<std::string>& arguments,
                     const std::filesystem::path& directory, const run_options& options)
{
    std::vector<std::string> command = program_command(name);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_program(command, directory, options);
}

}  // namespace zelk_test
