// SPDX-License-Identifier: Zlib
// Runs the built unzelk, mostly on archives that the built zelk packed, in a
// fresh directory per case, and checks what a user sees: standard output and
// standard error, the exit status and the extracted files' bytes.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"
#include "small_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;

// The program starts inside the scratch directory, so the cases name archives and targets
// relatively and can compare messages such as "unzelk: a.zelk: ..." in full, whatever path the
// scratch directory has.
run_result unzelk(const scratch_dir& dir, const std::vector<std::string>& arguments, const run_options& options = {})
{
    return run_named("unzelk", arguments, dir.path(), options);
}

// What a user sees of a run: standard output, standard error, the status.
::testing::AssertionResult shows(const run_result& run, const std::string& out, const std::string& err, int status)
{
    // All three are compared exactly. A case whose text depends on the system checks the fields of
    // the run itself instead of coming here.
    if (run.out == out && run.err == err && run.status == status)
        return ::testing::AssertionSuccess();
    // Standard output is cut at 2000 bytes, because a run with -p may have printed tens of
    // thousands of binary bytes. Standard error goes out whole.
    return ::testing::AssertionFailure() << "status " << run.status << "\nstdout: " << run.out.substr(0, 2000)
                                         << "\nstderr: " << run.err;
}

// Paths and the files' bytes.
using file_tree = std::map<std::string, std::string>;

// Writes `files` to `dir`/src and packs them into `dir`/a.zelk.
void pack(const scratch_dir& dir, const file_tree& files)
{
    // Files are added to src and none is removed, so whatever a case has put there before the call
    // is packed as well.
    for (const auto& [name, bytes] : files)
        dir.write("src/" + name, bytes);
    // zelk runs inside src with no files named, so it takes what it finds there, and the stored
    // names carry no "src/". The archive goes one level up, where it is not among its own inputs.
    const run_result run = run_named("zelk", {"../a.zelk"}, dir / "src");
    // A failed ASSERT here returns from this helper only. The calling case goes on and then fails
    // on the archive it lacks.
    ASSERT_EQ(run.status, 0) << run.out;
}

// Every path below `root`, links not followed, with the bytes of the regular
// files (a link shows as "-> target").
file_tree tree_of(const fs::path& root)
{
    file_tree tree;
    // The iterator throws when `root` does not exist, so a case in which nothing may have been
    // made asks fs::exists first.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // The link test has to come first: is_regular_file() follows links, so a link to a file
        // would otherwise be recorded with its target's bytes and pass for an extracted file.
        if (entry.is_symlink())
            tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[relative] = read_file(entry.path());
        else
            tree[relative] = "<dir>";
    }
    return tree;
}

// An entry's name and the complaint expected for it, without the "unzelk: bad.zelk: " in front and
// the newline at the end.
struct row_of_names {
    std::string name;
    std::string message;
};

// The same inputs are extracted twice, once with -d into a directory that unzelk has to make and
// once with unzelk started inside an existing one. Both runs must end in the same tree under out/,
// so one `expected` serves for both.
TEST(unzelk_extract, gets_packed_files_back_byte_for_byte)
{
    // Sizes on both sides of the copy buffers, zero-length files among them.
    std::vector<std::size_t> sizes = {0, 1, 32767, 32768, 32769, 65535, 65536, 65537, 0, 300001};
    // The seed is fixed and the sequence of std::mt19937 is laid down by the standard, so the six
    // extra sizes, each below 200000, are the same in every run and a failure can be repeated.
    std::mt19937 random(20261220);
    for (int i = 0; i < 6; ++i)
        sizes.push_back(random() % 200000);

    for (const bool into_directory : {true, false}) {
        SCOPED_TRACE(into_directory ? "-d out" : "the current directory");
        scratch_dir dir;
        file_tree packed;
        file_tree expected;  // by the name unzelk gives the file
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            // One assignment fills both maps with the same bytes: `packed` by the name given to
            // zelk, `expected` by the path below the scratch directory.
            packed[name] = expected["out/" + name] = patterned_bytes(sizes[i], static_cast<unsigned>(i));
        }
        // Stored folded and cut at 28 bytes, and so extracted.
        packed["README.TXT"] = expected["out/readme.txt"] = "read me";
        // This name is exactly 28 bytes long and so keeps its last character. The next one has 32
        // and loses its last four, ".dat". Each file's content is the length of its name.
        packed["Exactly-Twenty-Eight-Bytes.x"] = expected["out/exactly-twenty-eight-bytes.x"] = "28";
        packed["A-Name-Longer-Than-The-Field.dat"] = expected["out/a-name-longer-than-the-field"] = "32";
        pack(dir, packed);

        run_result run;
        if (into_directory) {
            run = unzelk(dir, {"-d", "out", "a.zelk"});
        } else {
            fs::create_directory(dir / "out");
            run = run_named("unzelk", {"../a.zelk"}, dir / "out");
        }

        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // One line for each file: 10 listed sizes, 6 random ones and 3 named files make 19. The
        // count has to come before "out" itself is added to `expected`, which would make it 20.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(expected.size()));
        expected["out"] = "<dir>";
        // The whole scratch directory is compared, not just out/. Once the archive and the inputs
        // are taken away nothing but `expected` may be left, so a stray temporary file anywhere in
        // it fails the case.
        file_tree found = tree_of(dir.path());
        found.erase("a.zelk");
        std::erase_if(found, [](const auto& item) { return item.first.rfind("src", 0) == 0; });
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing the contents
        // of both trees, which hold hundreds of thousands of bytes.
        EXPECT_TRUE(found == expected) << "extracted files differ";
    }
}

// Names given after the archive select entries. They are matched without regard to case, and all
// of them are looked up before the first file is made.
TEST(unzelk_extract, takes_the_named_entries_or_nothing)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "a"}, {"B.txt", "b"}, {"c.txt", "c"}});

    // The names come in the reverse of the archive's order, and the lines must follow the command
    // line: c.txt before b.txt. The names printed are the stored, folded ones and not "C.TXT" as
    // typed.
    const run_result some = unzelk(dir, {"-d", "out", "a.zelk", "C.TXT", "b.txt"});
    EXPECT_TRUE(shows(some, "extracting 'out/c.txt'\nextracting 'out/b.txt'\n", "", 0));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"b.txt", "b"}, {"c.txt", "c"}}));

    // A name that is not there stops the run before anything is written.
    const run_result missing = unzelk(dir, {"-d", "other", "a.zelk", "a.txt", "nope"});
    EXPECT_TRUE(shows(missing, "", "unzelk: a.zelk: no entry 'nope'\n", 1));
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// Each archive holds one good entry ahead of the bad one. An unzelk that checked names only as it
// reached them would have written "harmless" by then, so the unchanged tree shows that the names
// are checked before any extraction.
TEST(unzelk_extract, writes_nothing_for_names_that_try_to_leave_the_directory)
{
    struct row {
        std::string name;
        // Names that no packer stores make the archive damaged for every
        // mode; the others are refused by extraction alone.
        bool damaged;
    };
    // The literal for the lone C1 byte is split in two because a hex escape takes in every hex
    // digit that follows: unsplit, the "2" of "2j" would become part of the escape.
    std::vector<row> rows = {{"..", true},       {".", true},          {"", true},
                             {"../escape", true}, {"sub/../../escape", true}, {"/tmp/escape", true},
                             {"x\ny", false},    {"del\x7f", false},   {"esc\x1b[2j", false},
                             // C1 controls, a byte alone and in UTF-8.
                             {"csi\x9b" "2j", false}, {"nel\xc2\x85", false}};
    // A drive, a stream, a device and a name that Windows would cut short;
    // on POSIX a backslash is an ordinary byte of a name.
    if (testing_windows_build())
        for (const char* name : {"..\\escape", "c:escape", "harmless:stream", "nul", "con.txt", "harmless."})
            rows.push_back({name, false});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        dir.write("evil.zelk", crafted_archive({{"harmless", "h"}, {r.name, "escaped!"}}));
        fs::create_directory(dir / "out");
        // Taken after the archive and out/ are in place, so that the comparison after the run
        // covers the inside of out/ and everything beside it.
        const file_tree before = tree_of(dir.path());
        // This path lies outside the scratch directory, where tree_of does not look. The state
        // before the run is kept and compared, since a file that was there already must not fail
        // the case.
        const bool absolute_existed = fs::exists("/tmp/escape");

        const run_result run = unzelk(dir, {"-d", "out", "evil.zelk"});

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string prefix =
            r.damaged ? "unzelk: evil.zelk: damaged: entry '" : "unzelk: evil.zelk: refusing to extract entry '";
        // rfind with position 0 tests for a prefix. What follows the name is left open, as the
        // reason differs from row to row.
        EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        // One line, which holds the name's bytes as they are, since the
        // stream is no terminal.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1 + std::count(r.name.begin(), r.name.end(), '\n'));
        EXPECT_EQ(tree_of(dir.path()), before);
        EXPECT_EQ(fs::exists("/tmp/escape"), absolute_existed);
    }
}

// The counterpart of the backslash rows that the case above adds on Windows: here the same name,
// "..\escape", is a plain file name that stays inside out/ and must be extracted under exactly
// that name.
TEST(unzelk_extract, takes_a_backslash_as_an_ordinary_byte_on_posix)
{
    if (testing_windows_build())
        GTEST_SKIP() << "Windows takes a backslash for a directory separator";
    scratch_dir dir;
    dir.write("a.zelk", crafted_archive({{"..\\escape", "one"}, {"a\\b", "two"}}));
    const run_result run = unzelk(dir, {"-d", "out", "a.zelk"});
    EXPECT_TRUE(shows(run, "extracting 'out/..\\escape'\nextracting 'out/a\\b'\n", "", 0));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"..\\escape", "one"}, {"a\\b", "two"}}));
}

// Two grades of bad name. One that no packer stores makes -t, -l and -p fail alike, while one that
// merely cannot be extracted gives a warning under -t, with "ok" and status 0.
TEST(unzelk_test, calls_names_no_packer_stores_damaged_and_warns_of_unextractable_ones)
{
    scratch_dir dir;
    // Offset 13 is the 12 bytes of the header plus the single byte of "harmless", which comes
    // first in the archive.
    const row_of_names damaged[] = {
        {"..", "damaged: entry '..' at offset 13 has a name that no packer stores"},
        {"", "damaged: entry '' at offset 13 has a name that no packer stores"},
        {"sub/file", "damaged: entry 'sub/file' at offset 13 has a name that no packer stores"},
    };
    for (const row_of_names& r : damaged) {
        SCOPED_TRACE(r.name);
        dir.write("bad.zelk", crafted_archive({{"harmless", "h"}, {r.name, "x"}}));
        // Only the first element spells out its type, and the type of the whole list is deduced
        // from it. The last row asks for the good entry, which is refused too, because the archive
        // is checked as a whole before anything is printed.
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-t", "bad.zelk"},
                                                          {"-l", "bad.zelk"},
                                                          {"-p", "bad.zelk", "harmless"}}) {
            SCOPED_TRACE(arguments[0]);
            EXPECT_TRUE(shows(unzelk(dir, arguments), "", "unzelk: bad.zelk: " + r.message + "\n", 1));
        }
    }

    // The bad names are stored in the order "x", "del", "c1", but the warnings below are expected
    // in the order of the names' bytes: c1, del, x. The entry "fine" gets none.
    dir.write("odd.zelk", crafted_archive({{"x\ny", "1"}, {"del\x7f", "2"}, {"fine", "3"}, {"c1\xc2\x9b", "4"}}));
    const std::string warning = "unzelk: odd.zelk: warning: entry '";
    EXPECT_TRUE(shows(unzelk(dir, {"-t", "odd.zelk"}), "odd.zelk: ok\n",
                      warning + "c1\xc2\x9b' cannot be extracted here: it holds a control character\n" + warning +
                          "del\x7f' cannot be extracted here: it holds a control character\n" + warning +
                          "x\ny' cannot be extracted here: it holds a control character\n",
                      0));
}

// The five operands come down to three entries. "PLAIN.TXT" is plain.txt again, "*.txt" adds only
// other.txt, since plain.txt is already taken, and "?.GZ" finds z.gz a second time. Each entry
// keeps the place of its first mention.
TEST(unzelk_extract, extracts_an_entry_named_twice_once)
{
    scratch_dir dir;
    pack(dir, {{"plain.txt", "plain"}, {"other.txt", "other"}, {"z.gz", "z"}});
    const run_result run =
        unzelk(dir, {"-d", "out", "a.zelk", "plain.txt", "PLAIN.TXT", "*.txt", "z.gz", "?.GZ"});
    EXPECT_TRUE(shows(run, "extracting 'out/plain.txt'\nextracting 'out/other.txt'\nextracting 'out/z.gz'\n", "",
                      0));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"plain.txt", "plain"}, {"other.txt", "other"}, {"z.gz", "z"}}));
}

// Operands are taken from left to right, and the matches of one pattern come in the archive's
// order. So "readme" with "*.TXT" gives readme first, then ab.txt and b.txt.
TEST(unzelk_extract, takes_patterns_matched_without_case)
{
    scratch_dir dir;
    pack(dir, {{"NAN.3.gz", "n"}, {"ls.1.gz", "l"}, {"b.txt", "b"}, {"ab.txt", "ab"}, {"README", "r"}});
    struct row {
        std::vector<std::string> names;
        std::string out;  // of extraction, or of the error
        int status;
    };
    // In the last two rows the first operand does match and the second does not, which must fail
    // the run as a whole. "?" stands for exactly one character, and no entry has a name that
    // short.
    const row rows[] = {
        {{"*.gz"}, "extracting 'out/ls.1.gz'\nextracting 'out/nan.3.gz'\n", 0},
        {{"*.GZ"}, "extracting 'out/ls.1.gz'\nextracting 'out/nan.3.gz'\n", 0},
        {{"?.txt"}, "extracting 'out/b.txt'\n", 0},
        {{"readme", "*.TXT"}, "extracting 'out/readme'\nextracting 'out/ab.txt'\nextracting 'out/b.txt'\n", 0},
        {{"*"}, "extracting 'out/ab.txt'\nextracting 'out/b.txt'\nextracting 'out/ls.1.gz'\n"
                "extracting 'out/nan.3.gz'\nextracting 'out/readme'\n", 0},
        {{"*.gz", "*.zip"}, "unzelk: a.zelk: no entry matches '*.zip'\n", 1},
        {{"b.txt", "?"}, "unzelk: a.zelk: no entry matches '?'\n", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.names[0] + (r.names.size() > 1 ? " " + r.names[1] : ""));
        std::vector<std::string> arguments = {"-d", "out", "a.zelk"};
        arguments.insert(arguments.end(), r.names.begin(), r.names.end());
        const run_result run = unzelk(dir, arguments);
        EXPECT_EQ(run.status, r.status);
        // `out` holds the text of whichever stream the row's status points to: standard output for
        // 0, standard error otherwise. The line after this one requires the other stream to be
        // empty.
        EXPECT_EQ(r.status == 0 ? run.out : run.err, r.out);
        EXPECT_EQ(r.status == 0 ? run.err : run.out, "");
        // A failed lookup writes nothing, not even the directory.
        EXPECT_EQ(fs::exists(dir / "out"), r.status == 0);
        // The next row has to start without out/, or the check that a failed lookup makes no
        // directory would see what this row left.
        fs::remove_all(dir / "out");
    }

    // Each file's content is one letter, so the output spells the order: "*.GZ" gives ls.1.gz and
    // nan.3.gz, then "b.*" gives b.txt, hence "lnb". ab.txt is missing because a pattern has to
    // match from the start of the name.
    const run_result printed = unzelk(dir, {"-p", "a.zelk", "*.GZ", "b.*"}, {.binary_stdout = true});
    EXPECT_TRUE(shows(printed, "lnb", "", 0));
}

// A letter that takes a value ends its group: in "-odout" the d takes the rest, "out", and in
// "-od" it takes the next argument.
TEST(unzelk_run, takes_grouped_and_attached_options)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "new a"}, {"b.txt", "new b"}});
    const std::vector<std::string> rows[] = {
        {"-od", "out", "a.zelk"}, {"-odout", "a.zelk"}, {"-o", "-dout", "a.zelk"},
        {"-qo", "-d", "out", "a.zelk"}, {"-oqdout", "a.zelk"}, {"-d", "out", "-oq", "--", "a.zelk"},
    };
    for (const std::vector<std::string>& arguments : rows) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        // The old file makes a dropped -o visible: without that option the run would stop at
        // out/a.txt with status 1.
        dir.write("out/a.txt", "old a");
        const run_result run = unzelk(dir, arguments);
        // Any argument with a "q" in it counts as quiet. That holds only while no directory or
        // archive named in the rows has that letter, so keep it out of new rows' names.
        const bool quiet = std::any_of(arguments.begin(), arguments.end(),
                                       [](const std::string& a) { return a.find('q') != std::string::npos; });
        EXPECT_TRUE(shows(run, quiet ? "" : "extracting 'out/a.txt'\nextracting 'out/b.txt'\n", "", 0));
        EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"a.txt", "new a"}, {"b.txt", "new b"}}));
        fs::remove_all(dir / "out");
    }

    // -q silences progress lines, not results: a listing and printed entries must come out the
    // same with it.
    const std::vector<std::string> listed[] = {{"-l", "a.zelk"}, {"-lq", "a.zelk"}};
    EXPECT_EQ(unzelk(dir, listed[1]).out, unzelk(dir, listed[0]).out);
    EXPECT_EQ(unzelk(dir, {"-pq", "a.zelk", "B.TXT"}).out, "new b");
}

// Options may follow the operands, as GNU programs take them; "--" ends
// them, so that an archive or a name may begin with '-'.
TEST(unzelk_run, takes_options_after_its_operands)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "a"}, {"b.txt", "b"}});
    // A name that would be read as -x with the pattern ".zelk" if "--" did not stand before it.
    fs::copy_file(dir / "a.zelk", dir / "-x.zelk");
    // An entry that is itself called "-d", for the row that gives -d once as an option and once,
    // after "--", as a name.
    dir.write("dash.zelk", crafted_archive({{"-d", "dash"}, {"a.txt", "a"}}));
    // b.txt starts at 13, after the 12 bytes of the header and the one byte of a.txt. An entry
    // left out of the listing does not shift the offsets, and a single entry is counted as "1
    // entry".
    const std::string only_b =
        "      size     offset  name\n         1         13  b.txt\n         1             1 entry\n";
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
        file_tree extracted;  // into out
    };
    const row rows[] = {
        {{"a.zelk", "-d", "out"}, "extracting 'out/a.txt'\nextracting 'out/b.txt'\n", {{"a.txt", "a"}, {"b.txt", "b"}}},
        {{"a.zelk", "b.txt", "-qdout"}, "", {{"b.txt", "b"}}},
        {{"-q", "a.zelk", "--directory=out", "A.TXT"}, "", {{"a.txt", "a"}}},
        {{"-l", "a.zelk", "-x", "A*"}, only_b, {}},
        {{"a.zelk", "-l", "--exclude=a.txt"}, only_b, {}},
        {{"-l", "--", "-x.zelk", "b.txt"}, only_b, {}},
        {{"-d", "out", "--", "-x.zelk", "b.txt"}, "extracting 'out/b.txt'\n", {{"b.txt", "b"}}},
        {{"dash.zelk", "-d", "out", "--", "-d"}, "extracting 'out/-d'\n", {{"-d", "dash"}}},
    };
    for (const row& r : rows) {
        // The trace reads three arguments without a check, so each row needs at least three.
        SCOPED_TRACE(r.arguments[0] + " " + r.arguments[1] + " " + r.arguments[2]);
        // Whatever the environment of the tests says.
        const run_result run = unzelk(dir, r.arguments, {.environment = {{"POSIXLY_CORRECT", std::nullopt}}});
        EXPECT_TRUE(shows(run, r.expected_out, "", 0));
        // The listing rows make no directory, and tree_of would throw on a missing one, so an
        // absent out/ is taken as an empty tree.
        EXPECT_EQ(fs::exists(dir / "out") ? tree_of(dir / "out") : file_tree{}, r.extracted);
        fs::remove_all(dir / "out");
    }

    // After "--", an option is an operand: here a name.
    EXPECT_TRUE(shows(unzelk(dir, {"-l", "a.zelk", "--", "-x", "A*"}), "", "unzelk: a.zelk: no entry '-x'\n", 1));
    // POSIXLY_CORRECT ends the options at the first operand, as in every
    // program that reads them through getopt.
    const run_result in_order = unzelk(dir, {"-l", "a.zelk", "-x", "A*"}, {.environment = {{"POSIXLY_CORRECT", "1"}}});
    // The pattern option has become an operand, so it is looked up as an entry's name and is the
    // first that is not found.
    EXPECT_TRUE(shows(in_order, "", "unzelk: a.zelk: no entry '-x'\n", 1));
}

// The path given to -d is made level by level, and the progress lines repeat it as typed, with no
// second slash after one that ends it. "deep//er/./other/" is therefore shown unchanged, though
// the file lands in deep/er/other.
TEST(unzelk_extract, makes_missing_parents_of_the_directory)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "a"}});
    EXPECT_TRUE(shows(unzelk(dir, {"-d", "deep/er/dir", "a.zelk"}), "extracting 'deep/er/dir/a.txt'\n", "", 0));
    EXPECT_EQ(tree_of(dir / "deep"), (file_tree{{"er", "<dir>"}, {"er/dir", "<dir>"}, {"er/dir/a.txt", "a"}}));
    EXPECT_TRUE(shows(unzelk(dir, {"-d", "deep//er/./other/", "a.zelk"}), "extracting 'deep//er/./other/a.txt'\n",
                      "", 0));
    EXPECT_EQ(dir.read("deep/er/other/a.txt"), "a");

    // A regular file stands where a parent directory is needed. The run must fail before its first
    // progress line and leave the file as it was. Only the start of the message is compared,
    // because the system's reason follows it.
    dir.write("file", "a file, not a directory");
    const run_result blocked = unzelk(dir, {"-d", "file/sub", "a.zelk"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_EQ(blocked.err.rfind("unzelk: file/sub: cannot make the directory: ", 0), 0u) << blocked.err;
    EXPECT_EQ(dir.read("file"), "a file, not a directory");
}

// An entry left alone under -n is no failure: the run goes on to the next one and ends with status
// 0, while without -n or -o the same file would stop it with status 1.
TEST(unzelk_extract, never_overwrites_with_n_and_names_what_it_left_alone)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "from the archive"}, {"b.txt", "b"}, {"c.txt", "c"}});
    ASSERT_EQ(unzelk(dir, {"-d", "out", "a.zelk"}).status, 0);
    // Three states for the second run: a file that was changed, one that is missing, and a link
    // whose target does not exist. The link counts as existing, so it stays and no "victim" is
    // created through it.
    dir.write("out/a.txt", "changed since");
    fs::remove(dir / "out/b.txt");
    fs::remove(dir / "out/c.txt");
    fs::create_symlink("../victim", dir / "out/c.txt");

    const run_result run = unzelk(dir, {"-n", "-d", "out", "a.zelk"});
    EXPECT_TRUE(shows(run, "extracting 'out/b.txt'\n",
                      "unzelk: out/a.txt: already exists, left alone\n"
                      "unzelk: out/c.txt: already exists, left alone\n",
                      0));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"a.txt", "changed since"}, {"b.txt", "b"}, {"c.txt", "-> ../victim"}}));
    EXPECT_FALSE(fs::exists(dir / "victim"));

    // b.txt was put back by the run before, so it is now in the way. -q drops progress lines, but
    // the note about a file left alone goes to standard error and stays.
    const run_result quiet = unzelk(dir, {"-nq", "-d", "out", "a.zelk", "b.txt"});
    EXPECT_TRUE(shows(quiet, "", "unzelk: out/b.txt: already exists, left alone\n", 0));

    const run_result both = unzelk(dir, {"-n", "-o", "-d", "out", "a.zelk"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err.substr(0, both.err.find('\n')), "unzelk: -n and -o exclude each other");
}

// a.txt comes before the conflict and is extracted without a line. It stays when the run stops at
// b.txt, as a failure does not undo the files already made.
TEST(unzelk_extract, quiet_drops_the_progress_lines_but_not_the_errors)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "new a"}, {"b.txt", "new b"}});
    dir.write("out/b.txt", "old b");
    const run_result run = unzelk(dir, {"-q", "-d", "out", "a.zelk"});
    EXPECT_TRUE(shows(run, "", "unzelk: out/b.txt: already exists, not overwritten without -o\n", 1));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"a.txt", "new a"}, {"b.txt", "old b"}}));
}

// Directories are not stored and names are folded, so d1/x, d2/x and d2/X all become entries
// called "x". The first is extracted, and each of the other two brings a message, hence `repeated`
// twice and status 1.
TEST(unzelk_extract, takes_the_first_of_entries_that_share_a_name_and_says_so)
{
    scratch_dir dir;
    dir.write("src/d1/x", "one");
    dir.write("src/d2/x", "two");
    dir.write("src/d2/X", "three");
    const run_result packing = run_named("zelk", {"../a.zelk", "d1/*", "d2/*"}, dir / "src");
    ASSERT_EQ(packing.status, 0) << packing.out;

    // With -o the result must be the same. The option lets a run replace files that were there
    // before it, not those it has just made, otherwise "three" would be left in out/x.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "with -o" : "without -o");
        std::vector<std::string> arguments = {"-d", "out", "a.zelk"};
        if (overwrite)
            arguments.insert(arguments.begin(), "-o");
        const std::string repeated = "unzelk: a.zelk: entry 'x' occurs more than once; only the first was extracted\n";
        EXPECT_TRUE(shows(unzelk(dir, arguments), "extracting 'out/x'\n", repeated + repeated, 1));
        EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"x", "one"}}));
        fs::remove_all(dir / "out");
    }
}

// The refusal comes at the first entry, so b.txt is not made either. After the run with -o the
// whole tree is compared, and a temporary file left beside the two would show up there.
TEST(unzelk_extract, overwrites_only_with_o_and_leaves_no_temporary_file)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "new a"}, {"b.txt", "new b"}});
    dir.write("out/a.txt", "old a");

    const run_result refused = unzelk(dir, {"-d", "out", "a.zelk"});
    EXPECT_TRUE(shows(refused, "", "unzelk: out/a.txt: already exists, not overwritten without -o\n", 1));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"a.txt", "old a"}}));

    const run_result replaced = unzelk(dir, {"-o", "-d", "out", "a.zelk"});
    EXPECT_TRUE(shows(replaced, "extracting 'out/a.txt'\nextracting 'out/b.txt'\n", "", 0));
    EXPECT_EQ(tree_of(dir / "out"), (file_tree{{"a.txt", "new a"}, {"b.txt", "new b"}}));
}

// Without -o a link in the way counts as an existing file and must stay as it is. With -o the link
// itself is replaced by a regular file. In neither case may its target be written or created.
TEST(unzelk_extract, never_writes_through_a_link_at_the_destination)
{
    struct row {
        const char* why;
        std::string link_target;  // relative to out/
        bool overwrite;
    };
    const row rows[] = {
        {"a link to a file outside", "../victim", false},
        {"a link to a file outside, with -o", "../victim", true},
        {"a dangling link", "../created-through-link", false},
        {"a dangling link, with -o", "../created-through-link", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        pack(dir, {{"a.txt", "from the archive"}});
        dir.write("victim", "precious");
        fs::create_directory(dir / "out");
        // The target is stored as text and resolved from out/, where the link lies, so "../victim"
        // is the file written two lines above.
        fs::create_symlink(r.link_target, dir / "out/a.txt");

        std::vector<std::string> arguments = {"-d", "out", "a.zelk"};
        if (r.overwrite)
            arguments.insert(arguments.begin(), "-o");
        const run_result run = unzelk(dir, arguments);

        EXPECT_EQ(dir.read("victim"), "precious");
        EXPECT_FALSE(fs::exists(dir / "created-through-link"));
        if (r.overwrite) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(fs::is_symlink(dir / "out/a.txt"));
            EXPECT_EQ(dir.read("out/a.txt"), "from the archive");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
            EXPECT_EQ(fs::read_symlink(dir / "out/a.txt"), r.link_target);
        }
    }
}

// The limit of 65536 bytes stops the 200000-byte entry partway. With -o the old file must survive
// that, so the new bytes may not take its name until all of them are written. Nothing partial may
// be left in out/ in either case.
TEST(unzelk_extract, leaves_no_half_written_file_when_a_write_fails)
{
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "-o over an old file" : "a new file");
        scratch_dir dir;
        pack(dir, {{"big", patterned_bytes(200000, 3)}});
        if (overwrite)
            dir.write("out/big", "old");

        std::vector<std::string> arguments = {"-d", "out", "a.zelk"};
        if (overwrite)
            arguments.insert(arguments.begin(), "-o");
        const run_result run = unzelk(dir, arguments, {.file_size_limit = 65536});

        // The line follows the publishing, which never came.  The reason is
        // the system's: wine's C runtime words the limit as it words EINVAL.
        const std::string reason = testing_windows_build() ? "Invalid argument" : std::strerror(EFBIG);
        EXPECT_TRUE(shows(run, "", "unzelk: out/big: error writing: " + reason + "\n", 1));
        const file_tree expected =
            overwrite ? file_tree{{"big", "old"}} : file_tree{};
        EXPECT_EQ(tree_of(dir / "out"), expected);
    }
}

// Room is set aside for each large file before it is written.  On a file
// system that cannot hold the file, the write fails as it would without,
// and the room is given back.
TEST(unzelk_extract, fills_a_small_file_system_only_as_far_as_the_files_do)
{
    SKIP_ON_WINDOWS("the file system is mounted for the case");
    scratch_dir dir;
    // The file system has 2 MiB, 2097152 bytes, less what it needs for itself: enough for the
    // 1500000 bytes of "fits" and too little for the 3000000 of "big". The archive is packed
    // outside it and takes none of that room.
    const small_file_system small(dir / "small", 2 * 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    const std::uint64_t free_at_start = small.free_bytes();
    const file_tree files = {{"fits", patterned_bytes(1500000, 4)}, {"big", patterned_bytes(3000000, 5)}};
    pack(dir, files);

    const run_result fitting = unzelk(dir, {"-q", "-d", "small", "a.zelk", "fits"});
    EXPECT_TRUE(shows(fitting, "", "", 0));
    EXPECT_EQ(tree_of(dir / "small"), (file_tree{{"fits", files.at("fits")}}));
    // Removed so that "big" starts with all the room free again, and the comparison with
    // `free_at_start` at the end holds.
    fs::remove(dir / "small/fits");

    const run_result failing = unzelk(dir, {"-q", "-d", "small", "a.zelk", "big"});
    EXPECT_TRUE(shows(failing, "", "unzelk: small/big: error writing: " + std::string(std::strerror(ENOSPC)) + "\n", 1));
    EXPECT_EQ(tree_of(dir / "small"), file_tree{});
    // An empty directory alone would not prove this: blocks set aside and not given back show only
    // in the free space.
    EXPECT_EQ(small.free_bytes(), free_at_start);
}

// An archive on a pipe is kept only as far as its header says it goes: a
// stream that is no archive is told so at once, and bytes past the
// directory are counted, not kept, so that neither fills a small TMPDIR.
// What the run says is what it says of the same bytes as a file.
TEST(unzelk_test, keeps_of_a_streamed_archive_no_more_than_the_archive)
{
    SKIP_ON_WINDOWS("the file system is mounted for the case");
    scratch_dir dir;
    // TMPDIR is pointed at this 1 MiB for the piped runs, while the tail is 3 MiB. A run that
    // stored the whole stream would run out of room and report that instead of the expected line.
    const small_file_system small(dir / "small", 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    const std::uint64_t free_at_start = small.free_bytes();
    pack(dir, {{"a.txt", "alpha"}});
    const std::string archive = dir.read("a.zelk");
    const std::string long_tail(3 * 1024 * 1024, 'x');
    struct row {
        const char* what;
        std::string input;
        std::string expected_err;
    };
    // The archive is 12 bytes of header, 5 of "alpha" and one directory record of 36. So the
    // directory starts at 17, and with the last byte cut off 35 bytes are there. The tail of 3 *
    // 1024 * 1024 is the 3145728 that is reported.
    const row rows[] = {
        {"no archive", "NOTZ" + long_tail, "unzelk: -: not a zelk archive: it does not start with \"ZELK\"\n"},
        {"an archive and more", archive + long_tail,
         "unzelk: -: damaged: the file goes on past its directory, 3145728 bytes more\n"},
        {"an archive cut short", archive.substr(0, archive.size() - 1),
         "unzelk: -: truncated: 1 entries need 36 bytes at offset 17, the file has 35 there\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dir.write("input", r.input);
        run_options piped;
        piped.piped_input = r.input;
        piped.environment = {{"TMPDIR", (dir / "small").string()}};
        // The operand "-" stands for standard input and is also the name that the messages use for
        // it.
        const run_result streamed = unzelk(dir, {"-t", "-"}, piped);
        EXPECT_TRUE(shows(streamed, "", r.expected_err, 1));
        run_options from_file;
        from_file.input = dir / "input";
        EXPECT_TRUE(shows(unzelk(dir, {"-t", "-"}, from_file), "", r.expected_err, 1));
        // Checked after each row, so that a temporary copy left in TMPDIR is found at the input
        // that caused it.
        EXPECT_EQ(small.free_bytes(), free_at_start);
    }
}

// Offsets follow from the sizes: a.txt starts at 12, right after the header, b.txt at 12 + 5 = 17,
// and the empty file at 17 + 10 = 27, where it takes no room. The last line gives the sum of the
// sizes, 15.
TEST(unzelk_list, shows_size_offset_and_name_in_directory_order)
{
    scratch_dir dir;
    pack(dir, {{"b.txt", "0123456789"}, {"A.TXT", "abcde"}, {"empty", ""}});

    const run_result run = unzelk(dir, {"-l", "a.zelk"});

    EXPECT_TRUE(shows(run,
                      "      size     offset  name\n"
                      "         5         12  a.txt\n"
                      "        10         17  b.txt\n"
                      "         0         27  empty\n"
                      "        15             3 entries\n",
                      "", 0));

    // The smallest valid archive: a header whose directory begins right after it, at 12, and has
    // no entries.
    dir.write("empty.zelk", header_record(12, 0));
    EXPECT_EQ(unzelk(dir, {"-l", "empty.zelk"}).out,
              "      size     offset  name\n"
              "         0             0 entries\n");
}

// Entries are written in the order of the operands with nothing between them. b.txt is named twice
// here and printed twice, unlike in extraction, where a repeated name is taken once.
TEST(unzelk_print, writes_the_named_entries_bytes_and_nothing_else)
{
    scratch_dir dir;
    const std::string binary = patterned_bytes(70000, 9);
    pack(dir, {{"b.txt", "0123456789"}, {"A.TXT", "abcde"}, {"data.bin", binary}});

    const run_result run = unzelk(dir, {"-p", "a.zelk", "B.TXT", "data.bin", "a.txt", "b.txt"}, {.file_size_limit = std::nullopt, .binary_stdout = true});
    EXPECT_TRUE(shows(run, "0123456789" + binary + "abcde" + "0123456789", "", 0));

    // a.txt exists and stands first, yet nothing is printed: the names are all looked up before
    // the first byte goes out, so a reader of the pipe never gets part of an answer.
    const run_result missing = unzelk(dir, {"-p", "a.zelk", "a.txt", "c.txt"}, {.file_size_limit = std::nullopt, .binary_stdout = true});
    EXPECT_TRUE(shows(missing, "", "unzelk: a.zelk: no entry 'c.txt'\n", 1));
}

TEST(unzelk_test, says_ok_and_warns_of_repeated_names)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "a"}});
    const run_result good = unzelk(dir, {"-t", "a.zelk"});
    EXPECT_TRUE(shows(good, "a.zelk: ok\n", "", 0));

    // Two entries called "dup" give one warning and leave the status at 0, while extracting
    // entries that share a name ends with status 1.
    dir.write("twice.zelk", crafted_archive({{"dup", "1"}, {"dup", "2"}, {"other", "3"}}));
    const run_result twice = unzelk(dir, {"-t", "twice.zelk"});
    EXPECT_TRUE(shows(twice, "twice.zelk: ok\n",
                      "unzelk: twice.zelk: warning: the name 'dup' occurs more than once\n", 0));
}

// Every mode checks the archive first, so each refuses a bad one alike and
// writes nothing.
TEST(unzelk_test, reports_an_archive_left_by_a_failed_run_as_incomplete)
{
    // What a run that stopped leaves where it writes the archive in place:
    // the placeholder header and the data written so far.
    scratch_dir dir;
    // A directory offset of 0 marks the unfinished archive. An empty but complete one, as other
    // cases use it, has 12 there.
    dir.write("a.zelk", header_record(0, 0) + "first");

    const std::string message =
        "unzelk: a.zelk: incomplete: left by a zelk run that stopped on an error, it has no directory\n";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-t", "a.zelk"},
                                                      {"-l", "a.zelk"},
                                                      {"-p", "a.zelk", "a.txt"},
                                                      {"-d", "out", "a.zelk"}}) {
        SCOPED_TRACE(arguments[0]);
        const run_result run = unzelk(dir, arguments);
        EXPECT_TRUE(shows(run, "", message, 1));
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST(unzelk_test, names_the_fault_of_a_damaged_archive)
{
    scratch_dir dir;
    pack(dir, {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    const std::string archive = dir.read("a.zelk");
    std::string overlapping = archive;
    // Each directory record ends in the entry's offset and size, four bytes apiece, low byte
    // first. The eighth byte from the end is thus the low byte of b.txt's offset: 16 becomes 13,
    // and its bytes 13 to 17 cut into a.txt's 12 to 16.
    overlapping[archive.size() - 8] = 13;  // b.txt now starts inside a.txt

    struct row {
        const char* why;
        std::string bytes;
        std::string message;
    };
    // Two entries of four bytes after the 12 of the header put the directory at 20, and its 2 * 36
    // = 72 bytes lack one when the last byte is cut off.
    const row rows[] = {
        {"cut short", archive.substr(0, archive.size() - 1),
         "truncated: 2 entries need 72 bytes at offset 20, the file has 71 there"},
        {"not an archive", "just some text, long enough", "not a zelk archive: it does not start with \"ZELK\""},
        {"overlapping entries", overlapping,
         "damaged: entry 'b.txt' at offset 13 overlaps entry 'a.txt', which ends at 16"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        dir.write("bad.zelk", r.bytes);
        const run_result run = unzelk(dir, {"-t", "bad.zelk"});
        EXPECT_TRUE(shows(run, "", "unzelk: bad.zelk: " + r.message + "\n", 1));
    }

    // A sparse file backs any count cheaply; the reader must not take the
    // count's word for how much to allocate and read.
    dir.write("sparse.zelk", header_record(12, 0xffffffffu));
    // The file is exactly as long as its count calls for, about 144 GiB, so it cannot be refused
    // as truncated and the limit on the count has to catch it. The 64-bit factor is needed, as the
    // product would wrap in 32 bits.
    fs::resize_file(dir / "sparse.zelk", 12 + 36 * std::uint64_t{0xffffffffu});
    EXPECT_TRUE(shows(unzelk(dir, {"-l", "sparse.zelk"}), "",
                      "unzelk: sparse.zelk: damaged: 4294967295 entries, more than the 10000 an archive can hold\n",
                      1));
}

TEST(unzelk_run, handles_the_command_line_conventions)
{
    scratch_dir dir;
    const run_result help = unzelk(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: unzelk [-o|-n] [-q] [-d DIR] [-x PATTERN] ARCHIVE [NAME...]\n", 0), 0u);
    for (const char* option : {"  -n, --no-overwrite ", "  -q, --quiet ", "  -o, --overwrite ", "  -d, --directory=DIR ",
                               "  -l, --list ", "  -t, --test ", "  -p, --print ", "--compare ", "  -x, --exclude=PATTERN",
                               "pattern", "packed from", "(unzelk a.zelk -d DIR)", "(unzelk a.zelk -- -notes.txt)"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The short form must print the very same text as --help.
    EXPECT_EQ(unzelk(dir, {"-h"}).out, help.out);
    const run_result version = unzelk(dir, {"--version"});
    EXPECT_EQ(version.out.rfind("unzelk ", 0), 0u);
    EXPECT_EQ(version.status, 0);

    // A valid archive without entries. The rows below that name a.zelk need it, above all the one
    // that lists "name", which must get as far as the lookup. The file called "-l" can be reached
    // only after "--".
    dir.write("a.zelk", header_record(12, 0));
    dir.write("-l", header_record(12, 0));
    const run_result dashed = unzelk(dir, {"-t", "--", "-l"});
    EXPECT_EQ(dashed.out, "-l: ok\n");

    struct row {
        std::vector<std::string> arguments;
        std::string first_line;  // of standard error
    };
    // Mistakes in the options are reported whether they stand before or after the archive and
    // whether the letters are grouped or apart: "-lt" and "-l -t" give the same line, and in "-oy"
    // just the unknown letter is named.
    const row rows[] = {
        {{}, "unzelk: no archive named"},
        {{"-y", "a.zelk"}, "unzelk: unknown option [-y]"},
        {{"--bogus", "a.zelk"}, "unzelk: unknown option [--bogus]"},
        {{"--compare", "-l", "a.zelk"}, "unzelk: --compare, -l, -t and -p exclude each other"},
        {{"-x"}, "unzelk: -x needs a pattern"},
        {{"--exclude"}, "unzelk: -x needs a pattern"},
        {{"-t", "-x", "*", "a.zelk"}, "unzelk: -t checks whole archives, and takes no -x"},
        {{"-l", "-t", "a.zelk"}, "unzelk: -l, -t and -p exclude each other"},
        // -l lists the entries named, which must be there.
        {{"-l", "a.zelk", "name"}, "unzelk: a.zelk: no entry 'name'"},
        {{"-p", "a.zelk"}, "unzelk: -p needs the names of entries"},
        {{"-o", "-t", "a.zelk"}, "unzelk: -o and -d apply to extraction only"},
        {{"-n", "-t", "a.zelk"}, "unzelk: -n applies to extraction only"},
        {{"-oy", "a.zelk"}, "unzelk: unknown option [-y]"},
        {{"-od"}, "unzelk: -d needs a directory"},
        {{"-lt", "a.zelk"}, "unzelk: -l, -t and -p exclude each other"},
        {{"a.zelk", "-d"}, "unzelk: -d needs a directory"},  // after the archive too
        {{"a.zelk", "-y"}, "unzelk: unknown option [-y]"},
        {{"a.zelk", "name", "--bogus"}, "unzelk: unknown option [--bogus]"},
        {{"-t", "a.zelk", "-l"}, "unzelk: -l, -t and -p exclude each other"},
        {{"-d"}, "unzelk: -d needs a directory"},
        {{"-d", "", "a.zelk"}, "unzelk: -d needs a directory"},
        // The system's reason, or what the file is.
        {{"missing.zelk"}, testing_windows_build() ? "unzelk: missing.zelk: cannot open: "
                                                   : "unzelk: missing.zelk: cannot open: No such file or directory"},
        {{"-t", "."}, testing_windows_build() ? "unzelk: .: cannot open: " : "unzelk: .: cannot open: is a directory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.empty() ? "no arguments" : r.arguments[0]);
        const run_result run = unzelk(dir, r.arguments);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        // Just the first line is compared, so text that follows the complaint is left open.
        const std::string first_line = run.err.substr(0, run.err.find('\n'));
        // Windows words the reasons itself.
        if (testing_windows_build() && r.first_line.ends_with(": "))
            EXPECT_EQ(first_line.substr(0, r.first_line.size()), r.first_line);
        else
            EXPECT_EQ(first_line, r.first_line);
    }
}

}  // namespace
