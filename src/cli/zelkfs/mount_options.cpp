#include "cli/zelkfs/mount_options.hpp"

#include <charconv>
#include <string_view>

namespace zelk::fuse {

namespace {

std::optional<std::uint32_t> id_value(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits one -o list and files each option; the fault's text when one is
// malformed.
std::optional<std::string> take_option_list(std::string_view list, mount_settings& settings)
{
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view option = list.substr(0, comma);
        if (option.empty()) {
            if (comma == std::string_view::npos && list.empty())
                return std::nullopt;
            return "empty option in -o list";
        }
        if (option.starts_with("uid=") || option.starts_with("gid=")) {
            const std::optional<std::uint32_t> id = id_value(option.substr(4));
            if (!id)
                return "bad number in option [" + std::string(option) + "]";
            (option[0] == 'u' ? settings.uid : settings.gid) = id;
        } else if (option == "threads") {
            settings.threads = true;
        } else if (option == "splice") {
            settings.splice = true;
        } else if (option == "no_prefill") {
            settings.prefill = false;
        } else if (option == "rw") {
            return "the mount is read-only; -o rw cannot be had";
        } else {
            settings.fuse_options.emplace_back(option);
        }
        if (comma == std::string_view::npos)
            return std::nullopt;
        list.remove_prefix(comma + 1);
        if (list.empty())
            return "empty option in -o list";
    }
}

}  // namespace

command_line read_command_line(const std::vector<std::string>& arguments)
{
    mount_settings settings;
    std::vector<std::string> operands;
    bool options_end = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (options_end || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_end = true;
        } else if (argument == "-h" || argument == "--help") {
            return early_exit::help;
        } else if (argument == "--version") {
            return early_exit::version;
        } else if (argument == "-f") {
            settings.foreground = true;
        } else if (argument.starts_with("-o")) {
            std::string list = argument.substr(2);
            if (list.empty()) {
                if (++at == arguments.size())
                    return usage_fault{"-o needs a list of options"};
                list = arguments[at];
            }
            if (std::optional<std::string> fault = take_option_list(list, settings))
                return usage_fault{*fault};
        } else {
            return usage_fault{"unknown option [" + argument + "]"};
        }
    }
    if (operands.empty())
        return usage_fault{"no archive named"};
    if (operands.size() == 1)
        return usage_fault{"no mount point named"};
    if (operands.size() > 2)
        return usage_fault{"too many operands: [" + operands[2] + "]"};
    settings.archive_path = operands[0];
    settings.mount_point = operands[1];
    return settings;
}

std::string escaped_option_value(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        if (c == ',' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace zelk::fuse
