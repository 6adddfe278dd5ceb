// SPDX-License-Identifier: Zlib
// The characters of a name that act on a terminal instead of showing there,
// or that reorder what follows them.  Names need not be UTF-8: a byte that
// starts no valid sequence stands for itself, and where it is 0x80 to 0x9f
// a terminal that reads eight-bit controls (xterm, for one) obeys it just
// as it obeys the same control encoded in UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk {

enum class character_kind {
    shown,
    // C0 (0x00 to 0x1f), DEL and C1 (0x80 to 0x9f, as a byte or as U+0080
    // to U+009F)
    control,
    // U+202A to U+202E and U+2066 to U+2069, which let "evil\u202etxt.exe"
    // pass for a name ending in ".txt", and the marks U+061C, U+200E and
    // U+200F, which reorder what is around them as well
    bidirectional_control,
    // Characters that show nothing, so that two names that look alike are
    // not the same bytes, or that end a line where the terminal or the text
    // it is pasted into takes them for a break: U+180E, U+200B to U+200D,
    // U+2028, U+2029, U+2060 to U+2064 and U+FEFF
    invisible,
};

struct character {
    std::size_t length;  // in bytes, at least 1
    character_kind kind;
};

// The character that starts at byte `at` of `text`: the whole of a valid
// UTF-8 sequence (none overlong, no surrogate, none past U+10FFFF), or else
// the one byte.
character character_at(std::string_view text, std::size_t at);

bool holds_control_character(std::string_view text);

}  // namespace zelk
