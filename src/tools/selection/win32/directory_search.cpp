// SPDX-License-Identifier: Zlib
// The directory search on Windows.  The pattern's directory part is listed
// whole through the wide calls, and each entry's long name is matched with
// the project's own matcher, letters compared without case: the platform's
// matcher would also select a file by its 8.3 alias ("*.htm" selects
// "x.html"), and its rules for '?' and "*." differ between versions.
// Matches come in the file system's order.  Each is examined here, and opened
// later (input_file::open_regular_in), by the "\\?\" form of its full path,
// so that the file read is the one listed: by an ordinary path, Windows would
// open "a" for a listed "a." and the console for a listed "con".
#include "tools/selection/directory_search.hpp"
#include "util/win32/file_information.hpp"
#include "util/name_pattern.hpp"
#include "util/name_case.hpp"
#include "util/win32/wide_names.hpp"

#include <cerrno>
#include <string>

namespace zelk {

namespace {

// No name is longer than this many UTF-16 units, so neither is a name that
// the search could be asked for.
constexpr std::size_t longest_name = 255;

struct split_pattern {
    std::string open_prefix;  // the directory part, put before a match's name to open it
    std::string_view name_pattern;
};

// The directory part ends at the last separator, or after a drive:
// "C:*.txt" lists the current directory of drive C:.
split_pattern split(std::string_view pattern)
{
    std::size_t name_at = pattern.find_last_of("\\/");
    if (name_at != std::string_view::npos)
        ++name_at;
    else if (pattern.size() >= 2 && pattern[1] == ':')
        name_at = 2;
    else
        name_at = 0;
    return {std::string(pattern.substr(0, name_at)), pattern.substr(name_at)};
}

// The fault carries errno's value, as every other fault does, and a missing
// directory or a file in its place is worded as the POSIX build words it.
fault search_fault(std::string_view pattern, std::string message, unsigned long code)
{
    fail_in_posix_words(code);
    const int error = errno;
    fault failed = make_fault(fault_kind::cannot_open, std::move(message) + ": " + error_text(error));
    failed.name = std::string(pattern);
    failed.system_error = error;
    return failed;
}

// The name as UTF-8, exact, or for a name that UTF-8 cannot spell (one
// holding a lone surrogate) its nearest spelling, for the message only.
std::string name_of(const WIN32_FIND_DATAW& found, bool& exact)
{
    if (std::optional<std::string> name = utf8_of(found.cFileName)) {
        exact = true;
        return std::move(*name);
    }
    exact = false;
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return "?";
    std::string nearest(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, nearest.data(), needed, nullptr, nullptr);
    nearest.resize(nearest.find('\0'));
    return nearest;
}

// An inexact name is delivered with a path that no file has, so that opening
// it fails with "cant open" rather than reading some other file.
constexpr const char* unopenable_path = "\xff";

search_match describe(const std::string& open_prefix, const std::string& exact_prefix, std::string name, bool exact,
                      const WIN32_FIND_DATAW& found)
{
    search_match match;
    match.open_path = exact ? open_prefix + name : unopenable_path;
    const std::string exact_path = exact_prefix + name;
    match.name = std::move(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        match.kind = match_kind::directory;
        return match;
    }
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        match.kind = match_kind::other;
        return match;
    }
    match.size = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
    if (!exact)
        return match;
    // The search's record of a symbolic link gives the link's own size, 0;
    // the file it leads to tells the size that will be read.  One that leads
    // nowhere keeps an identity of zeros and fails when it is opened.
    if (const std::optional<file_information> opened = information_of_path(exact_path);
        opened && opened->type == FILE_TYPE_DISK) {
        match.identity = opened->identity;
        match.size = opened->size;
        if (opened->attributes & FILE_ATTRIBUTE_DIRECTORY)
            match.kind = match_kind::directory;
    }
    return match;
}

bool is_listable_directory(const std::wstring& exact_prefix)
{
    const DWORD attributes = ::GetFileAttributesW(exact_prefix.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the directory part, or the nearest part of it that is there, is
// a file that is no directory, which Windows calls a path not found or an
// invalid name ("a.txt\*", "a.txt\b\*") and POSIX calls not a directory.
bool leads_through_a_file(std::wstring exact_prefix)
{
    while (exact_prefix.size() > 1) {
        exact_prefix.pop_back();
        const DWORD attributes = ::GetFileAttributesW(exact_prefix.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        exact_prefix.resize(exact_prefix.find_last_of(L'\\') + 1);
    }
    return false;
}

struct search_closer {
    HANDLE search;
    ~search_closer() { ::FindClose(search); }
};

}  // namespace

// The search's own records carry what a look at each file would tell, so
// there is nothing to spread over threads.
result<void> search_directory(std::string_view pattern, const std::function<void(const search_match&)>& on_match,
                              const parallel_runner&, bool literal_name)
{
    const split_pattern where = split(pattern);
    // No Windows name holds a wildcard, so such a name is no file's.
    if (literal_name && where.name_pattern.find_first_of("*?") != std::string_view::npos)
        return {};
    const std::optional<std::wstring> wide_name_pattern = wide_of(where.name_pattern);
    if (!wide_name_pattern)
        return search_fault(pattern, "the pattern is not UTF-8", ERROR_NO_UNICODE_TRANSLATION);
    // A name without wildcards, as a shell's expansion gives thousands of, is
    // looked up rather than the whole directory listed for each; the lookup
    // may find it by its 8.3 alias, so its long name is checked all the same.
    // Only a name looked up must fit in a name; a longer pattern selects
    // nothing, as a pattern that matches no name does.
    const bool literal = !where.name_pattern.empty() && where.name_pattern.find_first_of("*?") == std::string_view::npos;
    if (literal && wide_name_pattern->size() > longest_name)
        return search_fault(pattern, "the name is too long for the search", ERROR_FILENAME_EXCED_RANGE);
    const std::string pattern_in_capitals = platform::in_file_system_case(where.name_pattern);
    const std::optional<std::wstring> exact_prefix = exact_directory(where.open_prefix);
    const std::optional<std::string> exact_prefix_utf8 = exact_prefix ? utf8_of(*exact_prefix) : std::nullopt;
    if (!exact_prefix_utf8)
        return search_fault(pattern, "cannot list the directory " + where.open_prefix, ERROR_NO_UNICODE_TRANSLATION);
    const std::wstring listing = *exact_prefix + (literal ? *wide_name_pattern : std::wstring(L"*"));

    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(listing.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // Only an empty directory has no entry at all, not even "." (a
        // drive's root directory has none), and a name looked up may not be
        // there; the directory must be one, though.
        if (code == ERROR_FILE_NOT_FOUND && is_listable_directory(*exact_prefix))
            return {};
        if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) &&
            leads_through_a_file(*exact_prefix))
            code = ERROR_DIRECTORY;
        return search_fault(pattern, "cannot list the directory " + where.open_prefix, code);
    }
    const search_closer closer{search};
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool exact = false;
        std::string utf8_name = name_of(found, exact);
        if (name_matches_nocase(pattern_in_capitals, platform::in_file_system_case(utf8_name)))
            on_match(describe(where.open_prefix, *exact_prefix_utf8, std::move(utf8_name), exact, found));
    } while (::FindNextFileW(search, &found));
    if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES)
        return search_fault(pattern, "cannot list the directory " + where.open_prefix, code);
    return {};
}

bool pattern_selects(std::string_view pattern, std::string_view name)
{
    return name_matches_nocase(platform::in_file_system_case(pattern), platform::in_file_system_case(name));
}

}  // namespace zelk
