// SPDX-License-Identifier: Zlib
// Runs the built zelk in a fresh directory per case and checks what a user
// sees: standard output, the exit status and the archive's bytes.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"
#include "small_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;

const std::string placeholder_header = std::string("ZELK") + std::string(8, '\0');

// An archive of an earlier run, which a failed run must leave as it was.
const std::string previous_archive = header_record(13, 1) + "p" + entry_record("previous", 12, 1);

// The earlier archive is still under its name, byte for byte, and no
// temporary of the run is left beside it.
void expect_previous_archive_kept(const scratch_dir& dir, const std::string& name = "out.dat")
{
    EXPECT_EQ(dir.read(name), previous_archive);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".zelk-"), std::string::npos) << entry.path();
}

// The one line of standard error that follows a failure line: the reason.
std::string reason_line(const std::string& name, const std::string& reason)
{
    return "zelk: " + name + ": " + reason + "\n";
}

run_result zelk(const scratch_dir& dir, const std::vector<std::string>& arguments, const run_options& options = {})
{
    return run_named("zelk", arguments, dir.path(), options);
}

archive_image decoded(const scratch_dir& dir, const std::string& archive)
{
    std::string why;
    std::optional<archive_image> image = decode_archive(dir.read(archive), &why);
    if (!image)
        ADD_FAILURE() << archive << ": " << why;
    return image.value_or(archive_image{});
}

// `sorted_names` are what the search must select.  The POSIX search delivers
// them in ascending byte order; the Windows one in the file system's order,
// which is not ours to fix.
void expect_selected(const run_result& run, const std::vector<std::string>& sorted_names)
{
    std::vector<std::string> added = added_names(run.out);
    if (testing_windows_build())
        std::sort(added.begin(), added.end());
    EXPECT_EQ(added, sorted_names) << run.out;
}

struct data_layout {
    std::string bytes;
    std::map<std::string, std::uint32_t> offsets;
};

// The data area that the files named by `added`, in that order, must make.
data_layout layout_of(const std::vector<std::string>& added, const std::map<std::string, std::string>& contents)
{
    data_layout layout;
    for (const std::string& name : added) {
        layout.offsets[name] = static_cast<std::uint32_t>(12 + layout.bytes.size());
        layout.bytes += contents.at(name);
    }
    return layout;
}

std::string folded(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

TEST(zelk_run, packs_the_example_directory)
{
    scratch_dir dir;
    fs::create_directory(dir / "sub");
    dir.write("b.txt", "0123456789");
    dir.write("A.TXT", "abcde");
    dir.write("out.dat", "old contents, replaced by the archive");

    // Not an archive, so replaced only when forced.
    const run_result run = zelk(dir, {"--force", "out.dat"});

    expect_selected(run, {"A.TXT", "b.txt"});
    EXPECT_EQ(run.status, 0);
    const data_layout data = layout_of(added_names(run.out), {{"A.TXT", "abcde"}, {"b.txt", "0123456789"}});
    const std::string expected = header_record(27, 2) +      // header
                                 data.bytes +                                     // data, in search order
                                 entry_record("a.txt", data.offsets.at("A.TXT"), 5) +  // directory, by name
                                 entry_record("b.txt", data.offsets.at("b.txt"), 10);
    EXPECT_EQ(dir.read("out.dat"), expected);
    EXPECT_EQ(expected.size(), 99u);
}

TEST(zelk_run, completes_an_empty_archive_when_nothing_is_selected)
{
    const std::string empty_archive = std::string("ZELK") + le32(12) + le32(0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"out.dat"}, {"out.dat", "*.none"}}) {
        SCOPED_TRACE(arguments.back());
        scratch_dir dir;
        fs::create_directory(dir / "only-a-directory");
        const run_result run = zelk(dir, arguments);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(dir.read("out.dat"), empty_archive);
    }
}

TEST(zelk_run, stores_names_folded_and_cut_to_the_field)
{
    scratch_dir dir;
    const std::string exact = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";  // 28 bytes
    const std::string longer = "Long-Name-Of-Forty-Bytes-For-Cutting.bin";
    dir.write("README.TXT", "r");
    dir.write(exact, "e");
    dir.write(longer, "l");

    const run_result run = zelk(dir, {"out.dat"});

    EXPECT_EQ(run.status, 0);
    // The progress lines show the names as the file system spells them.
    expect_selected(run, {exact, longer, "README.TXT"});
    const archive_image image = decoded(dir, "out.dat");
    ASSERT_EQ(image.entries.size(), 3u);
    EXPECT_EQ(image.entries[0].name_field, "abcdefghijklmnopqrstuvwxyz01");
    EXPECT_EQ(image.entries[1].name_field, "long-name-of-forty-bytes-for");
    EXPECT_EQ(image.entries[2].name_field, "readme.txt" + std::string(18, '\0'));
    EXPECT_EQ(image.data_of(image.entries[2]), "r");
}

TEST(zelk_run, orders_the_directory_by_folded_name_and_the_data_by_search)
{
    scratch_dir dir;
    std::map<std::string, std::string> files = {
        {"Z1", "zz"},  // byte order puts it first in the data...
        {"_1", "u"},   // ...but folded, '_' sorts before 'z'
        {"m", "m"},
    };
    std::vector<std::string> expected_names = {"_1", "m", "z1"};
    // High bytes sort after every ASCII letter.  Wine passes names through a
    // code page, so there the name on disk is not the name the program sees.
    if (!testing_windows_build()) {
        files["\xe4.x"] = "h";
        expected_names.push_back("\xe4.x");
    }
    for (const auto& [name, contents] : files)
        dir.write(name, contents);

    const run_result run = zelk(dir, {"out.dat"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> selected;
    for (const auto& [name, contents] : files)
        selected.push_back(name);
    expect_selected(run, selected);

    const archive_image image = decoded(dir, "out.dat");
    std::vector<std::string> names;
    for (const image_entry& entry : image.entries)
        names.push_back(entry.name());
    EXPECT_EQ(names, expected_names);
    const data_layout data = layout_of(added_names(run.out), files);
    for (const auto& [name, contents] : files) {
        SCOPED_TRACE(name);
        const image_entry* entry = image.find(folded(name));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->offset, data.offsets.at(name));
        EXPECT_EQ(image.data_of(*entry), contents);
    }
}

TEST(zelk_run, gives_zero_length_files_the_offset_of_what_follows)
{
    scratch_dir dir;
    const std::map<std::string, std::string> files = {{"a", ""}, {"b", "bbb"}, {"c", ""}};
    for (const auto& [name, contents] : files)
        dir.write(name, contents);

    const run_result run = zelk(dir, {"out.dat"});
    ASSERT_EQ(run.status, 0);
    expect_selected(run, {"a", "b", "c"});

    // With the POSIX order: a at 12, b at 12, c at the directory's offset, 15.
    const archive_image image = decoded(dir, "out.dat");
    ASSERT_EQ(image.entries.size(), 3u);
    EXPECT_EQ(image.dir_offset, 15u);
    const data_layout data = layout_of(added_names(run.out), files);
    for (const image_entry& entry : image.entries) {
        SCOPED_TRACE(entry.name());
        EXPECT_EQ(entry.offset, data.offsets.at(entry.name()));
        EXPECT_EQ(entry.size, files.at(entry.name()).size());
    }
}

TEST(zelk_run, copies_every_byte_across_buffer_boundaries)
{
    scratch_dir dir;
    const std::size_t sizes[] = {1, 32767, 32768, 131071, 131072, 262143, 262144, 262145,
                                 1048575, 1048576, 1048577, 3 * 1048576 + 7};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        contents.push_back(patterned_bytes(sizes[i], static_cast<unsigned>(i)));
        dir.write("f" + std::to_string(i), contents.back());
    }

    ASSERT_EQ(zelk(dir, {"out.dat", "f*"}).status, 0);

    const archive_image image = decoded(dir, "out.dat");
    ASSERT_EQ(image.entries.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(image.data_of(*image.find("f" + std::to_string(i))), contents[i]);
    }
}

TEST(zelk_run, default_pattern_takes_every_file_but_no_directory)
{
    scratch_dir dir;
    dir.write("noext", "1");
    dir.write(".hidden", "2");
    dir.write("x.y", "3");
    dir.write("sub/inner", "not taken");

    const run_result run = zelk(dir, {"out.dat"});

    expect_selected(run, {".hidden", "noext", "x.y"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(decoded(dir, "out.dat").entries.size(), 3u);
}

TEST(zelk_run, passes_over_special_files_and_follows_links)
{
    SKIP_ON_WINDOWS("FIFOs and sockets do not exist on Windows");
    scratch_dir dir;
    dir.write("x.y", "3");
    dir.write("sub/inner", "not taken");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // reading it would hang
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directory_symlink("sub", dir / "link-to-dir");
    fs::create_symlink("x.y", dir / "link-to-file");

    const run_result run = zelk(dir, {"out.dat"});
    ::close(sock);

    EXPECT_EQ(run.out, "adding 'link-to-file'\nadding 'x.y'\n");
    EXPECT_EQ(run.status, 0);
    const archive_image image = decoded(dir, "out.dat");
    ASSERT_NE(image.find("link-to-file"), nullptr);
    EXPECT_EQ(image.data_of(*image.find("link-to-file")), "3");
}

TEST(zelk_run, never_packs_the_archive_into_itself)
{
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
    };
    const row rows[] = {
        {{"out.dat"}, "adding 'keep.txt'\n"},
        {{"./out.dat"}, "adding 'keep.txt'\n"},
        {{"sub/out.dat", "sub/*"}, "adding 'inner.txt'\n"},
        {{"out.dat", "*.*", "sub/*"}, "adding 'keep.txt'\nadding 'inner.txt'\n"},
        {{"sub/../out.dat", "*"}, "adding 'keep.txt'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0]);
        scratch_dir dir;
        dir.write("keep.txt", "k");
        dir.write("sub/inner.txt", "i");
        // Links to the archive, made before it exists, are the archive too.
        fs::create_symlink(r.arguments[0], dir / "alias");
        fs::create_symlink("../" + r.arguments[0], dir / "sub/alias");
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_EQ(run.status, 0);
        decoded(dir, r.arguments[0]);
    }
}

TEST(zelk_run, packs_a_different_file_whose_name_differs_only_in_case)
{
    SKIP_ON_WINDOWS("names that differ only in letter case name one file on Windows");
    scratch_dir dir;
    dir.write("out.dat", "a file of its own");

    const run_result run = zelk(dir, {"OUT.DAT"});

    EXPECT_EQ(run.out, "adding 'out.dat'\n");
    EXPECT_EQ(run.status, 0);
    const archive_image image = decoded(dir, "OUT.DAT");
    EXPECT_EQ(image.data_of(*image.find("out.dat")), "a file of its own");
}

TEST(zelk_run, passes_over_the_archive_named_in_other_letter_case)
{
    if (!testing_windows_build())
        GTEST_SKIP() << "only where names that differ in letter case name one file";
    scratch_dir dir;
    dir.write("out.dat", previous_archive);
    dir.write("keep.txt", "k");

    const run_result run = zelk(dir, {"OUT.DAT"});

    EXPECT_EQ(run.out, "adding 'keep.txt'\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(dir / "OUT.DAT"));
    EXPECT_EQ(decoded(dir, "out.dat").entries.size(), 1u);
}

TEST(zelk_run, follows_the_platforms_letter_case_rules_in_patterns)
{
    scratch_dir dir;
    dir.write("a.txt", "a");
    dir.write("B.Txt", "b");
    dir.write("C.TXT", "c");

    const run_result run = zelk(dir, {"out.dat", "*.TXT"});

    if (testing_windows_build())
        expect_selected(run, {"B.Txt", "C.TXT", "a.txt"});
    else
        expect_selected(run, {"C.TXT"});
    EXPECT_EQ(run.status, 0);
}

TEST(zelk_run, opens_matches_in_the_directory_the_pattern_names)
{
    struct row {
        std::string pattern;  // "@" stands for the case's directory as the program sees it
        std::string expected;
        bool windows_only;
    };
    const row rows[] = {
        {"data/*.bin", "from data", false},
        {"data\\*.bin", "from data", true},
        {"@\\data\\*.bin", "from data", true},  // with a drive letter
        {"@/data/*.bin", "from data", false},
        // The current directory of drive Z:, which holds the case's directory.
        {"Z:*.bin", "from the current directory", true},
    };
    for (const row& r : rows) {
        if (r.windows_only && !testing_windows_build())
            continue;
        SCOPED_TRACE(r.pattern);
        scratch_dir dir;
        dir.write("data/x.bin", "from data");
        dir.write("data/y.txt", "not selected");
        dir.write("x.bin", "from the current directory");
        std::string pattern = r.pattern;
        if (pattern[0] == '@')
            pattern.replace(0, 1, path_seen_by_program(dir.path()));

        const run_result run = zelk(dir, {"out.dat", pattern});

        EXPECT_EQ(run.out, "adding 'x.bin'\n");
        EXPECT_EQ(run.status, 0);
        const archive_image image = decoded(dir, "out.dat");
        ASSERT_EQ(image.entries.size(), 1u);
        EXPECT_EQ(image.data_of(image.entries[0]), r.expected);
    }
}

TEST(zelk_run, searches_every_pattern_and_adds_a_file_once)
{
    scratch_dir dir;
    dir.write("a.txt", "a");
    dir.write("b.bin", "b");
    dir.write("c.txt", "c");
    dir.write("d/a.txt", "another a.txt");

    // As the shell would expand "zelk out.dat *.txt *.bin a*", with one more
    // pattern that finds a second file under an existing name.
    const run_result run = zelk(dir, {"out.dat", "a.txt", "c.txt", "*.bin", "a*", "d/*"});

    EXPECT_EQ(run.out, "adding 'a.txt'\nadding 'c.txt'\nadding 'b.bin'\nadding 'a.txt'\n");
    EXPECT_EQ(run.status, 0);
    const archive_image image = decoded(dir, "out.dat");
    EXPECT_EQ(image.entries.size(), 4u);
    EXPECT_EQ(image.bytes.substr(12, 16), "acbanother a.txt");
}

TEST(zelk_run, handles_the_command_line_conventions)
{
    scratch_dir dir;
    const run_result help = zelk(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("usage: "), 0u);
    EXPECT_NE(help.out.find("<outfile> [infiles]\n"), std::string::npos);
    EXPECT_EQ(zelk(dir, {"-h"}).out, help.out);

    const run_result version = zelk(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zelk ", 0), 0u);
    EXPECT_EQ(version.out.back(), '\n');

    const run_result unknown = zelk(dir, {"-y", "out.dat"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out.find("unknown option [-y]\nusage: "), 0u);
    const run_result unknown_long = zelk(dir, {"--bogus=1", "out.dat"});
    EXPECT_EQ(unknown_long.out.find("unknown option [--bogus=1]\nusage: "), 0u);
    const run_result no_pattern = zelk(dir, {"-x"});
    EXPECT_EQ(no_pattern.out.find("option [-x] needs a pattern\nusage: "), 0u);
    EXPECT_EQ(no_pattern.status, 1);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    dir.write("f", "f");
    const run_result dashed = zelk(dir, {"--", "-h"});
    EXPECT_EQ(dashed.out, "adding 'f'\n");
    EXPECT_EQ(dashed.status, 0);
    decoded(dir, "-h");
}

TEST(zelk_run, prints_the_usage_line_without_an_archive_name)
{
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--"}}) {
        scratch_dir dir;
        // As the program sees its own path: under wine, a Windows path.
        const std::string program = path_seen_by_program(program_command("zelk").back());
        const run_result run = zelk(dir, arguments);
        EXPECT_EQ(run.out, "usage: " + program + " <outfile> [infiles]\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// The fatal paths: one message, its reason on standard error, status 1, and
// the archive of an earlier run left as it was.  A link that leads nowhere
// or into a loop is known from the listing, before any data.
TEST(zelk_failure, reports_an_input_it_cannot_open)
{
    SKIP_ON_WINDOWS("wine does not list a dangling link, and a listed file cannot be made unreadable to root");
    struct row {
        const char* why;
        std::string link_to;
        std::string reason;
    };
    const row rows[] = {
        {"a link that leads nowhere", "nowhere", std::strerror(ENOENT)},
        {"a link that leads to itself", "b.txt", std::strerror(ELOOP)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        dir.write("out.dat", previous_archive);
        dir.write("a.txt", "first");
        fs::create_symlink(r.link_to, dir / "b.txt");
        dir.write("c.txt", "never reached");

        const run_result run = zelk(dir, {"out.dat"});

        EXPECT_EQ(run.out, "cant open [b.txt]\n");
        EXPECT_EQ(run.err, reason_line("b.txt", r.reason));
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);
    }
}

TEST(zelk_failure, reports_a_file_that_delivers_more_than_its_size)
{
    SKIP_ON_WINDOWS("the reads are made to go wrong by a library preloaded on Linux");
    scratch_dir dir;
    // Listed as 0 bytes, it reads as more.
    dir.write("version", "");
    const std::string delivered(180, 'g');

    dir.write("out.dat", previous_archive);
    const run_result run = zelk(dir, {"out.dat", "version"},
                                {.failing_reads = failing_file{"version", read_failure::grows_by, delivered.size()}});

    EXPECT_EQ(run.out, "adding 'version'\nexpected 0 got " + std::to_string(delivered.size()));
    EXPECT_EQ(run.err, reason_line("version", "the file changed size while it was read"));
    EXPECT_EQ(run.status, 1);
    expect_previous_archive_kept(dir);
}

// The limits are checked over the whole selection before any data: no
// progress line, and the earlier archive is kept.
TEST(zelk_failure, refuses_a_selection_too_large_for_the_format)
{
    struct row {
        std::vector<std::uint64_t> sizes;  // of big1, big2, ...; the last one does not fit
        const char* why;
    };
    const row rows[] = {
        {{std::uint64_t{1} << 32}, "size does not fit in 32 bits"},
        {{(std::uint64_t{1} << 32) - 12}, "fits, but the directory would start past 4 GiB"},
        {{5ull << 30}, "far over"},
        {{2'200'000'000, 2'200'000'000}, "each fits, together they do not"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        dir.write("out.dat", previous_archive);
        dir.write("a.txt", "small");
        std::vector<std::string> arguments = {"out.dat", "a.txt"};
        for (std::size_t i = 0; i < r.sizes.size(); ++i) {
            arguments.push_back("big" + std::to_string(i + 1));
            dir.write(arguments.back(), "");
            fs::resize_file(dir / arguments.back(), r.sizes[i]);  // sparse: takes no disk
        }

        const run_result run = zelk(dir, arguments);

        EXPECT_EQ(run.out, "too large [" + arguments.back() + "]\n");
        EXPECT_EQ(run.err, reason_line(arguments.back(), "too large: an archive's data ends before 4 GiB"));
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);
    }
}

TEST(zelk_failure, refuses_a_selection_past_the_directory_capacity)
{
    scratch_dir dir;
    for (int i = 0; i < 10001; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        dir.write(name, "x");
    }
    dir.write("out.dat", previous_archive);

    const run_result run = zelk(dir, {"out.dat"});

    // The 10,001st in adding order: the last by name here, and on Windows
    // whichever the file system lists last.
    if (testing_windows_build())
        EXPECT_EQ(run.out.rfind("too many files [f", 0), 0u) << run.out;
    else
        EXPECT_EQ(run.out, "too many files [f10000]\n");
    EXPECT_EQ(added_names(run.out).size(), 0u);
    EXPECT_NE(run.err.find(": no room: an archive holds at most 10000 entries\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
    expect_previous_archive_kept(dir);
}

TEST(zelk_failure, reports_an_archive_it_cannot_create)
{
    scratch_dir dir;
    dir.write("a.txt", "a");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string archive : {"missing/out.dat", "a.txt/out.dat", "fifo"}) {
        if (archive == "fifo" && testing_windows_build())
            continue;  // no FIFOs on Windows: wine opens it as a file
        SCOPED_TRACE(archive);
        const run_result run = zelk(dir, {archive});
        EXPECT_EQ(run.out, "cant create [" + archive + "]\n");
        // The reason follows on standard error.
        EXPECT_EQ(run.err.rfind("zelk: " + archive + ": ", 0), 0u) << run.err;
        EXPECT_EQ(run.status, 1);
    }
}

TEST(zelk_failure, reports_writes_that_fail)
{
    // A device is no archive's place: refused before anything is written.
    scratch_dir dir;
    const run_result full = zelk(dir, {"/dev/full"});
    EXPECT_EQ(full.out, "cant create [/dev/full]\n");
    EXPECT_EQ(full.status, 1);

    // A file-size limit fails a write in the middle of the run: inside one
    // file's copy and after several flushes of the output buffer.
    for (const std::size_t size : {std::size_t{100000}, std::size_t{3000000}}) {
        SCOPED_TRACE(size);
        scratch_dir limited;
        limited.write("out.dat", previous_archive);
        limited.write("a.txt", "a");
        limited.write("big", patterned_bytes(size, 7));
        const run_result run = zelk(limited, {"out.dat", "a.txt", "big"}, {.file_size_limit = 65536});
        EXPECT_EQ(run.out.rfind("adding 'a.txt'\nadding 'big'\nerror writing ", 0), 0u) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - 6), " bytes");
        // Wine words the refusal its own way.
        if (testing_windows_build())
            EXPECT_EQ(run.err.rfind("zelk: out.dat: ", 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, reason_line("out.dat", std::strerror(EFBIG)));
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(limited);
    }
}

// zelk with its standard output on a pipe that the test holds.  Left full
// (start_with_full_output), the pipe stops the run at its first write there,
// which comes after every pattern has been listed and before the file whose
// progress line it carries is opened: a fixed moment for the test to change
// a listed file.  Closed, it meets the run with SIGPIPE.
held_run held_zelk(const scratch_dir& dir, const std::vector<std::string>& arguments, const run_options& options = {})
{
    return held_run(named_command("zelk", arguments), dir.path(), options);
}

// Enough progress lines before the file under test that their writing must
// reach the pipe, whatever the size of the run's output buffer; and more
// files than the readers may open ahead of the writer, so that the file
// under test is still unopened when the run is held.
constexpr int filler_count = 2000;

std::vector<std::string> write_fillers(const scratch_dir& dir, std::size_t& data_length,
                                       const std::string& sub = "")
{
    std::vector<std::string> names;
    for (int i = 0; i < filler_count; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        // As long as a stored name can be, so that none is cut (and warned of).
        names.push_back("f" + std::string(number) + std::string(23, 'x'));
        dir.write(sub + names.back(), number);
        data_length += std::strlen(number);
    }
    return names;
}

bool built_with_sanitizers()
{
    static const bool instrumented =
        read_file(program_command("zelk").back()).find("__asan_init") != std::string::npos;
    return instrumented;
}

// Failed searches end the run before anything is added: every pattern is
// listed before the first file is.
TEST(zelk_failure, reports_a_search_that_cannot_run)
{
    struct row {
        std::string pattern;
        const char* why;
        bool posix_only = false;
    };
    const std::string long_component(300, 'n');
    const row rows[] = {
        {"missing/*", "no such directory"},
        {"a.txt/*", "not a directory"},
        {"loop/*", "a link that leads to itself", true},
        {long_component + "/*", "name too long", true},
    };
    for (const row& r : rows) {
        if (r.posix_only && testing_windows_build())
            continue;
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        dir.write("out.dat", previous_archive);
        dir.write("a.txt", "a");
        fs::create_symlink("loop", dir / "loop");
        // A pattern before it selects a file, which is not added all the same.
        const run_result run = zelk(dir, {"out.dat", "a.txt", r.pattern});

        EXPECT_EQ(run.out, "cant search [" + r.pattern + "]\n");
        EXPECT_EQ(run.err.rfind("zelk: " + r.pattern + ": ", 0), 0u) << run.err;
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);
    }
}

// One descriptor to spare after the standard ones: the search takes it and
// gives it back, and then there is none for the archive.
TEST(zelk_failure, runs_out_of_descriptors_and_keeps_the_previous_archive)
{
    SKIP_ON_WINDOWS("descriptor limits are POSIX's");
    if (built_with_sanitizers())
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, and fails first";
    scratch_dir dir;
    dir.write("out.dat", previous_archive);
    dir.write("a.txt", "a");
    const run_result run = zelk(dir, {"out.dat", "*.txt"}, {.limits = {{RLIMIT_NOFILE, 4}}});
    const int status = run.wait_status;
    EXPECT_EQ(run.out, "cant create [out.dat]\n");
    EXPECT_NE(run.err.find(std::strerror(EMFILE)), std::string::npos) << run.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    expect_previous_archive_kept(dir);
}

TEST(zelk_run, warns_about_a_pattern_that_selects_no_file)
{
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
        std::string expected_err;
    };
    const row rows[] = {
        {{"out.dat", "*.none", "a.txt"}, "adding 'a.txt'\n", "zelk: warning: no file matches [*.none]\n"},
        {{"out.dat", "sub"}, "", "zelk: warning: [sub] is a directory, whose files are not selected; [sub/*] selects them\n"},
        {{"out.dat", "sub/"}, "", "zelk: warning: [sub/] is a directory, whose files are not selected; [sub/*] selects them\n"},
        {{"out.dat", "sub/*"}, "", "zelk: warning: no file matches [sub/*]\n"},
        // Options come before the archive's name; after it, this is a pattern.
        {{"out.dat", "--help"}, "", "zelk: warning: no file matches [--help]\n"},
        // A pattern that finds only the archive, or a file already selected,
        // did select a file.
        {{"out.dat", "a.txt", "a.txt", "out.dat"}, "adding 'a.txt'\n", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.back());
        scratch_dir dir;
        dir.write("a.txt", "a");
        fs::create_directory(dir / "sub");
        dir.write("out.dat", previous_archive);
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_EQ(run.err, r.expected_err);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(decoded(dir, "out.dat").entries.size(), r.expected_out.empty() ? 0u : 1u);
    }
}

// Files whose stored names are equal after folding or after the cut to 28
// bytes: all are packed, and a lookup by name finds the first one added.
TEST(zelk_run, names_every_file_of_a_stored_name_collision)
{
    SKIP_ON_WINDOWS("names that differ only in letter case name one file on Windows");
    scratch_dir dir;
    const std::map<std::string, std::string> files = {
        {"README", "upper"},
        {"ReadMe", "mixed"},
        {"readme", "lower"},
        {"package-documentation-index-one.html", "one"},
        {"package-documentation-index-two.html", "two"},
        {"Package-Documentation-Index-Three", "three"},
        {"unique.txt", "u"},
    };
    for (const auto& [name, contents] : files)
        dir.write(name, contents);

    const run_result run = zelk(dir, {"out.dat"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(added_names(run.out).size(), files.size());
    EXPECT_EQ(run.err,
              "zelk: warning: 'Package-Documentation-Index-Three' is stored as 'package-documentation-index-', "
              "cut to 28 bytes\n"
              "zelk: warning: 'package-documentation-index-one.html' is stored as 'package-documentation-index-', "
              "cut to 28 bytes\n"
              "zelk: warning: 'package-documentation-index-two.html' is stored as 'package-documentation-index-', "
              "cut to 28 bytes\n"
              "zelk: warning: 'Package-Documentation-Index-Three', 'package-documentation-index-one.html', "
              "'package-documentation-index-two.html' are stored under one name, 'package-documentation-index-'; "
              "a lookup finds only 'Package-Documentation-Index-Three'\n"
              "zelk: warning: 'README', 'ReadMe', 'readme' are stored under one name, 'readme'; "
              "a lookup finds only 'README'\n");
    EXPECT_EQ(decoded(dir, "out.dat").entries.size(), files.size());
    // What the warning says a lookup finds, the reader finds.
    run_options binary_output;
    binary_output.binary_stdout = true;
    const run_result found = run_named("unzelk", {"-p", "out.dat", "readme", "package-documentation-index-"},
                                       dir.path(), binary_output);
    EXPECT_EQ(found.out, "upperthree");
    EXPECT_EQ(found.status, 0);
}

TEST(zelk_failure, refuses_a_stored_name_collision_with_unique)
{
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
        std::string expected_err;
    };
    const std::string cut_name = "twenty-eight-bytes-of-names-";
    const row rows[] = {
        // The same bare name from two directories, and a 28-byte cut.
        {{"--unique", "out.dat", "a.txt", "d/*"}, "duplicate name [a.txt]\n",
         "zelk: a.txt: stored under the same name as an earlier file, 'a.txt'\n"},
        {{"--unique", "out.dat", "d/*", "a.txt"}, "duplicate name [a.txt]\n",
         "zelk: a.txt: stored under the same name as an earlier file, 'a.txt'\n"},
        {{"--unique", "out.dat", cut_name + "*"}, "duplicate name [" + cut_name + "2]\n",
         "zelk: " + cut_name + "2: stored under the same name as an earlier file, '" + cut_name + "'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected_out);
        scratch_dir dir;
        dir.write("a.txt", "a");
        dir.write("d/a.txt", "another a.txt");
        dir.write("twenty-eight-bytes-of-names-1", "1");
        dir.write("twenty-eight-bytes-of-names-2", "2");
        dir.write("out.dat", previous_archive);
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_EQ(run.err, r.expected_err);
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);
    }

    scratch_dir dir;
    dir.write("a.txt", "a");
    dir.write("b.txt", "b");
    const run_result distinct = zelk(dir, {"--unique", "out.dat"});
    EXPECT_EQ(distinct.out, "adding 'a.txt'\nadding 'b.txt'\n");
    EXPECT_EQ(distinct.status, 0);
    EXPECT_EQ(decoded(dir, "out.dat").entries.size(), 2u);
}

TEST(zelk_run, drops_progress_lines_when_quiet_but_not_errors)
{
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
        int expected_status;
    };
    const row rows[] = {
        {{"-q", "out.dat", "a.txt"}, "", 0},
        {{"--quiet", "out.dat", "a.txt"}, "", 0},
        {{"-q", "--unique", "out.dat", "a.txt"}, "", 0},
        {{"--unique", "-q", "out.dat", "a.txt"}, "", 0},
        {{"-q", "out.dat"}, "cant open [b.txt]\n", 1},
        {{"-q", "--", "out.dat", "a.txt"}, "", 0},
        // After the archive's name, "-q" is a pattern like any other.
        {{"out.dat", "a.txt", "-q"}, "adding 'a.txt'\n", 0},
    };
    for (const row& r : rows) {
        if (r.expected_status != 0 && testing_windows_build())
            continue;  // wine does not list a dangling link
        std::string trace;
        for (const std::string& argument : r.arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace);
        scratch_dir dir;
        dir.write("a.txt", "first");
        fs::create_symlink("nowhere", dir / "b.txt");
        dir.write("out.dat", previous_archive);
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_EQ(run.status, r.expected_status);
        if (r.expected_status == 0)
            EXPECT_EQ(decoded(dir, "out.dat").entries.size(), 1u);
        else
            expect_previous_archive_kept(dir);
    }
}

TEST(zelk_run, warns_about_names_that_unzelk_would_not_extract_here)
{
    SKIP_ON_WINDOWS("control bytes cannot be put in a name through wine");
    scratch_dir dir;
    // C1 controls too, as a byte alone and in UTF-8.
    const std::vector<std::string> refused = {"bell\a", "csi\x9b", "del\x7f", "nel\xc2\x85", "tab\there"};
    for (const std::string& name : refused)
        dir.write(name, "r");
    // Ordinary names on POSIX, a backslash among them.
    dir.write("back\\slash", "b");
    dir.write("plain", "p");

    const run_result run = zelk(dir, {"out.dat"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(added_names(run.out).size(), 7u);
    EXPECT_EQ(decoded(dir, "out.dat").entries.size(), 7u);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.err.substr(at, end - at));
    ASSERT_EQ(lines.size(), refused.size()) << run.err;
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].rfind("zelk: warning: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("'" + refused[i] + "'"), std::string::npos) << lines[i];
    }
}

// Listed directories are held open for their files only while descriptors
// can be spared; the others' files are opened by path.
TEST(zelk_run, packs_from_more_directories_than_it_holds_open)
{
    SKIP_ON_WINDOWS("the run is limited through setrlimit");
    scratch_dir dir;
    std::vector<std::string> arguments = {"out.dat"};
    std::string expected_data;
    for (int i = 0; i < 80; ++i) {
        const std::string sub = "d" + std::to_string(i);
        dir.write(sub + "/f" + std::to_string(i), sub);
        arguments.push_back(sub + "/*");
        expected_data += sub;
    }
    for (const int descriptor_limit : {0, 16}) {
        SCOPED_TRACE(descriptor_limit);
        run_options limited;
        if (descriptor_limit > 0)
            limited.limits = {{RLIMIT_NOFILE, static_cast<std::uint64_t>(descriptor_limit)}};
        const run_result run = zelk(dir, arguments, limited);
        const std::string& out = run.out;
        const std::string& err = run.err;
        const int status = run.wait_status;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(added_names(out).size(), 80u);
        EXPECT_EQ(err, "");
        const archive_image image = decoded(dir, "out.dat");
        EXPECT_EQ(image.entries.size(), 80u);
        EXPECT_EQ(image.bytes.substr(12, expected_data.size()), expected_data);
    }
}

// Names without wildcards, as a shell's expansion gives them, are looked up
// ahead of their turn, a run of them in one directory at a time, up to a
// few directories; the rest, and a wildcard among them, are searched in
// turn.  Either way each is added in the order given.
TEST(zelk_run, packs_named_files_from_many_directories_in_the_order_given)
{
    scratch_dir dir;
    std::vector<std::string> arguments = {"out.dat"};
    std::string expected_out;
    std::string expected_data;
    const auto add = [&](const std::string& path, const std::string& name) {
        arguments.push_back(path);
        expected_out += "adding '" + name + "'\n";
        expected_data += name;
    };
    for (int i = 0; i < 24; ++i) {
        const std::string sub = "d" + std::to_string(i) + "/";
        const std::string later = "z" + std::to_string(i);
        const std::string earlier = "a" + std::to_string(i);
        dir.write(sub + later, later);
        dir.write(sub + earlier, earlier);
        add(sub + later, later);
        if (i == 3)
            arguments.push_back("d3/missing");
        if (i == 5)
            arguments.push_back("d5/a*");
        add(sub + earlier, earlier);
    }
    const run_result run = zelk(dir, arguments);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
    // d5/a5 is named twice, and added once, where it was first named.
    EXPECT_EQ(run.out, expected_out);
    EXPECT_EQ(run.err, "zelk: warning: no file matches [d3/missing]\n");
    EXPECT_EQ(decoded(dir, "out.dat").bytes.substr(12, expected_data.size()), expected_data);
}

TEST(zelk_failure, refuses_an_input_swapped_after_it_was_listed)
{
    SKIP_ON_WINDOWS("the run is held through /proc");
    struct row {
        const char* why;
        bool link_to_archive;  // else another file of the same size
    };
    for (const row& r : {row{"a link to the archive", true}, row{"another file", false}}) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        std::size_t filler_data = 0;
        write_fillers(dir, filler_data);
        dir.write("target", "the listed file");
        dir.write("out.dat", previous_archive);

        held_run run = held_zelk(dir, {"out.dat"}, {.start_with_full_output = true});
        ASSERT_TRUE(run.wait_until_blocked_on_output());
        // Listed as a file of 15 bytes; when it is opened, it is another.
        if (r.link_to_archive)
            fs::create_symlink("out.dat", dir / "target.new");
        else
            dir.write("target.new", "not the listed!");
        fs::rename(dir / "target.new", dir / "target");
        const run_result finished = run.finish();
        const std::string& out = finished.out;
        const std::string& err = finished.err;
        const int status = finished.wait_status;

        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(added_names(out).size(), filler_count + 1u);
        EXPECT_TRUE(out.ends_with("\nadding 'target'\ncant open [target]\n")) << out.substr(out.size() - 100);
        EXPECT_EQ(err, "zelk: target: it is no longer the file that was listed\n");
        expect_previous_archive_kept(dir);
    }
}

// Files are opened in the directory that was listed, not by their paths: a
// directory swapped for another after the listing cannot change what is
// packed.
TEST(zelk_run, packs_the_listed_directory_when_its_path_is_swapped)
{
    SKIP_ON_WINDOWS("the run is held through /proc");
    scratch_dir dir;
    std::size_t filler_data = 0;
    write_fillers(dir, filler_data, "data/");
    dir.write("data/target", "listed");

    held_run run = held_zelk(dir, {"out.dat", "data/*"}, {.start_with_full_output = true});
    ASSERT_TRUE(run.wait_until_blocked_on_output());
    fs::rename(dir / "data", dir / "data.moved");
    // The same names, with other contents, where the path now leads.
    std::size_t other_data = 0;
    write_fillers(dir, other_data, "data/");
    dir.write("data/target", "swapped in");
    const run_result finished = run.finish();
    const std::string& out = finished.out;
    const int status = finished.wait_status;

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out.substr(out.size() - 100);
    const archive_image image = decoded(dir, "out.dat");
    EXPECT_EQ(image.entries.size(), filler_count + 1u);
    ASSERT_NE(image.find("target"), nullptr);
    EXPECT_EQ(image.data_of(*image.find("target")), "listed");
}

TEST(zelk_failure, stops_reading_an_input_that_keeps_growing)
{
    SKIP_ON_WINDOWS("the run is held through /proc");
    scratch_dir dir;
    std::size_t filler_data = 0;
    write_fillers(dir, filler_data);
    dir.write("target", std::string(100000, 'g'));
    dir.write("out.dat", previous_archive);

    // A second process appends to the file for as long as the case runs:
    // 4 KiB a millisecond, for 30 s or 64 MiB at most.
    const pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        const int file = ::open((dir / "target").c_str(), O_WRONLY | O_APPEND);
        const std::string block(4096, 'g');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 16384 && std::chrono::steady_clock::now() < deadline; ++i) {
            if (::write(file, block.data(), block.size()) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::_exit(0);
    }
    held_run run = held_zelk(dir, {"out.dat"}, {.start_with_full_output = true});
    const bool blocked = run.wait_until_blocked_on_output();
    // It grows after it was listed, and before it is opened.
    const std::uintmax_t size_when_held = fs::file_size(dir / "target");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool grew = false;
    while (blocked && !grew && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        grew = fs::file_size(dir / "target") > size_when_held;
    }
    const run_result finished = run.finish();
    const std::string& out = finished.out;
    const int status = finished.wait_status;
    ::kill(appender, SIGKILL);
    ::waitpid(appender, nullptr, 0);
    ASSERT_TRUE(blocked);
    ASSERT_TRUE(grew);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string last = "adding 'target'\nexpected ";
    const std::size_t at = out.rfind(last);
    ASSERT_NE(at, std::string::npos) << out.substr(out.size() - 100);
    unsigned long long expected = 0;
    unsigned long long got = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at + last.size() - 9, "expected %llu got %llu", &expected, &got), 2);
    EXPECT_GE(expected, 100000u);
    EXPECT_LE(expected, size_when_held);
    EXPECT_GT(got, expected);
    EXPECT_LT(got, expected + 1048576);
    expect_previous_archive_kept(dir);
}

// The archive's room is set aside from the listing.  On a file system that
// cannot hold it, the run fails at the write that finds no room, as it would
// without, and gives the room back; on one that can, nothing changes.
TEST(zelk_failure, fills_a_small_file_system_only_as_far_as_the_archive_does)
{
    SKIP_ON_WINDOWS("the file system is mounted for the case");
    scratch_dir dir;
    const small_file_system small(dir / "small", 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    const std::uint64_t free_at_start = small.free_bytes();

    struct row {
        std::size_t size;
        bool fits;
    };
    for (const row& r : {row{600000, true}, row{3000000, false}}) {
        SCOPED_TRACE(r.size);
        const std::string contents = patterned_bytes(r.size, 9);
        dir.write("big", contents);
        const run_result run = zelk(dir, {"small/out.dat", "big"});
        if (r.fits) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "adding 'big'\n");
            const archive_image image = decoded(dir, "small/out.dat");
            ASSERT_NE(image.find("big"), nullptr);
            EXPECT_EQ(image.data_of(*image.find("big")), contents);
            fs::remove(dir / "small/out.dat");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out.rfind("adding 'big'\nerror writing ", 0), 0u) << run.out;
            EXPECT_EQ(run.err, reason_line("small/out.dat", std::strerror(ENOSPC)));
            EXPECT_TRUE(fs::is_empty(dir / "small"));
        }
        EXPECT_EQ(small.free_bytes(), free_at_start);
    }
}

// Writing in place is for a directory that refuses new files; one without a
// free inode fails the run and leaves the old archive whole.
TEST(zelk_failure, keeps_the_previous_archive_where_no_inode_is_left)
{
    SKIP_ON_WINDOWS("the file system is mounted for the case");
    scratch_dir dir;
    const small_file_system small(dir / "small", 1024 * 1024, "nr_inodes=8");
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    dir.write("small/out.dat", previous_archive);
    // Every inode left is taken, with a bound in case the count is not met.
    for (int i = 0; i < 64; ++i) {
        const fs::path filler = dir / "small" / ("f" + std::to_string(i));
        const int made = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (made < 0)
            break;
        ::close(made);
    }
    dir.write("a.txt", "a");
    const run_result run = zelk(dir, {"small/out.dat", "a.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "cant create [small/out.dat]\n");
    EXPECT_EQ(run.err, reason_line("small/out.dat", std::strerror(ENOSPC)));
    EXPECT_EQ(dir.read("small/out.dat"), previous_archive);
}

// A run whose output goes to a pipe closed early (`zelk out.dat | head -1`)
// ends on SIGPIPE, and leaves the earlier archive as it was.
TEST(zelk_failure, keeps_the_previous_archive_when_killed_by_a_closed_pipe)
{
    SKIP_ON_WINDOWS("SIGPIPE is a POSIX signal");
    for (const int lines_read : {0, 1}) {
        SCOPED_TRACE(lines_read);
        scratch_dir dir;
        std::size_t filler_data = 0;
        const std::vector<std::string> fillers = write_fillers(dir, filler_data);
        // More progress lines than a pipe holds, so that the run cannot
        // write them all before the test closes its end.
        for (int i = 0; i < 3000; ++i)
            dir.write("g" + std::to_string(10000 + i), "g");
        dir.write("out.dat", previous_archive);

        held_run run = held_zelk(dir, {"out.dat"});
        if (lines_read > 0) {
            EXPECT_EQ(run.read_line(), "adding '" + fillers[0] + "'\n");
        }
        run.close_output();
        const int status = run.finish().wait_status;

        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        expect_previous_archive_kept(dir);
    }
}

// The archive of a.txt alone, holding "alpha".
std::string archive_of_a_txt() { return header_record(17, 1) + "alpha" + entry_record("a.txt", 12, 5); }

// The files of DIR, as zelk started there would pack them, into an archive
// named from where it was started.
TEST(zelk_directory, lists_and_reads_the_files_of_the_directory_given)
{
    struct row {
        std::vector<std::string> arguments;
        std::string archive;
    };
    const row rows[] = {
        {{"-C", "d", "out.zelk"}, "out.zelk"},
        {{"--directory=d", "out.zelk", "*.txt"}, "out.zelk"},
        {{"-C", "top", "-C", "../d", "out.zelk", "a.txt", "b.txt"}, "out.zelk"},
        // The archive in DIR is passed over, as it would be from there.
        {{"-C", "d", "d/out.zelk"}, "d/out.zelk"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[1]);
        scratch_dir dir;
        dir.write("d/a.txt", "alpha");
        dir.write("d/b.txt", "bravo");
        fs::create_directory(dir / "top");
        const run_result reference = run_named("zelk", {"-q", "../reference.zelk"}, dir / "d");
        ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
        // Twice: the second run finds the first one's archive, maybe in DIR.
        for (int time = 0; time < 2; ++time) {
            const run_result run = zelk(dir, r.arguments);
            EXPECT_EQ(run.out, "adding 'a.txt'\nadding 'b.txt'\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(dir.read(r.archive), dir.read("reference.zelk"));
        }
    }
}

TEST(zelk_directory, that_cannot_be_entered_fails_before_anything_is_written)
{
    // Windows takes "a.txt\." for the file a.txt, whose search fails later,
    // before anything is written too, with the pattern's name.
    SKIP_ON_WINDOWS("a file followed by a separator and a dot is the file");
    struct row {
        std::string directory;
        std::string reason;
    };
    const row rows[] = {
        {"nowhere", "No such file or directory"},
        {"a.txt", "Not a directory"},
        {"a.txt/sub", "Not a directory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.directory);
        scratch_dir dir;
        dir.write("a.txt", "alpha");
        dir.write("out.dat", previous_archive);
        const run_result run = zelk(dir, {"-C", r.directory, "out.dat"});
        EXPECT_EQ(run.out, "cant search [" + r.directory + "]\n");
        EXPECT_EQ(run.err, reason_line(r.directory, r.reason));
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);
    }
}

// Names from a list, from a file or standard input, each taken as it is,
// after the patterns of the command line.
TEST(zelk_files_from, takes_each_name_listed_after_the_patterns)
{
    struct row {
        std::vector<std::string> arguments;
        std::string list;  // in the file "names", and on standard input
        std::vector<std::string> added;
        std::string expected_err = "";
    };
    const row rows[] = {
        {{"-T", "names", "out.zelk"}, "b.txt\nsub/c.txt\n", {"b.txt", "c.txt"}},
        {{"-T", "-", "out.zelk"}, "b.txt\nsub/c.txt", {"b.txt", "c.txt"}},
        {{"--null", "-T", "names", "out.zelk"}, std::string("b.txt\0sub/c.txt\0", 16), {"b.txt", "c.txt"}},
        {{"--null", "--files-from=-", "out.zelk"}, std::string("sub/c.txt\0b.txt", 15), {"c.txt", "b.txt"}},
        // The command line's patterns first, whatever the order of options.
        {{"-T", "names", "out.zelk", "a.txt"}, "sub/c.txt\n", {"a.txt", "c.txt"}},
        {{"-T", "names", "-T", "-", "out.zelk"}, "b.txt\n", {"b.txt", "b.txt"}},
        // A name the list cannot mean is passed over, with a warning.
        {{"-T", "names", "out.zelk"},
         std::string("b.txt\n\nsub/c.txt\na\0.txt\n", 24),
         {"b.txt", "c.txt"},
         "zelk: warning: [names] holds 1 empty name, passed over\n"
         "zelk: warning: [names] holds 1 line with a NUL byte, passed over; --null reads names that NULs end\n"},
        {{"-T", "names", "out.zelk"}, "b.txt\nnone.txt\n", {"b.txt"}, "zelk: warning: no file matches [none.txt]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[1] + " " + r.arguments[2]);
        scratch_dir dir;
        dir.write("a.txt", "alpha");
        dir.write("b.txt", "bravo");
        dir.write("sub/c.txt", "charlie");
        dir.write("names", r.list);
        run_options options;
        options.piped_input = r.list;
        const run_result run = zelk(dir, r.arguments, options);
        std::vector<std::string> distinct;
        for (const std::string& name : r.added)
            if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
                distinct.push_back(name);
        EXPECT_EQ(added_names(run.out), distinct);
        EXPECT_EQ(run.err, r.expected_err);
        EXPECT_EQ(run.status, 0);
        // The same bytes as the same files named on the command line.
        std::vector<std::string> named = {"-q", "reference.zelk"};
        for (const std::string& name : distinct)
            named.push_back(name == "c.txt" ? "sub/c.txt" : name);
        ASSERT_EQ(zelk(dir, named).status, 0);
        EXPECT_EQ(dir.read("out.zelk"), dir.read("reference.zelk"));
    }
}

TEST(zelk_files_from, takes_a_wildcard_in_a_name_as_itself)
{
    SKIP_ON_WINDOWS("no Windows name holds a '*'");
    scratch_dir dir;
    dir.write("s*r.txt", "literal");
    dir.write("star.txt", "matched by the pattern only");
    dir.write("names", "s*r.txt\ns?ar.txt\n");
    const run_result run = zelk(dir, {"-T", "names", "out.zelk"});
    EXPECT_EQ(run.out, "adding 's*r.txt'\n");
    EXPECT_EQ(run.err, "zelk: warning: no file matches [s?ar.txt]\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("out.zelk"), header_record(19, 1) + "literal" + entry_record("s*r.txt", 12, 7));
}

TEST(zelk_files_from, a_list_that_cannot_be_read_fails_before_any_data)
{
    scratch_dir dir;
    dir.write("a.txt", "alpha");
    dir.write("out.dat", previous_archive);
    fs::create_directory(dir / "folder");
    for (const std::string list : {"missing", "folder"}) {
        SCOPED_TRACE(list);
        const run_result run = zelk(dir, {"-T", list, "out.dat", "a.txt"});
        EXPECT_EQ(run.out, "cant open [" + list + "]\n");
        EXPECT_EQ(run.err.rfind("zelk: " + list + ": ", 0), 0u) << run.err;
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);
    }
}

TEST(zelk_must_match, fails_before_any_data_when_an_input_selects_nothing)
{
    struct row {
        std::vector<std::string> arguments;
        std::string unmatched;
    };
    const row rows[] = {
        {{"--must-match", "out.dat", "a.txt", "none*"}, "none*"},
        {{"--must-match", "-T", "names", "out.dat", "*.txt"}, "gone.txt"},
        {{"--must-match", "out.dat", "a.txt", "sub"}, "sub"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.unmatched);
        scratch_dir dir;
        dir.write("a.txt", "alpha");
        dir.write("sub/b.txt", "bravo");
        dir.write("names", "a.txt\ngone.txt\n");
        dir.write("out.dat", previous_archive);
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, "no file matches [" + r.unmatched + "]\n");
        EXPECT_EQ(run.err, reason_line(r.unmatched, "it selects no file, and --must-match asks that each select one"));
        EXPECT_EQ(run.status, 1);
        expect_previous_archive_kept(dir);

        // Without it, a warning, and the archive of what was selected.
        std::vector<std::string> without(r.arguments.begin() + 1, r.arguments.end());
        const run_result warned = zelk(dir, without);
        EXPECT_EQ(warned.out, "adding 'a.txt'\n");
        EXPECT_NE(warned.err.find("[" + r.unmatched + "]"), std::string::npos) << warned.err;
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(dir.read("out.dat"), archive_of_a_txt());
    }
}

TEST(zelk_subdirectories, passed_over_by_a_wildcard_are_warned_of_once)
{
    struct row {
        std::vector<std::string> directories;
        std::vector<std::string> arguments;
        std::string expected_err;
    };
    const row rows[] = {
        {{"music", "textures"},
         {"out.zelk"},
         "zelk: warning: 2 subdirectories passed over: [music], [textures]; [music/*] selects the files of one\n"},
        {{"e", "d", "c", "b", "a"},
         {"out.zelk", "*", "*.*"},
         "zelk: warning: 5 subdirectories passed over: [a], [b], [c] and 2 more; [a/*] selects the files of one\n"},
        {{"x", "x/sub"},
         {"out.zelk", "a.txt", "x/*"},
         "zelk: warning: no file matches [x/*]\n"
         "zelk: warning: 1 subdirectory passed over: [x/sub]; [x/sub/*] selects its files\n"},
        {{"music"}, {"-C", "music", "out.zelk", "../*"},
         "zelk: warning: 1 subdirectory passed over: [../music]; [../music/*] selects its files\n"},
        // Named without a wildcard, the directory has a warning of its own.
        {{"music"}, {"out.zelk", "a.txt", "music"},
         "zelk: warning: [music] is a directory, whose files are not selected; [music/*] selects them\n"},
        {{"music"}, {"out.zelk", "*.txt"}, ""},
        {{"music"}, {"-x", "mus*", "out.zelk"}, ""},
        // An exclusion's directory part is taken from -C's directory too.
        {{"music"}, {"-C", "music", "-x", "../mus*", "out.zelk", "../*"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.back());
        scratch_dir dir;
        for (const std::string& directory : r.directories)
            fs::create_directory(dir / directory);
        dir.write("a.txt", "alpha");
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, "adding 'a.txt'\n");
        EXPECT_EQ(run.err, r.expected_err);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(dir.read("out.zelk"), archive_of_a_txt());
    }
}

// The depfile as make reads it: the archive is rebuilt when an input or a
// listed directory is newer, and not otherwise.
TEST(zelk_depfile, lets_make_rebuild_the_archive_when_an_input_changes)
{
    SKIP_ON_WINDOWS("make runs on the build machine");
    struct row {
        std::string command;    // the recipe's arguments after zelk
        std::string inputs;     // where the inputs lie
        std::string depfile;    // as make should read it
    };
    const row rows[] = {
        {"-q -C d --depfile=out.d out.zelk '*.txt'", "d/",
         "out.zelk: \\\n d/a.txt \\\n d/b\\ c.txt \\\n d/cost$$1.txt \\\n d/no\\#2.txt \\\n d\n"},
        // The archive's own directory is listed: its new name must not make
        // it out of date at once.
        {"-q --depfile=out.d out.zelk '*.txt'", "",
         "out.zelk: \\\n a.txt \\\n b\\ c.txt \\\n cost$$1.txt \\\n no\\#2.txt \\\n .\n"},
        {"-q -T list --depfile=out.d out.zelk", "",
         "out.zelk: \\\n a.txt \\\n b\\ c.txt\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        scratch_dir dir;
        for (const char* name : {"a.txt", "b c.txt", "cost$1.txt", "no#2.txt"})
            dir.write(r.inputs + name, name);
        dir.write("list", "a.txt\nb c.txt\n");
        dir.write("Makefile", "out.zelk:\n\t" + program_command("zelk").back() + " " + r.command +
                                  "\n-include out.d\n");
        const auto up_to_date = [&] { return run_native_program({"make", "-q", "out.zelk"}, dir.path()).status == 0; };

        const run_result built = run_native_program({"make", "out.zelk"}, dir.path());
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_EQ(dir.read("out.d"), r.depfile);
        EXPECT_TRUE(up_to_date());

        // Dated explicitly, so that no case waits for the clock to move.
        const fs::file_time_type now = fs::file_time_type::clock::now();
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
            fs::last_write_time(entry.path(), now - std::chrono::hours(2));
        fs::last_write_time(dir.path(), now - std::chrono::hours(2));
        fs::last_write_time(dir / "out.zelk", now - std::chrono::hours(1));
        EXPECT_TRUE(up_to_date());
        fs::last_write_time(dir / (r.inputs + "a.txt"), now);
        EXPECT_FALSE(up_to_date());
        const run_result rebuilt = run_native_program({"make", "out.zelk"}, dir.path());
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
        EXPECT_NE(rebuilt.out.find("zelk"), std::string::npos) << rebuilt.out;
        EXPECT_TRUE(up_to_date());
    }
}

// A file added to a directory that a wildcard listed is in the next build.
TEST(zelk_depfile, names_the_listed_directories_so_that_a_new_file_is_packed)
{
    SKIP_ON_WINDOWS("make runs on the build machine");
    scratch_dir dir;
    dir.write("d/a.txt", "alpha");
    dir.write("Makefile", "out.zelk:\n\t" + program_command("zelk").back() +
                              " -q -C d --depfile=out.d out.zelk '*.txt'\n-include out.d\n");
    ASSERT_EQ(run_native_program({"make", "out.zelk"}, dir.path()).status, 0);
    fs::last_write_time(dir / "out.zelk", fs::file_time_type::clock::now() - std::chrono::hours(1));
    dir.write("d/b.txt", "bravo");
    const run_result rebuilt = run_native_program({"make", "out.zelk"}, dir.path());
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(decoded(dir, "out.zelk").entries.size(), 2u);
}

// Make's escapes, as GCC writes them: a backslash stays one unless a blank
// or '#' follows it, when each is doubled.
TEST(zelk_depfile, escapes_the_names_as_make_reads_them)
{
    SKIP_ON_WINDOWS("no Windows name holds a backslash or a line break");
    scratch_dir dir;
    dir.write("back\\slash.txt", "1");
    dir.write("back\\ blank.txt", "2");
    dir.write("tab\t#.txt", "3");
    const run_result run = zelk(dir, {"-q", "--depfile=out d", "out$.zelk", "back*", "tab*"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("out d"), "out$$.zelk: \\\n"
                                 " back\\\\\\ blank.txt \\\n"
                                 " back\\slash.txt \\\n"
                                 " tab\\\t\\#.txt \\\n"
                                 " .\n");

    // A line break no rule can hold: the depfile fails, the archive stands.
    dir.write("line\nbreak.txt", "4");
    const run_result refused = zelk(dir, {"-q", "--depfile=out d", "out.zelk", "line*"});
    EXPECT_EQ(refused.out, "cant create [out d]\n");
    const std::string reason =
        "a name holds a line break, which a depfile cannot hold; the archive [out.zelk] was written";
    EXPECT_EQ(refused.err, "zelk: warning: unzelk on this system will not extract 'line\nbreak.txt': it holds a "
                           "control character\n" +
                               reason_line("out d", reason));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(decoded(dir, "out.zelk").entries.size(), 1u);
}

TEST(zelk_depfile, is_written_only_by_a_run_that_named_its_archive)
{
    scratch_dir dir;
    dir.write("a.txt", "alpha");
    dir.write("out.dat", previous_archive);
    fs::create_directory(dir / "folder");

    // A failed run writes none.
    const run_result failed = zelk(dir, {"--depfile=out.d", "--must-match", "out.dat", "none"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out.d"));
    expect_previous_archive_kept(dir);

    // One that cannot be written fails the run, whose archive has its name.
    const run_result refused = zelk(dir, {"--depfile=folder", "out.dat", "a.txt"});
    EXPECT_EQ(refused.out, "adding 'a.txt'\ncant create [folder]\n");
    // The system's words for a directory differ; the rest does not.
    EXPECT_EQ(refused.err.rfind("zelk: folder: ", 0), 0u) << refused.err;
    EXPECT_TRUE(refused.err.ends_with("; the archive [out.dat] was written\n")) << refused.err;
    if (!testing_windows_build()) {
        EXPECT_EQ(refused.err, reason_line("folder", "Is a directory; the archive [out.dat] was written"));
    }
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(dir.read("out.dat"), archive_of_a_txt());

    const run_result to_standard_output = zelk(dir, {"--depfile=out.d", "-", "a.txt"});
    EXPECT_EQ(to_standard_output.out.rfind("option [--depfile] needs a named <outfile>, not -\nusage: ", 0), 0u)
        << to_standard_output.out;
    EXPECT_EQ(to_standard_output.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out.d"));
}

}  // namespace
