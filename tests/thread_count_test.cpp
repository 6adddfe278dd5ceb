// SPDX-License-Identifier: Zlib
// How many threads the programs start: from the processors, the work, and
// the count that the tests force.
#include "tools/extraction/extraction_ahead.hpp"
#include "tools/pipeline/processors.hpp"
#include "tools/pipeline/read_ahead.hpp"

#include <cmath>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace zelk;

TEST(thread_count, is_forced_only_by_a_plain_positive_number)
{
    struct row {
        const char* value;
        std::optional<unsigned> forced;
    };
    const row rows[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},    {"0", std::nullopt},  {"1", 1u},
        {"8", 8u},               {"0064", 64u},         {"9999", 9999u},      {"10000", std::nullopt},
        {"-1", std::nullopt},    {"8 ", std::nullopt},  {"+8", std::nullopt}, {"eight", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value == nullptr ? "unset" : r.value);
        EXPECT_EQ(thread_count_from(r.value), r.forced);
    }
}

selection files_of_sizes(std::size_t count, std::uint64_t size)
{
    selection chosen;
    chosen.files.resize(count);
    for (selected_file& file : chosen.files)
        file.size = size;
    return chosen;
}

TEST(thread_count, of_readers_follows_cores_files_and_their_size)
{
    constexpr std::uint64_t small = 4096;
    constexpr std::uint64_t large = read_ahead::largest_read_ahead;
    struct row {
        std::size_t files;
        std::uint64_t size;
        unsigned cores;
        std::optional<unsigned> forced;
        unsigned readers;
    };
    const row rows[] = {
        {10000, small, 1, std::nullopt, 0},   // one core: the writer alone
        {10000, small, 2, std::nullopt, 2},   // two: a reader a core, the writer between them
        {10000, small, 3, std::nullopt, 3},   {10000, small, 4, std::nullopt, 3},
        {31, small, 2, std::nullopt, 0},      {10000, large, 2, std::nullopt, 0},
        {10000, small, 5, std::nullopt, 4},
        {10000, small, 15, std::nullopt, 4},  // no more than the writer can take
        {31, small, 15, std::nullopt, 0},     // a few files
        {32, small, 15, std::nullopt, 4},
        {10000, large, 15, std::nullopt, 0},  // large files: one stream is the floor
        {10000, large - 1, 15, std::nullopt, 4},
        {10, large, 1, 8u, 8},                // forced, whatever the work
        {10000, small, 15, 1u, 0},            {10000, small, 15, 1000u, 64},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.files << " files of " << r.size << " bytes on " << r.cores
                                        << " cores, forced " << r.forced.value_or(0));
        EXPECT_EQ(reader_threads(files_of_sizes(r.files, r.size), r.cores, r.forced), r.readers);
    }
}

// Packing's listing alone takes a helper on two or three cores.
TEST(thread_count, of_helpers_follows_cores)
{
    struct row {
        unsigned cores;
        std::optional<unsigned> forced;
        unsigned helpers;
        unsigned listing;
    };
    const row rows[] = {{1, std::nullopt, 0, 0}, {2, std::nullopt, 0, 1}, {3, std::nullopt, 0, 2},
                        {4, std::nullopt, 3, 3}, {15, std::nullopt, 4, 4}, {1, 8u, 8, 8},
                        {2, 1u, 0, 0},           {15, 1u, 0, 0},           {15, 1000u, 64, 64}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cores << " cores, forced " << r.forced.value_or(0));
        EXPECT_EQ(helper_threads(r.cores, r.forced), r.helpers);
        EXPECT_EQ(listing_helpers(r.cores, r.forced), r.listing);
    }
}

// Packing takes more helpers only where the recent load leaves cores idle.
TEST(thread_count, of_packing_takes_idle_cores)
{
    struct row {
        unsigned cores;
        std::optional<unsigned> forced;
        std::optional<double> load;
        unsigned helpers;
    };
    const row rows[] = {
        {15, std::nullopt, std::nullopt, 4},  // nothing tells: as the other programs
        {15, std::nullopt, 0.0, 8},           {64, std::nullopt, 0.3, 8},
        {15, std::nullopt, 6.5, 6},           {15, std::nullopt, 12.0, 4},
        {15, std::nullopt, 40.0, 4},          {15, std::nullopt, std::nan(""), 4},
        {8, std::nullopt, 0.0, 6},            {4, std::nullopt, 0.0, 3},
        {2, std::nullopt, 0.0, 0},            // two cores: as helper_threads
        {15, 1u, 0.0, 0},                     {15, 6u, 0.0, 6},  // forced decides alone
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cores << " cores, forced " << r.forced.value_or(0) << ", load "
                                        << r.load.value_or(-1));
        EXPECT_EQ(packing_helpers(r.cores, r.forced, r.load), r.helpers);
    }
    // The readers and the listing's helpers follow it, and two or three
    // cores keep their own counts.
    EXPECT_EQ(listing_helpers(15, std::nullopt, 0.0), 8u);
    EXPECT_EQ(reader_threads(files_of_sizes(10000, 4096), 15, std::nullopt, 0.0), 8u);
    // Larger files keep the usual readers: the writer's copies are the limit.
    EXPECT_EQ(reader_threads(files_of_sizes(2000, 64 * 1024), 15, std::nullopt, 0.0), 4u);
    EXPECT_EQ(listing_helpers(2, std::nullopt, 0.0), 1u);
    EXPECT_EQ(reader_threads(files_of_sizes(10000, 4096), 3, std::nullopt, 0.0), 3u);
}

TEST(thread_count, of_extraction_follows_cores_and_entries)
{
    struct row {
        std::size_t entries;
        unsigned cores;
        std::optional<unsigned> forced;
        unsigned writers;
    };
    const row rows[] = {
        {10000, 1, std::nullopt, 0}, {10000, 2, std::nullopt, 0}, {10000, 3, std::nullopt, 0},
        {10000, 4, std::nullopt, 3}, {10000, 5, std::nullopt, 4}, {10000, 15, std::nullopt, 4},
        {15, 15, std::nullopt, 0},   {16, 15, std::nullopt, 4},   {3, 1, 8u, 8},
        {10000, 15, 1u, 0},          {10000, 15, 500u, 64},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.entries << " entries on " << r.cores << " cores, forced "
                                        << r.forced.value_or(0));
        EXPECT_EQ(extraction_threads(r.entries, r.cores, r.forced), r.writers);
    }
}

// Large entries get a writer each, the main thread among them, from two
// cores on; small ones beside them keep the helpers they would get alone.
TEST(thread_count, of_extraction_follows_large_entries)
{
    struct row {
        std::size_t entries;
        std::size_t large;
        unsigned cores;
        std::optional<unsigned> forced;
        unsigned writers;
    };
    const row rows[] = {
        {8, 8, 1, std::nullopt, 0},       // one core: the main thread alone
        {8, 8, 2, std::nullopt, 1},       {8, 8, 3, std::nullopt, 2},
        {8, 8, 15, std::nullopt, 7},      // a writer for each file
        {64, 64, 15, std::nullopt, 7},    // no more than the page cache took faster
        {1, 1, 15, std::nullopt, 0},      // one large file: one stream
        {2, 2, 15, std::nullopt, 1},      {3, 2, 15, std::nullopt, 1},
        {10000, 2, 15, std::nullopt, 4},  // the small entries' helpers
        {10000, 2, 2, std::nullopt, 1},   // two cores: the large entries' alone
        {8, 8, 15, 1u, 0},                {8, 8, 2, 8u, 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.entries << " entries, " << r.large << " large, on " << r.cores
                                        << " cores, forced " << r.forced.value_or(0));
        EXPECT_EQ(extraction_threads(r.entries, r.cores, r.forced, r.large), r.writers);
    }
}

}  // namespace
