/*
 * Compares a name with a wildcard pattern in one forward scan that, on a mismatch, returns to the
 * last '*' and lets it take one byte more. Both public functions share this code and differ only
 * in the byte comparison they pass in.
 */
#include "core/name_pattern.hpp"

#include "zelk/archive_format.hpp"

namespace zelk {

namespace {

// Greedy matching with one point of return for the last '*' seen: linear in
// practice and never exponential, whatever the pattern holds.
template <typename same_byte>
bool matches_wildcards(std::string_view pattern, std::string_view name, same_byte same)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // For "*ab" against "aab", the 'b' fails on the second 'a', so the star takes the
            // first 'a' and matching restarts at index 1, where "ab" fits.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

template <typename same_byte>
bool matches_with_extension_rule(std::string_view pattern, std::string_view name, same_byte same)
{
    if (matches_wildcards(pattern, name, same))
        return true;
    constexpr std::string_view any_extension = ".*";
    return pattern.ends_with(any_extension) &&
           matches_wildcards(pattern.substr(0, pattern.size() - any_extension.size()), name, same);
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name)
{
    return matches_with_extension_rule(pattern, name, [](char a, char b) { return a == b; });
}

bool name_matches_nocase(std::string_view pattern, std::string_view name)
{
    return matches_with_extension_rule(pattern, name, [](char a, char b) { return fold_ascii(a) == fold_ascii(b); });
}

}  // namespace zelk
