// How names fare between the file system, the archive and the user on the
// Windows build, checked against the native build where the two must agree:
// names outside any code page, 8.3 aliases, devices, long paths.  The same
// cases run against the native programs, where they hold as well.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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

TEST(windows_names, a_search_that_cannot_run_fails_with_the_pattern_as_typed)
{
    std::vector<std::string> patterns = {"missing" + separator() + "*", "plain.txt" + separator() + "*"};
    // Longer than any name: the Windows search cannot be asked for it.
    if (testing_windows_build())
        patterns.push_back(std::string(256, '?'));
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        scratch_dir dir;
        dir.write("plain.txt", "p");

        const run_result run = run_named("zelk", {"a.zelk", pattern}, dir.path());

        EXPECT_EQ(run.out, "cant search [" + pattern + "]\n");
        EXPECT_EQ(run.status, 1);
        // Known before anything is made: no archive appears.
        EXPECT_FALSE(fs::exists(dir / "a.zelk"));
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
