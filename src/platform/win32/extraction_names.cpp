#include "platform/extraction_names.hpp"
#include "platform/win32/wide_names.hpp"
#include "zelk/archive_format.hpp"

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

}  // namespace

std::optional<std::string_view> name_refusal(std::string_view name)
{
    // Windows names are UTF-16; only bytes that are UTF-8 say which one.
    if (!wide_of(name))
        return "it is not UTF-8, so it names no Windows file exactly";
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

}  // namespace zelk::platform
