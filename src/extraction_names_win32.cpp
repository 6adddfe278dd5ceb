#include "extraction_names.hpp"

#include <string>

namespace zelk::platform {

std::optional<std::string_view> name_refusal(std::string_view name)
{
    if (name.find('\\') != std::string_view::npos)
        return "it holds a directory separator";
    // "c:x" names the current directory of drive C:, and "a:x" the stream x
    // of the file a.
    if (name.find_first_of("<>:\"|?*") != std::string_view::npos)
        return "Windows reserves a character in it";
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "Windows would strip its trailing dot or space";
    // The devices are reached under these names in any directory, with any
    // extension and in any letter case.
    std::string base(name.substr(0, name.find('.')));
    for (char& c : base)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul"};
    static constexpr std::string_view numbered_devices[] = {"com", "lpt"};
    for (const std::string_view device : devices)
        if (base == device)
            return "it names a Windows device";
    for (const std::string_view device : numbered_devices)
        if (base.size() == 4 && base.starts_with(device) && base[3] >= '1' && base[3] <= '9')
            return "it names a Windows device";
    return std::nullopt;
}

}  // namespace zelk::platform
