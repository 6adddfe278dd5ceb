// SPDX-License-Identifier: Zlib
#include "cli/zelkfs/mount_options.hpp"

#include <fuse_log.h>
#include <fuse_opt.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

namespace zelk::fuse {

namespace {

enum option_key : int {
    key_help,
    key_version,
    key_foreground,
    key_uid,
    key_gid,
    key_threads,
    key_splice,
    key_no_prefill,
};

// Options of the command line and of -o lists alike, as libfuse matches
// them; everything else reaches `take_argument` with FUSE_OPT_KEY_OPT or
// FUSE_OPT_KEY_NONOPT.
// FUSE_OPT_KEY's own offset, -1U, spelt as the unsigned long it is.
constexpr unsigned long key_only = 0xffffffffUL;
constexpr fuse_opt by_key(const char* option, int key) { return {option, key_only, key}; }
constexpr fuse_opt zelkfs_options[] = {
    by_key("-h", key_help),
    by_key("--help", key_help),
    by_key("--version", key_version),
    by_key("-f", key_foreground),
    by_key("uid=", key_uid),
    by_key("gid=", key_gid),
    by_key("threads", key_threads),
    by_key("splice", key_splice),
    by_key("no_prefill", key_no_prefill),
    FUSE_OPT_END,
};

std::optional<std::uint32_t> id_value(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Whether an option, as libfuse has unescaped it, would make the mount
// writable anywhere down the line.  libfuse hands some options on (user=,
// max_read=, the SELinux contexts) joined with plain commas, and the
// kernel and fusermount3 split them there without unescaping: an escaped
// comma in a value brings back a "rw" of its own.  So every part between
// commas is judged, not only the whole.
bool asks_for_writing(std::string_view option)
{
    while (true) {
        const std::size_t comma = option.find(',');
        if (option.substr(0, comma) == "rw")
            return true;
        if (comma == std::string_view::npos)
            return false;
        option.remove_prefix(comma + 1);
    }
}

// What libfuse's parse hands over, and what ends it early.
struct parse_state {
    mount_settings settings;
    std::vector<std::string> operands;
    std::optional<command_line> outcome;  // help, the version or a fault
    std::exception_ptr failure;           // thrown while libfuse was parsing
};

// What matched no template, from the command line and from -o lists alike
// (libfuse does not say which): a word with a dash is an option zelkfs does
// not know, any other is for FUSE.
std::optional<std::string> take_option(parse_state& state, const std::string_view option)
{
    if (option.empty())
        return "empty option in -o list";
    if (option.starts_with('-')) {
        // A lone dash names standard input or a file called "-".
        if (option.size() == 1) {
            state.operands.emplace_back(option);
            return std::nullopt;
        }
        return "unknown option [" + std::string(option) + "]";
    }
    if (asks_for_writing(option))
        return "the mount is read-only; -o rw cannot be had";
    state.settings.fuse_options.emplace_back(option);
    return std::nullopt;
}

std::optional<std::string> take(parse_state& state, const std::string_view argument, const int key)
{
    mount_settings& settings = state.settings;
    switch (key) {
    case key_help:
        state.outcome = early_exit::help;
        return std::nullopt;
    case key_version:
        state.outcome = early_exit::version;
        return std::nullopt;
    case key_foreground:
        settings.foreground = true;
        return std::nullopt;
    case key_uid:
    case key_gid: {
        const std::optional<std::uint32_t> id = id_value(argument.substr(argument.find('=') + 1));
        if (!id)
            return "bad number in option [" + std::string(argument) + "]";
        (key == key_uid ? settings.uid : settings.gid) = id;
        return std::nullopt;
    }
    case key_threads:
        settings.threads = true;
        return std::nullopt;
    case key_splice:
        settings.splice = true;
        return std::nullopt;
    case key_no_prefill:
        settings.prefill = false;
        return std::nullopt;
    case FUSE_OPT_KEY_NONOPT:
        state.operands.emplace_back(argument);
        return std::nullopt;
    default:
        return take_option(state, argument);
    }
}

// libfuse's callback, C to C++: every argument is filed in the state and
// none is kept in libfuse's own list.  Help, the version and the first
// fault stop the parse, as they stop the reading of the command line.
int take_argument(void* data, const char* argument, int key, fuse_args*)
{
    auto& state = *static_cast<parse_state*>(data);
    try {
        if (std::optional<std::string> fault = take(state, argument, key))
            state.outcome = usage_fault{std::move(*fault)};
    } catch (...) {
        state.failure = std::current_exception();
        return -1;
    }
    return state.outcome ? -1 : 0;
}

// What libfuse says while it parses, kept for the message instead of going
// to standard error in its own words.  Its logger takes no context, so the
// text goes to the thread's one listener.
thread_local std::string* libfuse_said = nullptr;

void keep_libfuse_message(fuse_log_level, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

void keep_libfuse_message(fuse_log_level, const char* format, va_list arguments)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    if (libfuse_said != nullptr)
        *libfuse_said += line;
}

class libfuse_messages_kept {
public:
    explicit libfuse_messages_kept(std::string& into)
    {
        libfuse_said = &into;
        fuse_set_log_func(keep_libfuse_message);
    }
    ~libfuse_messages_kept()
    {
        fuse_set_log_func(nullptr);  // libfuse's own, to standard error
        libfuse_said = nullptr;
    }
    libfuse_messages_kept(const libfuse_messages_kept&) = delete;
    libfuse_messages_kept& operator=(const libfuse_messages_kept&) = delete;
};

// A fault that libfuse found itself: the only one its parse meets with
// these options is an -o with nothing after it; anything else (memory) in
// its own words.
usage_fault libfuse_fault(std::string said)
{
    if (said.find("missing argument") != std::string::npos)
        return usage_fault{"-o needs a list of options"};
    if (said.starts_with("fuse: "))
        said.erase(0, 6);
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    return usage_fault{said};
}

struct fuse_args_freed {
    void operator()(fuse_args* arguments) const { fuse_opt_free_args(arguments); }
};

}  // namespace

command_line read_command_line(const std::vector<std::string>& arguments)
{
    // libfuse reads argv[0] as the program's name, and never as an operand.
    std::vector<char*> words{const_cast<char*>("zelkfs")};
    for (const std::string& argument : arguments)
        words.push_back(const_cast<char*>(argument.c_str()));
    words.push_back(nullptr);
    // It leaves the given words alone and builds a list of its own.
    fuse_args libfuse_arguments = FUSE_ARGS_INIT(static_cast<int>(words.size() - 1), words.data());
    const std::unique_ptr<fuse_args, fuse_args_freed> freed(&libfuse_arguments);

    parse_state state;
    std::string said;
    int parsed = 0;
    {
        const libfuse_messages_kept kept(said);
        parsed = fuse_opt_parse(&libfuse_arguments, &state, zelkfs_options, take_argument);
    }
    if (state.failure)
        std::rethrow_exception(state.failure);
    if (state.outcome)
        return *state.outcome;
    if (parsed != 0)
        return libfuse_fault(std::move(said));

    std::vector<std::string>& operands = state.operands;
    if (operands.empty())
        return usage_fault{"no archive named"};
    if (operands.size() == 1)
        return usage_fault{"no mount point named"};
    if (operands.size() > 2)
        return usage_fault{"too many operands: [" + operands[2] + "]"};
    state.settings.archive_path = operands[0];
    state.settings.mount_point = operands[1];
    return std::move(state.settings);
}

std::string escaped_option_value(const std::string& value)
{
    char* escaped = nullptr;
    if (fuse_opt_add_opt_escaped(&escaped, value.c_str()) != 0)
        throw std::bad_alloc();
    const std::unique_ptr<char, decltype(&std::free)> freed(escaped, &std::free);
    return escaped;
}

}  // namespace zelk::fuse
