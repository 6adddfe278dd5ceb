// SPDX-License-Identifier: Zlib
#include "tools/selection/directory_search.hpp"
#include "tools/names/extraction_names.hpp"
#include "util/file_io.hpp"
#include "util/message_text.hpp"
#include "cli/common/program_support.hpp"
#include "util/win32/wide_names.hpp"
#include "zelk/archive_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// name_refusal gives a reason or nothing, and the rows check just which of the two comes back. The
// accepted names sit next to refused ones to mark the border: "com0" beside "COM1", "console"
// beside "con.txt".
TEST(platform_name_refusal, keeps_entries_off_drives_streams_and_devices)
{
    struct row {
        std::string name;
        bool refused;
    };
    // A device is recognised in either case by what stands before the first dot, less the spaces
    // at its end: "Aux  .tar.gz" gives "Aux  ", then "Aux", and is refused. A leading space
    // counts, so " con" is an ordinary name.
    const row rows[] = {
        {"..\\escape", true},  // its directory separator
        {"c:escape", true},  // the current directory of drive C:
        {"a:stream", true},  // a stream of the file a
        {"what?", true},
        {"a<b", true},
        {"pipe|d", true},
        {"a.", true},  // Windows would write "a"
        {"a ", true},
        {"nul", true},
        {"con.txt", true},
        {"COM1", true},
        {"lpt9.log", true},
        {"com0", false},
        {"console", false},
        {"nul_", false},
        {"a.txt", false},
        {".hidden", false},
        {"name with spaces.txt", false},
        // Spaces before the extension are stripped, and the device is opened.
        {"con .txt", true},
        {"nul..txt", true},
        {"Aux  .tar.gz", true},
        {"CONIN$", true},
        {"conout$.log", true},
        {"conin", false},
        {"COM\xc2\xb9", true},  // superscript one, two and three
        {"lpt\xc2\xb2.txt", true},
        {"Com\xc2\xb3", true},
        {"com\xc2\xb4", false},  // the acute accent is no digit
        {"com\xc2\xb9x", false},
        {" con", false},
        {"caf\xc3\xa9.txt", false},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", false},
        // Bytes that are not UTF-8 name no Windows file exactly.
        {"caf\xe9.txt", true},
        {"\xff", true},
        {"\xc0\xaf", true},      // an overlong '/'
        {"\xed\xa0\x80", true},  // a surrogate
        {"a\xe6\x97", true},     // cut short
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zelk::platform::name_refusal(r.name).has_value(), r.refused);
    }
}

// Both reasons refuse the name; what differs is the explanation. A name is called cut when it
// fills the 28 bytes of the field and its one flaw is an unfinished character at the very end.
TEST(platform_name_refusal, tells_a_name_cut_in_a_character_from_one_that_is_not_utf8)
{
    // 日本語のファイル名前 is 30 bytes; its field keeps 28, two of 前's three.
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1"
                                 "\xe3\x82\xa4\xe3\x83\xab\xe5\x90\x8d\xe5\x89\x8d";
    struct row {
        std::string name;
        std::string reason_starts;
    };
    // The lengths decide: 28 bytes are nine characters of three bytes and one byte more, while 26
    // are eight and two bytes, too short to have been cut. In the last two rows the name is 28
    // bytes long but has a wrong byte further forward, so it is not UTF-8 however it ends.
    const row rows[] = {
        {japanese.substr(0, 28), "it was cut in the middle of a character"},
        {japanese.substr(0, 26), "it is not UTF-8"},  // shorter than the field: no cut made it
        {std::string(27, 'a').append("\xc3"), "it was cut in the middle of a character"},
        {std::string(25, 'a').append("\xf0\x9f\x98"), "it was cut in the middle of a character"},
        // Latin-1's é, or the first byte of a cut character: at the field's end, the cut is likelier.
        {std::string(27, 'a').append("\xe9"), "it was cut in the middle of a character"},
        {std::string("caf\xe9").append(24, 'a'), "it is not UTF-8"},
        {std::string(1, '\xff').append(japanese, 1, 27), "it is not UTF-8"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<std::string_view> refusal = zelk::platform::name_refusal(r.name);
        // Ends the test when there is no refusal, since the next line looks into the optional.
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->starts_with(r.reason_starts)) << *refusal;
    }
}

// Here the judgement is made on each part of a path, where name_refusal judges a single name:
// separators and drives are allowed, but a part ending in a dot or a space is refused.
TEST(platform_directory_refusal, keeps_extraction_out_of_a_directory_windows_would_rename)
{
    struct row {
        std::string directory;
        bool refused;
    };
    // Both separators divide the parts, so "sub /out" is refused for its first part and
    // "C:\\x.\\y" for its middle one. The parts "." and ".." pass as the directories they mean,
    // but "..." is neither and ends in a dot.
    const row rows[] = {
        {"out", false},        {".", false},           {"..", false},        {"..\\..\\x", false},
        {"C:", false},         {"C:\\", false},        {"C:.", false},       {"out\\", false},
        {"a.b", false},        {".hidden", false},     {"with space\\x", false},
        {"out.", true},        {"out ", true},         {"out. \\", true},    {"out./", true},
        {"sub.\\out", true},   {"sub /out", true},     {"C:\\x.\\y", true},  {"...", true},
    };
    for (const row& r : rows) {
        // The brackets make a space at the end of the directory visible in a failure's output.
        SCOPED_TRACE("[" + r.directory + "]");
        EXPECT_EQ(zelk::platform::directory_refusal(r.directory).has_value(), r.refused);
    }
}

TEST(platform_shown_prefix, puts_names_after_the_directory_in_one_style)
{
    struct row {
        std::string directory, prefix;
    };
    // The last separator sets the style for the whole prefix: "new\\sub/deep" ends with '/', so
    // its backslash is turned and a '/' is added. Without a separator '/' is used, and one already
    // at the end is not doubled. "C:" gets none, because a separator there would turn the drive's
    // current directory into its root.
    const row rows[] = {
        {"out", "out/"},
        {"out/", "out/"},
        {"out\\", "out\\"},
        {"new\\sub\\deep", "new\\sub\\deep\\"},
        {"new\\sub/deep", "new/sub/deep/"},
        {"new/sub\\deep", "new\\sub\\deep\\"},
        {"C:", "C:"},
        {"C:\\", "C:\\"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.directory);
        EXPECT_EQ(zelk::platform::shown_prefix(r.directory), r.prefix);
    }
}

TEST(printable_path, shows_the_separator_as_it_is)
{
    EXPECT_EQ(zelk::printable_path("C:\\out\\sub/a.txt"), "C:\\out\\sub/a.txt");
    // The control byte 0x1b comes out as four plain characters, so a path cannot send an escape
    // sequence to the terminal.
    EXPECT_EQ(zelk::printable_path("out\\a\x1b"), "out\\a\\x1b");
    // A name is no path: there a backslash is never a separator.
    EXPECT_EQ(zelk::printable_name("a\\b"), "a\\x5cb");
}

TEST(wide_names, convert_exactly_or_not_at_all)
{
    EXPECT_EQ(zelk::wide_of("caf\xc3\xa9"), std::wstring(L"caf\u00e9"));
    EXPECT_EQ(zelk::wide_of("\xf0\x9f\x98\x80"), std::wstring(L"\U0001F600"));  // a surrogate pair
    EXPECT_EQ(zelk::wide_of(""), std::wstring());
    EXPECT_FALSE(zelk::wide_of("caf\xe9"));
    EXPECT_FALSE(zelk::wide_of("\xed\xa0\x80"));

    EXPECT_EQ(zelk::utf8_of(L"\u03a9.txt"), std::string("\xce\xa9.txt"));
    EXPECT_EQ(zelk::utf8_of(L"\U0001F600"), std::string("\xf0\x9f\x98\x80"));
    // Built unit by unit, because a literal may not name a surrogate. 0xd800 opens a pair and 'b'
    // does not close it, so there is no exact UTF-8 for it and the conversion gives nothing. The 0
    // ends the string.
    const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xd800), L'b', 0};
    EXPECT_FALSE(zelk::utf8_of(lone_surrogate));
}

TEST(wide_names, give_long_paths_the_prefix_that_lifts_the_limit)
{
    // A short path comes back as it was typed, without the prefix, and "nul" therefore still means
    // the device.
    EXPECT_EQ(zelk::wide_path("sub\\a.txt"), std::wstring(L"sub\\a.txt"));
    EXPECT_EQ(zelk::wide_path("nul"), std::wstring(L"nul"));

    // The parts come to 150 + 1 + 150 + 6 = 307 characters, beyond the classic limit of 260, while
    // each single name stays below the 255 that a file system accepts.
    const std::string long_relative = std::string(150, 'd') + "/" + std::string(150, 'e') + "/f.txt";
    const std::optional<std::wstring> prefixed = zelk::wide_path(long_relative);
    ASSERT_TRUE(prefixed);
    EXPECT_TRUE(prefixed->starts_with(L"\\\\?\\")) << zelk::utf8_of(*prefixed).value_or("?");
    // Made absolute, with the separators of the platform, since the prefix
    // turns off every other rewriting.
    EXPECT_TRUE(prefixed->ends_with(std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e') + L"\\f.txt"));
    // Under the prefix Windows no longer takes '/' for a separator, so one left in the path would
    // make it invalid.
    EXPECT_EQ(prefixed->find(L'/'), std::wstring::npos);
}

TEST(wide_names, give_a_name_in_a_directory_exactly)
{
    wchar_t current[MAX_PATH + 1];
    // On success the length leaves out the closing zero, and on failure it is 0, which the next
    // line rules out.
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, current);
    ASSERT_GT(length, 0u);
    std::wstring here(current, length);
    // The root of a drive already ends in a backslash, as in "C:\\", and must not get a second
    // one.
    if (here.back() != L'\\')
        here += L'\\';
    struct row {
        std::string directory, name;
        std::wstring path;
    };
    // In "sub.\\" with "nul.txt" the two halves are treated differently: the directory loses its
    // dot as Windows would drop it, but the name stays a file's name and is not read as the
    // device. A share is spelled with UNC after the prefix, and "\\\\.\\" is replaced by
    // "\\\\?\\".
    const row rows[] = {
        // The directory is read as a typed path is; the name is kept whole.
        {"", "a.", L"\\\\?\\" + here + L"a."},
        {".", "b ", L"\\\\?\\" + here + L"b "},
        {"sub/", "con", L"\\\\?\\" + here + L"sub\\con"},
        {"sub.\\", "nul.txt", L"\\\\?\\" + here + L"sub\\nul.txt"},
        {"C:\\x", "aux.c", L"\\\\?\\C:\\x\\aux.c"},
        {"\\\\?\\C:\\x.", "y.", L"\\\\?\\C:\\x.\\y."},  // taken as it is
        {"\\\\server\\share\\d", "e", L"\\\\?\\UNC\\server\\share\\d\\e"},
        {"\\\\.\\C:\\x", "f", L"\\\\?\\C:\\x\\f"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.directory + " + " + r.name);
        const std::optional<std::wstring> path = zelk::exact_path_in(r.directory, r.name);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, r.path) << zelk::utf8_of(*path).value_or("?");
    }
    // A name that is not UTF-8 has no exact wide form, so no path is given at all.
    EXPECT_FALSE(zelk::exact_path_in("", "caf\xe9"));
}

TEST(wide_names, tell_system_errors_in_the_system_s_words)
{
    // The words depend on the language of the system, so no fixed text is expected. Windows ends
    // its own message texts with a line break, which must not get through to here.
    const std::string text = zelk::system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("system error"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

// A fresh directory of the Windows side, made and removed through the wide
// calls, so that no name passes through a code page on the way.
class windows_dir {
public:
    // The process id keeps test programs running side by side apart, and the count keeps the
    // directories of one process apart.
    windows_dir()
    {
        wchar_t temp[MAX_PATH + 1];
        // GetTempPathW returns a path that ends in a backslash, so the name is appended without
        // one.
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        root = std::wstring(temp, length) + L"zelk-unit-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(++count);
        // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
    }
    // The tree is removed whether or not the test failed. Handles that a test holds on its files
    // should be closed by then, so objects that own them are declared after the directory and
    // destroyed before it.
    ~windows_dir() { remove_tree(root); }
    windows_dir(const windows_dir&) = delete;
    windows_dir& operator=(const windows_dir&) = delete;

    std::string utf8() const { return zelk::utf8_of(root).value(); }

    // The parent directory must exist and the name must be free, since CREATE_NEW fails on one
    // that is taken. The file is opened without sharing, so it has to be closed before a test can
    // open it.
    void write(const std::wstring& relative, const std::string& bytes) const
    {
        const HANDLE file = ::CreateFileW(extended(root + L"\\" + relative).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        // WriteFile needs somewhere to put the count when it is given no OVERLAPPED.
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ::CloseHandle(file);
    }
    // Makes one level at a time, so for nested directories the outer one has to be made first.
    void make_directory(const std::wstring& relative) const
    {
        ASSERT_TRUE(::CreateDirectoryW(extended(root + L"\\" + relative).c_str(), nullptr)) << ::GetLastError();
    }

private:
    // The prefix lifts the length limit and stops Windows from rewriting the name. In return the
    // path must be absolute and use backslashes, which holds for root and what is appended to it.
    static std::wstring extended(const std::wstring& path) { return L"\\\\?\\" + path; }
    // Works from the leaves up, since RemoveDirectoryW takes only an empty directory. Errors are
    // passed over, and the removal of the directory itself is tried even when it could not be
    // listed.
    static void remove_tree(const std::wstring& path)
    {
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW(extended(path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // FindFirstFileW has already filled in the first entry, so the body runs before
            // FindNextFileW is asked for another.
            do {
                const std::wstring name = found.cFileName;
                // Following these two would lead back into the same directory or out into its
                // parent. In a do loop, continue goes to the condition, so the next entry is still
                // fetched.
                if (name == L"." || name == L"..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    remove_tree(path + L"\\" + name);
                else
                    ::DeleteFileW(extended(path + L"\\" + name).c_str());
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(extended(path).c_str());
    }

    static inline int count = 0;
    // Absolute and without a separator at its end, which is why the callers put one in before a
    // relative name.
    std::wstring root;
};

// Gives the names of regular files alone, so a matching directory is left out. A set is returned
// because the order of delivery is not part of what these tests check. A search that fails is
// recorded as a failure, and the names gathered so far are still returned.
std::set<std::string> selected_names(const std::string& pattern)
{
    std::set<std::string> names;
    const zelk::result<void> searched = zelk::search_directory(pattern, [&](const zelk::search_match& match) {
        if (match.kind == zelk::match_kind::regular_file)
            names.insert(match.name);
    });
    // error() is asked for only when the search did fail.
    EXPECT_TRUE(searched) << (searched ? "" : searched.error().message);
    return names;
}

// Reads in pieces of up to 256 bytes until a read brings none. A file that does not open gives a
// text that none of the tests write, so comparing the contents then fails visibly.
std::string read_whole(const std::string& path)
{
    std::optional<zelk::input_file> file = zelk::input_file::open_regular(path);
    if (!file)
        return "<cannot open>";
    std::string bytes;
    unsigned char buffer[256];
    while (const std::size_t got = file->read_some(buffer, sizeof buffer).count)
        bytes.append(reinterpret_cast<const char*>(buffer), got);
    return bytes;
}

TEST(search_directory, matches_the_long_name_never_an_alias)
{
    const windows_dir dir;
    // Several of these names do not fit the old 8.3 form, so the file system may give them a short
    // alias as well. The alias of x.html would end in .HTM, and a search that also compares
    // aliases would find it with "*.htm".
    for (const wchar_t* name : {L"report.txt", L"report.txt~", L"x.html", L"y.htm", L"README"})
        dir.write(name, "x");
    // Matches "*.txt" by its name, but selected_names leaves it out as a directory.
    dir.make_directory(L"sub.txt");
    struct row {
        std::string pattern;
        std::set<std::string> selected;
    };
    // "*.*" selects README too, though that name has no dot, whereas "*." is taken literally. In
    // "?.htm*" the question mark stands for one character, which x and y both satisfy.
    const row rows[] = {
        {"*.txt", {"report.txt"}},
        {"*.htm", {"y.htm"}},
        {"*.HTM", {"y.htm"}},  // letters without case
        {"REPORT.*", {"report.txt", "report.txt~"}},
        {"?.htm*", {"x.html", "y.htm"}},
        {"*.", {}},  // no DOS meaning: "*." matches only names ending in a dot
        {"*.*", {"report.txt", "report.txt~", "x.html", "y.htm", "README"}},
        {"*~1*", {}},  // the aliases' own spelling selects nothing
        // Names without wildcards are looked up, by the long name only.
        {"report.txt", {"report.txt"}},
        {"REPORT.TXT~", {"report.txt~"}},
        {"REPO~1TO.TXT", {}},
        {"missing.txt", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        EXPECT_EQ(selected_names(dir.utf8() + "\\" + r.pattern), r.selected);
    }
}

TEST(search_directory, delivers_names_outside_any_code_page_exactly)
{
    const windows_dir dir;
    struct file {
        std::wstring wide;
        std::string utf8, bytes;
    };
    // Ω.txt and O.txt stand side by side because a conversion to a code page may replace Ω by the
    // similar O. The two contents then tell which file was really opened.
    const std::vector<file> files = {
        {L"\u03a9.txt", "\xce\xa9.txt", "OMEGA"},
        {L"O.txt", "O.txt", "LATIN"},
        {L"\u65e5\u672c.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", "JAPAN"},
        {L"caf\u00e9.txt", "caf\xc3\xa9.txt", "CAFE"},
    };
    for (const file& f : files)
        dir.write(f.wide, f.bytes);

    std::vector<zelk::search_match> matches;
    // Here a forward slash divides directory and pattern, while the other searches use a
    // backslash; both must work.
    ASSERT_TRUE(zelk::search_directory(dir.utf8() + "/*.txt",
                                       [&](const zelk::search_match& match) { matches.push_back(match); }));
    ASSERT_EQ(matches.size(), files.size());
    for (const file& f : files) {
        SCOPED_TRACE(f.utf8);
        // Found by name, since the order of the matches is not fixed.
        const auto found = std::find_if(matches.begin(), matches.end(),
                                        [&](const zelk::search_match& match) { return match.name == f.utf8; });
        ASSERT_NE(found, matches.end());
        EXPECT_EQ(found->size, f.bytes.size());
        // Opens the file through the path that the match itself carries, which shows that this
        // path leads to the very file listed.
        EXPECT_EQ(read_whole(found->open_path), f.bytes);
        EXPECT_NE(found->identity, zelk::file_identity{});
    }
    // A pattern outside any code page selects by its own letters, in either
    // case, as the file system compares them: ω, É and o.
    EXPECT_EQ(selected_names(dir.utf8() + "\\\xce\xa9*"), std::set<std::string>{"\xce\xa9.txt"});
    // The pattern has the small ω and the file the capital Ω. The bytes differ, so comparing
    // without case has to work on characters and not on bytes.
    EXPECT_EQ(selected_names(dir.utf8() + "\\\xcf\x89*"), std::set<std::string>{"\xce\xa9.txt"});
    EXPECT_EQ(selected_names(dir.utf8() + "\\CAF\xc3\x89.*"), std::set<std::string>{"caf\xc3\xa9.txt"});
    // O.txt alone is expected: the Ω of the other file must not be taken for an O.
    EXPECT_EQ(selected_names(dir.utf8() + "\\o.*"), std::set<std::string>{"O.txt"});
}

// The listing's identities come from the directory's records, the opened
// file's from its handle, the archive's from its own: all three must agree,
// or every file would seem replaced, or the archive be read as an input.
TEST(search_directory, gives_each_file_the_identity_that_opening_it_gives)
{
    const windows_dir dir;
    dir.write(L"a.txt", "AAAAA");
    dir.write(L"b.txt", "BB");
    const std::wstring root = zelk::wide_of(dir.utf8()).value();
    // The hard link gives a.txt a second name, so two entries of the listing must carry one
    // identity.
    ASSERT_TRUE(::CreateHardLinkW((root + L"\\a-link.txt").c_str(), (root + L"\\a.txt").c_str(), nullptr))
        << ::GetLastError();
    // Stays open to the end of the test, with nothing written to it, so it is listed with size 0
    // and is opened for reading below while still held here.
    std::optional<zelk::output_file> archive = zelk::output_file::create(dir.utf8() + "\\out.zelk");
    ASSERT_TRUE(archive);
    const std::optional<zelk::file_identity> archive_identity = archive->identity();
    ASSERT_TRUE(archive_identity);

    std::vector<zelk::search_match> matches;
    ASSERT_TRUE(zelk::search_directory(dir.utf8() + "\\*",
                                       [&](const zelk::search_match& match) { matches.push_back(match); }));
    ASSERT_EQ(matches.size(), 4u);
    // The rows follow in byte order: '-' (0x2d) comes before '.' (0x2e), so "a-link.txt" stands
    // ahead of "a.txt". The checks after the loop rely on these positions.
    std::sort(matches.begin(), matches.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
    const struct {
        std::string name;
        std::uint64_t size;
    } rows[] = {{"a-link.txt", 5}, {"a.txt", 5}, {"b.txt", 2}, {"out.zelk", 0}};
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const zelk::search_match& match = matches[i];
        SCOPED_TRACE(match.name);
        EXPECT_EQ(match.name, rows[i].name);
        EXPECT_EQ(match.size, rows[i].size);
        EXPECT_NE(match.identity, zelk::file_identity{});
        std::optional<zelk::input_file> opened =
            zelk::input_file::open_regular_in(nullptr, match.name, match.open_path);
        ASSERT_TRUE(opened);
        // This comparison is what lets a caller notice that a file was replaced between the
        // listing and the opening.
        EXPECT_EQ(opened->identity_when_opened(), match.identity);
        ASSERT_TRUE(opened->state_when_opened());
        EXPECT_EQ(opened->state_when_opened()->size, rows[i].size);
        // Nothing touches the files in between, so a state asked for now has to equal the one kept
        // from the opening.
        EXPECT_EQ(opened->state_now(), opened->state_when_opened());
    }
    EXPECT_EQ(matches[0].identity, matches[1].identity);  // two names of one file
    EXPECT_NE(matches[1].identity, matches[2].identity);
    EXPECT_EQ(matches[3].identity, *archive_identity);
}

TEST(search_directory, fails_when_it_cannot_run)
{
    const windows_dir dir;
    dir.write(L"plain.txt", "x");
    // Four ways to fail before a single name is compared. The name of 256 letters has no wildcard
    // and is therefore looked up, and it is one longer than the 255 that a name may have.
    const std::string patterns[] = {
        dir.utf8() + "\\missing\\*",
        dir.utf8() + "\\plain.txt\\*",  // not a directory
        dir.utf8() + "\\" + std::string(256, 'a'),  // no name is that long
        "caf\xe9*",  // not UTF-8
    };
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern.substr(0, 80));
        // Set by the callback, to show that a failing search has delivered nothing beforehand.
        bool delivered = false;
        const zelk::result<void> searched =
            zelk::search_directory(pattern, [&](const zelk::search_match&) { delivered = true; });
        ASSERT_FALSE(searched);
        EXPECT_EQ(searched.error().kind, zelk::fault_kind::cannot_open);
        // The error names the whole pattern as the caller gave it, not just the directory or the
        // part that was wrong.
        EXPECT_EQ(searched.error().name, pattern);
        EXPECT_FALSE(delivered);
    }
    // A readable directory where nothing matches is no failure, nor an empty one.
    EXPECT_EQ(selected_names(dir.utf8() + "\\*.none"), std::set<std::string>{});
    dir.make_directory(L"empty");
    EXPECT_EQ(selected_names(dir.utf8() + "\\empty\\*"), std::set<std::string>{});
    // Each '?' needs a character of its own, so 255 of them match none of the short names here.
    EXPECT_EQ(selected_names(dir.utf8() + "\\" + std::string(255, '?')), std::set<std::string>{});
    // Only a name looked up must fit in a name; a longer pattern is matched
    // against each name, and selects none.
    EXPECT_EQ(selected_names(dir.utf8() + "\\" + std::string(256, '?')), std::set<std::string>{});
    // 256 characters again, but the '*' makes this a pattern to match and not a name to look up,
    // so it selects nothing instead of failing.
    EXPECT_EQ(selected_names(dir.utf8() + "\\" + std::string(255, 'a') + "*"), std::set<std::string>{});
}

TEST(search_directory, reaches_files_beyond_the_classic_path_limit)
{
    const windows_dir dir;
    // Two names of 120 characters are each allowed, and with their separators they add 242 to the
    // length of the root.
    const std::wstring first(120, L'd');
    const std::wstring second(120, L'e');
    dir.make_directory(first);
    dir.make_directory(first + L"\\" + second);
    dir.write(first + L"\\" + second + L"\\\u03a9.bin", "deep");
    const std::string directory = dir.utf8() + "\\" + zelk::utf8_of(first).value() + "\\" +
                                  zelk::utf8_of(second).value();
    // Checks that the path really is beyond the limit, since the length of the temporary directory
    // differs between systems. Otherwise the test could pass without testing anything.
    ASSERT_GT(directory.size(), 260u);

    std::vector<zelk::search_match> matches;
    ASSERT_TRUE(zelk::search_directory(directory + "\\*.bin",
                                       [&](const zelk::search_match& match) { matches.push_back(match); }));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].name, "\xce\xa9.bin");
    EXPECT_EQ(matches[0].size, 4u);
    EXPECT_EQ(read_whole(matches[0].open_path), "deep");

    // The way out is tested as well as the way in: a file is created, written and closed beyond
    // the limit, then read back by its path.
    std::optional<zelk::output_file> out = zelk::output_file::create(directory + "\\out.zelk");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->write_all(reinterpret_cast<const unsigned char*>("ZELK"), 4));
    EXPECT_TRUE(out->close());
    EXPECT_EQ(read_whole(directory + "\\out.zelk"), "ZELK");
}

// A refused read keeps the system's code and words, not the C runtime's
// nearest errno alone.
TEST(wide_names, keep_the_system_s_words_for_a_refused_read)
{
    // Returns -1 and sets errno, as the read functions of the C runtime do, so a caller can hand
    // the result straight on.
    EXPECT_EQ(zelk::fail_with_system_error(ERROR_LOCK_VIOLATION), -1);
    EXPECT_EQ(errno, EACCES);
    // The order matters: error_text is given EACCES alone and still finds the lock violation
    // behind it, because the call above left that code to be found.
    EXPECT_EQ(zelk::error_text(EACCES), zelk::system_error_text(ERROR_LOCK_VIOLATION));
    EXPECT_NE(zelk::error_text(EACCES), std::strerror(EACCES));
}

// A range locked by another handle fails the read midway, in the system's
// words, and the writer names the file.  Wine does not refuse such reads
// (it keeps locks for LockFileEx alone), so there the case is skipped.
TEST(input_file, a_locked_range_fails_the_read_in_the_system_s_words)
{
    const windows_dir dir;
    dir.write(L"locked.bin", std::string(100, 'x'));
    const std::wstring path = zelk::wide_of(dir.utf8()).value() + L"\\locked.bin";
    // Sharing for reading and writing is granted, so that the file can be opened a second time
    // below. It is then the lock that refuses the read, not the opening.
    const HANDLE locker = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    // LockFileEx takes the start of the range from this structure and the length from its
    // arguments: 50 bytes from offset 50, so bytes 50 to 99 are locked and 0 to 49 stay free.
    OVERLAPPED from_50{};
    from_50.Offset = 50;
    ASSERT_TRUE(::LockFileEx(locker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 50, 0, &from_50));

    std::optional<zelk::input_file> file = zelk::input_file::open_regular(dir.utf8() + "\\locked.bin");
    ASSERT_TRUE(file);
    // With 40 bytes at a time the first read covers 0 to 39 and succeeds. The second asks for 40
    // to 79 and runs into the lock at 50.
    unsigned char buffer[40];
    const zelk::read_outcome before = file->read_some(buffer, sizeof buffer);
    EXPECT_FALSE(before.failed);
    EXPECT_EQ(before.count, sizeof buffer);
    const zelk::read_outcome into_the_lock = file->read_some(buffer, sizeof buffer);
    // A second read that comes back full shows that the lock is not enforced. The locking handle
    // has to be closed before GTEST_SKIP, which returns from the test at once.
    if (!into_the_lock.failed && into_the_lock.count == sizeof buffer) {
        ::CloseHandle(locker);
        GTEST_SKIP() << "this system does not refuse reads of a locked range (wine)";
    }
    EXPECT_TRUE(into_the_lock.failed);
    EXPECT_EQ(into_the_lock.system_error, EACCES);
    EXPECT_EQ(zelk::error_text(into_the_lock.system_error), zelk::system_error_text(ERROR_LOCK_VIOLATION));

    std::vector<unsigned char> bytes;
    zelk::archive_writer writer(std::make_unique<zelk::memory_sink>(bytes));
    // Opened anew to start from the first byte, since the other object has already moved on in the
    // file.
    std::optional<zelk::input_file> again = zelk::input_file::open_regular(dir.utf8() + "\\locked.bin");
    ASSERT_TRUE(again);
    // The writer pulls the bytes through the callback and is told to expect 100. The lock is still
    // held, so a read fails on the way, and the writer has to turn that outcome into an error with
    // the input's name and the system's words.
    const zelk::result<void> added = writer.add_input(
        "locked.bin", [&](unsigned char* into, std::size_t capacity) { return again->read_some(into, capacity); }, 100);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, zelk::fault_kind::input_output);
    EXPECT_EQ(added.error().name, "locked.bin");
    EXPECT_NE(added.error().message.find(zelk::system_error_text(ERROR_LOCK_VIOLATION)), std::string::npos)
        << added.error().message;
    ::CloseHandle(locker);
}

TEST(wide_names, count_the_current_directory_in_a_relative_path_s_length)
{
    const windows_dir dir;
    // With 240 characters the directory's name is allowed, but together with the root before it
    // and "\\short.txt" after it the full path goes beyond the limit, though the relative name has
    // just nine characters.
    const std::wstring deep(240, L'd');
    dir.make_directory(deep);
    dir.write(deep + L"\\short.txt", "near the limit");
    wchar_t previous[MAX_PATH + 1];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    // The current directory belongs to the whole process, so it is put back further down, for the
    // sake of the other tests and because Windows does not remove a directory that is a process's
    // current one.
    ASSERT_TRUE(::SetCurrentDirectoryW((L"\\\\?\\" + zelk::wide_of(dir.utf8()).value() + L"\\" + deep).c_str()));

    // Both results are taken while the deep directory is current and checked only after the old
    // one is back. An ASSERT failing in between would return and leave the process there.
    const std::optional<std::wstring> seen = zelk::wide_path("short.txt");
    const std::string bytes = read_whole("short.txt");
    ::SetCurrentDirectoryW(previous);

    ASSERT_TRUE(seen);
    // The prefix must appear although "short.txt" is short: what counts is the length of the path
    // after the current directory has been put in front.
    EXPECT_TRUE(seen->starts_with(L"\\\\?\\") && seen->ends_with(deep + L"\\short.txt"));
    EXPECT_EQ(bytes, "near the limit");
}

}  // namespace
