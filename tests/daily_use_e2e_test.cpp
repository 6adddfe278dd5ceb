// SPDX-License-Identifier: Zlib
// The conveniences of daily use: exclusions, a dry run, listing and testing
// what is named, comparing an archive with its tree, archives through pipes,
// a status line on a terminal, and options parsed the standard way.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;
using file_tree = std::map<std::string, std::string>;

run_result zelk(const scratch_dir& dir, const std::vector<std::string>& arguments, const run_options& options = {})
{
    return run_named("zelk", arguments, dir.path(), options);
}

run_result unzelk(const scratch_dir& dir, const std::vector<std::string>& arguments, const run_options& options = {})
{
    return run_named("unzelk", arguments, dir.path(), options);
}

// The archive of a.txt, b.txt and c.md, packed by zelk.
void pack_three(const scratch_dir& dir, const std::string& archive = "abc.zelk")
{
    dir.write("src/a.txt", "alpha");
    dir.write("src/b.txt", "bravo");
    dir.write("src/c.md", "charlie");
    const run_result packed = run_named("zelk", {"-q", "../" + archive}, dir / "src");
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
}

TEST(zelk_exclude, passes_over_excluded_files_before_any_check)
{
    SKIP_ON_WINDOWS("wine does not list a dangling link");
    scratch_dir dir;
    dir.write("a.txt", "a");
    dir.write("b.log", "b");
    dir.write("sub/c.txt", "c");
    fs::create_symlink("nowhere", dir / "dangling");
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
        std::string expected_err = "";
    };
    // The default pattern matches the subdirectory too.
    const std::string sub_passed_over = "zelk: warning: 1 subdirectory passed over: [sub]; [sub/*] selects its files\n";
    const row rows[] = {
        // An excluded link that leads nowhere no longer ends the run.
        {{"-x", "dangling", "out.zelk"}, "adding 'a.txt'\nadding 'b.log'\n", sub_passed_over},
        {{"--exclude=dangling", "--exclude", "*.log", "out.zelk"}, "adding 'a.txt'\n", sub_passed_over},
        {{"-xdangling", "-x*.txt", "out.zelk"}, "adding 'b.log'\n", sub_passed_over},
        // With a directory part, only that directory's files.
        {{"-x", "sub/*.txt", "out.zelk", "*.txt", "sub/*"}, "adding 'a.txt'\n"},
        {{"-x", "*.txt", "out.zelk", "sub/*"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[1]);
        fs::remove(dir / "out.zelk");
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_EQ(run.status, 0) << run.err;
        // An excluded file was selected all the same: no "no file matches".
        EXPECT_EQ(run.err, r.expected_err);
        EXPECT_EQ(decode_archive(dir.read("out.zelk"))->entries.size(), added_names(run.out).size());
    }
}

// An exclusion's directory part names a directory as the file system does,
// however it is spelt; one that excludes nothing is warned of.
TEST(zelk_exclude, matches_a_directory_however_it_is_spelt_and_warns_of_one_unused)
{
    scratch_dir dir;
    dir.write("sub/d.txt", "d");
    dir.write("sub/e.log", "e");
    const bool windows = testing_windows_build();
    struct row {
        std::vector<std::string> arguments;
        bool on_linux;  // the spelling names the directory on Linux too
    };
    const row rows[] = {
        {{"-x", "./sub/*.log", "out.zelk", "sub/*"}, true},
        {{"-x", "sub//*.log", "out.zelk", "./sub/*"}, true},
        {{"-x", "sub/./*.log", "out.zelk", "sub/*"}, true},
        {{"-x", "sub/*.log", "out.zelk", "sub\\*"}, false},
        {{"-x", "SUB/*.log", "out.zelk", "sub/*"}, false},
    };
    for (const row& r : rows) {
        if (!r.on_linux && !windows)
            continue;
        SCOPED_TRACE(r.arguments[1] + " with " + r.arguments[3]);
        fs::remove(dir / "out.zelk");
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(added_names(run.out), std::vector<std::string>{"d.txt"});
        EXPECT_EQ(run.err, "");
    }

    const run_result unused = zelk(dir, {"-n", "-x", "*.tmp", "-x", "other/*.log", "-x", "*.log", "out.zelk", "sub/*"});
    EXPECT_EQ(unused.status, 0);
    EXPECT_EQ(added_names(unused.out), std::vector<std::string>{"d.txt"});
    EXPECT_EQ(unused.err, "zelk: warning: no file matches the exclusion [*.tmp]\n"
                          "zelk: warning: no file matches the exclusion [other/*.log]\n");
}

TEST(unzelk_exclude, leaves_excluded_entries_out_of_every_mode)
{
    SKIP_ON_WINDOWS("control bytes cannot be put in a name through wine");
    scratch_dir dir;
    const std::string data = "abtab";
    dir.write("a.zelk", header_record(17, 3) + data + entry_record("a.txt", 12, 1) + entry_record("b.txt", 13, 1) +
                            entry_record("tab\there", 14, 3));
    // The name that unzelk refuses blocks extraction, unless left out.
    const run_result blocked = unzelk(dir, {"-d", "out", "a.zelk"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("leave it out with -x to extract the others"), std::string::npos) << blocked.err;
    EXPECT_FALSE(fs::exists(dir / "out"));

    const run_result extracted = unzelk(dir, {"-x", "tab*", "-d", "out", "a.zelk"});
    EXPECT_EQ(extracted.out, "extracting 'out/a.txt'\nextracting 'out/b.txt'\n");
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(dir.read("out/b.txt"), "b");

    const run_result listed = unzelk(dir, {"-l", "--exclude=T*", "--exclude", "A.TXT", "a.zelk"});
    EXPECT_EQ(listed.out, "      size     offset  name\n         1         13  b.txt\n         1             1 entry\n");
    run_options binary;
    binary.binary_stdout = true;
    const run_result printed = unzelk(dir, {"-p", "-x", "b*", "a.zelk", "*.txt"}, binary);
    EXPECT_EQ(printed.out, "a");
}

TEST(zelk_dry_run, lists_and_checks_but_touches_no_archive)
{
    scratch_dir dir;
    dir.write("a.txt", "a");
    dir.write("b.txt", "b");
    const std::string previous = header_record(13, 1) + "p" + entry_record("previous", 12, 1);
    dir.write("out.zelk", previous);
    const run_result run = zelk(dir, {"-n", "out.zelk"});
    EXPECT_EQ(run.out, "adding 'a.txt'\nadding 'b.txt'\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("out.zelk"), previous);

    // The status is what the real run's checks would give.
    const run_result refused = zelk(dir, {"--dry-run", "--unique", "out.zelk", "a.txt", "A.TXT", "missing/*"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.rfind("cant search [missing/*]\n", 0), 0u) << refused.out;
    EXPECT_EQ(dir.read("out.zelk"), previous);

    const run_result quiet = zelk(dir, {"-qn", "fresh.zelk"});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(fs::exists(dir / "fresh.zelk"));
}

TEST(unzelk_listing, lists_what_is_named_and_tests_several_archives)
{
    scratch_dir dir;
    pack_three(dir);
    const run_result listed = unzelk(dir, {"-l", "abc.zelk", "*.TXT"});
    EXPECT_EQ(listed.out, "      size     offset  name\n         5         12  a.txt\n         5         17  b.txt\n"
                          "        10             2 entries\n");
    EXPECT_EQ(listed.status, 0);

    dir.write("bad.zelk", header_record(0, 0) + "partial");
    const run_result tested = unzelk(dir, {"-t", "abc.zelk", "bad.zelk", "abc.zelk"});
    EXPECT_EQ(tested.out, "abc.zelk: ok\nabc.zelk: ok\n");
    EXPECT_EQ(tested.err, "unzelk: bad.zelk: incomplete: left by a zelk run that stopped on an error, it has no "
                          "directory\n");
    EXPECT_EQ(tested.status, 1);
}

TEST(unzelk_compare, reports_each_entry_that_differs_from_its_file)
{
    struct row {
        const char* why;
        std::function<void(const scratch_dir&)> change;
        std::string expected_out;
        int expected_status;
    };
    const row rows[] = {
        {"the same tree", [](const scratch_dir&) {}, "3 entries: 3 the same, 0 different, 0 missing\n", 0},
        {"a changed byte", [](const scratch_dir& dir) { dir.write("tree/b.txt", "brAvo"); },
         "differs: tree/b.txt\n3 entries: 2 the same, 1 different, 0 missing\n", 1},
        {"a missing file", [](const scratch_dir& dir) { fs::remove(dir / "tree/c.md"); },
         "missing: tree/c.md\n3 entries: 2 the same, 0 different, 1 missing\n", 1},
        {"another size", [](const scratch_dir& dir) { dir.write("tree/a.txt", "alphabet"); },
         "size differs: tree/a.txt\n3 entries: 2 the same, 1 different, 0 missing\n", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        pack_three(dir);
        const run_result extracted = unzelk(dir, {"-q", "-d", "tree", "abc.zelk"});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        r.change(dir);
        const run_result compared = unzelk(dir, {"--compare", "-d", "tree", "abc.zelk"});
        EXPECT_EQ(compared.out, r.expected_out);
        EXPECT_EQ(compared.status, r.expected_status);
    }
    // Against the current directory, and only what is named.
    scratch_dir dir;
    pack_three(dir);
    const run_result here = run_named("unzelk", {"--compare", "../abc.zelk", "*.txt"}, dir / "src");
    EXPECT_EQ(here.out, "2 entries: 2 the same, 0 different, 0 missing\n");
    EXPECT_EQ(here.status, 0);
}

// A tree as game assets come: names in mixed case, and two long names that
// agree in their first 28 bytes, whatever their case, and so store alike.
const file_tree asset_tree = {
    {"Background-Music-For-The-Title-Screen.ogg", "screen music"},
    {"README.TXT", "read me"},
    {"Wall00.PNG", "wall"},
    {"background-music-for-the-title-theme.ogg", "theme music!"},
    {"todo", "todo"},
};

void write_tree(const scratch_dir& dir, const std::string& under, const file_tree& tree)
{
    for (const auto& [name, bytes] : tree)
        dir.write(under + "/" + name, bytes);
}

// The same length, one byte other, written over the file where it lies.
void change_one_byte(const scratch_dir& dir, const std::string& path)
{
    std::string bytes = dir.read(path);
    bytes[1] = static_cast<char>(bytes[1] ^ 0x20);
    dir.write(path, bytes);
}

TEST(unzelk_compare, finds_each_entry_in_the_tree_packed_or_an_extracted_copy)
{
    // The tree is compared from within, as "-d ."; the copy, made without
    // the second of the names stored alike, which would not be extracted,
    // from beside it.
    enum class against { tree, copy };
    struct row {
        const char* why;
        against what;
        std::function<void(const scratch_dir&)> change;
        std::string expected_out;
        int expected_status;
    };
    const auto unchanged = [](const scratch_dir&) {};
    const row rows[] = {
        {"the same tree", against::tree, unchanged, "5 entries: 5 the same, 0 different, 0 missing\n", 0},
        {"a mixed-case name changed", against::tree,
         [](const scratch_dir& dir) { change_one_byte(dir, "src/Wall00.PNG"); },
         "differs: ./Wall00.PNG\n5 entries: 4 the same, 1 different, 0 missing\n", 1},
        {"the first of two names stored alike", against::tree,
         [](const scratch_dir& dir) { change_one_byte(dir, "src/Background-Music-For-The-Title-Screen.ogg"); },
         "differs: ./Background-Music-For-The-Title-Screen.ogg\n5 entries: 4 the same, 1 different, 0 missing\n", 1},
        {"the second of two names stored alike", against::tree,
         [](const scratch_dir& dir) { change_one_byte(dir, "src/background-music-for-the-title-theme.ogg"); },
         "differs: ./background-music-for-the-title-theme.ogg\n5 entries: 4 the same, 1 different, 0 missing\n", 1},
        {"another size", against::tree, [](const scratch_dir& dir) { dir.write("src/README.TXT", "read me twice"); },
         "size differs: ./README.TXT\n5 entries: 4 the same, 1 different, 0 missing\n", 1},
        // Nothing of the tree stands for the entry, which is named as stored.
        {"a file gone", against::tree, [](const scratch_dir& dir) { fs::remove(dir / "src/Wall00.PNG"); },
         "missing: ./wall00.png\n5 entries: 4 the same, 0 different, 1 missing\n", 1},
        {"files the archive lacks", against::tree,
         [](const scratch_dir& dir) {
             dir.write("src/NEW.TXT", "new");
             dir.write("src/todo.bak", "old");
         },
         "5 entries: 5 the same, 0 different, 0 missing\n", 0},
        {"the same copy", against::copy, unchanged, "4 entries: 4 the same, 0 different, 0 missing\n", 0},
        {"a byte of the copy changed", against::copy,
         [](const scratch_dir& dir) { change_one_byte(dir, "copy/wall00.png"); },
         "differs: copy/wall00.png\n4 entries: 3 the same, 1 different, 0 missing\n", 1},
        {"a long name of the copy changed", against::copy,
         [](const scratch_dir& dir) { change_one_byte(dir, "copy/background-music-for-the-tit"); },
         "differs: copy/background-music-for-the-tit\n4 entries: 3 the same, 1 different, 0 missing\n", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        write_tree(dir, "src", asset_tree);
        const bool copy = r.what == against::copy;
        std::vector<std::string> packing = {"-q", "../a.zelk"};
        if (copy)
            packing.insert(packing.begin() + 1, {"-x", "*theme*"});
        const run_result packed = run_named("zelk", packing, dir / "src");
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        if (copy) {
            const run_result extracted = unzelk(dir, {"-q", "-d", "copy", "a.zelk"});
            ASSERT_EQ(extracted.status, 0) << extracted.err;
        }
        r.change(dir);
        const run_result compared = copy ? unzelk(dir, {"--compare", "-d", "copy", "a.zelk"})
                                         : run_named("unzelk", {"--compare", "-d", ".", "../a.zelk"}, dir / "src");
        EXPECT_EQ(compared.out, r.expected_out);
        EXPECT_EQ(compared.err, "");
        EXPECT_EQ(compared.status, r.expected_status);
    }
}

// Where the directory holds both the spelling that unzelk extracts and
// another that folds to it, the exact one stands for the entry: unless the
// archive holds the name twice, when each of its entries stands for the
// files in the order zelk added them.
TEST(unzelk_compare, ranks_an_exact_name_first_unless_the_archive_holds_it_twice)
{
    SKIP_ON_WINDOWS("one Windows directory cannot hold two names that differ in case alone");
    struct row {
        const char* why;
        file_tree tree;
        const char* changed;
        std::string expected_out;
    };
    const row rows[] = {
        // The archive was packed from README.TXT and then extracted beside it.
        {"a copy beside its source", {{"README.TXT", "read me"}}, "readme.txt",
         "differs: ./readme.txt\n1 entry: 0 the same, 1 different, 0 missing\n"},
        {"its source changed", {{"README.TXT", "read me"}}, "README.TXT",
         "1 entry: 1 the same, 0 different, 0 missing\n"},
        // Packed from both, README.TXT first in byte order.
        {"both packed, the exact one changed", {{"README.TXT", "upper"}, {"readme.txt", "lower"}}, "readme.txt",
         "differs: ./readme.txt\n2 entries: 1 the same, 1 different, 0 missing\n"},
        {"both packed, the other changed", {{"README.TXT", "upper"}, {"readme.txt", "lower"}}, "README.TXT",
         "differs: ./README.TXT\n2 entries: 1 the same, 1 different, 0 missing\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        write_tree(dir, "src", r.tree);
        const run_result packed = run_named("zelk", {"-q", "../a.zelk"}, dir / "src");
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        if (r.tree.size() == 1) {
            const run_result extracted = unzelk(dir, {"-q", "-d", "src", "a.zelk"});
            ASSERT_EQ(extracted.status, 0) << extracted.err;
        }
        const run_result clean = run_named("unzelk", {"--compare", "-d", ".", "../a.zelk"}, dir / "src");
        EXPECT_EQ(clean.status, 0) << clean.out;
        change_one_byte(dir, std::string("src/") + r.changed);
        const run_result compared = run_named("unzelk", {"--compare", "-d", ".", "../a.zelk"}, dir / "src");
        EXPECT_EQ(compared.out, r.expected_out);
        EXPECT_EQ(compared.status, r.expected_out.find("differs") == std::string::npos ? 0 : 1);
    }
}

TEST(unzelk_pipe, reads_an_archive_from_standard_input_in_every_mode)
{
    SKIP_ON_WINDOWS("the pipe is made by a POSIX fork");
    scratch_dir dir;
    pack_three(dir);
    const std::string archive = dir.read("abc.zelk");
    // Larger than a pipe holds, so that it must be copied as it comes.
    const std::string big = header_record(12 + 300000, 1) + std::string(300000, 'z') + entry_record("z", 12, 300000);
    struct row {
        std::vector<std::string> arguments;
        std::string input;
        std::string expected_out;
    };
    const row rows[] = {
        {{"-l", "-"}, archive, "      size     offset  name\n         5         12  a.txt\n         5         17  b.txt\n"
                               "         7         22  c.md\n        17             3 entries\n"},
        {{"-t", "-"}, archive, "-: ok\n"},
        {{"-p", "-", "c.md"}, archive, "charlie"},
        {{"-p", "-", "z"}, big, std::string(300000, 'z')},
        {{"-d", "out", "-"}, archive, "extracting 'out/a.txt'\nextracting 'out/b.txt'\nextracting 'out/c.md'\n"},
        {{"-t", "-"}, "not an archive", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0] + " " + std::to_string(r.input.size()));
        run_options options;
        options.binary_stdout = true;
        options.piped_input = r.input;
        const run_result run = unzelk(dir, r.arguments, options);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_EQ(run.status, r.expected_out.empty() ? 1 : 0) << run.err;
    }
    EXPECT_EQ(dir.read("out/c.md"), "charlie");
}

// zelk with standard error on a pseudo-terminal and standard output on a
// pipe that is full when it starts, so that the run waits at its first
// progress lines for as long as the test holds it; then it goes on, with a
// large file to copy, for a status line to show.
TEST(zelk_status_line, shows_on_a_terminal_only_and_is_wiped)
{
    SKIP_ON_WINDOWS("pseudo-terminals are POSIX's");
    scratch_dir dir;
    for (int i = 0; i < 400; ++i)
        dir.write("f" + std::to_string(1000 + i), "x");
    dir.write("zz-big", std::string(64 << 20, 'b'));

    held_run run(named_command("zelk", {"out.zelk"}), dir.path(),
                 {.terminal = on_terminal::err, .start_with_full_output = true});
    // Held past the second that a run lasts before its status line shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const run_result finished = run.finish(std::chrono::seconds(30));
    const std::string& shown = finished.err;
    const std::string& lines = finished.out;  // without the bytes that filled the pipe
    const int status = finished.wait_status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(added_names(lines).size(), 401u);
    // "... MiB of 64.0 MiB, NN%, ... MiB/s", each line written over the last.
    EXPECT_NE(shown.find(" of 64.0 MiB, "), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "the status line never takes a line of its own";
    // Wiped at the end: blanks over the line, and back to its start.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), '\r');
    const std::size_t last_start = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(last_start, std::string::npos);
    EXPECT_EQ(shown.substr(last_start + 1, shown.size() - last_start - 2).find_first_not_of(' '), std::string::npos);

    // Not to a pipe or a file.
    const run_result piped = zelk(dir, {"-q", "again.zelk"});
    EXPECT_EQ(piped.err, "");
}

}  // namespace
