// SPDX-License-Identifier: Zlib
// How names fare between the file system, the archive and the user on the
// Windows build, checked against the native build where the two must agree:
// names outside any code page, 8.3 aliases, devices, long paths.  The same
// cases run against the native programs, where they hold as well.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;

using file_tree = std::map<std::string, std::string>;

// The separator that a user of the programs under test types.
std::string separator() { return testing_windows_build() ? "\\" : "/"; }

file_tree tree_of(const fs::path& root)
{
    file_tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        tree[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
    return tree;
}

std::set<std::string> added_names(const std::string& out)
{
    const std::vector<std::string> in_order = zelk_test::added_names(out);
    return {in_order.begin(), in_order.end()};
}

// Each entry's name with the bytes it holds, in directory order.
std::vector<std::pair<std::string, std::string>> contents_of(const std::string& archive_bytes)
{
    std::string why;
    const std::optional<archive_image> image = decode_archive(archive_bytes, &why);
    if (!image) {
        ADD_FAILURE() << why;
        return {};
    }
    std::vector<std::pair<std::string, std::string>> contents;
    for (const image_entry& entry : image->entries)
        contents.emplace_back(entry.name(), image->data_of(entry));
    return contents;
}

// Names in UTF-8 that no single-byte code page holds all of, beside the
// ASCII letter that a best-fit mapping would put in the place of one.
const file_tree unicode_tree = {
    {"\xce\xa9.txt", "OMEGA"},                       // Ω.txt
    {"O.txt", "LATIN"},                              //
    {"\xe6\x97\xa5\xe6\x9c\xac.txt", "NIHON"},       // 日本.txt
    {"caf\xc3\xa9.txt", "CAFE WITH ACUTE"},          // café.txt
};

// As stored: ASCII letters folded, sorted by unsigned byte.
const std::vector<std::pair<std::string, std::string>> unicode_directory = {
    {"caf\xc3\xa9.txt", "CAFE WITH ACUTE"},
    {"o.txt", "LATIN"},
    {"\xce\xa9.txt", "OMEGA"},
    {"\xe6\x97\xa5\xe6\x9c\xac.txt", "NIHON"},
};

std::set<std::string> names_of(const file_tree& tree)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : tree)
        names.insert(name);
    return names;
}

TEST(windows_names, select_by_the_long_name_never_by_an_8_3_alias)
{
    struct row {
        std::vector<std::string> files;
        std::string pattern;
        std::vector<std::string> stored;
    };
    const row rows[] = {
        {{"report.txt", "report.txt~"}, "*.txt", {"report.txt"}},
        {{"x.html", "y.htm"}, "*.htm", {"y.htm"}},
        {{"x.html", "y.htm"}, "*.*", {"x.html", "y.htm"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        scratch_dir dir;
        for (const std::string& name : r.files)
            dir.write(name, "bytes of " + name);

        const run_result run = run_named("zelk", {"a.zelk", r.pattern}, dir.path());

        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(added_names(run.out), std::set<std::string>(r.stored.begin(), r.stored.end()));
        std::vector<std::pair<std::string, std::string>> expected;
        for (const std::string& name : r.stored)
            expected.emplace_back(name, "bytes of " + name);
        EXPECT_EQ(contents_of(dir.read("a.zelk")), expected);
    }
}

// Names that an ordinary Windows path does not reach: it strips a trailing
// dot or space ("a." opens "a") and takes a device's name for the device
// ("con", "aux.c").  WSL, Cygwin and git make such files on NTFS, and Linux
// source trees hold "aux.c".
const file_tree names_windows_would_rewrite = {
    {"a", "real a"},          {"a.", "dotted a."},           {"b", "real b"},
    {"b ", "spaced b"},       {"c.", "dotted c, no twin"},   {"aux.c", "int aux;"},
    {"con", "not the console"}, {"nul.txt", "not the null device"},
};

std::map<std::string, std::string> as_map(const std::vector<std::pair<std::string, std::string>>& contents)
{
    return {contents.begin(), contents.end()};
}

TEST(windows_names, pack_the_bytes_of_the_file_listed_never_of_a_trimmed_twin_or_a_device)
{
    scratch_dir dir;
    for (const auto& [name, bytes] : names_windows_would_rewrite)
        dir.write("tree/" + name, bytes);

    const run_result run = run_named("zelk", {"../all.zelk"}, dir / "tree");

    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(added_names(run.out), names_of(names_windows_would_rewrite));
    const auto contents = contents_of(dir.read("all.zelk"));
    EXPECT_EQ(contents.size(), names_windows_would_rewrite.size());
    EXPECT_EQ(as_map(contents), names_windows_would_rewrite);

    // Compared with the tree, each entry is read back from its own file.
    const run_result compared = run_named("unzelk", {"--compare", "../all.zelk"}, dir / "tree");
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.out, "8 entries: 8 the same, 0 different, 0 missing\n");

    // Named one by one, as a shell's expansion names them, each is looked up
    // exactly too.
    for (const auto& [name, bytes] : names_windows_would_rewrite) {
        SCOPED_TRACE(name);
        const run_result one = run_named("zelk", {"../one.zelk", name}, dir / "tree");
        EXPECT_EQ(one.status, 0) << one.out;
        EXPECT_EQ(contents_of(dir.read("one.zelk")),
                  (std::vector<std::pair<std::string, std::string>>{{name, bytes}}));
    }
}

// The archive's name is typed by the user, and read as the system reads any
// typed path: on Windows "out." is "out", as every other program there
// makes it, while the files listed are reached by their exact names.
TEST(windows_names, read_the_archive_s_name_as_the_system_reads_a_typed_path)
{
    for (const std::string archive : {"out.", "out "}) {
        SCOPED_TRACE("[" + archive + "]");
        scratch_dir dir;
        dir.write("a.", "dotted a.");

        const run_result run = run_named("zelk", {archive, "a."}, dir.path());

        EXPECT_EQ(run.status, 0) << run.out;
        const std::string made = testing_windows_build() ? "out" : archive;
        EXPECT_EQ(contents_of(dir.read(made)), (std::vector<std::pair<std::string, std::string>>{{"a.", "dotted a."}}));
        EXPECT_EQ(tree_of(dir.path()).size(), 2u);
    }
}

// The archive is passed over by where it lies, and a listed file is where
// its exact name says: "a." is not the archive "a", even on Windows, where
// an ordinary path takes one for the other.  An exclusion with a directory
// part names that directory as the pattern does.
TEST(windows_names, tell_a_listed_file_from_the_archive_and_exclusions_by_the_exact_name)
{
    scratch_dir dir;
    dir.write("sub/a.", "dotted a.");
    dir.write("sub/b.o", "object");
    dir.write("sub/c.txt", "text");
    const std::string sub = "sub" + separator();

    const run_result run = run_named("zelk", {"-x", sub + "*.o", sub + "a", sub + "*"}, dir.path());

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(added_names(run.out), (std::set<std::string>{"a.", "c.txt"}));
    EXPECT_EQ(as_map(contents_of(dir.read("sub/a"))),
              (std::map<std::string, std::string>{{"a.", "dotted a."}, {"c.txt", "text"}}));
}

// "nul" is the null device on Windows, which an ordinary path reaches from
// every directory; as a name looked up it is a file like any other, and
// there is none.
TEST(windows_names, a_device_name_looked_up_selects_no_file_as_on_linux)
{
    for (const std::string name : {"nul", "CON", "aux.c", "a."}) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        dir.write("a", "real a");
        dir.write("aux", "the file aux, not aux.c");

        const run_result run = run_named("zelk", {"a.zelk", name}, dir.path());

        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zelk: warning: no file matches [" + name + "]\n");
        EXPECT_EQ(dir.read("a.zelk"), header_record(12, 0));
    }
}

// A device or a directory where an archive is named is called what it is,
// in the same words on both builds: the null device is NUL on Windows.
TEST(windows_names, word_a_device_or_a_directory_as_linux_does)
{
    const std::string null_device = testing_windows_build() ? "NUL" : "/dev/null";
    const std::string not_replaced = "; only a regular file can be replaced by an archive (- writes it to standard "
                                     "output)\n";
    struct row {
        std::string program;
        std::vector<std::string> arguments;
        std::string out, err;
    };
    const row rows[] = {
        {"zelk", {null_device, "a.txt"}, "cant create [" + null_device + "]\n",
         "zelk: " + null_device + ": is a device" + not_replaced},
        {"zelk", {"sub", "a.txt"}, "cant create [sub]\n", "zelk: sub: is a directory" + not_replaced},
        {"unzelk", {"-t", "sub"}, "", "unzelk: sub: cannot open: is a directory\n"},
        {"unzelk", {"-l", "sub"}, "", "unzelk: sub: cannot open: is a directory\n"},
        {"unzelk", {"-d", "out", "sub"}, "", "unzelk: sub: cannot open: is a directory\n"},
        {"unzelk", {"-t", null_device}, "", "unzelk: " + null_device + ": cannot open: is a device\n"},
        {"unzelk", {"-l", null_device}, "", "unzelk: " + null_device + ": cannot open: is a device\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.program + " " + r.arguments[0] + " " + r.arguments[1]);
        scratch_dir dir;
        dir.write("a.txt", "a");
        fs::create_directory(dir / "sub");

        const run_result run = run_named(r.program, r.arguments, dir.path());

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(tree_of(dir.path()), (file_tree{{"a.txt", "a"}, {"sub", "<dir>"}}));
    }
}

TEST(windows_names, pack_each_name_exactly_and_as_the_native_build_does)
{
    scratch_dir dir;
    for (const auto& [name, bytes] : unicode_tree)
        dir.write("tree/" + name, bytes);

    const run_result run = run_named("zelk", {"../a.zelk"}, dir / "tree");

    EXPECT_EQ(run.status, 0) << run.out;
    // Progress lines carry the names as UTF-8 bytes to a pipe.
    EXPECT_EQ(added_names(run.out), names_of(unicode_tree));
    const auto contents = contents_of(dir.read("a.zelk"));
    EXPECT_EQ(contents, unicode_directory);

    const std::optional<std::vector<std::string>> native = native_program_command("zelk");
    if (!native)
        GTEST_SKIP() << "no native build to compare with";
    std::vector<std::string> command = *native;
    command.push_back("../native.zelk");
    const run_result native_run = run_native_program(command, dir / "tree");
    ASSERT_EQ(native_run.status, 0) << native_run.out;
    EXPECT_EQ(contents_of(dir.read("native.zelk")), contents);
}

TEST(windows_names, extract_the_native_build_s_archive_under_the_same_names)
{
    const std::optional<std::vector<std::string>> native = native_program_command("zelk");
    if (!native)
        GTEST_SKIP() << "no native build to pack with";
    scratch_dir dir;
    for (const auto& [name, bytes] : unicode_tree)
        dir.write("tree/" + name, bytes);
    std::vector<std::string> command = *native;
    command.push_back("../native.zelk");
    ASSERT_EQ(run_native_program(command, dir / "tree").status, 0);

    const run_result run = run_named("unzelk", {"-d", "out", "native.zelk"}, dir.path());

    EXPECT_EQ(run.status, 0) << run.err;
    file_tree expected;
    for (const auto& [name, bytes] : unicode_directory)
        expected[name] = bytes;
    EXPECT_EQ(tree_of(dir / "out"), expected);
}

TEST(windows_names, take_archive_names_outside_the_code_page_exactly)
{
    scratch_dir dir;
    dir.write("O.txt", "LATIN");
    const std::string archive = "\xce\xa9 \xe6\x97\xa5.zelk";  // "Ω 日.zelk"

    const run_result packed = run_named("zelk", {archive, "*.txt"}, dir.path());
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_EQ(contents_of(dir.read(archive)), (std::vector<std::pair<std::string, std::string>>{{"o.txt", "LATIN"}}));

    run_options bytes_out;
    bytes_out.binary_stdout = true;
    const run_result printed = run_named("unzelk", {"-p", archive, "o.txt"}, dir.path(), bytes_out);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, "LATIN");
}

// What a terminal shows of a run whose standard output and error are the
// terminal: the text without the terminal's control sequences and carriage
// returns.  Bounded in time: a run that takes longer is killed.
std::string shown_on_a_terminal(const std::vector<std::string>& command, const fs::path& directory)
{
    std::string shown = held_run(command, directory, {.terminal = on_terminal::both, .raw_terminal = false})
                            .finish(std::chrono::seconds(120))
                            .out;
    shown = std::regex_replace(shown, std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    return shown;
}

TEST(windows_names, show_names_outside_the_code_page_on_a_terminal)
{
    scratch_dir dir;
    dir.write("\xce\xa9.txt", "OMEGA");
    std::vector<std::string> zelk = program_command("zelk");
    zelk.insert(zelk.end(), {"a.zelk", "*.txt"});
    EXPECT_EQ(shown_on_a_terminal(zelk, dir.path()), "adding '\xce\xa9.txt'\n");

    std::vector<std::string> unzelk = program_command("unzelk");
    unzelk.insert(unzelk.end(), {"-l", "a.zelk"});
    EXPECT_NE(shown_on_a_terminal(unzelk, dir.path()).find("  \xce\xa9.txt\n"), std::string::npos);
}

// The console is shared with the shell, which must get its own code page
// back however the run ends: on Ctrl-C too, which ends the process without
// its atexit functions.  unzelk waits for an archive on standard input, a
// pipe that is never written, until the key is pressed.  (Wine sends no
// Ctrl-Break and closes no console under a running program; those events
// reach the same handler.)
TEST(windows_names, give_the_console_its_code_page_back_on_ctrl_c)
{
    if (!testing_windows_build())
        GTEST_SKIP() << "only a Windows console has a code page of its own";
    scratch_dir dir;
    std::vector<std::string> command = program_command("console_interrupt");
    command.insert(command.end(), {path_seen_by_program(program_command("unzelk").back()), "-t", "-"});

    const std::string shown = shown_on_a_terminal(command, dir.path());

    // The exit code, then the code page; 437 was the console's before.
    EXPECT_TRUE(std::regex_match(shown, std::regex("[0-9]+/437\n"))) << shown;
}

// Under wine a link to a file shows as the file and a link to a directory
// as a directory; what reaches the program is still what a link on Windows
// gives, the size and bytes of the file it leads to.
TEST(windows_names, follow_links_to_the_files_they_lead_to)
{
    scratch_dir dir;
    dir.write("real.txt", "the real bytes");
    dir.write("sub/inner.txt", "inside");
    fs::create_symlink("real.txt", dir / "\xce\xa9 link.txt");
    fs::create_directory_symlink("sub", dir / "dirlink");

    const run_result run = run_named("zelk", {"a.zelk"}, dir.path());

    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(added_names(run.out), (std::set<std::string>{"real.txt", "\xce\xa9 link.txt"}));
    EXPECT_EQ(contents_of(dir.read("a.zelk")), (std::vector<std::pair<std::string, std::string>>{
                                                   {"real.txt", "the real bytes"},
                                                   {"\xce\xa9 link.txt", "the real bytes"}}));
}

// The reason is worded as on Linux on both builds: Windows's own codes
// for a missing directory or a file in its place are not errno values.
TEST(windows_names, a_search_that_cannot_run_fails_with_the_pattern_as_typed)
{
    struct row {
        std::string pattern;
        std::optional<int> error;  // the reason, where both builds give one
    };
    std::vector<row> rows = {
        {"missing" + separator() + "*", ENOENT},
        {"missing" + separator() + "deeper" + separator() + "*", ENOENT},
        {"plain.txt" + separator() + "*", ENOTDIR},
        {"plain.txt" + separator() + "deeper" + separator() + "*", ENOTDIR},
        {"plain.txt" + separator() + "name", ENOTDIR},
    };
    // A name longer than any: the Windows search cannot be asked for it.
    if (testing_windows_build())
        rows.push_back({std::string(256, 'a'), std::nullopt});
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        scratch_dir dir;
        dir.write("plain.txt", "p");

        const run_result run = run_named("zelk", {"a.zelk", r.pattern}, dir.path());

        EXPECT_EQ(run.out, "cant search [" + r.pattern + "]\n");
        EXPECT_EQ(run.status, 1);
        if (r.error) {
            EXPECT_EQ(run.err, "zelk: " + r.pattern + ": " + std::strerror(*r.error) + "\n");
        }
        // Known before anything is made: no archive appears.
        EXPECT_FALSE(fs::exists(dir / "a.zelk"));
    }
}

// '?' takes one character, of one to four bytes, in both programs and on
// both builds; Windows ignores letter case beyond ASCII in both programs
// alike, as its file system does, and Linux keeps it.
TEST(windows_names, a_question_mark_is_one_character_in_both_programs)
{
    const std::vector<std::string> files = {
        "\xce\xa9.txt",                     // Ω.txt
        "o.txt", "oo.txt",                   //
        "\xe2\xb1\xa5" "3",                  // ⱥ3, whose capital Ⱥ is a byte shorter
        "\xe6\x97\xa5\xe6\x9c\xac.txt",     // 日本.txt
        "\xf0\x9f\x98\x80.txt",             // an emoji, beyond the BMP
    };
    struct row {
        std::string pattern;
        std::set<std::string> selected;
        std::set<std::string> selected_on_windows;  // where Windows differs; empty where it does not
    };
    const row rows[] = {
        {"?.txt", {"\xce\xa9.txt", "o.txt", "\xf0\x9f\x98\x80.txt"}, {}},
        {"??.txt", {"oo.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"}, {}},
        {"?3", {"\xe2\xb1\xa5" "3"}, {}},
        {"??3", {}, {}},
        {"\xe2\xb1\xa5?", {"\xe2\xb1\xa5" "3"}, {}},
        {"\xc8\xba?", {}, {"\xe2\xb1\xa5" "3"}},       // Ⱥ?
        {"\xcf\x89*", {}, {"\xce\xa9.txt"}},            // ω*
        {"\xce\xa9?txt", {"\xce\xa9.txt"}, {}},
    };
    scratch_dir dir;
    for (const std::string& name : files)
        dir.write("tree/" + name, "bytes of " + name);
    ASSERT_EQ(run_named("zelk", {"-q", "../all.zelk"}, dir / "tree").status, 0);

    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        const std::set<std::string>& expected =
            testing_windows_build() && !r.selected_on_windows.empty() ? r.selected_on_windows : r.selected;

        const run_result packed = run_named("zelk", {"../some.zelk", r.pattern}, dir / "tree");
        EXPECT_EQ(packed.status, 0) << packed.out;
        EXPECT_EQ(added_names(packed.out), expected);

        const std::string out = "out" + std::to_string(&r - rows);
        const run_result extracted = run_named("unzelk", {"-q", "-d", out, "all.zelk", r.pattern}, dir.path());
        if (expected.empty()) {
            EXPECT_EQ(extracted.status, 1);
            EXPECT_EQ(extracted.err, "unzelk: all.zelk: no entry matches '" + r.pattern + "'\n");
            continue;
        }
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(names_of(tree_of(dir / out)), expected);
    }
}

// The limit of a name's length holds for a name looked up, not for a
// pattern, which is matched against each name as a short one is, on both
// builds.
TEST(windows_names, a_pattern_longer_than_any_name_is_matched_as_any_other)
{
    const std::string long_name(200, 'a');
    struct row {
        std::string pattern;
        bool selects_the_file;
    };
    const row rows[] = {
        {std::string(255, 'a') + "*", false},
        {std::string(256, '?'), false},
        {std::string(300, '*'), true},
        {std::string(199, '?') + std::string(100, '*'), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        scratch_dir dir;
        dir.write(long_name, "p");

        const run_result run = run_named("zelk", {"a.zelk", r.pattern}, dir.path());

        EXPECT_EQ(run.status, 0) << run.out;
        if (r.selects_the_file) {
            EXPECT_EQ(added_names(run.out), std::set<std::string>{long_name});
            EXPECT_EQ(run.err.find("no file matches"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "zelk: warning: no file matches [" + r.pattern + "]\n");
            EXPECT_EQ(dir.read("a.zelk"), header_record(12, 0));
        }
    }
}

TEST(windows_names, refuse_devices_and_non_utf8_names_before_writing_anything)
{
    struct row {
        std::string name;
        bool refused_on_windows;
    };
    const row rows[] = {
        // Stored names are in lower case; the unit tests take the others.
        {"con .txt", true},   {"nul..txt", true},           {"conin$", true},
        {"conout$", true},    {"com\xc2\xb9", true},        {"lpt\xc2\xb3.log", true},
        {"caf\xe9.txt", true},  // Latin-1, not UTF-8
        {"caf\xc3\xa9.txt", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Between two ordinary entries, in the directory as in the data.
        std::string data = "first" + std::string("middle") + "last!";
        std::string archive = header_record(12 + static_cast<std::uint32_t>(data.size()), 3) + data +
                              entry_record("a.txt", 12, 5) + entry_record(r.name, 17, 6) +
                              entry_record("z.txt", 23, 5);
        scratch_dir dir;
        dir.write("crafted.zelk", archive);
        fs::create_directory(dir / "out");

        const run_result run = run_named("unzelk", {"-d", "out", "crafted.zelk"}, dir.path());

        if (testing_windows_build() && r.refused_on_windows) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("unzelk: crafted.zelk: refusing to extract entry '", 0), 0u) << run.err;
            if (r.name == "caf\xe9.txt") {
                EXPECT_NE(run.err.find("not UTF-8"), std::string::npos) << run.err;
            }
            EXPECT_EQ(tree_of(dir / "out"), file_tree{});
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"a.txt", "first"}, {r.name, "middle"}, {"z.txt", "last!"}}));
        }
    }
}

// An archive of `entries`, each holding its own name's bytes, laid out by
// the test, in the order given, which must be the directory's.
std::string archive_of(const std::vector<std::string>& entries)
{
    std::string data;
    std::string directory;
    for (const std::string& name : entries) {
        directory += entry_record(name, 12 + static_cast<std::uint32_t>(data.size()),
                                  static_cast<std::uint32_t>(name.size()));
        data += name;
    }
    return header_record(12 + static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(entries.size())) +
           data + directory;
}

std::string refusal(const std::string& archive, const std::string& entry, const std::string& reason)
{
    return "unzelk: " + archive + ": refusing to extract entry '" + entry + "': " + reason +
           "; nothing was extracted, leave it out with -x to extract the others\n";
}

// An entry's name holds no directory, so on a terminal its backslash is
// escaped on Windows too, where a path's backslash is shown as it is.
TEST(windows_names, escape_a_backslash_in_an_entry_s_name_on_a_terminal)
{
    struct row {
        std::vector<std::string> arguments;
        std::string shown;
        bool whole;  // else the start of what is shown: wine's console breaks a line at 80 columns
    };
    std::vector<row> rows = {
        {{"-l", "a.zelk"},
         "      size     offset  name\n"
         "         4         12  bs\\x5cx\n"
         "         4             1 entry\n",
         true},
        {{"--compare", "-d", "out", "a.zelk"}, "missing: out/bs\\x5cx\n1 entry: 0 the same, 0 different, 1 missing\n",
         true},
        testing_windows_build()
            ? row{{"-d", "out", "a.zelk"}, "unzelk: a.zelk: refusing to extract entry 'bs\\x5cx': it holds", false}
            : row{{"-d", "out", "a.zelk"}, "extracting 'out/bs\\x5cx'\n", true},
    };
    // A path's separator as typed, before the name.
    if (testing_windows_build())
        rows.push_back({{"--compare", "-d", "out\\", "a.zelk"},
                        "missing: out\\bs\\x5cx\n1 entry: 0 the same, 0 different, 1 missing\n", true});
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0]);
        scratch_dir dir;
        dir.write("a.zelk", archive_of({"bs\\x"}));
        fs::create_directory(dir / "out");
        std::vector<std::string> command = program_command("unzelk");
        command.insert(command.end(), r.arguments.begin(), r.arguments.end());

        const std::string shown = shown_on_a_terminal(command, dir.path());

        EXPECT_EQ(r.whole ? shown : shown.substr(0, r.shown.size()), r.shown);
    }
}

// Windows opens a file by its 8.3 alias too, so an entry named like another
// file's alias would replace that file, which the archive does not hold.
// Wine's aliases are hashed: the file system is asked for the one it gave.
TEST(windows_names, refuse_an_entry_that_is_another_file_s_8_3_alias)
{
    if (!testing_windows_build())
        GTEST_SKIP() << "only Windows gives files a second name";
    scratch_dir dir;
    dir.write("out/longfilename.html", "the long file's own bytes");
    const run_result alias = run_named("short_name", {"out\\longfilename.html"}, dir.path());
    ASSERT_EQ(alias.status, 0) << "no 8.3 alias: " << alias.out;
    std::string entry = alias.out;
    std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return std::tolower(c); });
    dir.write("alias.zelk", archive_of({"a.txt", entry}));

    const std::vector<std::vector<std::string>> runs = {
        {"-d", "out", "alias.zelk"},
        {"-o", "-d", "out", "alias.zelk"},
        {"-n", "-d", "out", "alias.zelk"},
        {"-o", "-d", "out", "alias.zelk", entry},
        {"-o", "-d", "out", "alias.zelk", "*.htm"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0] + " " + arguments.back());
        const run_result run = run_named("unzelk", arguments, dir.path());

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal("alias.zelk", entry, "it is the short name of 'out/longfilename.html', which it "
                                                        "would reach"));
        EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"longfilename.html", "the long file's own bytes"}}));
    }
}

// The format keeps Ω.txt and ω.txt apart, and Linux makes both; Windows
// takes them for one name, so that one would overwrite the other.
TEST(windows_names, refuse_entries_that_the_file_system_takes_for_one_name)
{
    struct row {
        std::vector<std::string> entries;
        std::string refused, first;  // on Windows
    };
    const row rows[] = {
        // In the directory's order, by unsigned byte.
        {{"a.txt", "\xce\xa9.txt", "\xcf\x89.txt"}, "\xcf\x89.txt", "\xce\xa9.txt"},  // Ω.txt, ω.txt
        {{"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, "\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // Été, été
    };
    for (const row& r : rows) {
        for (const std::string option : {"-q", "-o"}) {
            SCOPED_TRACE(r.refused + " " + option);
            scratch_dir dir;
            dir.write("pairs.zelk", archive_of(r.entries));

            const run_result run = run_named("unzelk", {option, "-d", "out", "pairs.zelk"}, dir.path());

            if (testing_windows_build()) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, refusal("pairs.zelk", r.refused,
                                           "the file system here takes it and entry '" + r.first + "' for one name"));
                // Refused before the directory was made.
                EXPECT_FALSE(fs::exists(dir / "out"));
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
                file_tree expected;
                for (const std::string& name : r.entries)
                    expected[name] = name;
                EXPECT_EQ(tree_of(dir / "out"), expected);
            }
        }
    }
}

// An entry named like the archive, extracted next to it, would replace the
// file being read: Linux would let it, Windows would refuse midway.
TEST(windows_names, refuse_an_entry_that_would_replace_the_archive_being_read)
{
    const std::vector<std::vector<std::string>> runs = {
        {"-o", "self.zelk"}, {"-o", "-d", ".", "self.zelk"}, {"-o", "self.zelk", "*.zelk"}, {"self.zelk"}};
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments.size());
        scratch_dir dir;
        const std::string archive = archive_of({"a.txt", "self.zelk"});
        dir.write("self.zelk", archive);

        const run_result run = run_named("unzelk", arguments, dir.path());

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal("self.zelk", "self.zelk", "it would replace the archive being read"));
        EXPECT_EQ(tree_of(dir.path()), (file_tree{{"self.zelk", archive}}));
    }
    // Given on standard input, it is the same file.  (Wine tells nothing of
    // the file behind a standard input it was given by Linux.)
    if (!testing_windows_build()) {
        scratch_dir dir;
        const std::string archive = archive_of({"a.txt", "self.zelk"});
        dir.write("self.zelk", archive);
        run_options from_the_archive;
        from_the_archive.input = dir / "self.zelk";
        const run_result run = run_named("unzelk", {"-o", "-"}, dir.path(), from_the_archive);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, refusal("-", "self.zelk", "it would replace the archive being read"));
        EXPECT_EQ(tree_of(dir.path()), (file_tree{{"self.zelk", archive}}));
    }
    // With -n it is an existing file, left alone like any other.
    scratch_dir dir;
    const std::string archive = archive_of({"a.txt", "self.zelk"});
    dir.write("self.zelk", archive);
    const run_result kept = run_named("unzelk", {"-n", "self.zelk"}, dir.path());
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err, "unzelk: self.zelk: already exists, left alone\n");
    EXPECT_EQ(tree_of(dir.path()), (file_tree{{"a.txt", "a.txt"}, {"self.zelk", archive}}));
}

// Windows strips a dot or space at the end of a directory's name, so the
// files would go elsewhere than the messages say; Linux keeps them.
TEST(windows_names, refuse_a_directory_that_windows_would_rename)
{
    for (const std::string& target :
         std::vector<std::string>{"out2 ", "out.", "sub. " + separator() + "out", "new" + separator() + "deep."}) {
        SCOPED_TRACE("[" + target + "]");
        scratch_dir dir;
        dir.write("a.zelk", archive_of({"a.txt"}));

        const run_result run = run_named("unzelk", {"-d", target, "a.zelk"}, dir.path());

        if (testing_windows_build()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "unzelk: " + target +
                                   ": cannot use the directory: Windows would strip the dot or space at the end of "
                                   "a part of it, and extract elsewhere\n");
            EXPECT_EQ(tree_of(dir.path()).size(), 1u);
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "extracting '" + target + "/a.txt'\n");
            EXPECT_EQ(read_file(dir / target / "a.txt"), "a.txt");
        }
    }
}

TEST(windows_names, show_the_directory_in_one_separator_style)
{
    struct row {
        std::string target, shown;
    };
    std::vector<row> rows = {{"new/sub/deep", "new/sub/deep/a.txt"}, {"new/sub/deep/", "new/sub/deep/a.txt"}};
    if (testing_windows_build()) {
        rows.push_back({"new\\sub\\deep", "new\\sub\\deep\\a.txt"});
        rows.push_back({"new/sub\\deep", "new\\sub\\deep\\a.txt"});
        rows.push_back({"new\\sub/deep/", "new/sub/deep/a.txt"});
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.target);
        scratch_dir dir;
        dir.write("a.zelk", archive_of({"a.txt"}));

        const run_result run = run_named("unzelk", {"-d", r.target, "a.zelk"}, dir.path());

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "extracting '" + r.shown + "'\n");
        EXPECT_EQ(read_file(dir / "new/sub/deep/a.txt"), "a.txt");
    }
}

// A name cut to its field's 28 bytes in the middle of a character is UTF-8
// but for that cut, and is called cut, not "not UTF-8", on both builds.
TEST(windows_names, word_a_name_cut_in_a_character_as_cut)
{
    // 日本語のファイル名前.txt: its field keeps two of 前's three bytes.
    const std::string name = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1"
                             "\xe3\x82\xa4\xe3\x83\xab\xe5\x90\x8d\xe5\x89\x8d.txt";
    const std::string stored = name.substr(0, 28);
    const std::string reason = "it was cut in the middle of a character, so it names no Windows file exactly";
    scratch_dir dir;
    dir.write("tree/" + name, "J");

    const run_result packed = run_named("zelk", {"../j.zelk"}, dir / "tree");

    EXPECT_EQ(packed.status, 0) << packed.out;
    EXPECT_EQ(packed.err.find("not UTF-8"), std::string::npos) << packed.err;
    EXPECT_EQ(packed.err.find("zelk: warning: unzelk on this system will not extract '" + name + "': " + reason +
                              "\n") != std::string::npos,
              testing_windows_build())
        << packed.err;

    const run_result extracted = run_named("unzelk", {"-d", "out", "j.zelk"}, dir.path());

    if (testing_windows_build()) {
        EXPECT_EQ(extracted.status, 1);
        EXPECT_EQ(extracted.err, refusal("j.zelk", stored, reason));
    } else {
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(tree_of(dir / "out"), (file_tree{{stored, "J"}}));
    }
}

TEST(windows_names, reach_paths_beyond_the_classic_limit)
{
    scratch_dir dir;
    const std::string deep = std::string(130, 'd') + separator() + std::string(130, 'e');
    const std::string deep_posix = std::string(130, 'd') + "/" + std::string(130, 'e');
    dir.write(deep_posix + "/\xce\xa9.bin", "deep bytes");

    const run_result packed = run_named("zelk", {deep + separator() + "a.zelk", deep + separator() + "*.bin"},
                                        dir.path());

    EXPECT_EQ(packed.status, 0) << packed.out;
    EXPECT_EQ(packed.out, "adding '\xce\xa9.bin'\n");
    EXPECT_EQ(contents_of(dir.read(deep_posix + "/a.zelk")),
              (std::vector<std::pair<std::string, std::string>>{{"\xce\xa9.bin", "deep bytes"}}));

    const run_result extracted =
        run_named("unzelk", {"-d", deep + separator() + "out", deep + separator() + "a.zelk"}, dir.path());

    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(tree_of(dir / deep_posix / "out"), (file_tree{{"\xce\xa9.bin", "deep bytes"}}));
}

TEST(windows_names, show_paths_and_system_errors_as_they_are)
{
    scratch_dir dir;
    dir.write("a.zelk", header_record(17, 1) + "bytes" + entry_record("a.txt", 12, 5));
    dir.write("plain", "a file where a directory would have to be");
    const std::string target = "plain" + separator() + "out";

    const run_result run = run_named("unzelk", {"-d", target, "a.zelk"}, dir.path());

    EXPECT_EQ(run.status, 1);
    // The directory as typed, with its separator, and the system's words.
    EXPECT_EQ(run.err.rfind("unzelk: " + target + ": ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("system error"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(tree_of(dir.path()).size(), 2u);
}

}  // namespace
