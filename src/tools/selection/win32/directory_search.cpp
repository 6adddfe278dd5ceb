// SPDX-License-Identifier: Zlib
// The directory search on Windows.  The pattern's directory part is listed
// whole through the wide calls, and each entry's long name is matched with
// the project's own matcher, letters compared without case: the platform's
// matcher would also select a file by its 8.3 alias ("*.htm" selects
// "x.html"), and its rules for '?' and "*." differ between versions.
// Matches come in the file system's order.  A listing is a query of the
// directory's handle, whose records give each entry's size and file id, so
// that no file is opened to be listed; each is opened once, later, to be
// read (input_file::open_regular_in), by the "\\?\" form of its full path,
// so that the file read is the one listed: by an ordinary path, Windows would
// open "a" for a listed "a." and the console for a listed "con".
#include "tools/selection/directory_search.hpp"
#include "util/win32/file_information.hpp"
#include "util/name_pattern.hpp"
#include "util/name_case.hpp"
#include "util/win32/wide_names.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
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
std::string name_of(std::wstring_view wide, bool& exact)
{
    if (std::optional<std::string> name = utf8_of(wide)) {
        exact = true;
        return std::move(*name);
    }
    exact = false;
    const int length = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return "?";
    std::string nearest(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nearest.data(), needed, nullptr, nullptr);
    nearest.resize(std::min(nearest.size(), nearest.find('\0')));
    return nearest;
}

// An inexact name is delivered with a path that no file has, so that opening
// it fails with "cant open" rather than reading some other file.
constexpr const char* unopenable_path = "\xff";

// What the listing's record of an entry tells.  The identity is all zero
// where the record has none to give.
struct listed_entry {
    DWORD attributes = 0;
    std::uint64_t size = 0;
    file_identity identity;
};

search_match describe(const std::string& open_prefix, const std::string& exact_prefix, std::string name, bool exact,
                      const listed_entry& listed)
{
    search_match match;
    match.open_path = exact ? open_prefix + name : unopenable_path;
    const std::string exact_path = exact_prefix + name;
    match.name = std::move(name);
    if (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        match.kind = match_kind::directory;
        return match;
    }
    if (listed.attributes & FILE_ATTRIBUTE_DEVICE) {
        match.kind = match_kind::other;
        return match;
    }
    match.size = listed.size;
    if (!exact)
        return match;
    // A record that names the file itself tells all there is to know.
    if (!(listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && listed.identity != file_identity{}) {
        match.identity = listed.identity;
        return match;
    }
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

listed_entry entry_of(const WIN32_FIND_DATAW& found)
{
    return {found.dwFileAttributes, std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow, {}};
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

struct handle_closer {
    HANDLE handle;
    ~handle_closer() { ::CloseHandle(handle); }
};

// The query's records come in blocks of this many bytes, a few hundred
// entries each.
constexpr DWORD query_block = 64 * 1024;

// A directory open for its listing, with its first block of records.
struct directory_query {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint64_t volume = 0;
    std::unique_ptr<std::uint64_t[]> records;  // 8-byte fields within
    bool empty = false;                        // no entry at all, not even "."
};

// Nothing where the directory does not open for a query, or the query is
// refused; the search then runs as FindFirstFileW's, whose failures have
// their own words.  FindFirstFileW's records give no file id, which took an
// open of each file to learn: under wine, listing 10,000 files so took 45 s
// and the query takes 0.2 (docs/PERFORMANCE.md).
std::optional<directory_query> open_query(const std::wstring& exact_prefix)
{
    directory_query query;
    query.handle = ::CreateFileW(exact_prefix.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (query.handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION directory{};
    query.records.reset(new (std::nothrow) std::uint64_t[query_block / sizeof(std::uint64_t)]);
    if (!query.records || !::GetFileInformationByHandle(query.handle, &directory) ||
        !(directory.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(query.handle);
        return std::nullopt;
    }
    query.volume = directory.dwVolumeSerialNumber;
    if (!::GetFileInformationByHandleEx(query.handle, FileIdBothDirectoryInfo, query.records.get(), query_block)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) {
            query.empty = true;
            return query;
        }
        ::CloseHandle(query.handle);
        return std::nullopt;
    }
    return query;
}

}  // namespace

// A name is looked up in one query, which gains nothing from being made
// ahead: every search makes its own.
struct names_looked_up::state {};

names_looked_up::names_looked_up(const std::vector<search>&, const parallel_runner&) {}

names_looked_up::~names_looked_up() = default;

bool names_looked_up::deliver(std::size_t, const std::function<void(const search_match&)>&) { return false; }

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
    const auto deliver = [&](std::wstring_view name, const listed_entry& listed) {
        if (name == L"." || name == L"..")
            return;
        bool exact = false;
        std::string utf8_name = name_of(name, exact);
        if (name_matches_nocase(pattern_in_capitals, platform::in_file_system_case(utf8_name)))
            on_match(describe(where.open_prefix, *exact_prefix_utf8, std::move(utf8_name), exact, listed));
    };
    if (std::optional<directory_query> query = literal ? std::nullopt : open_query(*exact_prefix)) {
        const handle_closer closer{query->handle};
        if (query->empty)
            return {};
        do {
            for (const unsigned char* at = reinterpret_cast<const unsigned char*>(query->records.get());;) {
                const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(WCHAR));
                // A file system without file ids (FAT) gives 0, which leaves
                // the identity to the look at the file.
                const std::uint64_t id = static_cast<std::uint64_t>(record->FileId.QuadPart);
                deliver(name, {record->FileAttributes, static_cast<std::uint64_t>(record->EndOfFile.QuadPart),
                               id == 0 ? file_identity{} : file_identity{query->volume, id}});
                if (record->NextEntryOffset == 0)
                    break;
                at += record->NextEntryOffset;
            }
        } while (::GetFileInformationByHandleEx(query->handle, FileIdBothDirectoryInfo, query->records.get(),
                                                query_block));
        if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES)
            return search_fault(pattern, "cannot list the directory " + where.open_prefix, code);
        return {};
    }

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
        deliver(found.cFileName, entry_of(found));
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
