// SPDX-License-Identifier: Zlib
// Names between the programs, which hold them as UTF-8, and the wide calls
// of Windows, which hold them as UTF-16.  Both conversions are exact or fail:
// a name is never replaced by a similar one, which could name another file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// UTF-16 of a UTF-8 name; nothing when the bytes are not UTF-8.
std::optional<std::wstring> wide_of(std::string_view utf8);

// UTF-8 of a UTF-16 name; nothing when it holds a lone surrogate, which
// UTF-8 cannot spell.
std::optional<std::string> utf8_of(std::wstring_view wide);

// `path` as the wide file calls take it.  A path that, made absolute, is too
// long for the classic limit is given in that absolute form with the "\\?\"
// prefix, which lifts the limit on every Windows version; a shorter one is
// left as typed, so that its relative and device forms keep their meaning.
std::optional<std::wstring> wide_path(std::string_view path);

// The directory `directory` (the current one when empty), read as Windows
// reads a path that a user typed, made absolute and given in the "\\?\"
// form, with a separator at its end.  A name put after it is then taken as
// it is: Windows strips no trailing dot or space from it and maps no device
// name, so that "a." is never "a", nor "nul.txt" the null device.
std::optional<std::wstring> exact_directory(std::string_view directory);

// `name` in `directory`, exactly, as above.
std::optional<std::wstring> exact_path_in(std::string_view directory, std::string_view name);

// The system's text for an error code, without its line end.
std::string system_error_text(unsigned long code);

// For layers that report failures through errno: sets errno to the nearest
// value for the system's error `code` and remembers the code, so that
// error_text can give the system's own words for it.
int fail_with_system_error(unsigned long code);

// The same, but where the system's error is a case that POSIX names (a file
// or directory not found, a file where a directory must be, access
// refused), error_text then gives the C runtime's words for errno: those
// the POSIX build gives for the same case, not the system's own.
int fail_in_posix_words(unsigned long code);

// The system's words for `error_number` when it is what the last
// fail_with_system_error set, or the C runtime's otherwise.
std::string error_text(int error_number);

}  // namespace zelk
