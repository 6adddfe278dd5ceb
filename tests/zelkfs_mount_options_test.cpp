// SPDX-License-Identifier: Zlib
// zelkfs's command line: which options it keeps and which go to FUSE.
#include "cli/zelkfs/mount_options.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zelk::fuse;

// Feeds argument lists to read_command_line and checks which alternative of the command_line
// variant comes back: mount_settings for a usable mount, early_exit for help or version,
// usage_fault for a rejected line. The lists hold no program name, so the first element is already
// an operand or option. The last test runs the other way, checking that escaped_option_value
// writes the escapes which the parser takes out of an -o list.
TEST(zelkfs_mount_options, reads_operands_and_options_in_any_order)
{
    // The ids are optional so that uid=0, which is a real id, stays distinct from no uid at all.
    struct row {
        std::vector<std::string> arguments;
        std::string archive;
        std::string mount_point;
        bool foreground;
        std::optional<std::uint32_t> uid;
        std::optional<std::uint32_t> gid;
        std::vector<std::string> fuse_options;
    };
    // An -o list may be attached or a separate argument, and repeated lists add up in order. With
    // "-oallow_other,uid=1000,gid=100" the two ids move to their own fields and only allow_other
    // stays for FUSE. After "--" a leading dash no longer marks an option, and a lone "-" is an
    // operand.
    const std::vector<row> rows = {
        {{"a.zelk", "mnt"}, "a.zelk", "mnt", false, {}, {}, {}},
        {{"-f", "a.zelk", "mnt"}, "a.zelk", "mnt", true, {}, {}, {}},
        {{"a.zelk", "mnt", "-f"}, "a.zelk", "mnt", true, {}, {}, {}},
        {{"a.zelk", "-o", "allow_other", "mnt"}, "a.zelk", "mnt", false, {}, {}, {"allow_other"}},
        {{"-oallow_other,uid=1000,gid=100", "a", "m"}, "a", "m", false, 1000, 100, {"allow_other"}},
        {{"-o", "uid=0", "-o", "max_read=65536,fsname=x", "a", "m"}, "a", "m", false, 0, {}, {"max_read=65536", "fsname=x"}},
        {{"--", "-a.zelk", "-mnt"}, "-a.zelk", "-mnt", false, {}, {}, {}},
        {{"-", "m"}, "-", "m", false, {}, {}, {}},
        // Unescaped as libfuse reads them; a value that merely holds "rw" is fine.
        {{"-o", "fsname=a\\,b\\\\c,subtype=rw", "a", "m"}, "a", "m", false, {}, {}, {"fsname=a,b\\c", "subtype=rw"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.arguments));
        const command_line line = read_command_line(r.arguments);
        // The fatal assertion keeps std::get below from throwing on another alternative; it also
        // ends the test, so later rows do not run.
        ASSERT_TRUE(std::holds_alternative<mount_settings>(line));
        const mount_settings& settings = std::get<mount_settings>(line);
        EXPECT_EQ(settings.archive_path, r.archive);
        EXPECT_EQ(settings.mount_point, r.mount_point);
        EXPECT_EQ(settings.foreground, r.foreground);
        EXPECT_EQ(settings.uid, r.uid);
        EXPECT_EQ(settings.gid, r.gid);
        EXPECT_EQ(settings.fuse_options, r.fuse_options);
        // No row names a tuning option, so these three check the defaults.
        EXPECT_FALSE(settings.threads);
        EXPECT_FALSE(settings.splice);
        EXPECT_TRUE(settings.prefill);
    }
}

TEST(zelkfs_mount_options, keeps_its_own_tuning_options)
{
    // The tuning words must not reach fuse_options, while ro in the same list must. As prefill
    // starts out true, its option is the one that switches something off.
    const command_line line = read_command_line({"-o", "threads,splice,no_prefill,ro", "a", "m"});
    ASSERT_TRUE(std::holds_alternative<mount_settings>(line));
    const mount_settings& settings = std::get<mount_settings>(line);
    EXPECT_TRUE(settings.threads);
    EXPECT_TRUE(settings.splice);
    EXPECT_FALSE(settings.prefill);
    EXPECT_EQ(settings.fuse_options, std::vector<std::string>{"ro"});
}

TEST(zelkfs_mount_options, ends_early_for_help_and_version)
{
    // Help is answered although no operand is given, so it takes precedence over the missing
    // archive.
    EXPECT_EQ(std::get<early_exit>(read_command_line({"--help"})), early_exit::help);
    EXPECT_EQ(std::get<early_exit>(read_command_line({"a", "-h", "b"})), early_exit::help);
    EXPECT_EQ(std::get<early_exit>(read_command_line({"--version"})), early_exit::version);
}

TEST(zelkfs_mount_options, names_what_is_wrong)
{
    struct row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Ids must fit 32 bits unsigned: 4294967296 is one past the largest, and -1 is refused rather
    // than wrapped. Octal 162 is 114, the letter r, so "\162w" reads as rw. An escaped comma does
    // not split the list, yet "user=me\,rw" becomes "user=me,rw" and is refused for its second
    // piece.
    const std::vector<row> rows = {
        {{}, "no archive named"},
        {{"a"}, "no mount point named"},
        {{"a", "m", "x"}, "too many operands: [x]"},
        {{"a", "m", "-o"}, "-o needs a list of options"},
        {{"-o", "uid=", "a", "m"}, "bad number in option [uid=]"},
        {{"-o", "gid=x1", "a", "m"}, "bad number in option [gid=x1]"},
        {{"-o", "uid=-1", "a", "m"}, "bad number in option [uid=-1]"},
        {{"-o", "uid=4294967296", "a", "m"}, "bad number in option [uid=4294967296]"},
        {{"-o", "allow_other,,x", "a", "m"}, "empty option in -o list"},
        {{"-o", "allow_other,", "a", "m"}, "empty option in -o list"},
        {{"-o", ",", "a", "m"}, "empty option in -o list"},
        {{"-o", "rw", "a", "m"}, "the mount is read-only; -o rw cannot be had"},
        // Judged as libfuse and the mount read them, after unescaping: a
        // plain escape, an octal one, later in a list, and a comma escaped
        // into a value that libfuse hands on joined with plain commas.
        {{"-o", "r\\w", "a", "m"}, "the mount is read-only; -o rw cannot be had"},
        {{"-o", "\\162w", "a", "m"}, "the mount is read-only; -o rw cannot be had"},
        {{"-o", "ro", "-orw", "a", "m"}, "the mount is read-only; -o rw cannot be had"},
        {{"-o", "allow_other,r\\w,ro", "a", "m"}, "the mount is read-only; -o rw cannot be had"},
        {{"-o", "user=me\\,rw", "a", "m"}, "the mount is read-only; -o rw cannot be had"},
        {{"-d", "a", "m"}, "unknown option [-d]"},
        {{"--foreground", "a", "m"}, "unknown option [--foreground]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.arguments));
        const command_line line = read_command_line(r.arguments);
        ASSERT_TRUE(std::holds_alternative<usage_fault>(line));
        // The whole text is compared, so a reworded message must be changed here too.
        EXPECT_EQ(std::get<usage_fault>(line).message, r.message);
    }
}

TEST(zelkfs_mount_options, escapes_commas_and_backslashes_in_an_option_value)
{
    EXPECT_EQ(escaped_option_value("plain/a.zelk"), "plain/a.zelk");
    // Without the C++ escapes, a,b\c becomes a\,b\\c: one backslash is added before the comma and
    // one before the backslash.
    EXPECT_EQ(escaped_option_value("a,b\\c"), "a\\,b\\\\c");
}

}  // namespace
