/*
 * Runs a name through a chain of checks and returns the first reason that applies, asking the
 * platform's own rule last.
 */
#include "extraction_names.hpp"

#include <algorithm>

namespace zelk {

std::optional<std::string_view> extraction_refusal(std::string_view name)
{
    if (name.empty())
        return "it is empty";
    if (name == "." || name == "..")
        return "it names a directory";
    if (name.find('/') != std::string_view::npos)
        return "it holds a directory separator";
    // Without the cast, a signed char would make bytes from 0x80 up negative, and UTF-8 names
    // would be refused.
    if (std::any_of(name.begin(), name.end(), [](char byte) {
            const auto value = static_cast<unsigned char>(byte);
            return value < 0x20 || value == 0x7f;
        }))
        return "it holds a control character";
    return platform::name_refusal(name);
}

}  // namespace zelk
