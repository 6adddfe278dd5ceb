// SPDX-License-Identifier: Zlib
#include "tools/names/extraction_names.hpp"
#include "util/win32/wide_names.hpp"
#include "zelk/archive_format.hpp"

#include <algorithm>
#include <string>

namespace zelk::platform {

namespace {

// Windows opens a device under its name in any directory, in any letter
// case and whatever follows it after a dot, and it strips the spaces before
// that dot: "con .txt" is the console.
bool names_a_device(std::string_view name)
{
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    const std::string device = folded_ascii(base);
    static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const std::string_view known : devices)
        if (device == known)
            return true;
    // COM1 to COM9 and LPT1 to LPT9, and with the superscript digits of
    // Latin-1 (U+00B9, U+00B2, U+00B3), which Windows takes as 1, 2 and 3.
    if (!device.starts_with("com") && !device.starts_with("lpt"))
        return false;
    const std::string_view number = std::string_view(device).substr(3);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9')
        return true;
    return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

// A name that fills its field may have been cut there in the middle of a
// character, and is UTF-8 but for that character's first bytes.
bool cut_in_a_character(std::string_view name)
{
    if (name.size() != name_width)
        return false;
    for (std::size_t kept = 1; kept <= 3; ++kept) {
        const auto byte = static_cast<unsigned char>(name[name.size() - kept]);
        if ((byte & 0xc0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return length > kept && wide_of(name.substr(0, name.size() - kept)).has_value();
    }
    return false;
}

}  // namespace

std::optional<std::string_view> name_refusal(std::string_view name)
{
    // Windows names are UTF-16; only bytes that are UTF-8 say which one.
    if (!wide_of(name))
        return cut_in_a_character(name) ? "it was cut in the middle of a character, so it names no Windows file exactly"
                                        : "it is not UTF-8, so it names no Windows file exactly";
    if (name.find('\\') != std::string_view::npos)
        return "it holds a directory separator";
    // "c:x" names the current directory of drive C:, and "a:x" the stream x
    // of the file a.
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos)
        return "Windows reserves a character in it";
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "Windows would strip its trailing dot or space";
    if (names_a_device(name))
        return "it names a Windows device";
    return std::nullopt;
}

bool backslash_separates() { return true; }

std::optional<std::string_view> directory_refusal(std::string_view directory)
{
    // After a drive's colon the path goes on relative to that drive.
    std::size_t part_start = directory.size() >= 2 && directory[1] == ':' ? 2 : 0;
    while (part_start < directory.size()) {
        const std::size_t part_end = std::min(directory.find_first_of("\\/", part_start), directory.size());
        const std::string_view part = directory.substr(part_start, part_end - part_start);
        if (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' '))
            return "Windows would strip the dot or space at the end of a part of it, and extract elsewhere";
        part_start = part_end + 1;
    }
    return std::nullopt;
}

std::string exact_path(std::string_view directory, std::string_view name)
{
    // A name that is not UTF-8 reaches no file: '<' is in no file name.
    const std::optional<std::wstring> path = exact_path_in(directory, name);
    return path ? utf8_of(*path).value_or("<") : "<";
}

std::string shown_prefix(std::string_view directory)
{
    // The style of the last separator typed, since '/' and '\\' both
    // separate; '/' when there is none, as on the other platforms.
    const std::size_t last = directory.find_last_of("\\/");
    const char separator = last == std::string_view::npos ? '/' : directory[last];
    std::string shown(directory);
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '/' || c == '\\'; }, separator);
    // "C:" names the current directory of drive C:, and "C:a.txt" a file in it.
    if (!shown.ends_with(separator) && !shown.ends_with(':'))
        shown += separator;
    return shown;
}

}  // namespace zelk::platform
