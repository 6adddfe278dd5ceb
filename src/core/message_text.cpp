/*
 * Formats text through a fixed buffer and rewrites names byte by byte, using that same formatter
 * for each byte it must escape.
 */
#include "core/message_text.hpp"

#include <cstdarg>
#include <cstdio>

namespace zelk {

std::string text(const char* format, ...)
{
    char line[512];
    std::va_list arguments;
    va_start(arguments, format);
    // Writes at most 511 characters and the terminating zero.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

std::string printable_text(std::string_view name, bool escape_backslash)
{
    std::string printable;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
        if (byte < 0x20 || byte == 0x7f || (byte == '\\' && escape_backslash))
            printable += text("\\x%02x", byte);
        else
            printable += c;
    }
    return printable;
}

std::string printable_name(std::string_view name) { return printable_text(name, true); }

}  // namespace zelk
