// SPDX-License-Identifier: Zlib
#include "util/control_characters.hpp"

namespace zelk {

namespace {

struct sequence_rule {
    std::size_t length;
    // The second byte's range, narrower than 0x80 to 0xbf where that is what
    // excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned char second_low, second_high;
};

// The rule for a leading byte, or length 0 for a byte that leads nothing.
sequence_rule rule_for(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return {2, 0x80, 0xbf};
    if (lead == 0xe0)
        return {3, 0xa0, 0xbf};
    if (lead == 0xed)
        return {3, 0x80, 0x9f};
    if (lead >= 0xe1 && lead <= 0xef)
        return {3, 0x80, 0xbf};
    if (lead == 0xf0)
        return {4, 0x90, 0xbf};
    if (lead >= 0xf1 && lead <= 0xf3)
        return {4, 0x80, 0xbf};
    if (lead == 0xf4)
        return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

character_kind kind_of(char32_t code_point)
{
    if (code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f))
        return character_kind::control;
    if ((code_point >= 0x202a && code_point <= 0x202e) || (code_point >= 0x2066 && code_point <= 0x2069) ||
        code_point == 0x061c || code_point == 0x200e || code_point == 0x200f)
        return character_kind::bidirectional_control;
    if ((code_point >= 0x200b && code_point <= 0x200d) || code_point == 0x2028 || code_point == 0x2029 ||
        (code_point >= 0x2060 && code_point <= 0x2064) || code_point == 0x180e || code_point == 0xfeff)
        return character_kind::invisible;
    return character_kind::shown;
}

}  // namespace

character character_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    const sequence_rule rule = rule_for(lead);
    const bool whole = rule.length != 0 && text.size() - at >= rule.length && byte(1) >= rule.second_low &&
                       byte(1) <= rule.second_high;
    if (!whole)
        return {1, kind_of(lead)};
    // The lead's payload bits: 5, 4 or 3 of them for 2, 3 or 4 bytes.
    char32_t code_point = lead & (0x7fu >> rule.length);
    for (std::size_t i = 1; i < rule.length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return {1, kind_of(lead)};
        code_point = (code_point << 6) | (byte(i) & 0x3fu);
    }
    return {rule.length, kind_of(code_point)};
}

bool holds_control_character(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const character found = character_at(text, at);
        if (found.kind == character_kind::control)
            return true;
        at += found.length;
    }
    return false;
}

}  // namespace zelk
