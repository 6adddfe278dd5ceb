/*
 * Applies the rule for stored names first, then refuses ASCII control bytes, and asks the platform
 * last; the first reason found is returned and later checks are skipped.
 */
#include "platform/extraction_names.hpp"

#include "zelk/archive_format.hpp"

#include <algorithm>

namespace zelk {

std::optional<std::string_view> extraction_refusal(std::string_view name)
{
    if (const std::optional<std::string_view> refusal = stored_name_refusal(name))
        return refusal;
    if (std::any_of(name.begin(), name.end(), [](char byte) {
            const auto value = static_cast<unsigned char>(byte);
            return value < 0x20 || value == 0x7f;
        }))
        return "it holds a control character";
    return platform::name_refusal(name);
}

}  // namespace zelk
