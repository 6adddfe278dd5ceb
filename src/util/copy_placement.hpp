// SPDX-License-Identifier: Zlib
// Where to put the bytes of a buffer that data passes through on its way from
// one file to another.
//
// The kernel copies between the page cache and the buffer with string
// moves, which slow to half their speed or worse when source and destination
// lie a few bytes apart within a page, each store aliasing the loads just
// behind it.  Data bound for an archive moves by 12 bytes (the header), or by
// whatever the files before it left, so that a buffer aligned with one file
// lies a few bytes off the other.  A buffer some way from both files'
// positions within a page lets both copies run at full speed, as cat's do;
// docs/PERFORMANCE.md has the figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelk {

// The offset within a page at which to place the buffer for a copy read from
// `read_position` of one file and written at `write_position` of another:
// about the middle of the longer arc between the two positions, a quarter of
// a page less a cache line or more from either, and on a cache line, so that
// the copy into the buffer stores whole lines.
constexpr std::size_t copy_placement(std::uint64_t read_position, std::uint64_t write_position,
                                     std::size_t page = 4096)
{
    constexpr std::size_t cache_line = 64;
    const std::size_t from = static_cast<std::size_t>(read_position % page);
    const std::size_t to = static_cast<std::size_t>(write_position % page);
    const std::size_t ahead = (to + page - from) % page;
    const std::size_t middle = ahead >= page / 2 ? (from + ahead / 2) % page : (to + (page - ahead) / 2) % page;
    return middle / cache_line * cache_line;
}

constexpr std::size_t placement_page = 4096;

// The first page boundary in `memory`, which holds a page more than is used.
inline unsigned char* first_page_boundary(unsigned char* memory)
{
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    return memory + (placement_page - address % placement_page) % placement_page;
}

// The first position from `from` on that lies at `placement` within a page.
constexpr std::size_t placed_at_or_after(std::size_t from, std::size_t placement)
{
    return from + (placement + placement_page - from % placement_page) % placement_page;
}

// A buffer of `capacity` bytes that can start anywhere within a page.
class placed_buffer {
public:
    static constexpr std::size_t page = placement_page;

    explicit placed_buffer(std::size_t capacity)
        : memory(std::make_unique_for_overwrite<unsigned char[]>(capacity + 2 * page)), start(page_start())
    {
    }

    unsigned char* data() const { return start; }

    // Moves the start to `placement` within its page; what the buffer held
    // is not kept.
    void place(std::size_t placement) { start = page_start() + placement % page; }

private:
    unsigned char* page_start() const { return first_page_boundary(memory.get()); }

    std::unique_ptr<unsigned char[]> memory;
    unsigned char* start;
};

}  // namespace zelk
