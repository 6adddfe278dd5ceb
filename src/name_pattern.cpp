#include "name_pattern.hpp"

namespace zelk {

namespace {

// Greedy matching with one point of return for the last '*' seen: linear in
// practice and never exponential, whatever the pattern holds.
bool matches_wildcards(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name)
{
    if (matches_wildcards(pattern, name))
        return true;
    constexpr std::string_view any_extension = ".*";
    return pattern.ends_with(any_extension) &&
           matches_wildcards(pattern.substr(0, pattern.size() - any_extension.size()), name);
}

}  // namespace zelk
