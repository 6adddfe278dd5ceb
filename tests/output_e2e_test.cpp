// SPDX-License-Identifier: Zlib
// What zelk does at its output: an archive appears under its name whole or
// not at all, nothing that is not an archive is replaced without --force, and
// zelk's own messages never land in the archive.
#include "archive_image.hpp"
#include "held_write.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;

const std::string previous_archive = header_record(13, 1) + "p" + entry_record("previous", 12, 1);

run_result zelk(const scratch_dir& dir, const std::vector<std::string>& arguments, const run_options& options = {})
{
    return run_named("zelk", arguments, dir.path(), options);
}

// No file of the run is left in `dir` beside what the test made.
void expect_no_temporary_left(const scratch_dir& dir)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".zelk-"), std::string::npos) << entry.path();
}

// A run that failed as `out` and `err` say, and left the archive before it
// alone.
void expect_failed_leaving_the_previous_archive(const run_result& run, const scratch_dir& dir, const std::string& out,
                                                const std::string& err)
{
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.read("out.zelk"), previous_archive);
    expect_no_temporary_left(dir);
}

// The unprivileged user, for whom permission bits count.
const std::pair<uid_t, gid_t> nobody{65534, 65534};

// Before exec: descriptor `stream` on `path`, opened as a shell's
// redirection would (emptied).
std::function<void()> redirect(int stream, std::string path)
{
    return [stream, path] {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (file < 0 || ::dup2(file, stream) < 0)
            ::_exit(125);
        ::close(file);
    };
}

TEST(zelk_output, replaces_only_an_archive_unless_forced)
{
    SKIP_ON_WINDOWS("symbolic links to files are not made under wine");
    struct row {
        const char* why;
        std::vector<std::string> arguments;
        bool link_to_input;
        std::string expected_out;
    };
    const row rows[] = {
        {"arguments swapped", {"a.txt", "b.txt"}, false, "cant create [a.txt]\n"},
        {"a shell's expansion of *.txt", {"a.txt", "b.txt", "c.txt"}, false, "cant create [a.txt]\n"},
        {"an output linked to an input", {"arc.zelk", "a.txt", "b.txt", "c.txt"}, true, "cant create [arc.zelk]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        dir.write("a.txt", "first");
        dir.write("b.txt", "second");
        dir.write("c.txt", "precious");
        if (r.link_to_input)
            fs::create_symlink("c.txt", dir / "arc.zelk");
        const run_result run = zelk(dir, r.arguments);
        EXPECT_EQ(run.out, r.expected_out);
        EXPECT_NE(run.err.find("it exists and is not a zelk archive; --force replaces it"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(dir.read("a.txt"), "first");
        EXPECT_EQ(dir.read("c.txt"), "precious");
        expect_no_temporary_left(dir);
    }

    // Forced, the link is followed: the archive takes the place of the file
    // it leads to, which is passed over as the archive, and the link stays.
    scratch_dir dir;
    dir.write("a.txt", "first");
    dir.write("c.txt", "precious");
    fs::create_symlink("c.txt", dir / "arc.zelk");
    const run_result forced = zelk(dir, {"--force", "arc.zelk", "a.txt", "c.txt"});
    EXPECT_EQ(forced.out, "adding 'a.txt'\n");
    EXPECT_EQ(forced.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "arc.zelk"));
    EXPECT_EQ(dir.read("c.txt"), header_record(17, 1) + "first" + entry_record("a.txt", 12, 5));
}

TEST(zelk_output, never_writes_into_its_own_standard_streams)
{
    SKIP_ON_WINDOWS("/dev/stdout and FIFOs are POSIX's");
    struct row {
        const char* why;
        std::string archive;
        int redirected;  // the stream that goes to s.zelk
    };
    const row rows[] = {
        {"the archive is standard output", "s.zelk", STDOUT_FILENO},
        {"/dev/stdout leads to the archive", "/dev/stdout", STDOUT_FILENO},
        {"the archive is standard error", "s.zelk", STDERR_FILENO},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        scratch_dir dir;
        dir.write("a.txt", "a");
        run_options options;
        options.before_exec = redirect(r.redirected, (dir / "s.zelk").string());
        const run_result run = zelk(dir, {r.archive, "a.txt"}, options);
        EXPECT_EQ(run.status, 1);
        const std::string written = dir.read("s.zelk");
        EXPECT_EQ(written.find("ZELK"), std::string::npos) << "no archive, and nothing of one";
        EXPECT_NE((run.out + run.err + written).find("where zelk writes its messages"), std::string::npos);
    }

    // A FIFO is refused as it is, without waiting for a reader.
    scratch_dir dir;
    dir.write("a.txt", "a");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const run_result fifo = zelk(dir, {"fifo", "a.txt"});
    EXPECT_EQ(fifo.out, "cant create [fifo]\n");
    EXPECT_EQ(fifo.err, "zelk: fifo: is a FIFO; only a regular file can be replaced by an archive (- writes it "
                        "to standard output)\n");
    EXPECT_EQ(fifo.status, 1);
}

TEST(zelk_output, writes_the_archive_to_standard_output_for_a_dash)
{
    scratch_dir dir;
    dir.write("a.txt", "first");
    dir.write("b.txt", "second");
    run_options binary;
    binary.binary_stdout = true;
    const run_result run = zelk(dir, {"-", "a.txt", "b.txt"}, binary);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, header_record(23, 2) + "first" + "second" + entry_record("a.txt", 12, 5) +
                           entry_record("b.txt", 17, 6));
    // The progress lines go where they cannot land in the archive.
    EXPECT_EQ(added_names(run.err), (std::vector<std::string>{"a.txt", "b.txt"}));

    // Nowhere to go: standard output closed.
    run_options closed;
    closed.before_exec = [] { ::close(STDOUT_FILENO); };
    const run_result nowhere = zelk(dir, {"-", "a.txt"}, closed);
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err, "cant create [-]\nzelk: -: standard output is closed\n");

    // A failure writes no archive bytes at all.
    const run_result failed = zelk(dir, {"-", "a.txt", "missing/*"}, binary);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("cant search [missing/*]\n"), std::string::npos) << failed.err;

    // A full standard output: the line that says so and its reason are two
    // lines on standard error, not one.
    run_options full = binary;
    full.before_exec = redirect(STDOUT_FILENO, "/dev/full");
    const run_result refused = zelk(dir, {"-", "a.txt", "b.txt"}, full);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "adding 'a.txt'\nadding 'b.txt'\nerror writing 95 bytes\nzelk: -: " +
                               std::string(std::strerror(ENOSPC)) + "\n");
}

// The null device is no terminal: the archive goes there as to any file.
// The Windows runtime takes every character device for a terminal, NUL
// among them, and wine gives the program Linux's null device as one; the
// Windows build is also run through its shell's "> NUL".
TEST(zelk_output, writes_the_archive_to_the_null_device)
{
    scratch_dir dir;
    dir.write("a.txt", "first");
    std::vector<std::vector<std::string>> commands = {named_command("zelk", {"-q", "-", "a.txt"})};
    run_options to_null;
    to_null.before_exec = redirect(STDOUT_FILENO, "/dev/null");
    const std::vector<std::string> zelk_exe = program_command("zelk");
    if (testing_windows_build() && zelk_exe.size() == 2)
        commands.push_back({zelk_exe[0], "cmd", "/c", path_seen_by_program(zelk_exe[1]) + " -q - a.txt > NUL"});
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.back());
        const run_result run = run_program(command, dir.path(), to_null);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// The new archive takes the permission bits of the one it replaces.  Of
// them Windows has only the read-only attribute, which is carried over too,
// where a rename alone would drop it under wine and be refused by Windows.
TEST(zelk_output, keeps_the_permission_bits_of_the_archive_it_replaces)
{
    struct row {
        fs::perms old;
        bool posix_only;  // bits that Windows has no attribute for
    };
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const row r : {row{fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, true},
                        row{read_only, false}}) {
        SCOPED_TRACE(static_cast<int>(r.old));
        if (r.posix_only && testing_windows_build())
            continue;
        scratch_dir dir;
        dir.write("a.txt", "a");
        dir.write("out.zelk", previous_archive);
        fs::permissions(dir / "out.zelk", r.old);
        const run_result run = zelk(dir, {"out.zelk", "a.txt"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "adding 'a.txt'\n");
        EXPECT_EQ(fs::status(dir / "out.zelk").permissions(), r.old);
        EXPECT_EQ(dir.read("out.zelk"), header_record(13, 1) + "a" + entry_record("a.txt", 12, 1));
        expect_no_temporary_left(dir);
    }
}

// Progress lines that cannot be told fail the run before the archive takes
// its name, whether the lines go to a full device or to a pipe whose reader
// has gone while SIGPIPE is ignored, as it is under systemd.  Windows has
// no SIGPIPE at all, so "zelk out.zelk | head -c 0" is the second row, worded
// as on Linux.
TEST(zelk_output, a_failure_to_tell_the_progress_leaves_the_previous_archive)
{
    struct row {
        const char* name;
        std::function<void()> set_up;  // in the child, on descriptor 1
        const char* reason;
        bool posix_only;
    };
    const row rows[] = {
        {"/dev/full", redirect(1, "/dev/full"), "No space left on device", true},
        {"a pipe without a reader",
         [] {
             int ends[2];
             if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0)
                 ::_exit(125);
             ::close(ends[0]);
             ::close(ends[1]);
         },
         "Broken pipe", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.posix_only && testing_windows_build())
            continue;
        scratch_dir dir;
        dir.write("a.txt", "a");
        dir.write("out.zelk", previous_archive);
        run_options options;
        options.before_exec = r.set_up;
        options.ignored_signals = {SIGPIPE};
        const run_result run = zelk(dir, {"out.zelk", "a.txt"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("zelk: error writing standard output: ") + r.reason + "\n");
        EXPECT_EQ(dir.read("out.zelk"), previous_archive);
        expect_no_temporary_left(dir);
    }
}

// The new archive takes the old one's owner and group where the caller may
// give them; where it may not, it keeps no set-ID bit that would hand the
// old owner's rights to the caller, and says so.
TEST(zelk_output, keeps_the_owner_and_group_of_the_archive_it_replaces_or_its_set_id_bits_go)
{
    SKIP_ON_WINDOWS("owners are POSIX's");
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the archive another owner";
    struct row {
        const char* who;
        std::optional<std::pair<uid_t, gid_t>> runner;
        unsigned mode;
        unsigned expected_mode;
        uid_t expected_user;
        gid_t expected_group;
        bool warned;
    };
    const row rows[] = {
        {"root rebuilding a user's archive", std::nullopt, 0600, 0600, 1234, 1234, false},
        {"root keeping set-ID bits", std::nullopt, 06750, 06750, 1234, 1234, false},
        {"another user", nobody, 06755, 0755, nobody.first, nobody.second, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.who);
        scratch_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        dir.write("a.txt", "a");
        dir.write("out.zelk", previous_archive);
        ASSERT_EQ(::chown((dir / "out.zelk").c_str(), 1234, 1234), 0);
        ASSERT_EQ(::chmod((dir / "out.zelk").c_str(), r.mode), 0);
        run_options options;
        options.user = r.runner;
        const run_result run = zelk(dir, {"out.zelk", "a.txt"}, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        struct stat made {};
        ASSERT_EQ(::stat((dir / "out.zelk").c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, r.expected_mode);
        EXPECT_EQ(made.st_uid, r.expected_user);
        EXPECT_EQ(made.st_gid, r.expected_group);
        EXPECT_EQ(run.err, r.warned ? "zelk: warning: cannot keep the owner and group of [out.zelk] (1234:1234); the "
                                      "new archive is the caller's, without set-user-ID or set-group-ID bits\n"
                                    : "");
        EXPECT_EQ(dir.read("out.zelk"), header_record(13, 1) + "a" + entry_record("a.txt", 12, 1));
    }
}

// An output name as long as the directory takes: its temporary must fit
// too, whichever way the archive is made.
TEST(zelk_output, takes_an_output_name_as_long_as_the_directory_takes)
{
    for (const bool named_temporaries : {false, true})
        for (const std::size_t length : {std::size_t{242}, std::size_t{255}}) {
            // Windows has named temporaries alone, and takes no preloaded library.
            if (named_temporaries && testing_windows_build())
                continue;
            SCOPED_TRACE(testing::Message() << length << (named_temporaries ? ", named temporaries" : ""));
            scratch_dir dir;
            dir.write("a.txt", "a");
            const std::string name = std::string(length - 5, 'n') + ".zelk";
            dir.write(name, previous_archive);
            run_options options;
            options.no_unnamed_files = named_temporaries;
            const run_result run = zelk(dir, {name, "a.txt"}, options);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(dir.read(name), header_record(13, 1) + "a" + entry_record("a.txt", 12, 1));
            expect_no_temporary_left(dir);
        }
}

// As a user whom the permission bits stop: each failure line has its
// reason, and a lookup that the system refused is no "no match".
TEST(zelk_output, gives_the_systems_reason_for_each_failure)
{
    SKIP_ON_WINDOWS("runs as another user");
    struct row {
        std::vector<std::string> arguments;
        std::string expected_out;
        std::string expected_err;
    };
    const std::string denied = std::strerror(EACCES);
    const row rows[] = {
        {{"out.zelk", "a.txt", "secret"}, "cant open [secret]\n", "zelk: secret: " + denied + "\n"},
        {{"out.zelk", "rnx/file"}, "cant search [rnx/file]\n", "zelk: rnx/file: " + denied + "\n"},
        {{"/nonexistent/dir/x.zelk", "a.txt"}, "cant create [/nonexistent/dir/x.zelk]\n",
         "zelk: /nonexistent/dir/x.zelk: " + std::string(std::strerror(ENOENT)) + "\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected_out);
        scratch_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        dir.write("a.txt", "a");
        dir.write("secret", "s");
        fs::permissions(dir / "secret", fs::perms::none);
        dir.write("rnx/file", "f");
        // Readable, so listed; not searchable, so nothing in it is reached.
        fs::permissions(dir / "rnx", fs::perms::owner_all | fs::perms::others_read);
        fs::create_directories(dir / "out");
        dir.write("out.zelk", previous_archive);
        fs::permissions(dir / "out.zelk", fs::perms::all);
        run_options options;
        options.user = nobody;
        const run_result run = zelk(dir, r.arguments, options);
        expect_failed_leaving_the_previous_archive(run, dir, r.expected_out, r.expected_err);
    }
}

TEST(zelk_output, warns_of_each_name_cut_when_stored)
{
    scratch_dir dir;
    dir.write("activate-global-python-argcomplete.1.gz", "a");
    // 3-byte characters: the 28th byte is the first of the tenth.
    dir.write("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab"
              "\xe5\x90\x8d\xe3\x81\xaf\xe3\x81\xa8\xe3\x81\xa6\xe3\x82\x82\xe9\x95\xb7\xe3\x81\x84.txt",
              "b");
    dir.write("twenty-eight-bytes-exactly.x", "c");
    const run_result run = zelk(dir, {"-q", "out.zelk"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("zelk: warning: 'activate-global-python-argcomplete.1.gz' is stored as "
                           "'activate-global-python-argco', cut to 28 bytes\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("is stored as '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1"
                           "\xe3\x82\xa4\xe3\x83\xab\xe5\x90\x8d\xe3', cut to 28 bytes, in the middle of a "
                           "character\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("twenty-eight-bytes-exactly"), std::string::npos) << "28 bytes are not cut";
}

// A second process rewrites the input in place, keeping its size, while
// zelk copies it: the copy would be of no state the file was ever in.  Where
// zelk may take a lease on the file (root may), the rewriter, which has it
// open, keeps zelk from one, and zelk says so; where it may not (nobody, on
// another's file), the file's times tell.
TEST(zelk_output, fails_on_an_input_rewritten_while_it_is_read)
{
    SKIP_ON_WINDOWS("the rewriting process is a POSIX fork");
    struct row {
        bool as_nobody;
        std::string expected_out;
        std::string expected_err;
    };
    const row rows[] = {
        {true, "adding 'big'\nchanged while read [big]\n", "zelk: big: the file changed while it was read\n"},
        {false, "adding 'big'\nopen for writing [big]\n",
         "zelk: big: another program has the file open for writing, so it may have been changing as it was read\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.as_nobody ? "as nobody" : "as root");
        scratch_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        constexpr std::size_t size = 64 << 20;
        dir.write("big", std::string(size, 'A'));
        dir.write("out.zelk", previous_archive);
        // The archive is the runner's own, whose owner is kept.
        if (r.as_nobody) {
            ASSERT_EQ(::chown((dir / "out.zelk").c_str(), nobody.first, nobody.second), 0);
        }
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t rewriter = ::fork();
        ASSERT_GE(rewriter, 0);
        if (rewriter == 0) {
            // 1 MiB blocks from the end backwards, pass after pass, for 20 s
            // at most, once it has told that the file is open.
            const int file = ::open((dir / "big").c_str(), O_WRONLY);
            if (file < 0 || ::write(ready[1], "r", 1) != 1)
                ::_exit(1);
            const std::string block(1 << 20, 'B');
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline)
                for (std::size_t at = size; at > 0 && std::chrono::steady_clock::now() < deadline; at -= block.size())
                    if (::pwrite(file, block.data(), block.size(), static_cast<off_t>(at - block.size())) < 0)
                        ::_exit(1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char told = 0;
        const bool opened = ::read(ready[0], &told, 1) == 1;
        ::close(ready[0]);
        run_options options;
        if (r.as_nobody)
            options.user = nobody;
        const run_result run = zelk(dir, {"out.zelk", "big"}, options);
        ::kill(rewriter, SIGKILL);
        ::waitpid(rewriter, nullptr, 0);
        ASSERT_TRUE(opened) << "the rewriter could not open the file";
        expect_failed_leaving_the_previous_archive(run, dir, r.expected_out, r.expected_err);
    }
}

// A write already under way when zelk opens the file, held midway: its
// first page is in the file, and its second is in memory that the writer's
// own process has not yet been given (userfaultfd holds the fault).  The
// file's size and times are those of the write's start, before and after
// zelk reads; the lease that a writer's open keeps zelk from is what tells.
TEST(zelk_output, a_write_under_way_when_the_input_is_opened_is_not_stored)
{
    SKIP_ON_WINDOWS("the held write is Linux's userfaultfd");
    struct row {
        std::string pattern;
        std::string input;
    };
    // 8 KiB goes through the read-ahead of small files; 16 MiB is copied
    // by the writer itself.
    for (const row& r : {row{"small", std::string(8192, 'A')}, row{"large", std::string(16 << 20, 'A')}}) {
        SCOPED_TRACE(r.pattern);
        scratch_dir dir;
        dir.write(r.pattern, r.input);
        dir.write("out.zelk", previous_archive);
        held_write writing(dir / r.pattern);
        ASSERT_TRUE(writing.under_way()) << writing.failure();
        const run_result run = zelk(dir, {"out.zelk", r.pattern});
        expect_failed_leaving_the_previous_archive(
            run, dir, "adding '" + r.pattern + "'\nopen for writing [" + r.pattern + "]\n",
            "zelk: " + r.pattern +
                ": another program has the file open for writing, so it may have been changing as it was read\n");
        // Only the first page was written, as when zelk read it.
        EXPECT_EQ(dir.read(r.pattern).substr(0, 4097), std::string(4096, 'B') + "A");
    }
}

// zelk holds its own standard output and error open for writing: a log of
// the run in the directory it packs is no other program's write under way,
// and is stored, as the files' sizes and times say it may be.
TEST(zelk_output, stores_its_own_quiet_log_in_the_directory_it_packs)
{
    SKIP_ON_WINDOWS("the lease is Linux's");
    scratch_dir dir;
    run_options options;
    options.output_files = dir.path();
    const run_result run = zelk(dir, {"-q", "out.zelk", "std*"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("out.zelk"), header_record(12, 2) + entry_record("stderr", 12, 0) + entry_record("stdout", 12, 0));
}

// Killed in the middle of a large run, by a signal it can handle or by one
// it cannot: under the archive's name is still the earlier archive, and a
// hidden temporary is left only where nothing could remove it.
TEST(zelk_output, a_run_killed_midway_leaves_the_previous_archive)
{
    SKIP_ON_WINDOWS("signals are POSIX's");
    struct row {
        int signal;
        bool named_temporaries;
    };
    for (const row r : {row{SIGKILL, false}, row{SIGTERM, false}, row{SIGKILL, true}, row{SIGTERM, true}}) {
        SCOPED_TRACE(testing::Message() << strsignal(r.signal) << (r.named_temporaries ? ", named" : ""));
        scratch_dir dir;
        for (int i = 0; i < 8; ++i)
            dir.write("big" + std::to_string(i), patterned_bytes(16 << 20, static_cast<unsigned>(i)));
        dir.write("out.zelk", previous_archive);

        // Its few lines fit the pipes, which the test reads only at the end.
        // The run stalls midway through the sixth file, 80 MiB in, and says
        // so; it is signalled there, a minute at most after it started.
        held_run run(named_command("zelk", {"out.zelk", "big*"}), dir.path(),
                     {.no_unnamed_files = r.named_temporaries,
                      .failing_reads = failing_file{"big5", read_failure::stalls_after, 1 << 20}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir / "stalled") && std::chrono::steady_clock::now() < deadline && !run.has_ended())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool caught = fs::exists(dir / "stalled");
        if (!run.has_ended())
            run.send(r.signal);
        const int status = run.wait();
        EXPECT_TRUE(caught) << "the run was not caught in the middle";
        fs::remove(dir / "stalled");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << status;
        EXPECT_EQ(dir.read("out.zelk"), previous_archive);
        // Only a kill that nothing can handle leaves a named temporary.
        if (!(r.signal == SIGKILL && r.named_temporaries))
            expect_no_temporary_left(dir);
    }
}

// Whether `directory` holds a temporary of zelk's or unzelk's, and, with
// `written`, one that bytes have reached already.
bool holds_temporary(const fs::path& directory, bool written = false)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".zelk-") != std::string::npos || name.find(".unzelk-") != std::string::npos) {
            std::error_code gone;
            if (!written || fs::file_size(entry.path(), gone) > 0)
                return true;
        }
    }
    return false;
}

// Under wine the server removes a killed program's files once it has seen
// the process end, which may come after the wait for the process returns.
bool temporary_goes_from(const fs::path& directory)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (holds_temporary(directory) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !holds_temporary(directory);
}

// Killed outright midway, as by kill -9 or taskkill /F, which no handler
// sees: the archive's temporary goes all the same, as a file without a name
// (Linux) or one marked for deletion as it was made (Windows), and under the
// archive's name is still the earlier archive.
TEST(zelk_output, a_run_killed_outright_leaves_no_temporary)
{
    scratch_dir dir;
    // Progress lines of 28-byte names: 156 KB of them, more than the full
    // pipe and the room that reading the first line makes.
    for (int i = 0; i < 4000; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        dir.write("f" + std::string(number) + std::string(23, 'x'), "x");
    }
    dir.write("out.zelk", previous_archive);
    held_run run(named_command("zelk", {"out.zelk"}), dir.path(), {.start_with_full_output = true});
    // The first line reaches the pipe only once the temporary is made, and
    // the lines after it fill the pipe again: the run waits there until it
    // is killed.
    const std::string first = run.read_line();
    EXPECT_TRUE(first.ends_with("adding 'f0000" + std::string(23, 'x') + "'\r\n") ||
                first.ends_with("adding 'f0000" + std::string(23, 'x') + "'\n"))
        << first.substr(first.size() - std::min<std::size_t>(first.size(), 80));
    if (testing_windows_build()) {
        EXPECT_TRUE(holds_temporary(dir.path())) << "the run was not caught with its temporary";
    }
    run.send(SIGKILL);
    const int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(temporary_goes_from(dir.path()));
    EXPECT_EQ(dir.read("out.zelk"), previous_archive);

    // A run that is not killed still publishes.
    const run_result whole = zelk(dir, {"-q", "out.zelk", "f0000*"});
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    EXPECT_EQ(dir.read("out.zelk"), header_record(13, 1) + "x" + entry_record("f0000" + std::string(23, 'x'), 12, 1));
    expect_no_temporary_left(dir);
}

// unzelk killed outright midway through a file: the kernel ends it with
// SIGXFSZ, which nothing handles, at its first write past a limit on the
// size of its files, with the file's temporary made and partly written.
// Only Windows names the temporary of a file that the system removes (on
// Linux the file has no name; zelk_output.a_run_killed_midway_leaves_the_
// previous_archive covers named temporaries there).
TEST(unzelk_output, a_run_killed_outright_leaves_no_temporary)
{
    if (!testing_windows_build())
        GTEST_SKIP() << "the file being extracted has no name on Linux";
    scratch_dir dir;
    const std::string big = patterned_bytes(8 << 20, 3);
    dir.write("big.zelk", header_record(static_cast<std::uint32_t>(12 + big.size()), 1) + big +
                              entry_record("big", 12, static_cast<std::uint32_t>(big.size())));
    // Without a limit, the file is extracted.  This run starts the wine
    // server, where none is kept for the whole test run, so that the limit
    // below is the killed process's alone, not the server's too.
    const run_result whole = run_named("unzelk", {"-d", "whole", "big.zelk"}, dir.path());
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    EXPECT_EQ(dir.read("whole/big"), big);
    EXPECT_FALSE(holds_temporary(dir / "whole"));

    const int status =
        held_run(named_command("unzelk", {"-d", "out", "big.zelk"}), dir.path(), {.limits = {{RLIMIT_FSIZE, 1 << 20}}})
            .finish()
            .wait_status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(fs::exists(dir / "out/big"));
    EXPECT_TRUE(temporary_goes_from(dir / "out"));
}

}  // namespace
