// SPDX-License-Identifier: Zlib
#include "tools/extraction/extraction_ahead.hpp"

#include "tools/pipeline/ordered_work.hpp"
#include "tools/pipeline/processors.hpp"

#include <algorithm>
#include <span>

namespace zelk {

namespace {

constexpr std::size_t fewest_entries_for_threads = 16;
// Writers of large files besides the main thread.  Each copies into the
// page cache at about the speed of one core; on many cores eight writers
// took eight files of 128 MiB in a third of one thread's time, and more
// gained little (docs/PERFORMANCE.md).
constexpr std::size_t most_large_file_helpers = 7;

struct made_file {
    std::optional<unseen_file> file;
};

}  // namespace

unsigned extraction_threads(std::size_t entry_count, unsigned cores, std::optional<unsigned> forced,
                            std::size_t large_entries)
{
    if (forced)
        return helper_threads(cores, forced);
    const unsigned for_small = entry_count < fewest_entries_for_threads ? 0 : helper_threads(cores, forced);
    if (large_entries < 2 || cores < 2)
        return for_small;
    const std::size_t for_large = std::min<std::size_t>({cores - 1, large_entries - 1, most_large_file_helpers});
    return std::max(for_small, static_cast<unsigned>(for_large));
}

struct extraction_ahead::state {
    const archive_reader& reader;
    const target_directory& directory;
    const std::vector<const dir_entry*>& entries;
    bool given_up = false;
    std::optional<ordered_work<made_file>> pool;

    state(const archive_reader& archive, const target_directory& into, const std::vector<const dir_entry*>& chosen)
        : reader(archive), directory(into), entries(chosen)
    {
    }

    void make(std::size_t index, made_file& into) const
    {
        try {
            fs_failure failure;
            std::optional<unseen_file> file = directory.create_unnamed(failure);
            if (!file)
                return;
            // As the main thread does, for the same reason (extraction.cpp).
            if (entries[index]->size > archive_reader::block_size)
                file->output().reserve(entries[index]->size);
            bool written = true;
            const result<void> copied = reader.read(*entries[index], [&](std::span<const unsigned char> bytes) {
                written = file->write_all(bytes.data(), bytes.size());
                return written;
            });
            if (copied && written)
                into.file.emplace(std::move(*file));
        } catch (...) {
            into.file.reset();
        }
    }
};

extraction_ahead::extraction_ahead(const archive_reader& reader, const target_directory& directory,
                                   const std::vector<const dir_entry*>& entries, unsigned threads)
    : contents(std::make_unique<state>(reader, directory, entries))
{
    state& s = *contents;
    ordered_work<made_file>::steps steps;
    steps.work = [&s](std::size_t index, made_file& into) { s.make(index, into); };
    // Each file made ahead holds a descriptor until it is published.
    const std::size_t window = std::size_t{threads} * 8;
    s.pool.emplace(entries.size(), window, threads, std::move(steps));
}

extraction_ahead::~extraction_ahead() = default;

std::optional<unseen_file> extraction_ahead::take(std::size_t index)
{
    state& s = *contents;
    if (s.given_up)
        return std::nullopt;
    made_file* made = s.pool->take(index);
    if (made != nullptr && made->file) {
        std::optional<unseen_file> file;
        file.emplace(std::move(*made->file));
        made->file.reset();
        return file;
    }
    // What was made ahead goes, descriptors and all, before the caller
    // makes this entry itself.
    s.given_up = true;
    s.pool.reset();
    return std::nullopt;
}

void extraction_ahead::release(std::size_t index)
{
    if (!contents->given_up)
        contents->pool->release(index);
}

}  // namespace zelk
