// SPDX-License-Identifier: Zlib
// Publishing in the extraction file system, on a real disk: what each way of
// giving a finished file its name leaves in the directory, links included,
// and what a file dropped unpublished leaves (nothing).
#include "util/file_io.hpp"
#include "tools/files/file_system.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;
using file_tree = std::map<std::string, std::string>;

// A fresh directory for one case; removed afterwards unless the case failed.
class case_directory {
public:
    // The name joins the clock's tick count with a counter that goes up by one for each object, so
    // two directories made within one tick of this process still get different names.
    case_directory()
    {
        static std::atomic<unsigned> count{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        root = fs::temp_directory_path() /
               zelk::path_of_name("zelk-publish-" + std::to_string(now) + "-" + std::to_string(++count));
        fs::create_directory(root);
    }
    ~case_directory()
    {
        // HasFailure asks about the whole running test, not about this directory. In a test that
        // makes one directory for each row, a failed row therefore also keeps the directories of
        // the rows after it.
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "kept the failed case's directory: %s\n", zelk::name_of_path(root).c_str());
            return;
        }
        // With an error_code, remove_all reports trouble instead of throwing. An exception leaving
        // a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // A copy would hold the same root, and the first of the two to be destroyed would remove the
    // directory under the other.
    case_directory(const case_directory&) = delete;
    case_directory& operator=(const case_directory&) = delete;

    fs::path operator/(const std::string& name) const { return root / zelk::path_of_name(name); }
    std::string name() const { return zelk::name_of_path(root); }

    void write(const std::string& name, const std::string& bytes) const
    {
        // Binary mode keeps Windows from writing a newline as two bytes, so listing() gives back
        // the same bytes. An older file of this name is emptied first.
        std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The assertion returns from write() alone. The calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(out.good()) << name;
    }

    // Every name in the directory: a link as "-> " and where it leads, a
    // regular file as its bytes, anything else as "<other>".
    file_tree listing() const
    {
        // A map is ordered by name, so two listings compare equal whatever order the system
        // delivers the entries in.
        file_tree tree;
        for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
            const std::string name = zelk::name_of_path(entry.path().filename());
            // The link question has to come first, because is_regular_file follows links: a link
            // to a file would otherwise be listed as that file's bytes. read_symlink returns the
            // stored target without visiting it, so a dangling link is listed too.
            if (entry.is_symlink())
                tree[name] = "-> " + zelk::name_of_path(fs::read_symlink(entry.path()));
            else if (entry.is_regular_file())
                tree[name] = read(entry.path());
            else
                tree[name] = "<other>";
        }
        return tree;
    }

    // Whether this system lets the test make symbolic links (Windows may not).
    bool can_link() const
    {
        // The probe link may dangle, since making a symbolic link does not need its target to
        // exist. A refusal comes back in the error code rather than as an exception.
        std::error_code failed;
        fs::create_symlink("nowhere", root / "link-probe", failed);
        if (failed)
            return false;
        // The probe must go again, or it would turn up in the listings that the cases compare.
        fs::remove(root / "link-probe");
        return true;
    }

private:
    static std::string read(const fs::path& path)
    {
        // A file that cannot be opened reads as an empty string here, with no error.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root;
};

// Failure is thrown, because the ASSERT macros work only in functions returning void. GoogleTest
// reports the exception as a failure of the running test.
zelk::target_directory opened(const case_directory& dir)
{
    zelk::fs_failure failure;
    std::optional<zelk::target_directory> target = zelk::target_directory::open(dir.name(), failure);
    if (!target)
        throw std::runtime_error("cannot open the directory: " + failure.reason);
    // What is returned is the optional's content and not the local variable itself, so the move
    // has to be spelled out.
    return std::move(*target);
}

// An unseen file for `name`, with `bytes` written to it.
zelk::unseen_file written(const zelk::target_directory& target, const std::string& name, const std::string& bytes)
{
    zelk::fs_failure failure;
    std::optional<zelk::unseen_file> file = target.create_unseen(name, failure);
    if (!file)
        throw std::runtime_error("cannot create an unseen file: " + failure.reason);
    // If the write fails, the exception destroys the optional on the way out, and the unseen file
    // is dropped unpublished.
    if (!file->write_all(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        throw std::runtime_error("cannot write the unseen file");
    return std::move(*file);
}

enum class before { nothing, file, link, dangling_link };

// What has the name "a.txt" before the case; "elsewhere.txt" is always there,
// for a link to lead to.
void make(const case_directory& dir, before what)
{
    dir.write("elsewhere.txt", "the file a link leads to");
    switch (what) {
    case before::nothing:
        break;
    case before::file:
        dir.write("a.txt", "the old a.txt");
        break;
    case before::link:
        // The target is relative, so it is resolved from the link's own directory, and the listing
        // shows it as "-> elsewhere.txt".
        fs::create_symlink("elsewhere.txt", dir / "a.txt");
        break;
    case before::dangling_link:
        fs::create_symlink("nowhere.txt", dir / "a.txt");
        break;
    }
}

TEST(target_directory_publish, gives_the_name_or_refuses_leaving_nothing_else)
{
    struct row {
        const char* why;
        before existing;
        bool replace;
        bool published;  // else refused as existing, and the directory as it was
    };
    const row rows[] = {
        {"a free name", before::nothing, false, true},
        {"a free name, replacing", before::nothing, true, true},
        {"over a file", before::file, false, false},
        {"over a file, replacing it", before::file, true, true},
        {"over a link", before::link, false, false},
        // The link itself is replaced; the file it leads to is left as it was.
        {"over a link, replacing it", before::link, true, true},
        {"over a link that leads nowhere", before::dangling_link, false, false},
        {"over a link that leads nowhere, replacing it", before::dangling_link, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        // A new directory for each row keeps what one row leaves from deciding the outcome of the
        // next.
        const case_directory dir;
        // The probe is made just for rows that need a link. Passing over one row with continue
        // lets the others run, where GTEST_SKIP would end the test.
        if ((r.existing == before::link || r.existing == before::dangling_link) && !dir.can_link()) {
            std::printf("skipped, since this system makes no links here: %s\n", r.why);
            continue;
        }
        make(dir, r.existing);
        const file_tree as_it_was = dir.listing();
        const zelk::target_directory target = opened(dir);

        zelk::fs_failure failure;
        // The result of written() is a temporary that is gone by the end of this statement. The
        // listings below therefore see the directory after a refused file has been dropped.
        const bool published =
            target.publish(written(target, "a.txt", "the new a.txt"), "a.txt", r.replace, failure);

        EXPECT_EQ(published, r.published) << failure.reason;
        if (r.published) {
            // The whole directory is compared, so a temporary left under some other name fails the
            // row as surely as wrong bytes in a.txt.
            EXPECT_EQ(dir.listing(),
                      (file_tree{{"a.txt", "the new a.txt"}, {"elsewhere.txt", "the file a link leads to"}}));
            EXPECT_FALSE(fs::is_symlink(dir / "a.txt"));
        } else {
            // A taken name must be told apart from a disk that refused the bytes: for "over a
            // file" already_exists is set, write_failed is not, and a.txt still reads "the old
            // a.txt".
            EXPECT_TRUE(failure.already_exists) << failure.reason;
            EXPECT_FALSE(failure.write_failed);
            EXPECT_EQ(dir.listing(), as_it_was);
        }
    }
}

TEST(target_directory_publish, an_unseen_file_dropped_unpublished_leaves_nothing)
{
    for (const before existing : {before::nothing, before::file}) {
        SCOPED_TRACE(existing == before::file ? "its name taken" : "its name free");
        const case_directory dir;
        make(dir, existing);
        const file_tree as_it_was = dir.listing();
        const zelk::target_directory target = opened(dir);
        {
            const zelk::unseen_file dropped = written(target, "a.txt", std::string(100000, 'x'));
            // Unseen while it is written: no name of the directory shows it.
            EXPECT_EQ(dir.listing().count("a.txt") > 0, existing == before::file);
            // The old bytes must still be readable while the 100000 new ones wait unpublished. The
            // look is at a.txt alone, so a temporary held under another name meanwhile does not
            // fail the case.
            if (existing == before::file) {
                EXPECT_EQ(dir.listing().at("a.txt"), "the old a.txt");
            }
        }
        // The inner block has ended, so the unseen file is destroyed by now, and whatever it kept
        // in the directory must have gone with it.
        EXPECT_EQ(dir.listing(), as_it_was);
    }
}

TEST(target_directory_holds, sees_every_kind_of_name_and_only_names)
{
    const case_directory dir;
    const bool links = dir.can_link();
    dir.write("file", "bytes");
    fs::create_directory(dir / "directory");
    if (links) {
        fs::create_symlink("file", dir / "link");
        fs::create_symlink("nowhere", dir / "dangling link");
    }
    const zelk::target_directory target = opened(dir);
    struct row {
        const char* name;
        bool held;
        bool is_link;
    };
    // The rows "dangling link" and "nowhere" belong together: the link counts as a name though it
    // leads to nothing, while its target is no name in this directory.
    const row rows[] = {
        {"file", true, false},       {"directory", true, false}, {"link", true, true},
        {"dangling link", true, true}, {"missing", false, false}, {"nowhere", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.is_link && !links)
            continue;
        zelk::fs_failure failure;
        // Comparing with an optional that holds a value keeps a lookup that failed, and so has no
        // answer, from passing as "not held".
        EXPECT_EQ(target.holds(r.name, failure), std::optional<bool>(r.held)) << failure.reason;
    }
}

}  // namespace
