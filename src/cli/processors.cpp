/*
 * Checks the whole text before converting it, so malformed input never yields a partial count.
 */
#include "cli/processors.hpp"

#include <string_view>

namespace zelk {

std::optional<unsigned> thread_count_from(const char* value)
{
    if (value == nullptr)
        return std::nullopt;
    const std::string_view digits = value;
    // Four digits cap the count at 9999, far from overflow: "0008" gives 8, "00008" nothing.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned count = 0;
    for (const char digit : digits)
        count = count * 10 + static_cast<unsigned>(digit - '0');
    if (count == 0)
        return std::nullopt;
    return count;
}

}  // namespace zelk
