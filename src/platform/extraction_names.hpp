// The rules that make a stored name safe to use as a file name when
// extracting.  The packer never stores an unsafe name; a crafted archive can.
#pragma once

#include <optional>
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

}  // namespace platform

}  // namespace zelk
