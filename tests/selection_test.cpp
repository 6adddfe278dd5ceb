// SPDX-License-Identifier: Zlib
// The programs' choice of files and entries, apart from their wording.
#include "archive_image.hpp"
#include "tools/selection/entry_selection.hpp"
#include "tools/selection/file_selection.hpp"
#include "tools/selection/name_order.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zelk;
using zelk_test::entry_record;
using zelk_test::header_record;

// A selection of files named `names`, of `size` bytes each, as a listing of
// one directory would give them.
selection listed(const std::vector<std::string>& names, std::uint64_t size = 1)
{
    selection chosen;
    bool first = true;
    for (const std::string& name : names) {
        search_match match;
        match.name = name;
        match.open_path = name;
        match.size = size;
        chosen.add(match, first);
        first = false;
    }
    return chosen;
}

TEST(zelk_selection, groups_the_files_stored_under_one_name)
{
    struct row {
        std::vector<std::string> names;  // in adding order
        std::vector<std::vector<std::size_t>> groups;
        std::optional<std::size_t> first_repeated;
    };
    const std::string cut = "twenty-eight-bytes-of-names-";
    const row rows[] = {
        {{"a", "b", "c"}, {}, std::nullopt},
        {{"README", "b", "readme"}, {{0, 2}}, 2},
        {{"x", "ReadMe", "README", "readme"}, {{1, 2, 3}}, 2},
        {{cut + "2", "other", cut + "1"}, {{0, 2}}, 2},
        // Two groups, in the order of their first files; the first repeat in
        // adding order is the one --unique names.
        {{"b", "a", "A", "B"}, {{0, 3}, {1, 2}}, 2},
        // Bytes past ASCII are not folded.
        {{"\xc3\xa9", "\xc3\x89"}, {}, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.names.size());
        const selection chosen = listed(r.names);
        const std::vector<std::vector<std::size_t>> groups = name_collisions(chosen);
        EXPECT_EQ(groups, r.groups);
        EXPECT_EQ(first_repeated_name(groups), r.first_repeated);
    }
}

// The sorts' keys order names as their bytes do, unsigned, wherever two
// names first differ: within the first eight bytes or past them, at a byte
// past ASCII, at a NUL, or where one name ends.
TEST(zelk_selection, orders_keyed_names_as_their_bytes)
{
    const std::vector<std::string> names = {
        "",         std::string("a\0", 2), "a",        "a\x7f",    "a\x80",   "ab",
        "abcdefgh", "abcdefgh",             "abcdefghi", "abcdefghj", "abcdefgi", std::string("b\0c", 3),
        "\xff",
    };
    for (const std::string& left : names)
        for (const std::string& right : names) {
            SCOPED_TRACE(testing::Message() << '[' << left << "] [" << right << ']');
            EXPECT_EQ(keyed_name(left) < keyed_name(right), std::string_view(left) < std::string_view(right));
            EXPECT_EQ(keyed_name(left) == keyed_name(right), left == right);
        }
}

TEST(zelk_selection, says_where_a_name_is_cut)
{
    struct row {
        std::string name;
        bool cut;
        bool splits_character;
    };
    const row rows[] = {
        {std::string(28, 'a'), false, false},
        {std::string(29, 'a'), true, false},
        {"activate-global-python-argcomplete.1.gz", true, false},
        // 27 bytes, then a 2-byte character across the cut.
        {std::string(27, 'a') + "\xc3\xa9", true, true},
        // 26 bytes, then a 2-byte character that ends at the cut.
        {std::string(26, 'a') + "\xc3\xa9" + "b", true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const name_cut cut = cut_of(r.name);
        EXPECT_EQ(cut.cut, r.cut);
        EXPECT_EQ(cut.splits_character, r.splits_character);
    }
}

TEST(zelk_selection, names_the_first_file_past_a_limit_or_unreadable)
{
    selection fits = listed({"a", "b"}, 100);
    EXPECT_TRUE(check_limits(fits));
    EXPECT_TRUE(check_readable(fits));

    const selection too_large = listed({"a", "b", "c"}, 2'000'000'000);
    const result<void> refused = check_limits(too_large);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, fault_kind::too_large);
    EXPECT_EQ(refused.error().name, "c");

    selection unreadable = listed({"a", "b", "c"});
    unreadable.files[1].unreadable_because = ELOOP;
    unreadable.files[2].unreadable_because = EACCES;
    const result<void> cannot = check_readable(unreadable);
    ASSERT_FALSE(cannot);
    EXPECT_EQ(cannot.error().kind, fault_kind::cannot_open);
    EXPECT_EQ(cannot.error().name, "b");
    EXPECT_EQ(cannot.error().system_error, ELOOP);
}

TEST(entry_selection, takes_names_and_patterns_in_the_order_given)
{
    const std::string bytes = header_record(16, 4) + "abcd" + entry_record("a.txt", 12, 1) +
                              entry_record("b.txt", 13, 1) + entry_record("b.txt", 14, 1) +
                              entry_record("c.md", 15, 1);
    const result<archive_reader> reader =
        archive_reader::open_memory({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(reader) << reader.error().message;
    struct row {
        std::vector<std::string> names;
        bool once;
        std::vector<std::uint32_t> offsets;  // of the entries chosen, in order
        std::string missing;                 // the name that finds nothing
        std::vector<std::string> excluded = {};
    };
    const row rows[] = {
        {{}, true, {12, 13, 14, 15}, ""},
        {{"C.MD", "a.txt"}, true, {15, 12}, ""},
        // A name finds the first of its entries; a pattern finds them all.
        {{"b.txt"}, true, {13}, ""},
        {{"B*"}, true, {13, 14}, ""},
        {{"*.txt", "a.txt"}, true, {12, 13, 14}, ""},
        {{"*.txt", "a.txt"}, false, {12, 13, 14, 12}, ""},
        {{"?.md"}, true, {15}, ""},
        {{"a.txt", "nothing"}, true, {}, "nothing"},
        {{"*.none"}, true, {}, "*.none"},
        // Left out however they were chosen; a name that finds only what is
        // left out is no error.
        {{}, true, {12, 15}, "", {"B.*"}},
        {{"*.txt", "c.md"}, true, {15}, "", {"*.TXT"}},
        {{"a.txt"}, true, {}, "", {"a*"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.names.empty() ? "every entry" : r.names[0]);
        const result<std::vector<const dir_entry*>> chosen = select_entries(*reader, r.names, r.excluded, r.once);
        if (!r.missing.empty()) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().kind, fault_kind::not_found);
            EXPECT_EQ(chosen.error().name, r.missing);
            EXPECT_EQ(chosen.error().what, is_pattern(r.missing) ? "no entry matches" : "no entry");
            continue;
        }
        ASSERT_TRUE(chosen);
        std::vector<std::uint32_t> offsets;
        for (const dir_entry* entry : *chosen)
            offsets.push_back(entry->offset);
        EXPECT_EQ(offsets, r.offsets);
    }
}

}  // namespace
