// The directory search on Windows: FindFirstFileA and FindNextFileA, which
// apply the platform's own wildcard rules (letter case ignored) and deliver
// the matches in the file system's order.
#include "directory_search.hpp"
#include "file_identity_win32.hpp"

#include <string>

namespace zelk {

namespace {

// What to put before a match's name to open it: the pattern up to its last
// separator, or its drive ("C:*.txt" lists the current directory of C:).
std::string open_prefix_of(const std::string& pattern)
{
    const std::size_t separator = pattern.find_last_of("\\/");
    if (separator != std::string::npos)
        return pattern.substr(0, separator + 1);
    if (pattern.size() >= 2 && pattern[1] == ':')
        return pattern.substr(0, 2);
    return {};
}

search_match describe(const std::string& open_prefix, const WIN32_FIND_DATAA& found)
{
    search_match match;
    match.name = found.cFileName;
    match.open_path = open_prefix + match.name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        match.kind = match_kind::directory;
    else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        match.kind = match_kind::other;
    match.size = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
    // Only a regular file can be the archive; opening every directory as well
    // would only slow the search down.
    if (match.kind == match_kind::regular_file)
        match.identity = identity_of_path(match.open_path).value_or(file_identity{});
    return match;
}

struct search_closer {
    HANDLE search;
    ~search_closer() { ::FindClose(search); }
};

}  // namespace

result<void> search_directory(std::string_view pattern, const std::function<void(const search_match&)>& on_match)
{
    const std::string whole(pattern);
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA(whole.c_str(), &found);
    // Nothing matching is not a failure of the search; telling its other
    // failures apart is left for later.
    if (search == INVALID_HANDLE_VALUE)
        return {};
    const search_closer closer{search};
    const std::string open_prefix = open_prefix_of(whole);
    do
        on_match(describe(open_prefix, found));
    while (::FindNextFileA(search, &found));
    return {};
}

}  // namespace zelk
