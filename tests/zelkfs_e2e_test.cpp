// SPDX-License-Identifier: Zlib
// Mounts archives with the built zelkfs, in a fresh directory per case, and
// looks at the mount as any program would: listings, stat, bytes, errors.
// Each mount waits a bounded time to appear and is always unmounted, on a
// failing case too.  Where /dev/fuse cannot be opened the cases skip, and
// say so: .ci/run fails if they skipped there.
#include "archive_image.hpp"
#include "program_runner.hpp"
#include "scratch_dir.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zelk_test;
namespace fs = std::filesystem;

constexpr auto mount_wait = std::chrono::seconds(10);

bool is_mounted(const fs::path& point)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string where;
    std::string rest;
    while (mounts >> device >> where && std::getline(mounts, rest))
        if (where == point.string())
            return true;
    return false;
}

bool wait_until(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + mount_wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

run_result fusermount_unmount(const fs::path& point)
{
    return run_native_program({"fusermount3", "-u", point.string()}, point.parent_path());
}

// A zelkfs mount at `dir`/mnt, unmounted when it goes out of scope.  With
// `foreground`, zelkfs runs with -f as a child whose standard output and
// error go to files in `dir`; otherwise it puts itself in the background.
class mount_guard {
public:
    mount_guard(const scratch_dir& dir, const std::string& archive, std::vector<std::string> options = {},
                bool foreground = false)
        : point(dir / "mnt")
    {
        fs::create_directory(point);
        std::vector<std::string> arguments = {archive, "mnt"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        if (foreground) {
            arguments.push_back("-f");
            start_in_foreground(dir.path(), arguments);
        } else {
            started = run_named("zelkfs", arguments, dir.path());
            if (started.status != 0)
                return;
        }
        mounted = wait_until([&] { return is_mounted(point); });
    }
    ~mount_guard() { unmount(); }
    mount_guard(const mount_guard&) = delete;
    mount_guard& operator=(const mount_guard&) = delete;

    bool ok() const { return mounted; }
    const run_result& run() const { return started; }
    const fs::path& path() const { return point; }
    fs::path operator/(const std::string& name) const { return point / name; }

    // Unmounts, and for a foreground zelkfs waits for it to end; what it
    // wrote on standard error.
    std::string unmount()
    {
        // Also a mount that appeared only after the wait gave up.
        if (mounted || is_mounted(point)) {
            const run_result run = fusermount_unmount(point);
            // A busy mount is detached all the same, so none outlives the case.
            if (run.status != 0)
                run_native_program({"fusermount3", "-uz", point.string()}, point.parent_path());
            mounted = false;
        }
        if (in_foreground) {
            // Bounded: a child that does not end with its mount is killed.
            wait_until([&] { return in_foreground->has_ended(); });
            in_foreground.reset();
        }
        if (output_directory.empty())
            return "";
        return read_file(output_directory / "stdout") + read_file(output_directory / "stderr");
    }

    // Sends `signal` to a foreground zelkfs, as another process would.
    void send(int signal) const
    {
        if (in_foreground)
            in_foreground->send(signal);
    }

    // Sends `signal` to a foreground zelkfs and waits, a bounded time, for
    // it to end: its wait status, or -1 when it did not end.
    int end_with(int signal)
    {
        if (!in_foreground)
            return -1;
        send(signal);
        if (!wait_until([&] { return in_foreground->has_ended(); }))
            return -1;
        const int status = in_foreground->wait();
        in_foreground.reset();
        mounted = is_mounted(point);
        return status;
    }

private:
    void start_in_foreground(const fs::path& directory, const std::vector<std::string>& arguments)
    {
        output_directory = directory;
        in_foreground.emplace(named_command("zelkfs", arguments), directory, run_options{.output_files = directory});
        started.status = 0;
    }

    fs::path point;
    fs::path output_directory;
    run_result started;
    std::optional<held_run> in_foreground;  // zelkfs with -f
    bool mounted = false;
};

class zelkfs_e2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            GTEST_SKIP() << "/dev/fuse cannot be opened here: " << std::strerror(errno);
        ::close(fuse);
    }
};

using file_tree = std::map<std::string, std::string>;

void pack(const scratch_dir& dir, const file_tree& files, const std::string& archive = "a.zelk",
          const std::string& source = "src")
{
    for (const auto& [name, bytes] : files)
        dir.write(source + "/" + name, bytes);
    const run_result run = run_named("zelk", {"../" + archive}, dir / source);
    ASSERT_EQ(run.status, 0) << run.out;
}

file_tree files_in(const fs::path& directory)
{
    file_tree files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

std::string listing(const fs::path& directory)
{
    const run_result run = run_native_program({"ls", "-1a", directory.string()}, directory.parent_path());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The mount against what unzelk extracted: the listing, every file's bytes
// and attributes, the root and the totals.
void check_like_extracted(const mount_guard& mount, const fs::path& extracted, const struct stat& archive,
                          const std::vector<std::size_t>& sizes)
{
    EXPECT_EQ(listing(mount.path()), listing(extracted));
    EXPECT_EQ(files_in(mount.path()), files_in(extracted));
    std::set<ino_t> inodes;
    for (const fs::directory_entry& entry : fs::directory_iterator(extracted)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        struct stat shown {};
        ASSERT_EQ(::stat((mount / name).c_str(), &shown), 0) << std::strerror(errno);
        EXPECT_EQ(static_cast<std::uintmax_t>(shown.st_size), entry.file_size());
        EXPECT_EQ(shown.st_mode, S_IFREG | 0444);
        EXPECT_EQ(shown.st_nlink, 1u);
        EXPECT_EQ(shown.st_uid, ::getuid());
        EXPECT_EQ(shown.st_gid, ::getgid());
        EXPECT_EQ(shown.st_mtim.tv_sec, archive.st_mtim.tv_sec);
        EXPECT_EQ(shown.st_mtim.tv_nsec, archive.st_mtim.tv_nsec);
        EXPECT_TRUE(inodes.insert(shown.st_ino).second);
    }
    struct stat root {};
    ASSERT_EQ(::stat(mount.path().c_str(), &root), 0);
    EXPECT_EQ(root.st_mode, S_IFDIR | 0555);
    EXPECT_EQ(inodes.count(root.st_ino), 0u);

    struct statvfs totals {};
    ASSERT_EQ(::statvfs(mount.path().c_str(), &totals), 0);
    std::uintmax_t total = 0;
    for (const std::size_t size : sizes)
        total += size;
    EXPECT_EQ(totals.f_files, sizes.size());
    EXPECT_EQ(totals.f_blocks * totals.f_frsize, (total + 511) / 512 * 512);
    EXPECT_EQ(totals.f_bfree, 0u);
    EXPECT_NE(totals.f_flag & ST_RDONLY, 0u);
}

TEST_F(zelkfs_e2e, shows_what_unzelk_extracts_with_the_archives_attributes)
{
    scratch_dir dir;
    // Sizes around the kernel's read sizes, empty files and mixed case.
    file_tree files;
    const std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 4097, 65536, 131071, 131072, 131073, 300001, 0, 1000};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        files[(i % 2 ? "File_" : "file.") + std::to_string(i)] = patterned_bytes(sizes[i], static_cast<unsigned>(i));
    pack(dir, files);
    const run_result extracted = run_named("unzelk", {"-q", "-d", "out", "a.zelk"}, dir.path());
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    struct stat archive {};
    ASSERT_EQ(::stat((dir / "a.zelk").c_str(), &archive), 0);

    // Every way of answering reads serves the same bytes.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-o", "splice"}, {"-o", "threads"}, {"-o", "no_prefill"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        mount_guard mount(dir, "a.zelk", options);
        ASSERT_TRUE(mount.ok()) << mount.run().err;
        EXPECT_EQ(mount.run().out, "");
        EXPECT_EQ(mount.run().err, "");
        check_like_extracted(mount, dir / "out", archive, sizes);
    }
}

TEST_F(zelkfs_e2e, passes_owner_and_group_options_through)
{
    scratch_dir dir;
    pack(dir, {{"one", "1"}});
    mount_guard mount(dir, "a.zelk", {"-o", "uid=1234,gid=567"});
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    struct stat shown {};
    ASSERT_EQ(::stat((mount / "one").c_str(), &shown), 0);
    EXPECT_EQ(shown.st_uid, 1234u);
    EXPECT_EQ(shown.st_gid, 567u);
}

TEST_F(zelkfs_e2e, finds_names_whatever_their_case_and_the_first_of_a_repeated_one)
{
    scratch_dir dir;
    const std::string long_name = "abcdefghijklmnopqrstuvwxyz01";  // fills the name field
    dir.write("a.zelk", crafted_archive({{"readme.txt", "first"},
                                         {"readme.txt", "second"},
                                         {long_name, "long"},
                                         {"other", "other"}}));
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    EXPECT_EQ(listing(mount.path()), ".\n..\n" + long_name + "\nother\nreadme.txt\n");
    EXPECT_EQ(mount.run().err,
              "zelkfs: a.zelk: warning: the name 'readme.txt' occurs more than once\n"
              "zelkfs: a.zelk: warning: entry 'readme.txt' is not shown: it repeats the name of an earlier entry, "
              "the one shown\n");

    struct row {
        std::string asked;
        std::optional<std::string> bytes;
    };
    const std::vector<row> rows = {
        {"readme.txt", "first"},
        {"README.TXT", "first"},
        {"ReadMe.Txt", "first"},
        {"OTHER", "other"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01", "long"},
        // Cut to the name field, as the packer cut it.
        {"abcdefghijklmnopqrstuvwxyz01.png", "long"},
        {"abcdefghijklmnopqrstuvwxyz0", std::nullopt},
        {"readme.tx", std::nullopt},
        {"readme.txt2", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.asked);
        const fs::path path = mount / r.asked;
        if (!r.bytes) {
            struct stat shown {};
            EXPECT_EQ(::stat(path.c_str(), &shown), -1);
            EXPECT_EQ(errno, ENOENT);
            continue;
        }
        EXPECT_EQ(read_file(path), *r.bytes);
    }
}

TEST_F(zelkfs_e2e, hides_names_that_cannot_be_files_here_with_one_warning_each)
{
    scratch_dir dir;
    dir.write("a.zelk", crafted_archive({{"bell\a", "b"}, {"fine", "f"}, {"x\ny", "x"}, {"del\x7f", "d"}}));
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    EXPECT_EQ(listing(mount.path()), ".\n..\nfine\n");
    // To a file, not a terminal: the names' bytes as they are.
    const std::string warning = "zelkfs: a.zelk: warning: entry '";
    const std::string reason = "' is not shown: it holds a control character\n";
    EXPECT_EQ(mount.run().err, warning + "bell\a" + reason + warning + "del\x7f" + reason + warning + "x\ny" + reason);
    for (const std::string name : {"bell\a", "x\ny", "DEL\x7f"}) {
        SCOPED_TRACE(name);
        struct stat shown {};
        EXPECT_EQ(::stat((mount / name).c_str(), &shown), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(read_file(mount / "fine"), "f");
}

TEST_F(zelkfs_e2e, refuses_every_change_with_erofs)
{
    scratch_dir dir;
    pack(dir, {{"one", "1"}, {"two", "22"}});
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    const std::string one = (mount / "one").string();
    const std::string fresh = (mount / "fresh").string();
    const std::string outside = (dir / "outside").string();
    dir.write("outside", "o");
    struct row {
        std::string what;
        std::function<int()> call;
    };
    const std::vector<row> rows = {
        {"open for writing", [&] { return ::open(one.c_str(), O_WRONLY); }},
        {"open for reading and writing", [&] { return ::open(one.c_str(), O_RDWR); }},
        {"truncating open", [&] { return ::open(one.c_str(), O_RDONLY | O_TRUNC); }},
        {"create", [&] { return ::open(fresh.c_str(), O_WRONLY | O_CREAT, 0644); }},
        {"truncate", [&] { return ::truncate(one.c_str(), 0); }},
        {"rename", [&] { return ::rename(one.c_str(), fresh.c_str()); }},
        {"rename over", [&] { return ::rename(one.c_str(), (mount / "two").c_str()); }},
        {"unlink", [&] { return ::unlink(one.c_str()); }},
        {"mkdir", [&] { return ::mkdir(fresh.c_str(), 0755); }},
        {"rmdir", [&] { return ::rmdir(one.c_str()); }},
        {"symlink", [&] { return ::symlink("one", fresh.c_str()); }},
        {"link", [&] { return ::link(one.c_str(), fresh.c_str()); }},
        {"mknod", [&] { return ::mknod(fresh.c_str(), S_IFIFO | 0644, 0); }},
        {"chmod", [&] { return ::chmod(one.c_str(), 0644); }},
        {"utimes", [&] { return ::utimensat(AT_FDCWD, one.c_str(), nullptr, 0); }},
        {"setxattr", [&] { return ::setxattr(one.c_str(), "user.x", "1", 1, 0); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        errno = 0;
        const int got = r.call();
        if (got >= 0)
            ::close(got);
        EXPECT_EQ(got, -1);
        EXPECT_EQ(errno, EROFS) << std::strerror(errno);
    }
    EXPECT_EQ(files_in(mount.path()), (file_tree{{"one", "1"}, {"two", "22"}}));
}

// Writes into the mount as root would try them, after a read-only open that
// lets the kernel skip later opens: an open for reading and writing, and a
// shared writable mapping that would put bytes into the page cache every
// reader sees.  The mount is read-only however its options were spelt, so
// the kernel refuses both.
TEST_F(zelkfs_e2e, lets_no_write_reach_the_files)
{
    scratch_dir dir;
    const std::string bytes = patterned_bytes(300, 7);
    pack(dir, {{"one", bytes}});
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    const std::string one = (mount / "one").string();
    ASSERT_EQ(read_file(one), bytes);
    errno = 0;
    const int writable = ::open(one.c_str(), O_RDWR);
    EXPECT_EQ(writable, -1);
    EXPECT_EQ(errno, EROFS) << std::strerror(errno);
    if (writable >= 0) {
        // Had it opened, the attack goes on, so that the bytes below say
        // what it did.
        void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, writable, 0);
        if (mapped != MAP_FAILED) {
            std::memset(mapped, 'X', bytes.size());
            ::msync(mapped, bytes.size(), MS_SYNC);
            ::munmap(mapped, bytes.size());
        }
        ::close(writable);
    }
    const int readable = ::open(one.c_str(), O_RDONLY);
    ASSERT_GE(readable, 0) << std::strerror(errno);
    errno = 0;
    void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, readable, 0);
    EXPECT_EQ(mapped, MAP_FAILED);
    EXPECT_EQ(errno, EACCES) << std::strerror(errno);
    if (mapped != MAP_FAILED) {
        std::memset(mapped, 'X', bytes.size());
        ::munmap(mapped, bytes.size());
    }
    ::close(readable);
    EXPECT_EQ(read_file(one), bytes);
}

// Entries larger than the kernel's reads, and than what is pushed into the
// cache ahead of a reader at once, between two small ones whose bytes must
// never show through.  Sizes off the page grid, so that the last page of
// each is partly past its end.
const file_tree& large_files()
{
    static const file_tree files = {
        {"a_before", patterned_bytes(5000, 1)},
        {"big", patterned_bytes((40u << 20) + 12345, 2)},
        {"other", patterned_bytes((9u << 20) + 1, 3)},
        {"z_after", patterned_bytes(7000, 4)},
    };
    return files;
}

// Up to `count` bytes at `offset` through `fd`, as many as a read loop gets
// before the end of the file; a failed read fails the case.
std::string read_at(int fd, std::size_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t now = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (now < 0) {
            ADD_FAILURE() << "pread at " << offset + got << ": " << std::strerror(errno);
            break;
        }
        if (now == 0)
            break;
        got += static_cast<std::size_t>(now);
    }
    bytes.resize(got);
    return bytes;
}

// The whole of `fd` read in order in pieces of `piece` bytes.
std::string read_in_order(int fd, std::size_t piece)
{
    std::string bytes;
    for (std::size_t at = 0;; at += piece) {
        const std::string got = read_at(fd, at, piece);
        bytes += got;
        if (got.size() < piece)
            return bytes;
    }
}

TEST_F(zelkfs_e2e, serves_a_large_entry_whole_in_order_after_a_seek_back_and_at_random_offsets)
{
    scratch_dir dir;
    pack(dir, large_files());
    const std::string& big = large_files().at("big");
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-o", "splice"}, {"-o", "no_prefill"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        {
            // In order first, through a fresh mount, as a copy reads it;
            // then again from the start, the cache now full.
            mount_guard mount(dir, "a.zelk", options);
            ASSERT_TRUE(mount.ok()) << mount.run().err;
            const int fd = ::open((mount / "big").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_TRUE(read_in_order(fd, 1u << 20) == big);
            EXPECT_TRUE(read_in_order(fd, 65536) == big);
            ::close(fd);
            EXPECT_EQ(read_file(mount / "a_before"), large_files().at("a_before"));
            EXPECT_EQ(read_file(mount / "z_after"), large_files().at("z_after"));
        }
        {
            // At random offsets first, then in order from a point past the
            // start, then back to the start.
            mount_guard mount(dir, "a.zelk", options);
            ASSERT_TRUE(mount.ok()) << mount.run().err;
            const int fd = ::open((mount / "big").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            std::uint64_t state = 12345;
            for (int i = 0; i < 200; ++i) {
                state = state * 6364136223846793005u + 1442695040888963407u;
                const std::size_t offset = static_cast<std::size_t>(state >> 33) % big.size();
                const std::size_t count = 1 + static_cast<std::size_t>(state >> 13) % 300000;
                const std::string got = read_at(fd, offset, count);
                ASSERT_TRUE(got == big.substr(offset, count)) << "at " << offset << ", " << count << " bytes";
            }
            const std::size_t middle = (17u << 20) + 333;
            std::string rest;
            for (std::size_t at = middle; at < big.size(); at += 1u << 20)
                rest += read_at(fd, at, 1u << 20);
            EXPECT_TRUE(rest == big.substr(middle));
            EXPECT_TRUE(read_in_order(fd, 1u << 20) == big);
            ::close(fd);
        }
    }
}

TEST_F(zelkfs_e2e, ends_a_read_across_a_large_entrys_end_at_its_last_byte)
{
    scratch_dir dir;
    pack(dir, large_files());
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    for (const std::string name : {"big", "other"}) {
        SCOPED_TRACE(name);
        const std::string& bytes = large_files().at(name);
        const int fd = ::open((mount / name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // From before the end, past it, in one read and in a run of reads.
        EXPECT_TRUE(read_at(fd, bytes.size() - 100, 1u << 20) == bytes.substr(bytes.size() - 100));
        const std::size_t run_start = bytes.size() - (3u << 20) - 7;
        EXPECT_TRUE(read_at(fd, run_start, 8u << 20) == bytes.substr(run_start));
        EXPECT_EQ(read_at(fd, bytes.size(), 4096), "");
        EXPECT_EQ(read_at(fd, bytes.size() + 5000, 4096), "");
        char one = 0;
        EXPECT_EQ(::pread(fd, &one, 1, static_cast<off_t>(bytes.size() - 1)), 1);
        EXPECT_EQ(one, bytes.back());
        ::close(fd);
    }
}

TEST_F(zelkfs_e2e, serves_two_readers_of_large_entries_at_once)
{
    scratch_dir dir;
    pack(dir, large_files());
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    struct reader {
        std::string name;
        std::size_t piece;
        std::string got;
    };
    // Two of one entry, in pieces of different sizes, and one of another.
    std::vector<reader> readers = {{"big", 1u << 20, {}}, {"big", 131072, {}}, {"other", 1u << 20, {}}};
    {
        std::vector<std::jthread> threads;
        for (reader& r : readers)
            threads.emplace_back([&r, &mount] {
                const int fd = ::open((mount / r.name).c_str(), O_RDONLY);
                if (fd < 0)
                    return;
                r.got = read_in_order(fd, r.piece);
                ::close(fd);
            });
    }
    for (const reader& r : readers) {
        SCOPED_TRACE(r.name + " in pieces of " + std::to_string(r.piece));
        EXPECT_EQ(r.got.size(), large_files().at(r.name).size());
        EXPECT_TRUE(r.got == large_files().at(r.name));
    }
}

TEST_F(zelkfs_e2e, refuses_a_damaged_or_incomplete_archive_as_unzelk_t_does_and_mounts_nothing)
{
    std::string good;
    {
        scratch_dir dir;
        pack(dir, {{"one", "1111"}, {"two", "2222"}});
        good = dir.read("a.zelk");
    }
    struct row {
        std::string what;
        std::string bytes;
    };
    const std::vector<row> rows = {
        {"incomplete", header_record(0, 0) + "1111"},
        {"truncated", good.substr(0, good.size() - 1)},
        {"not an archive", "PK\3\4 something else entirely"},
        {"empty", ""},
        {"a name no packer stores", crafted_archive({{"..", "x"}})},
        {"a longer file", good + "!"},
        // The directory out of order, then an entry past the data area:
        // the checks that a lookup by binary search relies on.
        {"unsorted", header_record(12 + 8, 2) + "22221111" + entry_record("two", 12, 4) + entry_record("one", 16, 4)},
        {"an entry past the data", header_record(12 + 8, 2) + "11112222" + entry_record("one", 12, 4) +
                                       entry_record("two", 16, 400)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        dir.write("a.zelk", r.bytes);
        const run_result checked = run_named("unzelk", {"-t", "a.zelk"}, dir.path());
        ASSERT_EQ(checked.status, 1);
        ASSERT_EQ(checked.err.rfind("unzelk: a.zelk: ", 0), 0u) << checked.err;
        fs::create_directory(dir / "mnt");

        const run_result run = run_named("zelkfs", {"a.zelk", "mnt"}, dir.path());

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zelkfs: " + checked.err.substr(std::strlen("unzelk: ")));
        EXPECT_FALSE(is_mounted(dir / "mnt"));
        if (is_mounted(dir / "mnt"))
            fusermount_unmount(dir / "mnt");
    }
}

TEST_F(zelkfs_e2e, keeps_serving_the_checked_file_when_another_is_renamed_over_it)
{
    scratch_dir dir;
    file_tree first;
    file_tree second;
    for (unsigned i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i);
        first[name] = patterned_bytes(1000 + 3000 * i, i);
        second[name] = patterned_bytes(1000 + 3000 * i, 100 + i);
    }
    pack(dir, first, "a.zelk", "first");
    pack(dir, second, "b.zelk", "second");
    mount_guard mount(dir, "a.zelk");
    ASSERT_TRUE(mount.ok()) << mount.run().err;
    // Before any byte of the mount has been read, so none is in a cache.
    ASSERT_EQ(::rename((dir / "b.zelk").c_str(), (dir / "a.zelk").c_str()), 0);
    EXPECT_EQ(files_in(mount.path()), first);
}

TEST_F(zelkfs_e2e, answers_eio_and_says_so_when_the_archive_is_cut_short_after_the_check)
{
    struct row {
        std::vector<std::string> options;
        // A spliced reply cannot be checked after the fact, so with splice
        // no read is answered once the file is shorter than it was.
        bool others_readable;
    };
    for (const row& r : std::vector<row>{{{}, true}, {{"-o", "splice"}, false}}) {
        const std::vector<std::string>& options = r.options;
        SCOPED_TRACE(::testing::PrintToString(options));
        scratch_dir dir;
        pack(dir, {{"a_first", std::string(5000, 'a')}, {"b_second", std::string(5000, 'b')}});
        // Foreground, so that its standard error can be read.
        mount_guard mount(dir, "a.zelk", options, true);
        ASSERT_TRUE(mount.ok());
        // The data of b_second goes, the rest of the file stays.
        ASSERT_EQ(::truncate((dir / "a.zelk").c_str(), 12 + 5000 + 100), 0);

        const int fd = ::open((mount / "b_second").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char buffer[100];
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
        EXPECT_EQ(errno, EIO);
        ::close(fd);
        if (r.others_readable) {
            EXPECT_EQ(read_file(mount / "a_first"), std::string(5000, 'a'));
        } else {
            const int other = ::open((mount / "a_first").c_str(), O_RDONLY);
            ASSERT_GE(other, 0);
            EXPECT_EQ(::read(other, buffer, sizeof buffer), -1);
            EXPECT_EQ(errno, EIO);
            ::close(other);
        }

        const std::string errors = mount.unmount();
        EXPECT_NE(errors.find("zelkfs: a.zelk: cannot read entry 'b_second': "), std::string::npos) << errors;
    }
}

TEST_F(zelkfs_e2e, stays_in_the_foreground_with_f_until_unmounted)
{
    scratch_dir dir;
    pack(dir, {{"one", "1"}});
    mount_guard mount(dir, "a.zelk", {"-o", "threads"}, true);
    ASSERT_TRUE(mount.ok());
    EXPECT_EQ(read_file(mount / "one"), "1");
    EXPECT_EQ(mount.unmount(), "");
    EXPECT_FALSE(is_mounted(dir / "mnt"));
}

// Every signal whose default action would end the daemon, sent by another
// process: each either ends it as an unmount from outside does, with the
// mount gone and status 0, or is ignored and the mount goes on serving.
// None may leave a dead mount behind ("Transport endpoint is not
// connected").  The faults among them are the ones kill sends, not the
// daemon's own.
TEST_F(zelkfs_e2e, unmounts_and_ends_well_on_a_terminating_signal)
{
    struct row {
        int signal;
        bool ends;
    };
    std::vector<row> rows = {
        {SIGTERM, true},  {SIGINT, true},    {SIGHUP, true},  {SIGQUIT, true},   {SIGUSR1, true},
        {SIGUSR2, true},  {SIGALRM, true},   {SIGXCPU, true}, {SIGVTALRM, true}, {SIGPROF, true},
        {SIGIO, true},    {SIGPWR, true},    {SIGSYS, true},  {SIGTRAP, true},   {SIGABRT, true},
        {SIGSEGV, true},  {SIGBUS, true},    {SIGFPE, true},  {SIGILL, true},    {SIGSTKFLT, true},
        {SIGRTMIN, true}, {SIGRTMAX, true},  {SIGPIPE, false}, {SIGXFSZ, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.signal) + " " + ::strsignal(r.signal));
        scratch_dir dir;
        pack(dir, {{"one", "1"}});
        mount_guard mount(dir, "a.zelk", {}, true);
        ASSERT_TRUE(mount.ok());
        int status = -1;
        if (r.ends) {
            status = mount.end_with(r.signal);
        } else {
            // A signal that ends a process has ended it, as far as any
            // other process can tell, by the time kill returns.
            mount.send(r.signal);
            EXPECT_TRUE(is_mounted(dir / "mnt"));
            EXPECT_EQ(read_file(mount / "one"), "1");
            status = mount.end_with(SIGTERM);
        }
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(is_mounted(dir / "mnt"));
        // The directory under the mount is seen again.
        struct stat point {};
        EXPECT_EQ(::stat((dir / "mnt").c_str(), &point), 0) << std::strerror(errno);
    }
}

// A signal may come at any point of the loop, also just before it waits for
// the next request: it must end the daemon all the same, however busy the
// mount is.  A second process keeps the mount answering lookups throughout.
TEST_F(zelkfs_e2e, ends_on_a_signal_that_comes_while_requests_are_answered)
{
    for (const int threads : {0, 1}) {
        for (const int delay_ms : {0, 1, 3, 7, 15}) {
            SCOPED_TRACE(std::string(threads ? "threads, " : "") + std::to_string(delay_ms) + " ms");
            scratch_dir dir;
            pack(dir, {{"one", "1"}});
            mount_guard mount(dir, "a.zelk", threads ? std::vector<std::string>{"-o", "threads"}
                                                     : std::vector<std::string>{}, true);
            ASSERT_TRUE(mount.ok());
            const pid_t asker = ::fork();
            ASSERT_GE(asker, 0);
            if (asker == 0) {
                // Each name is new, so the kernel asks the daemon for each.
                for (unsigned long i = 0;; ++i) {
                    struct stat ignored {};
                    ::stat((mount / ("missing" + std::to_string(i))).c_str(), &ignored);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            const int status = mount.end_with(SIGTERM);
            ::kill(asker, SIGKILL);
            ::waitpid(asker, nullptr, 0);
            EXPECT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_FALSE(is_mounted(dir / "mnt"));
        }
    }
}

TEST_F(zelkfs_e2e, refuses_a_mount_point_that_is_no_directory)
{
    struct row {
        std::string mount_point;
        std::string message;
    };
    const std::vector<row> rows = {
        {"missing", "zelkfs: missing: No such file or directory\n"},
        {"a_file", "zelkfs: a_file: Not a directory\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mount_point);
        scratch_dir dir;
        pack(dir, {{"one", "1"}});
        dir.write("a_file", "kept");
        const run_result run = run_named("zelkfs", {"a.zelk", r.mount_point}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, r.message);
        EXPECT_FALSE(is_mounted(dir / r.mount_point));
        if (is_mounted(dir / r.mount_point))
            fusermount_unmount(dir / r.mount_point);
        EXPECT_EQ(dir.read("a_file"), "kept");
    }
}

TEST(zelkfs_command_line, says_how_it_is_used)
{
    scratch_dir dir;
    const run_result help = run_named("zelkfs", {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zelkfs [-f] [-o OPTION,...] ARCHIVE MOUNTPOINT\n", 0), 0u) << help.out;
    const run_result version = run_named("zelkfs", {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zelkfs ", 0), 0u);
    EXPECT_EQ(version.err, "");

    struct row {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<row> rows = {
        {{}, "no archive named"},
        {{"a.zelk"}, "no mount point named"},
        {{"a.zelk", "mnt", "-x"}, "unknown option [-x]"},
        {{"a.zelk", "mnt", "-o", "rw"}, "the mount is read-only; -o rw cannot be had"},
        // Unescaped by libfuse into a plain rw.
        {{"a.zelk", "mnt", "-o", "r\\w"}, "the mount is read-only; -o rw cannot be had"},
        {{"-oallow_other,r\\w", "a.zelk", "mnt"}, "the mount is read-only; -o rw cannot be had"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        const run_result run = run_named("zelkfs", r.arguments, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zelkfs: " + r.message + "\nusage: zelkfs [-f] [-o OPTION,...] ARCHIVE MOUNTPOINT\n");
    }
}

}  // namespace
