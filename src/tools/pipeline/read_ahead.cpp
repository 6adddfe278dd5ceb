// SPDX-License-Identifier: Zlib
#include "tools/pipeline/read_ahead.hpp"

#include "core/held_bytes.hpp"
#include "tools/pipeline/ordered_work.hpp"
#include "util/copy_placement.hpp"
#include "util/file_io.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace zelk {

namespace {

// Enough for the writer to hold a block of the smallest files while every
// reader stays busy; a slot itself is a few words, its bytes are in the
// shared memory.
constexpr std::size_t slot_count = 1024;

// How many files of the mean size the slots' memory is sized for: room for
// the readers to work ahead of the writer.
constexpr std::size_t files_worked_ahead = 256;

// Enough for a block of files of 2 KiB or more: smaller ones are copied into
// the writer's buffer once this many wait for it.
constexpr std::size_t most_kept_slots = 512;

// Fewer files than this are over before threads pay for themselves.
constexpr std::size_t fewest_files_for_threads = 32;

// On two or three cores, where helper_threads starts none, packing's
// threads still pay: a file's open, look and close are spent in the
// kernel, which a reader or a looking helper runs while the main thread
// copies or sorts.  With a reader a core and the listing looked at on one
// helper besides the main thread, 10,000 small files packed in 0.82-0.96 of
// the one thread's time on two cores (docs/PERFORMANCE.md has the figures).
constexpr unsigned fewest_cores_for_packing_threads = 2;
constexpr unsigned fewest_cores_for_helpers = 4;

bool few_cores_for_packing(unsigned cores, const std::optional<unsigned>& forced)
{
    return !forced && cores >= fewest_cores_for_packing_threads && cores < fewest_cores_for_helpers;
}

struct file_slot {
    // Read as the writer would have read it; else `left_for_fault` says
    // whether a fault made the reader give it up, or only its size.
    bool whole = false;
    bool left_for_fault = false;
};

struct region {
    std::size_t at = 0;
    std::size_t length = 0;
    // The first after the ring wrapped to its start.
    bool wraps = false;
};

// Files smaller than this are copied in pieces too small for their place in
// a page to matter, and take their slot where the last one ended.
constexpr std::size_t smallest_placed = 16 * 1024;

bool goes_through_a_slot(const selected_file& file) { return file.size < read_ahead::largest_read_ahead; }

// Files of a few pages are mostly their opening and closing, which more
// readers on idle cores spread (packing_helpers); larger ones are mostly
// copies, which the writer waits for, and more readers only contend with
// it: 2,000 files of 16-256 KiB packed in 1.29 of 4 readers' time with 8.
constexpr std::uint64_t largest_mean_for_more_readers = 16 * 1024;

// How many files go through a slot, and their bytes.
struct slot_files {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};

slot_files slot_files_of(const selection& chosen)
{
    slot_files found;
    for (const selected_file& file : chosen.files)
        if (goes_through_a_slot(file)) {
            ++found.count;
            found.bytes += file.size;
        }
    return found;
}

std::size_t slot_memory_for(const selection& chosen)
{
    const auto [count, bytes] = slot_files_of(chosen);
    const std::uint64_t worked_ahead = count == 0 ? 0 : bytes / count * files_worked_ahead;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(worked_ahead, read_ahead::least_slot_memory,
                                                              read_ahead::most_slot_memory));
}

}  // namespace

unsigned reader_threads(const selection& chosen, unsigned cores, std::optional<unsigned> forced,
                        std::optional<double> load)
{
    const auto [count, bytes] = slot_files_of(chosen);
    if (!forced && count < fewest_files_for_threads)
        return 0;
    if (few_cores_for_packing(cores, forced))
        return cores;
    if (count > 0 && bytes / count >= largest_mean_for_more_readers)
        return helper_threads(cores, forced);
    return packing_helpers(cores, forced, load);
}

unsigned listing_helpers(unsigned cores, std::optional<unsigned> forced, std::optional<double> load)
{
    if (few_cores_for_packing(cores, forced))
        return cores - 1;
    return packing_helpers(cores, forced, load);
}

struct read_ahead::state {
    const selection& chosen;
    const std::optional<file_identity> archive_identity;
    const std::size_t slot_memory;
    std::unique_ptr<unsigned char[]> memory;
    // The slots' memory from a page boundary, which the placements count from.
    unsigned char* slots = nullptr;
    // Where the data of the next file to reserve lies in the archive.
    std::uint64_t next_archive_position = data_area_start;
    // The bytes of the files under way and read, allocated in the archive's
    // order and freed in it, as a ring: [tail, head) is taken, or, once
    // `wrapped`, [tail, end of the last) and [0, head).
    std::vector<region> regions;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t live = 0;
    std::size_t next_to_reserve = 0;
    bool wrapped = false;
    bool given_up = false;
    // The first file whose slot is not yet released, and where its bytes
    // start in the archive.
    std::size_t release_next = 0;
    std::uint64_t release_next_at = data_area_start;
    // Last, so that the threads are stopped before what they use goes.
    std::optional<ordered_work<file_slot>> pool;

    state(const selection& files, const std::optional<file_identity>& archive)
        : chosen(files), archive_identity(archive), slot_memory(slot_memory_for(files)),
          memory(new (std::nothrow) unsigned char[slot_memory + placement_page]), regions(slot_count)
    {
        if (memory)
            slots = first_page_boundary(memory.get());
    }

    // Asked again for an index it has room for already, it says so again.
    bool reserve(std::size_t index)
    {
        if (index < next_to_reserve)
            return true;
        const selected_file& file = chosen.files[index];
        region& taken = regions[index % slot_count];
        taken = {};
        const std::uint64_t archive_position = next_archive_position;
        if (!goes_through_a_slot(file)) {
            next_to_reserve = index + 1;
            next_archive_position += file.size;
            return true;
        }
        // One byte past the size, to find the end of the file in the same read.
        const std::size_t length = static_cast<std::size_t>(file.size) + 1;
        // Read from the start of the file and written where it lies in the
        // archive: the slot starts far from both within a page.
        const bool is_placed = file.size >= smallest_placed;
        const std::size_t placement = is_placed ? copy_placement(0, archive_position) : 0;
        const auto placed = [&](std::size_t from) { return is_placed ? placed_at_or_after(from, placement) : from; };
        if (live == 0) {
            head = tail = 0;
            wrapped = false;
        }
        if (!wrapped && placed(head) + length <= slot_memory) {
            taken = {placed(head), length, false};
        } else if (!wrapped && placed(0) + length <= tail) {
            taken = {placed(0), length, true};
            wrapped = true;
        } else if (wrapped && placed(head) + length <= tail) {
            taken = {placed(head), length, false};
        } else {
            return false;
        }
        head = taken.at + length;
        ++live;
        next_to_reserve = index + 1;
        next_archive_position += file.size;
        return true;
    }

    void free(std::size_t index)
    {
        const region& taken = regions[index % slot_count];
        if (taken.length == 0)
            return;
        --live;
        if (taken.wraps)
            wrapped = false;
        tail = taken.at + taken.length;
    }

    void read(std::size_t index, file_slot& into) const
    {
        const selected_file& file = chosen.files[index];
        const region& taken = regions[index % slot_count];
        if (taken.length == 0)
            return;
        into.left_for_fault = true;
        try {
            std::optional<input_file> input = chosen.open_file(index);
            if (!input)
                return;
            const std::optional<file_identity>& opened = input->identity_when_opened();
            const bool listed_identity_known = file.identity != file_identity{};
            if (opened && ((archive_identity && *opened == *archive_identity) ||
                           (listed_identity_known && *opened != file.identity)))
                return;
            input->lease_for_copying();
            const read_outcome got = input->read_some(slots + taken.at, taken.length);
            if (got.failed || got.count != file.size)
                return;
            if (input->consistency_since_opened() != read_consistency::whole)
                return;
        } catch (...) {
            return;
        }
        into = {true, false};
    }

    // The bytes of file `index`, valid until it is released; nothing when
    // the writer is to read it itself.
    std::optional<std::span<const unsigned char>> take(std::size_t index)
    {
        if (given_up)
            return std::nullopt;
        const file_slot* slot = pool->take(index);
        if (slot != nullptr && slot->whole)
            return std::span<const unsigned char>(slots + regions[index % slot_count].at,
                                                  static_cast<std::size_t>(chosen.files[index].size));
        if (slot == nullptr || slot->left_for_fault) {
            given_up = true;
            pool->stop();
        }
        return std::nullopt;
    }

    // File `added` is in the writer: the slots whose bytes it has written
    // are released.
    void free_written(archive_writer& writer, std::size_t added)
    {
        // A block of tiny files would keep more slots than the readers
        // have: past their share, the writer copies the bytes it holds.
        if (added + 1 - release_next >= most_kept_slots && bytes_held(writer) > 0)
            keep_held_bytes(writer);
        const std::size_t first_kept = release_next;
        while (release_next <= added &&
               (bytes_held(writer) == 0 || release_next_at + chosen.files[release_next].size <= length_written(writer)))
            release_next_at += chosen.files[release_next++].size;
        if (release_next > first_kept && !given_up)
            pool->release(release_next - 1);
    }
};

read_ahead::read_ahead(const selection& chosen, const std::optional<file_identity>& archive_identity,
                       unsigned threads)
    : contents(std::make_unique<state>(chosen, archive_identity))
{
    state& s = *contents;
    ordered_work<file_slot>::steps steps;
    steps.reserve = [&s](std::size_t index) { return s.reserve(index); };
    steps.work = [&s](std::size_t index, file_slot& into) { s.read(index, into); };
    steps.release = [&s](std::size_t index) { s.free(index); };
    // Without the memory, the writer reads every file itself.
    if (!s.memory) {
        s.given_up = true;
        return;
    }
    s.pool.emplace(chosen.files.size(), slot_count, threads, std::move(steps));
}

read_ahead::~read_ahead() = default;

std::optional<result<void>> read_ahead::add_from_slot(archive_writer& writer, std::size_t index)
{
    state& s = *contents;
    if (index > 0)
        s.free_written(writer, index - 1);
    const std::optional<std::span<const unsigned char>> read = s.take(index);
    if (!read)
        return std::nullopt;
    return add_held_bytes(writer, s.chosen.name_of(s.chosen.files[index]), *read);
}

}  // namespace zelk
