// SPDX-License-Identifier: Zlib
// What a signal handler calls as a run ends, on POSIX, where removing a file
// that is still open takes its name at once: the temporary being written
// goes, and no other is made after it.  (Windows only marks an open file for
// removal when its handle closes, which a test of one process cannot tell
// from the removal that dropping an unseen file makes anyway.)
#include "tools/files/file_system.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <string>

namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// In a process of its own, since no temporary is made after the call in the
// process that makes it.
TEST(target_directory_ending, removes_the_temporary_being_written_and_lets_no_other_be_made)
{
    std::string made = (fs::temp_directory_path() / "zelk-ending-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path dir = made;
    {
        zelk::fs_failure failure;
        const std::optional<zelk::target_directory> target = zelk::target_directory::open(made, failure);
        ASSERT_TRUE(target) << failure.reason;
        const std::optional<zelk::unseen_file> probe = target->create_unseen("a.txt", failure);
        ASSERT_TRUE(probe) << failure.reason;
        if (names_in(dir).empty()) {
            fs::remove_all(dir);
            GTEST_SKIP() << "a file without a name leaves nothing to remove";
        }
    }
    const auto end_the_run = [&] {
        zelk::fs_failure failure;
        const std::optional<zelk::target_directory> target = zelk::target_directory::open(made, failure);
        std::optional<zelk::unseen_file> file = target->create_unseen("a.txt", failure);
        const unsigned char partial[] = {'p', 'a', 'r', 't'};
        if (!file || !file->write_all(partial, sizeof partial) || names_in(dir).size() != 1)
            std::exit(1);
        zelk::remove_guarded_temporary();
        if (!names_in(dir).empty())
            std::exit(2);
        if (target->create_unseen("b.txt", failure))
            std::exit(3);
        // Ended with the unseen file still open, as by a signal: nothing of
        // its own removes what is left.
        std::exit(0);
    };
    EXPECT_EXIT(end_the_run(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(names_in(dir).empty());
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

}  // namespace
