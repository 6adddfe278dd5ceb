// SPDX-License-Identifier: Zlib
// The rules that make a stored name safe to use as a file name when
// extracting.  The packer never stores an unsafe name; a crafted archive can.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Why `name` must not become a file in the target directory (empty, ".",
// "..", a '/', a control character, C1 included, whether a byte or in
// UTF-8, or what this platform refuses), or nothing when it is safe.
std::optional<std::string_view> extraction_refusal(std::string_view name);

namespace platform {

// Why this platform cannot take `name` as the name of a new file, beyond what
// every platform refuses: nothing on POSIX, where a backslash is an ordinary
// byte of a name; on Windows a backslash, its directory separator, a drive or
// stream colon, the characters it reserves, a trailing dot or space, which it
// strips, and the names of its devices.
std::optional<std::string_view> name_refusal(std::string_view name);

// Whether '\\' separates directories in this platform's paths.
bool backslash_separates();

// Why this platform cannot take `directory` as the directory to extract
// into, or nothing: on Windows, a part that ends in a dot or a space, which
// Windows strips, so that the files would go to another directory than the
// one the messages name.
std::optional<std::string_view> directory_refusal(std::string_view directory);

// `directory` as messages show it, with the separator that puts a name after
// it, in one style: on Windows, where '/' and '\\' both separate, all are
// shown as the last one typed.
std::string shown_prefix(std::string_view directory);

// The path that reaches the file `name` in `directory` (the current one when
// empty) exactly, for the calls that open files by path: on Windows the
// "\\?\" form of its full path, in which no trailing dot or space is
// stripped and no device name mapped; elsewhere the two joined.
std::string exact_path(std::string_view directory, std::string_view name);

}  // namespace platform

}  // namespace zelk
