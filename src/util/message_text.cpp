// SPDX-License-Identifier: Zlib
#include "util/message_text.hpp"

#include "util/control_characters.hpp"

#include <cstdarg>
#include <cstdio>

namespace zelk {

std::string text(const char* format, ...)
{
    // vsnprintf ends the line with a null within these 512 bytes, so at most 511 bytes of a
    // message are kept.
    char line[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

std::string printable_text(std::string_view name, bool escape_backslash)
{
    std::string printable;
    // No step here: the body advances by the character's length, which is at least 1, so the loop
    // ends.
    for (std::size_t at = 0; at < name.size();) {
        const character found = character_at(name, at);
        const std::string_view bytes = name.substr(at, found.length);
        at += found.length;
        if (found.kind == character_kind::shown && !(bytes == "\\" && escape_backslash)) {
            printable += bytes;
            continue;
        }
        // U+200B, bytes e2 80 8b, becomes "\xe2\x80\x8b"; without the cast, a signed char would
        // print as "\xffffffe2".
        for (const char byte : bytes)
            printable += text("\\x%02x", static_cast<unsigned char>(byte));
    }
    return printable;
}

// Escaping the backslash keeps a name that spells out "\x1b" distinct, as "\x5cx1b", from one
// holding the byte 0x1b.
std::string printable_name(std::string_view name) { return printable_text(name, true); }

}  // namespace zelk
