// SPDX-License-Identifier: Zlib
// The mount's view of a directory: what is shown, what is hidden and why,
// and that a lookup lands where the format's own lookup does.
#include "archive_image.hpp"
#include "tools/names/extraction_names.hpp"
#include "cli/zelkfs/name_table.hpp"
#include "zelk/archive_reader.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zelk_test;
using zelk::fuse::name_table;

// An archive of one byte a name, its directory sorted as the format wants.
std::string archive_of(std::vector<std::string> names)
{
    // The directory must be in byte order, so entry indexes follow the sorted names and not the
    // order a test lists them in. Repeats end up side by side.
    std::sort(names.begin(), names.end());
    std::string data;
    std::string directory;
    // Data starts at offset 12, right after the header, and each entry owns one byte. Three names
    // give offsets 12, 13 and 14, and the directory then starts at 15.
    for (std::size_t i = 0; i < names.size(); ++i) {
        data += static_cast<char>('a' + i % 26);
        directory += entry_record(names[i], static_cast<std::uint32_t>(12 + i), 1);
    }
    return header_record(static_cast<std::uint32_t>(12 + data.size()), static_cast<std::uint32_t>(names.size())) +
           data + directory;
}

struct opened {
    std::string bytes;
    zelk::archive_reader reader;
};

opened open_names(const std::vector<std::string>& names)
{
    std::string bytes = archive_of(names);
    auto reader = zelk::archive_reader::open_memory(
        {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    // A failed open becomes an exception carrying the reader's message, which gtest reports as a
    // failure of the running test, so callers need no check of their own.
    if (!reader)
        throw std::runtime_error(reader.error().message);
    return {std::move(bytes), std::move(*reader)};
}

std::string name_at(const zelk::archive_reader& reader, std::size_t index)
{
    return std::string(zelk::name_in_field(reader.entries()[index].name));
}

zelk::fuse::name_judge platform_rules()
{
    // The table takes its rules as an argument. Passing the extraction rules here means a name is
    // judged for the mount as it is for extraction.
    return [](std::string_view name) { return zelk::extraction_refusal(name); };
}

TEST(zelkfs_name_table, shows_each_safe_name_once_and_hides_the_rest_with_a_reason)
{
    struct row {
        std::vector<std::string> names;
        std::vector<std::string> shown;
        // Pairs of name and reason, in directory order.
        std::vector<std::pair<std::string, std::string>> hidden;
    };
    // Both reasons are compared word for word, so a change to either message must be made here as
    // well.
    const std::string repeat = "it repeats the name of an earlier entry, the one shown";
    const std::string control = "it holds a control character";
    // Names may be listed unsorted, but the expected lists are in directory order: b, a, c shows
    // as a, b, c. When a refused name is repeated, both entries carry the refusal and neither the
    // repeat reason, since no earlier one is shown.
    const std::vector<row> rows = {
        {{}, {}, {}},
        {{"b", "a", "c"}, {"a", "b", "c"}, {}},
        {{"dup", "dup", "dup", "x"}, {"dup", "x"}, {{"dup", repeat}, {"dup", repeat}}},
        {{"bell\a", "ok", "tab\t", "del\x7f"}, {"ok"}, {{"bell\a", control}, {"del\x7f", control}, {"tab\t", control}}},
        {{"esc\x1b", "esc\x1b"}, {}, {{"esc\x1b", control}, {"esc\x1b", control}}},
        // Bytes at or above 0x80 are ordinary bytes of a name.
        {{"caf\xc3\xa9", "\xff"}, {"caf\xc3\xa9", "\xff"}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.names));
        const opened archive = open_names(r.names);
        const name_table names(archive.reader.entries(), platform_rules());
        std::vector<std::string> shown;
        for (const std::size_t index : names.shown())
            shown.push_back(name_at(archive.reader, index));
        EXPECT_EQ(shown, r.shown);
        std::vector<std::pair<std::string, std::string>> hidden;
        for (const zelk::fuse::hidden_entry& entry : names.hidden()) {
            // A hidden entry holds both a name and an index, and the two must point at the same
            // directory entry.
            EXPECT_EQ(entry.name, name_at(archive.reader, entry.index));
            hidden.emplace_back(entry.name, entry.reason);
        }
        EXPECT_EQ(hidden, r.hidden);
        // No entry may be lost or listed twice. The dup row has two shown and two hidden, which
        // makes its four names.
        EXPECT_EQ(names.shown().size() + names.hidden().size(), r.names.size());
    }
}

TEST(zelkfs_name_table, finds_what_the_readers_find_finds_unless_it_is_hidden)
{
    // 28 characters long. Asking for more still finds it, because the characters past the 28th do
    // not count, while its first 27 alone find nothing.
    const std::string full = "abcdefghijklmnopqrstuvwxyz01";
    // The underscore sorts after the capitals but before the small letters, so _1 and z1 would
    // change places if names were folded to capitals for ordering.
    const opened archive = open_names({"dup", "dup", "readme.txt", full, "bell\a", "_1", "z1", "caf\xc3\xa9"});
    const name_table names(archive.reader.entries(), platform_rules());
    struct row {
        std::string asked;
        // The spelling stored in the archive, not the one asked for, or nullopt when the lookup
        // must miss.
        std::optional<std::string> found;
    };
    const std::vector<row> rows = {
        {"readme.txt", "readme.txt"},
        {"README.TXT", "readme.txt"},
        {"rEaDmE.tXt", "readme.txt"},
        {"dup", "dup"},
        {"DUP", "dup"},
        {full, full},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01", full},
        {full + "23.png", full},
        {full.substr(0, 27), std::nullopt},
        {"_1", "_1"},
        {"Z1", "z1"},
        // Only ASCII letters fold.
        {"CAF\xc3\xa9", "caf\xc3\xa9"},
        {"caf\xc3\x89", std::nullopt},
        {"bell\a", std::nullopt},
        {"", std::nullopt},
        {"readme", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.asked);
        const std::optional<std::size_t> index = names.find(r.asked);
        // Has to be an ASSERT: past it, a found index guarantees that r.found holds a value to
        // dereference.
        ASSERT_EQ(index.has_value(), r.found.has_value());
        if (!index)
            continue;
        // The name cannot tell the two dup entries apart, which is why the addresses are compared
        // next.
        EXPECT_EQ(name_at(archive.reader, *index), *r.found);
        // The very entry the format's lookup takes: the first of a repeat.
        EXPECT_EQ(&archive.reader.entries()[*index], archive.reader.find(r.asked));
    }
}

TEST(zelkfs_name_table, numbers_inodes_after_the_root_and_knows_only_shown_ones)
{
    // Sorted, the shown entries have indexes 0, 1 and 4, while 2 is the repeat and 3 holds a
    // control character.
    const opened archive = open_names({"a", "b", "b", "c\a", "d"});
    const name_table names(archive.reader.entries(), platform_rules());
    EXPECT_EQ(names.index_of_inode(zelk::fuse::root_inode), std::nullopt);
    EXPECT_EQ(names.index_of_inode(0), std::nullopt);
    for (std::size_t position = 0; position < names.shown().size(); ++position) {
        const std::size_t index = names.shown()[position];
        // Inodes come from the directory index, not the place in the shown list, so hidden entries
        // leave gaps in the numbering. Here d has index 4 but position 2.
        EXPECT_EQ(names.index_of_inode(name_table::inode_of_index(index)), index);
        EXPECT_EQ(names.position_of(index), position);
    }
    // An inode number can be computed for a hidden entry too, but it must not lead back to it.
    for (const zelk::fuse::hidden_entry& hidden : names.hidden())
        EXPECT_EQ(names.index_of_inode(name_table::inode_of_index(hidden.index)), std::nullopt);
    // The last index is 4, so 5 is the first one past the end.
    EXPECT_EQ(names.index_of_inode(name_table::inode_of_index(5)), std::nullopt);
}

}  // namespace
