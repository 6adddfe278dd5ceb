// SPDX-License-Identifier: Zlib
#include "util/name_pattern.hpp"

namespace zelk {

namespace {

// 'A'..'Z' as 'a'..'z', whatever the locale.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// How many bytes the character at `at` takes: a whole UTF-8 sequence, or one
// byte that begins none (a stray continuation, an overlong form, a
// surrogate, a sequence cut short), so that a name that is not UTF-8 still
// has one character per such byte and matches as it did byte by byte.
std::size_t character_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 1;
    // The second byte's range rules out overlong forms, surrogates and
    // anything beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 1;
    }
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(at + i)))
            return 1;
    return length;
}

// Greedy matching with one point of return for the last '*' seen: linear in
// practice and never exponential, whatever the pattern holds.  Both sides
// advance a character at a time, so that '?' takes a whole character and a
// '*' never gives back half of one.
template <typename same_byte>
bool matches_wildcards(std::string_view pattern, std::string_view name, same_byte same)
{
    const auto same_character = [&](std::size_t p, std::size_t p_length, std::size_t n, std::size_t n_length) {
        if (p_length != n_length)
            return false;
        for (std::size_t i = 0; i < p_length; ++i)
            if (!same(pattern[p + i], name[n + i]))
                return false;
        return true;
    };
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        const std::size_t n_length = character_length(name, n);
        const std::size_t p_length = p < pattern.size() ? character_length(pattern, p) : 0;
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || same_character(p, p_length, n, n_length))) {
            p += p_length;
            n += n_length;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            resume += character_length(name, resume);
            n = resume;
        } else {
            return false;
        }
    }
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
