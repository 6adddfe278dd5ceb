// SPDX-License-Identifier: Zlib
// zelk and unzelk with many threads forced (ZELK_THREADS, which is for the
// tests) against the same runs with one: the archive, the extracted files,
// every line, the status and what a failure leaves must be the same bytes.
#include "program_runner.hpp"
#include "scratch_dir.hpp"
#include "small_file_system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;
using file_tree = std::map<std::string, std::string>;

// The thread counts that each case compares with one thread: a few, more
// than most machines have, and far more than there are slots for.
const std::vector<std::string> many_threads = {"2", "8", "64"};

run_options with_threads(const std::string& count)
{
    run_options options;
    options.before_exec = [count] { ::setenv("ZELK_THREADS", count.c_str(), 1); };
    return options;
}

// Every file and directory under `root`, by relative path, with the bytes
// of the files.
file_tree tree_of(const fs::path& root)
{
    file_tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        tree[name] = entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : "<other>";
    }
    return tree;
}

// Many small files of every size up to a few pages, zero-length ones among
// them, and a few too large for a reader's slot, in two directories.
void write_inputs(const scratch_dir& dir)
{
    std::mt19937 random(20261221);
    for (int i = 0; i < 600; ++i) {
        const std::size_t size = i % 50 == 0 ? 0 : random() % 9000;
        dir.write("in/f" + std::to_string(10000 + i), patterned_bytes(size, static_cast<unsigned>(i)));
    }
    for (int i = 0; i < 100; ++i)
        dir.write("more/g" + std::to_string(i) + ".dat", patterned_bytes(random() % 70000, static_cast<unsigned>(i + 7)));
    for (const std::size_t size : {65535u, 65536u, 300000u, 700001u})
        dir.write("in/large" + std::to_string(size), patterned_bytes(size, static_cast<unsigned>(size)));
}

struct zelk_outcome {
    run_result run;
    std::string archive;
};

zelk_outcome pack(const scratch_dir& dir, const std::vector<std::string>& arguments, const std::string& threads)
{
    zelk_outcome outcome{run_named("zelk", arguments, dir.path(), with_threads(threads)), {}};
    outcome.archive = dir.read(arguments.front());
    return outcome;
}

void expect_same_run(const run_result& one, const run_result& many)
{
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
}

TEST(zelk_threads, pack_the_bytes_and_lines_of_one_thread)
{
    scratch_dir dir;
    write_inputs(dir);
    const std::vector<std::string> arguments = {"out.zelk", "in/*", "more/*.dat", "in/f1*"};
    const zelk_outcome one = pack(dir, arguments, "1");
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    ASSERT_GT(one.archive.size(), 600u * 4000);
    for (const std::string& threads : many_threads) {
        SCOPED_TRACE(threads + " threads");
        const zelk_outcome many = pack(dir, arguments, threads);
        expect_same_run(one.run, many.run);
        EXPECT_TRUE(many.archive == one.archive) << "the archives differ";
    }
}

// Files in the middle of the run that fail only once they are read: one
// that is listed as empty and delivers more (its size changes while read),
// and one that opens and cannot be read past its first bytes.  The failure
// line, the reason, the status, the archive left in place and the files not
// made are those of one thread.
TEST(zelk_threads, fail_midway_as_one_thread_does)
{
    if (testing_windows_build())
        GTEST_SKIP() << "the reads are made to fail by a library preloaded on Linux";
    struct row {
        const char* why;
        std::size_t size;  // of in/f10300
        failing_file failing;
        const char* line_start;
    };
    const row rows[] = {
        {"a file that changes size", 0, {"f10300", read_failure::grows_by, 4000}, "expected 0 got 4000"},
        {"a file that cannot be read", 9000, {"f10300", read_failure::fails_after, 5000}, "cant read [f10300]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        write_inputs(dir);
        dir.write("in/f10300", patterned_bytes(r.size, 300));
        const std::string previous = read_file(dir / "in/f10001");
        dir.write("out.zelk", previous);
        const std::vector<std::string> arguments = {"--force", "out.zelk", "in/*"};
        const auto failing = [&](const std::string& threads) {
            run_options options = with_threads(threads);
            options.failing_reads = r.failing;
            return options;
        };

        const run_result one = run_named("zelk", arguments, dir.path(), failing("1"));
        ASSERT_EQ(one.status, 1);
        EXPECT_NE(one.out.find(std::string("adding 'f10300'\n") + r.line_start), std::string::npos) << one.out;
        EXPECT_EQ(one.out.find("f10301"), std::string::npos) << "the run went past the failure";
        const file_tree left = tree_of(dir.path());
        EXPECT_EQ(left.at("out.zelk"), previous);
        for (const std::string& threads : many_threads) {
            SCOPED_TRACE(threads + " threads");
            const run_result many = run_named("zelk", arguments, dir.path(), failing(threads));
            expect_same_run(one, many);
            EXPECT_TRUE(tree_of(dir.path()) == left) << "the run left other files";
        }
    }
}

// A write that the system refuses midway, among files that the readers
// hand over without a copy: the block it refused, and so the line, the
// reason and the status, are those of one thread.
TEST(zelk_threads, fail_a_write_as_one_thread_does)
{
    scratch_dir dir;
    write_inputs(dir);
    const std::vector<std::string> arguments = {"out.zelk", "in/*", "more/*.dat"};
    std::vector<run_result> runs;
    for (const std::string& threads : {std::string("1"), std::string("8")}) {
        SCOPED_TRACE(threads + " threads");
        run_options limited = with_threads(threads);
        limited.file_size_limit = 1000000;
        runs.push_back(run_named("zelk", arguments, dir.path(), limited));
        EXPECT_EQ(runs.back().status, 1);
        EXPECT_NE(runs.back().out.find("\nerror writing "), std::string::npos) << runs.back().out;
        EXPECT_FALSE(fs::exists(dir / "out.zelk"));
    }
    expect_same_run(runs[0], runs[1]);
}

// The listing looks at a large directory's files on several threads; the
// first file that cannot be read, in the listing's order, still ends the run
// before anything is written.
TEST(zelk_threads, refuse_the_first_unreadable_file_of_a_listing_as_one_thread_does)
{
    if (testing_windows_build())
        GTEST_SKIP() << "the search's records tell of every file without a look at it";
    scratch_dir dir;
    write_inputs(dir);
    for (const char* name : {"in/f10500", "in/f10300"}) {
        fs::remove(dir / name);
        fs::create_symlink("nowhere/at/all", dir / name);
    }
    const std::vector<std::string> arguments = {"out.zelk", "in/*"};
    const run_result one = run_named("zelk", arguments, dir.path(), with_threads("1"));
    ASSERT_EQ(one.status, 1);
    EXPECT_EQ(one.out, "cant open [f10300]\n");
    EXPECT_FALSE(fs::exists(dir / "out.zelk"));
    for (const std::string& threads : many_threads) {
        SCOPED_TRACE(threads + " threads");
        expect_same_run(one, run_named("zelk", arguments, dir.path(), with_threads(threads)));
        EXPECT_FALSE(fs::exists(dir / "out.zelk"));
    }
}

// An archive large enough that its release is left to a child process: the
// new one takes its name whole, and the run's streams end with the run
// (the harness reads them to their end), the child holding none of them.
TEST(zelk_threads, replace_a_large_archive_as_one_thread_does)
{
    if (testing_windows_build())
        GTEST_SKIP() << "Windows renames over no open file, and holds none";
    scratch_dir dir;
    dir.write("big", patterned_bytes(6 << 20, 6));
    dir.write("small", "small");
    const zelk_outcome first = pack(dir, {"out.zelk", "big", "small"}, "1");
    ASSERT_EQ(first.run.status, 0) << first.run.err;
    dir.write("small", "SMALL");
    for (const std::string& threads : {std::string("1"), std::string("8")}) {
        SCOPED_TRACE(threads + " threads");
        const zelk_outcome again = pack(dir, {"out.zelk", "big", "small"}, threads);
        EXPECT_EQ(again.run.status, 0) << again.run.err;
        EXPECT_EQ(again.run.out, first.run.out);
        EXPECT_EQ(again.archive.size(), first.archive.size());
        EXPECT_NE(again.archive.find("SMALL"), std::string::npos);
        EXPECT_EQ(tree_of(dir.path()).size(), 3u) << "a file was left beside the archive";
    }
}

struct unzelk_outcome {
    run_result run;
    file_tree files;
};

// Extracts into a fresh copy of `before`, given as a tree under "x".
unzelk_outcome extract(const std::string& archive, const file_tree& before, const std::vector<std::string>& options,
                       const std::string& threads)
{
    scratch_dir dir;
    dir.write("a.zelk", archive);
    fs::create_directory(dir / "x");
    for (const auto& [name, bytes] : before)
        dir.write("x/" + name, bytes);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-d", "x", "a.zelk"});
    unzelk_outcome outcome{run_named("unzelk", arguments, dir.path(), with_threads(threads)), {}};
    outcome.files = tree_of(dir / "x");
    return outcome;
}

std::string packed_inputs()
{
    scratch_dir dir;
    write_inputs(dir);
    const zelk_outcome packed = pack(dir, {"out.zelk", "in/*", "more/*.dat"}, "1");
    EXPECT_EQ(packed.run.status, 0) << packed.run.err;
    return packed.archive;
}

// Extraction as it goes well and as it stops in the middle: a name taken
// by a file (without -o) or by a directory (with it).  The lines, the
// status and the files made, and not made after the failure, are those of
// one thread.
TEST(unzelk_threads, extract_the_files_and_lines_of_one_thread)
{
    const std::string archive = packed_inputs();
    struct row {
        const char* why;
        std::vector<std::string> options;
        file_tree before;
        int status;
    };
    const row rows[] = {
        {"into an empty directory", {}, {}, 0},
        {"over files, with -o", {"-o"}, {{"f10003", "old"}, {"g7.dat", "old"}}, 0},
        {"beside files left alone, with -n", {"-n"}, {{"f10003", "old"}, {"f10580", "old"}}, 0},
        {"stopped by a file in the way", {}, {{"f10400", "in the way"}}, 1},
        {"stopped by a directory in the way", {"-o"}, {{"f10450/inside", "a directory's file"}}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const unzelk_outcome one = extract(archive, r.before, r.options, "1");
        EXPECT_EQ(one.run.status, r.status) << one.run.err;
        EXPECT_GT(one.files.size(), 400u);
        if (r.status != 0) {
            EXPECT_EQ(one.files.count("f10550"), 0u) << "the run went past the failure";
        }
        for (const std::string& threads : many_threads) {
            SCOPED_TRACE(threads + " threads");
            const unzelk_outcome many = extract(archive, r.before, r.options, threads);
            expect_same_run(one.run, many.run);
            EXPECT_TRUE(many.files == one.files) << "the extracted files differ";
        }
    }
}

// The looks at the target's names before anything is made run on several
// threads for a large archive; the refusal names the first entry, in the
// archive's order, that would reach the archive itself.
TEST(unzelk_threads, refuse_to_extract_over_the_archive_as_one_thread_does)
{
    const std::string archive = packed_inputs();
    std::vector<run_result> runs;
    for (const std::string& threads : {std::string("1"), std::string("8")}) {
        SCOPED_TRACE(threads + " threads");
        scratch_dir dir;
        dir.write("x/f10200", archive);
        runs.push_back(run_named("unzelk", {"-d", "x", "x/f10200"}, dir.path(), with_threads(threads)));
        EXPECT_EQ(runs.back().status, 1);
        EXPECT_NE(runs.back().err.find("f10200"), std::string::npos) << runs.back().err;
        EXPECT_EQ(tree_of(dir / "x").size(), 1u) << "a file was extracted";
    }
    expect_same_run(runs[0], runs[1]);
}

// The thread count that the processors give, whatever the run's own
// environment forces.
run_options with_chosen_threads()
{
    run_options options;
    options.before_exec = [] { ::unsetenv("ZELK_THREADS"); };
    return options;
}

// Entries larger than a block, each written whole by one of several
// threads at once, among smaller ones.
file_tree large_inputs()
{
    file_tree files;
    const std::size_t sizes[] = {1048577, 1500000, 5, 1200000, 1048576, 2097153, 0, 1100000, 1048577, 1300000};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        files["e" + std::to_string(i)] = patterned_bytes(sizes[i], static_cast<unsigned>(i + 40));
    return files;
}

std::string packed(const scratch_dir& dir, const file_tree& files)
{
    for (const auto& [name, bytes] : files)
        dir.write("in/" + name, bytes);
    const zelk_outcome made = pack(dir, {"large.zelk", "in/*"}, "1");
    EXPECT_EQ(made.run.status, 0) << made.run.err;
    return made.archive;
}

// Large entries written on threads come out with their bytes, their lines
// in the archive's order, as on one thread; the thread count the
// processors give included.
TEST(unzelk_threads, extract_large_entries_in_order_as_one_thread_does)
{
    scratch_dir source;
    const file_tree files = large_inputs();
    const std::string archive = packed(source, files);
    const unzelk_outcome one = extract(archive, {}, {}, "1");
    EXPECT_EQ(one.run.status, 0) << one.run.err;
    EXPECT_TRUE(one.files == files) << "the extracted files differ from the inputs";
    std::string lines;
    for (const auto& [name, bytes] : files)
        lines += "extracting 'x/" + name + "'\n";
    EXPECT_EQ(one.run.out, lines);
    for (const std::string& threads : {std::string("2"), std::string("8"), std::string("chosen")}) {
        SCOPED_TRACE(threads + " threads");
        scratch_dir dir;
        dir.write("a.zelk", archive);
        const run_result many = run_named("unzelk", {"-d", "x", "a.zelk"}, dir.path(),
                                          threads == "chosen" ? with_chosen_threads() : with_threads(threads));
        expect_same_run(one.run, many);
        EXPECT_TRUE(tree_of(dir / "x") == files) << "the extracted files differ from the inputs";
    }
}

// A file system that fills midway: the entry that does not fit fails as on
// one thread, no later entry is published, though threads wrote some of
// them ahead, and nothing is left of the files that were not published.
TEST(unzelk_threads, stop_at_a_full_file_system_as_one_thread_does)
{
    SKIP_ON_WINDOWS("the file system is mounted for the case");
    scratch_dir dir;
    constexpr std::size_t entry_size = 1500000;
    file_tree files;
    for (int i = 0; i < 8; ++i)
        files["e" + std::to_string(i)] = patterned_bytes(entry_size, static_cast<unsigned>(i + 70));
    packed(dir, files);
    const small_file_system small(dir / "small", 5 * 1024 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    const std::uint64_t free_at_start = small.free_bytes();
    ASSERT_LT(free_at_start, 4 * entry_size) << "the file system holds too much for the case";
    const std::size_t fitting = free_at_start / entry_size;
    ASSERT_GE(fitting, 2u);
    file_tree expected;
    std::string lines;
    for (std::size_t i = 0; i < fitting; ++i) {
        const std::string name = "e" + std::to_string(i);
        expected[name] = files.at(name);
        lines += "extracting 'small/" + name + "'\n";
    }
    const std::string failure =
        "unzelk: small/e" + std::to_string(fitting) + ": error writing: " + std::strerror(ENOSPC) + "\n";
    for (const std::string& threads : {std::string("1"), std::string("4"), std::string("chosen")}) {
        SCOPED_TRACE(threads + " threads");
        const run_result run = run_named("unzelk", {"-d", "small", "large.zelk"}, dir.path(),
                                         threads == "chosen" ? with_chosen_threads() : with_threads(threads));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, lines);
        EXPECT_EQ(run.err, failure);
        EXPECT_TRUE(tree_of(dir / "small") == expected) << "other files than those that fitted";
        for (const auto& [name, bytes] : expected)
            fs::remove(dir / "small" / name);
        EXPECT_EQ(small.free_bytes(), free_at_start) << "room is still taken";
    }
}

}  // namespace
