// SPDX-License-Identifier: Zlib
// The programs tried as an attacker would try them: a second process swaps
// the target directory while unzelk extracts, real signals stop a large
// extraction at several moments, standard descriptors are really closed,
// resource limits are really set, and a real pseudo-terminal takes the
// output.  Every case is bounded in time and disk.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;
using file_tree = std::map<std::string, std::string>;

// The text handed to SKIP_ON_WINDOWS at the head of the tests below. The tests call fork, mkfifo
// and setrlimit-style limits through the runner, none of which has a Windows counterpart with the
// same behaviour.
const char* const posix_only = "POSIX processes, signals, descriptors and limits";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer with the __SANITIZE macros, Clang through __has_feature. The second
// test is nested because a compiler without __has_feature could not parse its call, even behind a
// `defined` in the same condition. The descriptor and memory limit tests read the result and skip
// themselves when it is true.
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The regular files directly in `dir`, by name, with their bytes; anything
// else shows as "<other>".
file_tree files_in(const fs::path& dir)
{
    file_tree tree;
    // is_regular_file follows links, so the extra is_symlink test is what makes a link to a
    // regular file show as "<other>". Comparing the result with an expected tree then checks
    // names, contents and file types at once. The iteration does not descend: a subdirectory is
    // one "<other>" item.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        tree[entry.path().filename().string()] =
            entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : "<other>";
    return tree;
}

// A file unzelk writes before it publishes it, as a crash may leave it: hidden
// and marked with the program's name.
bool is_our_temporary(const std::string& name)
{
    // ".a.txt.unzelk-4711-0" qualifies; "a.txt.unzelk-4711-0" does not, as it lacks the dot and
    // would be visible as a result.
    return name.size() > 1 && name[0] == '.' && name.find(".unzelk-") != std::string::npos;
}

// Every file in `dir` is one of `expected`, whole, or (after SIGKILL, when
// `temporaries_allowed`) a recognisable temporary.
void expect_only_whole_files(const fs::path& dir, const file_tree& expected, bool temporaries_allowed)
{
    // This checks one direction only: an expected file that is absent passes, since a stopped run
    // may have got no further. Tests that need the complete set compare files_in() with the tree
    // instead.
    for (const auto& [name, bytes] : files_in(dir)) {
        SCOPED_TRACE(name);
        if (temporaries_allowed && is_our_temporary(name))
            continue;
        const auto wanted = expected.find(name);
        // The assertion has to be fatal, because the next check dereferences `wanted`. It leaves
        // this function only, so the calling test goes on with its remaining checks.
        ASSERT_NE(wanted, expected.end()) << "a file that is no entry";
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes, not the contents, which
        // run to 32 MiB for the largest entry.
        EXPECT_TRUE(bytes == wanted->second) << "a partial file, " << bytes.size() << " of "
                                             << wanted->second.size() << " bytes";
    }
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void pack(const fs::path& source, const file_tree& files, const fs::path& archive)
{
    // Subdirectories are not created for the names in `files`, so these must be plain file names.
    fs::create_directories(source);
    for (const auto& [name, bytes] : files)
        write_bytes(source / name, bytes);
    // zelk runs inside `source` and is given no names, so it packs what it finds there. The
    // archive path must therefore be valid from that directory, and callers place it beside
    // `source`, not in it, to keep the archive out of its own input.
    const run_result run = run_named("zelk", {archive.string()}, source);
    // A fatal failure returns from this helper, not from the test that called it; that test then
    // meets a missing archive and fails there as well.
    ASSERT_EQ(run.status, 0) << run.out;
}

// unzelk running beside the test, with standard output and standard error
// in files in `directory`, so that it never waits for the test to read.
held_run start_unzelk(const std::vector<std::string>& arguments, const fs::path& directory, run_options options = {})
{
    // This replaces whatever the caller put in output_files. The tests read the files back as
    // "stdout" and "stderr" in `directory`, which is also the run's working directory, so "-d out"
    // puts the results next to them.
    options.output_files = directory;
    return held_run(named_command("unzelk", arguments), directory, options);
}

// Waits until `ready` holds or `program` ends; a bound keeps a fault from
// hanging the suite, and is no assertion about speed.
template <typename condition>
void wait_until(held_run& program, condition ready)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is asked first, so a state already reached returns without a sleep. The caller
    // is not told which of the three reasons ended the wait, and has to judge the outcome from the
    // final status and the files.
    while (!ready() && !program.has_ended() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

const char* files_kind(bool named) { return named ? "named temporaries" : "files without a name"; }

// Both helpers take the raw status from waitpid. WTERMSIG and WEXITSTATUS have a meaning only once
// WIFSIGNALED or WIFEXITED has said yes, hence the order of the two operands.
bool ended_by(int wait_status, int signal) { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal; }
bool exited_with(int wait_status, int code) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code; }

// Some of the signals sent here, SIGQUIT among them, dump core by default. A limit of 0 keeps
// those endings from writing a core file of the whole process in the scratch directory.
const std::pair<int, std::uint64_t> no_core_dumps{RLIMIT_CORE, 0};

// ---------------------------------------------------------------------------

TEST(unzelk_safety, a_directory_swapped_during_the_run_redirects_no_file)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir source;
    file_tree files;
    // Sizes run from 64 to 575 bytes: file 600 gets 64 + 600 % 512 = 152. Many small files mean
    // many separate creations, and each of them is a moment at which a swapped directory could
    // matter.
    for (int i = 0; i < 4000; ++i)
        files["f" + std::to_string(i)] = patterned_bytes(64 + i % 512, static_cast<unsigned>(i));
    pack(source / "src", files, source / "a.zelk");

    // With -o, files are published in another way than without it, and the same holds for named
    // temporaries against nameless files, so all four combinations are tried, each in a fresh
    // directory.
    for (const auto& [overwrite, named] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(overwrite ? "with -o, " : "without -o, ") + files_kind(named));
        scratch_dir dir;
        fs::create_directory(dir / "out");
        fs::create_directory(dir / "outside");
        // The link is relative and both names lie in the same directory, so it leads to "outside"
        // whether it is called "decoy" or "out" at the moment. While it is called "out", anything
        // that looks up "out/f1" anew by path ends up in "outside".
        fs::create_directory_symlink("outside", dir / "decoy");
        const std::string archive = (source / "a.zelk").string();
        std::vector<std::string> arguments = {"-d", "out", archive};
        if (overwrite)
            arguments.insert(arguments.begin(), "-o");

        held_run extraction = start_unzelk(arguments, dir.path(), {.no_unnamed_files = named});
        // From the first file on, the run must hold the directory it began in.
        wait_until(extraction, [&] { return !fs::is_empty(dir / "out"); });

        // Nothing is ever written to `stop`: closing its write end makes the child's poll report a
        // hang-up. That works only if no other copy of the end is open, so the child closes its
        // own first. `report` carries the count of swaps back.
        int stop[2];
        int report[2];
        ASSERT_EQ(::pipe(stop), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t swapper = ::fork();
        ASSERT_GE(swapper, 0);
        // The child leaves through _exit, so it runs no destructors and no test framework code. A
        // normal return would let its copy of `dir` clean up the directory while the parent still
        // uses it.
        if (swapper == 0) {
            ::close(stop[1]);
            long swaps = 0;
            pollfd stopped{stop[0], POLLIN, 0};
            for (;;) {
                // RENAME_EXCHANGE swaps the two names in one step, so "out" exists at every
                // instant, as the real directory or as the link. Two plain renames would leave
                // gaps in which unzelk could fail merely because the name was gone.
                if (::renameat2(AT_FDCWD, (dir / "out").c_str(), AT_FDCWD, (dir / "decoy").c_str(),
                                RENAME_EXCHANGE) == 0)
                    ++swaps;
                // Asking for the stop only at multiples of 16 leaves most of the time for
                // swapping. Zero is such a multiple, so the child also stops when no exchange has
                // ever succeeded.
                if (swaps % 16 == 0 && ::poll(&stopped, 1, 0) != 0)
                    break;
            }
            (void)!::write(report[1], &swaps, sizeof swaps);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(report[1]);
        // The extraction is waited for before the stop pipe is closed, so that the swapping goes
        // on until the run's last file.
        const int status = extraction.wait();
        ::close(stop[1]);
        long swaps = 0;
        // The read blocks until the child reports. The parent has closed its own write end, so a
        // child that died early gives end of file, which fails this check and does not hang the
        // test.
        EXPECT_EQ(::read(report[0], &swaps, sizeof swaps), static_cast<ssize_t>(sizeof swaps));
        ::close(report[0]);
        ::waitpid(swapper, nullptr, 0);

        EXPECT_TRUE(exited_with(status, 0)) << read_file(dir / "stderr");
        EXPECT_GT(swaps, 0) << "the run ended before the swapping began";
        EXPECT_TRUE(fs::is_empty(dir / "outside")) << "files went through the link";
        // After an odd number of swaps, say 17, "out" is the link and the real directory is called
        // "decoy"; after an even number each has its first name again. The question can be asked
        // only now that the child has been waited for.
        const fs::path real = fs::is_symlink(dir / "out") ? dir / "decoy" : dir / "out";
        EXPECT_TRUE(files_in(real) == files) << "not every file is whole in the directory the run began in";
    }
}

// Another process can guess the names of unzelk's temporaries (they hold the
// process id), and take them first.  A run that finds a name taken, and is
// ended right then, leaves that file alone; a run ended just as it made its
// temporary removes it; a signal the run was started with ignored does not
// end it.
TEST(unzelk_safety, an_ending_run_removes_its_own_temporary_and_no_other_file)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir source;
    pack(source / "src", {{"a.txt", "the entry"}}, source / "a.zelk");
    // Builds the name that unzelk gives its temporary for the entry "a.txt": process 4711 tries
    // ".a.txt.unzelk-4711-0" first, then the same with 1, and so on. A change of that scheme in
    // unzelk has to be repeated here.
    const auto temporary_name = [](pid_t pid, int count) {
        return ".a.txt.unzelk-" + std::to_string(pid) + "-" + std::to_string(count);
    };
    struct row {
        const char* stop_at;  // see no_unnamed_files.cpp
        int taken_names;      // the names the run tries first, taken before it starts
        bool ignored;         // whether the run starts with the signal ignored
    };
    // In the first row the names numbered 0, 1 and 2 exist, and the run is stopped on finding one
    // taken. In the other two the run is stopped while a temporary of its own exists, once with
    // the signal effective and once with it ignored.
    for (const row& r : {row{"taken", 3, false}, row{"made", 0, false}, row{"made", 0, true}}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (r.ignored ? ", ignored," : "") + " at the name " +
                         r.stop_at);
            scratch_dir dir;
            fs::create_directory(dir / "out");
            run_options options{.before_exec = [&] {
                                    // Under the pid that the run will have.
                                    for (int count = 0; count < r.taken_names; ++count) {
                                        // The relative path works because the child is already in
                                        // the scratch directory. The file's own path becomes its
                                        // content, so that the final comparison notices a file
                                        // that was overwritten or replaced as well as one that was
                                        // removed.
                                        const std::string name = "out/" + temporary_name(::getpid(), count);
                                        // O_EXCL makes sure the file is new. Should anything fail
                                        // here the child exits with 125, never reaches the
                                        // stopping point, and the wait for it fails.
                                        const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                                        if (file < 0 || ::write(file, name.data(), name.size()) < 0)
                                            ::_exit(125);
                                        ::close(file);
                                    }
                                },
                                .environment = {{"ZELK_TEST_STOP_AT", r.stop_at}},
                                .no_unnamed_files = true,
                                .limits = {no_core_dumps}};
            // An ignored signal stays ignored across exec, unlike a handler, so the run really
            // starts with this disposition, as under nohup.
            if (r.ignored)
                options.ignored_signals = {signal};
            held_run extraction = start_unzelk({"-d", "out", (source / "a.zelk").string()}, dir.path(), options);
            ASSERT_TRUE(extraction.wait_until_stopped()) << read_file(dir / "stderr");
            // A stopped process does not act on the signal; it stays pending until SIGCONT.
            // Sending it first means that it is delivered as soon as the run resumes. In the other
            // order the run could move past the chosen moment, or end, before the signal came.
            extraction.send(signal);
            extraction.send(SIGCONT);
            const int status = extraction.wait();

            // An ignored signal must change nothing: the run ends with 0 and the entry is the one
            // file there, so its temporary is gone too.
            if (r.ignored) {
                EXPECT_TRUE(exited_with(status, 0)) << status;
                EXPECT_TRUE(files_in(dir / "out") == (file_tree{{"a.txt", "the entry"}}));
                continue;
            }
            EXPECT_TRUE(ended_by(status, signal)) << status;
            file_tree taken;
            // The pid is known to the parent as the id of the run, which gives the same names the
            // child made. In the rows that take no names the tree stays empty, so "out" has to be
            // empty as well.
            for (int count = 0; count < r.taken_names; ++count)
                taken[temporary_name(extraction.id(), count)] = "out/" + temporary_name(extraction.id(), count);
            EXPECT_TRUE(files_in(dir / "out") == taken) << "a file left that the run made, or gone that it did not";
        }
    }
}

// An archive large enough to be stopped in the middle of its data: small
// files, one large one, small files again, extracted in this order.
class unzelk_signals : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The suite's set-up runs even if the tests in it then skip themselves, so it needs a
        // check of its own.
        if (testing_windows_build())
            return;
        source = std::make_unique<scratch_dir>();
        for (int i = 0; i < 40; ++i)
            files[text_name("a", i)] = patterned_bytes(128 * 1024, static_cast<unsigned>(i));
        // Entry "m" is the wide target: a signal sent once "a39" is there finds the run busy with
        // 32 MiB of data. The small files around it amount to 5 MiB before and 2.5 MiB after.
        files["m"] = patterned_bytes(32 * 1024 * 1024, 99);
        for (int i = 0; i < 20; ++i)
            files[text_name("z", i)] = patterned_bytes(128 * 1024, static_cast<unsigned>(100 + i));
        pack(*source / "src", files, *source / "a.zelk");
        // The entries stay in memory in `files`, so the copies on disk can go, which leaves room
        // for the extractions.
        fs::remove_all(*source / "src");
    }
    static void TearDownTestSuite()
    {
        // Removes the directory when the suite ends. Left to the static pointer, that would wait
        // until the whole test program exits.
        source.reset();
        files.clear();
    }
    static std::string text_name(const char* prefix, int i)
    {
        // Two digits make the order of the map the order of the numbers: "a5" would sort after
        // "a39", "a05" does not. The tests rely on this order, a00 to a39, then m, then z00 to
        // z19, to know what comes before and after a given name.
        return prefix + std::string(i < 10 ? "0" : "") + std::to_string(i);
    }
    static std::string archive() { return (*source / "a.zelk").string(); }

    // A second run with -n completes what the first left, and leaves the
    // directory holding every entry whole.
    static void expect_rerun_completes(const scratch_dir& dir, bool temporaries_allowed)
    {
        // With -n an existing name is left as it is, so a partial file from the first run would
        // survive and fail the comparison below. Standard error is shown on failure but not
        // compared.
        const run_result rerun = run_named("unzelk", {"-q", "-n", "-d", "out", archive()}, dir.path());
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_EQ(rerun.out, "");
        file_tree found = files_in(dir / "out");
        // A killed run had no chance to remove its temporary, and the rerun is not expected to do
        // so, hence it is taken out of the comparison.
        if (temporaries_allowed)
            std::erase_if(found, [](const auto& item) { return is_our_temporary(item.first); });
        EXPECT_TRUE(found == files) << "the rerun did not complete the extraction";
    }

    // Built once and shared by the tests of the fixture, which read both members and extract into
    // directories of their own.
    static std::unique_ptr<scratch_dir> source;
    static file_tree files;
};

std::unique_ptr<scratch_dir> unzelk_signals::source;
file_tree unzelk_signals::files;

TEST_F(unzelk_signals, leave_no_partial_file_under_an_entrys_name)
{
    SKIP_ON_WINDOWS(posix_only);
    struct row {
        int signal;
        const char* after;  // the file that is published when the signal is sent; "" for at once
        bool overwrite;     // -o, which publishes through a named temporary
        bool named;         // every file written under a named temporary
    };
    // The names pick the moment: "a05" is among the small files, "a39" is right before the large
    // one, "z03" is after it. SIGKILL rows show what is left when no clean-up can run, the others
    // what unzelk's own handling leaves.
    const row rows[] = {
        {SIGTERM, "", false, false},    {SIGINT, "a00", false, false},  {SIGTERM, "a39", false, false},
        {SIGINT, "a39", false, false},  {SIGHUP, "a39", false, false},  {SIGKILL, "a39", false, false},
        {SIGKILL, "a05", false, false}, {SIGTERM, "z03", false, false}, {SIGKILL, "z03", false, false},
        {SIGTERM, "a39", true, false},  {SIGINT, "a05", true, false},   {SIGKILL, "a39", true, false},
        {SIGTERM, "a39", false, true},  {SIGINT, "a39", true, true},    {SIGHUP, "a05", false, true},
        {SIGKILL, "a39", false, true},  {SIGKILL, "z03", true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(strsignal(r.signal)) + " after " + r.after + (r.overwrite ? ", with -o, " : ", ") +
                     files_kind(r.named));
        scratch_dir dir;
        fs::create_directory(dir / "out");
        const fs::path published = dir / "out" / r.after;
        std::vector<std::string> arguments = {"-d", "out", archive()};
        if (r.overwrite)
            arguments.insert(arguments.begin(), "-o");
        held_run extraction =
            start_unzelk(arguments, dir.path(), {.no_unnamed_files = r.named, .limits = {no_core_dumps}});
        // With an empty name `published` is the directory itself, which exists already. The signal
        // is then sent at once, possibly before unzelk has prepared anything for it.
        if (*r.after != '\0')
            wait_until(extraction, [&] { return fs::exists(published); });
        extraction.send(r.signal);
        const int status = extraction.wait();

        // A run may finish before a late signal reaches it.
        EXPECT_TRUE(ended_by(status, r.signal) || exited_with(status, 0)) << status;
        // SIGKILL cannot be caught, so a temporary may remain after it. After any other signal in
        // the table a leftover temporary counts as a file that is no entry.
        const bool killed = r.signal == SIGKILL;
        expect_only_whole_files(dir / "out", files, killed);
        // Each "extracting" line names a file that was whole before it.
        const std::string out = read_file(dir / "stdout");
        // The text searched for is 16 characters long, so the name starts at at + 16 and ends
        // before the next quote. In "extracting 'out/a00'" at offset 0 that quote is at 19, and 19
        // - 0 - 16 = 3 characters give "a00". The names of this archive hold no quote themselves.
        for (std::size_t at = 0; (at = out.find("extracting 'out/", at)) != std::string::npos; ++at) {
            const std::string name = out.substr(at + 16, out.find('\'', at + 16) - at - 16);
            EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
        }
        expect_rerun_completes(dir, killed);
    }
}

TEST_F(unzelk_signals, a_file_size_limit_stops_the_run_without_a_partial_file)
{
    SKIP_ON_WINDOWS(posix_only);
    // The limit of 1 MiB is chosen between the entries' sizes: files of 128 KiB pass under it, and
    // "m" with its 32 MiB does not.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(files_kind(named));
        scratch_dir dir;
        // SIGXFSZ keeps its default action: unzelk itself must ignore it.
        held_run extraction = start_unzelk(
            {"-d", "out", archive()}, dir.path(),
            {.no_unnamed_files = named, .limits = {no_core_dumps, {RLIMIT_FSIZE, 1024 * 1024}}});
        const int status = extraction.wait();

        EXPECT_TRUE(exited_with(status, 1)) << status;
        // Once SIGXFSZ is ignored, the write beyond the limit fails with EFBIG, and that is what
        // the message has to name. If the default action were still in force, the signal would
        // have ended the run with no message.
        EXPECT_EQ(read_file(dir / "stderr"), "unzelk: out/m: error writing: " + std::string(std::strerror(EFBIG)) + "\n");
        // The end of the range is exclusive, so the tree holds a00 to a39 without "m". Comparing
        // for equality also shows that the run did not go on to the z files, and that no temporary
        // is left.
        file_tree before_m(files.begin(), files.find("m"));
        EXPECT_TRUE(files_in(dir / "out") == before_m);
        // The rerun has no size limit and must find no leftovers, so `temporaries_allowed` is
        // false.
        expect_rerun_completes(dir, false);
    }
}

TEST(unzelk_safety, a_reader_that_goes_away_leaves_whole_files)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir dir;
    file_tree files;
    // More "extracting" lines than a pipe holds, so that unzelk writes
    // after head has gone.
    for (int i = 0; i < 5000; ++i)
        files["entry-" + std::to_string(i)] = std::to_string(i);
    pack(dir / "src", files, dir / "a.zelk");
    fs::remove_all(dir / "src");

    // The last element of the command is taken as the program's path. It stands in single quotes
    // in the shell line, so a path with spaces works.
    const std::string unzelk = program_command("unzelk").back();
    // The status of a pipeline is that of its last command, here head. PIPESTATUS[0] gives
    // unzelk's own, and echo prints it as the second line, after the one line that head lets
    // through.
    const run_result run = run_program(
        {"bash", "-c", "'" + unzelk + "' -d out a.zelk | head -1; echo \"${PIPESTATUS[0]}\""}, dir.path());

    ASSERT_EQ(run.status, 0);
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the text. The same idiom is used further down.
    EXPECT_EQ(run.out.rfind("extracting 'out/", 0), 0u) << run.out;
    // 128 + SIGPIPE, or 1 after a message, if the signal was ignored.
    const std::string unzelk_status = run.out.substr(run.out.find('\n') + 1);
    EXPECT_TRUE(unzelk_status == "141\n" || unzelk_status == "1\n") << unzelk_status;
    // Fewer files than entries shows that the run was really cut short. Had all 5000 been
    // extracted, the checks for whole files would say nothing about an interruption.
    EXPECT_LT(files_in(dir / "out").size(), files.size());
    expect_only_whole_files(dir / "out", files, false);

    // Completing the extraction shows that what the interrupted run left does not stand in the way
    // of the next one.
    const run_result rerun = run_named("unzelk", {"-q", "-n", "-d", "out", "a.zelk"}, dir.path());
    EXPECT_EQ(rerun.status, 0);
    EXPECT_TRUE(files_in(dir / "out") == files);
}

// ---------------------------------------------------------------------------

TEST(program_start, closed_standard_descriptors_never_receive_an_archive_or_a_file)
{
    SKIP_ON_WINDOWS(posix_only);
    struct row {
        const char* program;
        // A new file gets the lowest free descriptor. With 1 closed, the archive or an output file
        // could become descriptor 1 and receive the progress lines among its bytes; with 2 closed
        // the same goes for messages. The checks below look for that damage.
        std::vector<int> closed;
        // unzelk's "extracting" lines cannot reach a closed standard output,
        // and it says so; zelk's progress lines are lost without a word.
        int status;
        std::string err;
    };
    const std::string lost_lines = "unzelk: error writing standard output: Bad file descriptor\n";
    // With 0, 1 and 2 all closed unzelk still ends with 1 for its lost lines, but the message has
    // nowhere to go, so the expected text is empty. With only 2 closed nothing was lost and the
    // status is 0.
    const row rows[] = {
        {"zelk", {1}, 0, ""},           {"zelk", {0, 1}, 0, ""},           {"zelk", {0, 1, 2}, 0, ""},
        {"unzelk", {1}, 1, lost_lines}, {"unzelk", {0, 1}, 1, lost_lines}, {"unzelk", {0, 1, 2}, 1, ""},
        {"unzelk", {2}, 0, ""},
    };
    const file_tree files = {{"a.txt", "first file"}, {"b.txt", "second"}, {"c.txt", ""}};
    for (const row& r : rows) {
        std::string closed;
        for (const int descriptor : r.closed)
            closed += " " + std::to_string(descriptor);
        SCOPED_TRACE(std::string(r.program) + " with" + closed + " closed");
        scratch_dir dir;
        const run_options closing{.before_exec = [&] {
            for (const int descriptor : r.closed)
                ::close(descriptor);
        }};
        // The two programs are checked by what they produce: for zelk the archive is decoded
        // again, for unzelk the extracted files are compared.
        if (r.program == std::string("zelk")) {
            for (const auto& [name, bytes] : files)
                dir.write("src/" + name, bytes);
            const run_result run = run_named("zelk", {"../a.zelk"}, dir / "src", closing);
            EXPECT_EQ(run.status, r.status);
            std::string why;
            const std::optional<archive_image> image = decode_archive(dir.read("a.zelk"), &why);
            ASSERT_TRUE(image) << why;
            // The loop looks only at entries that are in the archive, so a missing one would go
            // unnoticed without this count. It is fatal, as is the check before it, because
            // `image` is dereferenced from here on.
            ASSERT_EQ(image->entries.size(), files.size());
            for (const image_entry& entry : image->entries)
                EXPECT_EQ(image->data_of(entry), files.at(entry.name()));
        } else {
            pack(dir / "src", files, dir / "a.zelk");
            const run_result run = run_named("unzelk", {"-d", "out", "a.zelk"}, dir.path(), closing);
            EXPECT_EQ(run.status, r.status);
            EXPECT_EQ(run.err, r.err);
            EXPECT_TRUE(files_in(dir / "out") == files);
            // Lists everything beside the results, to show that the run with closed descriptors
            // created no additional file in its working directory.
            std::set<std::string> beside;
            for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
                beside.insert(entry.path().filename().string());
            EXPECT_EQ(beside, (std::set<std::string>{"a.zelk", "out", "src"}));
        }
    }
}

TEST(unzelk_output, a_closed_or_failing_standard_output_fails_every_mode_that_writes_to_it)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir dir;
    const file_tree files = {{"a.txt", "first file"}, {"big", patterned_bytes(1024 * 1024, 7)}, {"c.txt", ""}};
    pack(dir / "src", files, dir / "a.zelk");

    struct output {
        const char* name;
        std::function<void()> set_up;  // in the child, on descriptor 1
        const char* reason;
    };
    // Two different ways to fail: a closed descriptor fails every write with EBADF, while
    // /dev/full can be opened but refuses the data with ENOSPC. The message must give the reason
    // of the actual failure.
    const output outputs[] = {
        {"closed", [] { ::close(1); }, "Bad file descriptor"},
        {"/dev/full",
         [] {
             // `full` gets some other free number, and dup2 then puts the device in place of
             // standard output, before the program is started.
             const int full = ::open("/dev/full", O_WRONLY);
             ::dup2(full, 1);
         },
         "No space left on device"},
    };
    struct row {
        std::vector<std::string> arguments;
        bool writes;  // whether the run has anything to say on standard output
        bool extracts;
    };
    // The last two rows are the counterpart: a quiet extraction and the empty entry "c.txt" have
    // nothing to write, so an unusable standard output must not make them fail.
    const row rows[] = {
        {{"-l", "a.zelk"}, true, false},
        {{"-t", "a.zelk"}, true, false},
        // A small entry waits in the stream's buffer until the end; a large
        // one fails while it is written.
        {{"-p", "a.zelk", "a.txt"}, true, false},
        {{"-p", "a.zelk", "big"}, true, false},
        {{"-d", "out", "a.zelk"}, true, true},
        {{"--version"}, true, false},
        {{"-q", "-d", "out", "a.zelk"}, false, true},
        {{"-p", "a.zelk", "c.txt"}, false, false},
    };
    for (const output& o : outputs) {
        for (const row& r : rows) {
            std::string shown;
            for (const std::string& argument : r.arguments)
                shown += " " + argument;
            SCOPED_TRACE(std::string("unzelk") + shown + ", standard output " + o.name);
            // Without this the files of an earlier row would still be there, and the check at the
            // end of the loop would pass for a run that extracted nothing.
            fs::remove_all(dir / "out");
            const run_result run = run_named("unzelk", r.arguments, dir.path(), {.before_exec = o.set_up});
            if (r.writes) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, std::string("unzelk: error writing standard output: ") + o.reason + "\n");
            } else {
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.err, "");
            }
            // What the lines would have said is done all the same.
            if (r.extracts) {
                EXPECT_TRUE(files_in(dir / "out") == files);
            }
        }
    }
}

// The user of the test runs the program, or nobody where the test runs as
// root, whom permission bits do not stop.
run_options as_unprivileged_user()
{
    run_options options;
    // For any other user the options stay as they are and the program runs under that user's own
    // id.
    if (::geteuid() == 0)
        options.user = std::pair<uid_t, gid_t>{65534, 65534};
    return options;
}

TEST(unzelk_permissions, n_fails_when_it_cannot_tell_whether_a_name_exists)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir dir;
    // The user must reach the archive and the directories in the scratch one.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    pack(dir / "src", {{"a.txt", "a"}, {"b.txt", "b"}}, dir / "ab.zelk");
    fs::create_directory(dir / "nox");
    // The file is written while the directory can still be searched. After the change of
    // permissions below, an ordinary user could not create it any more.
    dir.write("nox/a.txt", "was there");
    fs::create_directory(dir / "open");
    dir.write("open/a.txt", "was there");
    // Readable but not searchable: its names can be listed, never looked up.
    fs::permissions(dir / "nox", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The directory belongs to the user of the test, so others need write permission for "b.txt"
    // to be created in it when the run is under another id.
    fs::permissions(dir / "open", fs::perms::all);

    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    };
    // In "nox" a lookup fails with "permission denied", whether or not the name exists, so
    // "b.txt", which is not there, gets the same answer as "a.txt". Taking the failure as "absent"
    // would break the promise of -n. The first row shows one message for two entries: the run ends
    // at the first it cannot decide.
    const row rows[] = {
        {{"-n", "-d", "nox", "ab.zelk"}, "",
         "unzelk: nox/a.txt: cannot tell whether it exists: Permission denied\n", 1},
        {{"-n", "-d", "nox", "ab.zelk", "b.txt"}, "",
         "unzelk: nox/b.txt: cannot tell whether it exists: Permission denied\n", 1},
        {{"-d", "nox", "ab.zelk", "b.txt"}, "", "unzelk: nox/b.txt: cannot create: Permission denied\n", 1},
        // Where the names can be looked up, only the one that is there is left.
        {{"-n", "-d", "open", "ab.zelk"}, "extracting 'open/b.txt'\n",
         "unzelk: open/a.txt: already exists, left alone\n", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0] + " " + r.arguments[1] + " " + r.arguments[2] +
                     (r.arguments.size() > 4 ? " " + r.arguments[4] : ""));
        const run_result run = run_named("unzelk", r.arguments, dir.path(), as_unprivileged_user());
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.status, r.status);
    }
    // files_in() has to look up each name, which needs the search permission back, and so does
    // removing the directory afterwards.
    fs::permissions(dir / "nox", fs::perms::owner_all);
    EXPECT_TRUE(files_in(dir / "nox") == (file_tree{{"a.txt", "was there"}}));
    EXPECT_TRUE(files_in(dir / "open") == (file_tree{{"a.txt", "was there"}, {"b.txt", "b"}}));
}

TEST(unzelk_permissions, a_failure_to_open_the_archive_names_its_reason)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir dir;
    // Others may enter the scratch directory, so a failure to open comes from the archive itself
    // and not from the way to it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    pack(dir / "src", {{"a.txt", "a"}}, dir / "secret.zelk");
    fs::permissions(dir / "secret.zelk", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "folder.zelk");
    ASSERT_EQ(::mkfifo((dir / "fifo.zelk").c_str(), 0666), 0);

    struct row {
        std::string archive;
        std::string reason;
    };
    const row rows[] = {
        {"secret.zelk", "Permission denied"},
        {"missing.zelk", "No such file or directory"},
        {"folder.zelk", "is a directory"},
        // Opened without waiting for a writer that never comes.
        {"fifo.zelk", "is a FIFO"},
    };
    for (const row& r : rows) {
        // Listing and testing read the archive differently but must report a failed opening in the
        // same words.
        for (const char* mode : {"-l", "-t"}) {
            SCOPED_TRACE(std::string(mode) + " " + r.archive);
            const run_result run =
                run_named("unzelk", {mode, r.archive}, dir.path(), as_unprivileged_user());
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "unzelk: " + r.archive + ": cannot open: " + r.reason + "\n");
            EXPECT_EQ(run.status, 1);
        }
    }
}

TEST(unzelk_limits, too_few_descriptors_fail_with_a_message_and_no_partial_file)
{
    SKIP_ON_WINDOWS(posix_only);
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to report";
    scratch_dir dir;
    const file_tree files = {{"a.txt", "first file"}, {"b.txt", patterned_bytes(100000, 1)}};
    pack(dir / "src", files, dir / "a.zelk");

    // Counts the limits at which the run failed, so that a sweep in which nothing ever ran short
    // does not pass as a success.
    int failures = 0;
    // The dynamic loader itself needs a fourth.
    for (rlim_t limit = 4; limit <= 8; ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
        fs::remove_all(dir / "out");
        // The runner closes whatever the test had open, which would count too.
        const run_result run =
            run_named("unzelk", {"-q", "-d", "out", "a.zelk"}, dir.path(), {.limits = {{RLIMIT_NOFILE, limit}}});
        // Success is accepted at any limit, but it must be complete: no message and all files. How
        // many descriptors unzelk needs is thus not fixed here, apart from the upper bound of
        // eight.
        if (run.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(files_in(dir / "out") == files);
            continue;
        }
        ++failures;
        EXPECT_EQ(run.status, 1);
        // One newline stands for one message; a second would mean that the failure was reported
        // twice or that the run went on after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("unzelk: ", 0), 0u) << run.err;
        // A run that failed early may not have created the directory, and iterating over a missing
        // one throws.
        if (fs::exists(dir / "out"))
            expect_only_whole_files(dir / "out", files, false);
        EXPECT_LT(limit, 8u) << "eight descriptors are plenty";
    }
    EXPECT_GT(failures, 0);
}

// Sweeps the address-space limit from just enough to start the program
// upwards: every run either succeeds or ends with one message and status 1,
// never with an abort.
struct memory_sweep {
    // Counted by sweep_memory() itself, from the exit status.
    int successes = 0;
    // Counted by the caller's check, because the two programs word and place the message
    // differently.
    int out_of_memory = 0;
};

rlim_t smallest_limit_that_starts(const std::string& program)
{
    // A bisection that takes `low` as too small and `high` as enough without trying either. The
    // gap is halved until it is at most 64 KiB, which from 256 MiB takes 12 runs of the program.
    rlim_t low = 64 * 1024;
    rlim_t high = 256 * 1024 * 1024;
    scratch_dir dir;
    while (high - low > 64 * 1024) {
        const rlim_t middle = (low + high) / 2;
        // Printing the version needs little beyond loading the program, so success here means that
        // the loader and the libraries fit. Limits below that would fail before any code of the
        // program could report it.
        const run_result run = run_named(program, {"--version"}, dir.path(), {.limits = {{RLIMIT_AS, middle}}});
        (run.status == 0 ? high : low) = middle;
    }
    // Returning `high` and not `low` gives a limit at which the program did start, unless none was
    // enough and the upper bound is returned unchanged.
    return high;
}

template <typename check>
memory_sweep sweep_memory(const std::string& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, check check_run)
{
    memory_sweep sweep;
    const rlim_t start = smallest_limit_that_starts(program);
    // Covers 6 MiB above the start in steps of 96 KiB, which makes 64 runs. The steps are small so
    // that memory runs out at many different places in the program.
    for (rlim_t limit = start; limit < start + 6 * 1024 * 1024; limit += 96 * 1024) {
        SCOPED_TRACE("address space of " + std::to_string(limit / 1024) + " KiB");
        const run_result run =
            run_named(program, arguments, directory, {.limits = {no_core_dumps, {RLIMIT_AS, limit}}});
        // Any status besides 0 and 1 is a failure, whatever the message says. The check is not
        // fatal, so one bad limit does not hide the results of the others.
        EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.out << run.err;
        if (run.status == 0)
            ++sweep.successes;
        // The counts are passed by reference, so that the check can add to out_of_memory in the
        // tally returned at the end.
        check_run(run, sweep);
    }
    return sweep;
}

TEST(program_limits, out_of_memory_is_a_message_and_status_1)
{
    SKIP_ON_WINDOWS(posix_only);
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
    scratch_dir dir;
    file_tree files;
    // Empty files with long names make the memory go to the list of entries: up to 28 characters a
    // name, about 280 KB in all. The need then grows well past that of --version, so some limits
    // of the sweep start the program but do not suffice for the work.
    for (int i = 0; i < 10000; ++i)
        files["a-rather-long-file-name-" + std::to_string(i)] = "";
    pack(dir / "src", files, dir / "a.zelk");

    {
        SCOPED_TRACE("unzelk -t");
        const memory_sweep sweep = sweep_memory("unzelk", {"-t", "a.zelk"}, dir.path(), [](const run_result& run,
                                                                                            memory_sweep& counts) {
            if (run.status == 0) {
                EXPECT_EQ(run.out, "a.zelk: ok\n");
                return;
            }
            // A failed test of the archive must not have printed a verdict. The one line on
            // standard error may have another wording, if the shortage showed itself elsewhere,
            // and is then accepted but not counted.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            if (run.err.find("out of memory") != std::string::npos)
                ++counts.out_of_memory;
        });
        EXPECT_GT(sweep.successes, 0);
        // Both counts have to be above zero: then the sweep has crossed the boundary between too
        // little and enough, and the message was really seen.
        EXPECT_GT(sweep.out_of_memory, 0);
    }
    {
        SCOPED_TRACE("zelk");
        const memory_sweep sweep =
            sweep_memory("zelk", {"../b.zelk"}, dir / "src", [](const run_result& run, memory_sweep& counts) {
                // zelk's messages are looked for on standard output, among its progress lines, so
                // the last line has to be cut out. Dropping the final newline lets the search find
                // the one before that line. The test for empty output is needed because pop_back()
                // on an empty string is undefined.
                std::string last_line = run.out;
                if (!last_line.empty())
                    last_line.pop_back();
                // If there is a single line rfind gives npos, and npos + 1 wraps to 0, so the
                // whole text is kept. "adding 'x'\nout of memory" gives "out of memory".
                last_line = last_line.substr(last_line.rfind('\n') + 1);
                if (run.status == 0) {
                    EXPECT_EQ(last_line.rfind("adding '", 0), 0u) << last_line;
                    return;
                }
                // The progress lines, then one message.
                std::size_t messages = 0;
                // Goes from line start to line start and counts the lines that do not begin with
                // the 8 characters "adding '". Exactly one such line is allowed in a failed run,
                // however many progress lines came before it.
                for (std::size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1)
                    messages += run.out.compare(at, 8, "adding '") != 0;
                EXPECT_EQ(messages, 1u) << last_line;
                if (last_line == "out of memory")
                    ++counts.out_of_memory;
            });
        EXPECT_GT(sweep.successes, 0);
        EXPECT_GT(sweep.out_of_memory, 0);
    }
}

// ---------------------------------------------------------------------------

struct terminal_run {
    std::string terminal;  // what the terminal showed
    std::string piped;     // the other stream, on a pipe
    int status = -1;
};

// Runs the program with one of standard output (1) or standard error (2) on
// a new pseudo-terminal and the other on a pipe.
terminal_run run_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                             const fs::path& directory, int terminal_stream)
{
    // Any value besides 1 is treated as standard error.
    const bool out = terminal_stream == 1;
    const run_result run = held_run(named_command(program, arguments), directory,
                                    {.terminal = out ? on_terminal::out : on_terminal::err})
                               .finish(std::chrono::seconds(30));
    // The runner reports by stream and the tests ask by kind of device, so the two texts change
    // places when standard error is the one on the terminal.
    return {out ? run.out : run.err, out ? run.err : run.out, run.status};
}

TEST(program_output, names_are_escaped_on_a_terminal_and_left_alone_elsewhere)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir dir;
    dir.write("src/bell\a", "1");
    dir.write("src/esc\x1b[31m", "2");
    dir.write("src/back\\slash", "3");
    dir.write("src/del\x7f", "4");

    struct row {
        const char* program;
        std::vector<std::string> arguments;
        int on_terminal;
        // Unset where another part of the program may add lines of its own
        // (zelk's warnings); a terminal never shows a raw control byte.
        std::optional<std::string> terminal;
        // The stream on the pipe must carry the raw bytes, since a program that reads it needs the
        // names as they are.
        std::optional<std::string> piped;
        int status;
    };
    // The names come in byte order, "back", "bell", "del", "esc", and not in the order in which
    // the files were written above.
    const std::string raw_adding = "adding 'back\\slash'\nadding 'bell\a'\nadding 'del\x7f'\nadding 'esc\x1b[31m'\n";
    // The order of the rows matters, as the first makes the archive that the unzelk rows read. A
    // backslash is escaped too, as \x5c; otherwise a name that holds the four characters \x07
    // would look like one with the control byte. In the listing each entry is one byte long, so
    // the offsets go up by one.
    const row rows[] = {
        {"zelk", {"../a.zelk"}, 1,
         "adding 'back\\x5cslash'\nadding 'bell\\x07'\nadding 'del\\x7f'\nadding 'esc\\x1b[31m'\n", std::nullopt, 0},
        {"zelk", {"../b.zelk"}, 2, std::nullopt, raw_adding, 0},
        {"unzelk", {"-l", "../a.zelk"}, 1,
         "      size     offset  name\n"
         "         1         12  back\\x5cslash\n"
         "         1         13  bell\\x07\n"
         "         1         14  del\\x7f\n"
         "         1         15  esc\\x1b[31m\n"
         "         4             4 entries\n",
         "", 0},
        {"unzelk", {"-t", "../a.zelk"}, 2,
         "unzelk: ../a.zelk: warning: entry 'bell\\x07' cannot be extracted here: it holds a control character\n"
         "unzelk: ../a.zelk: warning: entry 'del\\x7f' cannot be extracted here: it holds a control character\n"
         "unzelk: ../a.zelk: warning: entry 'esc\\x1b[31m' cannot be extracted here: it holds a control character\n",
         "../a.zelk: ok\n", 0},
        {"unzelk", {"-t", "../a.zelk"}, 1, "../a.zelk: ok\n",
         "unzelk: ../a.zelk: warning: entry 'bell\a' cannot be extracted here: it holds a control character\n"
         "unzelk: ../a.zelk: warning: entry 'del\x7f' cannot be extracted here: it holds a control character\n"
         "unzelk: ../a.zelk: warning: entry 'esc\x1b[31m' cannot be extracted here: it holds a control character\n",
         0},
        {"unzelk", {"-p", "../a.zelk", "esc\x1b[31M"}, 1, "2", "", 0},
        {"unzelk", {"-d", "../out", "../a.zelk", "back\\slash", "no\x1b"}, 1, "",
         "unzelk: ../a.zelk: no entry 'no\x1b'\n", 1},
        {"unzelk", {"-d", "../out", "../a.zelk", "back\\slash"}, 1, "extracting '../out/back\\x5cslash'\n", "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.arguments[0] + (r.on_terminal == 1 ? ", out" : ", err") +
                     " on a terminal");
        // The runs start in "src", so "../a.zelk" and "../out" lie beside the packed files and do
        // not become input for the next zelk run.
        const terminal_run run = run_on_terminal(r.program, r.arguments, dir / "src", r.on_terminal);
        EXPECT_EQ(run.status, r.status);
        if (r.terminal) {
            EXPECT_EQ(run.terminal, *r.terminal);
        }
        if (r.piped) {
            EXPECT_EQ(run.piped, *r.piped);
        }
        if (r.program == std::string("unzelk") && r.arguments[0] == "-p")
            continue;  // an entry's bytes, not a name
        // Where char is signed, bytes from 0x80 up are negative, and the test for c >= 0 keeps
        // them out of the count. Newlines are allowed but a carriage return is not, so the
        // terminal must pass line ends through unchanged.
        EXPECT_EQ(std::count_if(run.terminal.begin(), run.terminal.end(),
                                [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
                  0)
            << run.terminal;
    }
}

TEST(program_output, c1_and_bidirectional_controls_are_escaped_on_a_terminal)
{
    SKIP_ON_WINDOWS(posix_only);
    scratch_dir dir;
    // 0x9b is CSI to a terminal that reads eight-bit controls; U+009B in
    // UTF-8 is the same control; U+202E and U+2066..U+2069 reorder what
    // follows.  é and 日本 are ordinary characters, bytes 0x80-0x9f among theirs.
    const std::string raw_csi = "csi\x9b" "7m";
    // The literals are split because a hex escape takes in every hex digit that follows: "\x9b7m"
    // would be read as the escape 9b7, which does not fit a char. C2 85 is U+0085, another control
    // of the same block.
    const std::string utf8_csi = "nel\xc2\x85\xc2\x9b" "7m";
    // After U+202E a terminal may show the rest from right to left, so "txt.exe" would read
    // "exe.txt" and the file would look like "evilexe.txt".
    const std::string overriding = "evil\xe2\x80\xaetxt.exe";
    const std::string isolate = "iso\xe2\x81\xa6x\xe2\x81\xa9";
    const std::string accented = "caf\xc3\xa9";
    // The second bytes here are 0x97 and 0x9c, both C1 controls if read alone. They must be shown
    // unescaped, so the escaping has to decode whole UTF-8 characters and cannot judge byte by
    // byte.
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac";
    for (const std::string& name : {raw_csi, utf8_csi, overriding, isolate, accented, japanese})
        dir.write("src/" + name, "x");
    // What must not appear on the terminal in raw form. A plain search for the single byte 0x9b is
    // enough, because neither of the two ordinary names contains it.
    const std::string raw_sequences[] = {"\x9b",         "\xc2\x85",     "\xc2\x9b",
                                         "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa9"};
    const std::string warning = "unzelk: ../a.zelk: warning: entry '";

    struct row {
        const char* program;
        std::vector<std::string> arguments;
        int on_terminal;
        std::string terminal;
        int status;
    };
    // Showing and extracting follow different rules: the reordering characters are escaped on the
    // terminal, yet their files are extracted, while the C1 names are refused. Entries named on
    // the command line come out in the order given there, "evil" before "caf", not in that of the
    // archive. The last row names only the first entry refused.
    const row rows[] = {
        {"zelk", {"../a.zelk"}, 1,
         "adding 'caf\xc3\xa9'\n"
         "adding 'csi\\x9b7m'\n"
         "adding 'evil\\xe2\\x80\\xaetxt.exe'\n"
         "adding 'iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9'\n"
         "adding 'nel\\xc2\\x85\\xc2\\x9b7m'\n"
         "adding '\xe6\x97\xa5\xe6\x9c\xac'\n",
         0},
        {"unzelk", {"-l", "../a.zelk"}, 1,
         "      size     offset  name\n"
         "         1         12  caf\xc3\xa9\n"
         "         1         13  csi\\x9b7m\n"
         "         1         14  evil\\xe2\\x80\\xaetxt.exe\n"
         "         1         15  iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9\n"
         "         1         16  nel\\xc2\\x85\\xc2\\x9b7m\n"
         "         1         17  \xe6\x97\xa5\xe6\x9c\xac\n"
         "         6             6 entries\n",
         0},
        {"unzelk", {"-t", "../a.zelk"}, 2,
         warning + "csi\\x9b7m' cannot be extracted here: it holds a control character\n" + warning +
             "nel\\xc2\\x85\\xc2\\x9b7m' cannot be extracted here: it holds a control character\n",
         0},
        {"unzelk", {"-d", "../out", "../a.zelk", overriding, isolate, accented, japanese}, 1,
         "extracting '../out/evil\\xe2\\x80\\xaetxt.exe'\n"
         "extracting '../out/iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9'\n"
         "extracting '../out/caf\xc3\xa9'\n"
         "extracting '../out/\xe6\x97\xa5\xe6\x9c\xac'\n",
         0},
        {"unzelk", {"-d", "../none", "../a.zelk"}, 2,
         "unzelk: ../a.zelk: refusing to extract entry 'csi\\x9b7m': it holds a control character; nothing was "
         "extracted, leave it out with -x to extract the others\n",
         1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.arguments[0] + (r.on_terminal == 1 ? ", out" : ", err") +
                     " on a terminal");
        const terminal_run run = run_on_terminal(r.program, r.arguments, dir / "src", r.on_terminal);
        EXPECT_EQ(run.status, r.status) << run.piped;
        EXPECT_EQ(run.terminal, r.terminal);
        for (const std::string& sequence : raw_sequences)
            EXPECT_EQ(run.terminal.find(sequence), std::string::npos) << "a control reached the terminal";
    }
    // The escapes are for display only: on disk the files have the original bytes in their names.
    // The comparison also shows that the two refused names did not get in.
    EXPECT_TRUE(files_in(dir / "out") ==
                (file_tree{{overriding, "x"}, {isolate, "x"}, {accented, "x"}, {japanese, "x"}}));
    // A refused extraction stops before it creates the target directory, so even an empty one
    // would be wrong.
    EXPECT_FALSE(fs::exists(dir / "none"));
}

}  // namespace
