// SPDX-License-Identifier: Zlib
#include "tools/names/extraction_names.hpp"

#include "util/control_characters.hpp"
#include "zelk/archive_format.hpp"

namespace zelk {

// The first rule broken gives the reason: those for stored names, then control characters, then
// the platform's own; nothing comes back when all three pass.
std::optional<std::string_view> extraction_refusal(std::string_view name)
{
    if (const std::optional<std::string_view> refusal = stored_name_refusal(name))
        return refusal;
    if (holds_control_character(name))
        return "it holds a control character";
    return platform::name_refusal(name);
}

}  // namespace zelk
