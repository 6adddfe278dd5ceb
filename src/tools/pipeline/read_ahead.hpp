// SPDX-License-Identifier: Zlib
// zelk's small files, opened and read by a few threads ahead of the one that
// writes the archive.  Opening, reading and closing a small file costs far
// more than copying it, and threads overlap that cost; the writer still
// takes every file in the archive's order, so the archive, the progress
// lines and the failures are those of a run without them.
//
// A file is handed over only when it was read as the writer would have read
// it: opened as the file that was listed, read whole by one read asking for
// a byte more than its listed size that came back short with that size, and
// found the same before and after.  Anything else (a file that cannot be
// opened, was swapped, changed size or was rewritten while read) is left to
// the writer, which opens and reads it again itself and meets, and words,
// whatever is wrong, as a run without readers does.
#pragma once

#include "tools/selection/file_selection.hpp"
#include "util/file_identity.hpp"
#include "zelk/archive_writer.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace zelk {

// How many reader threads are worth starting for `chosen` on `cores`
// processors: none on one core, for a few files, or for files too large
// for a slot, where the copies are the floor; one a core on two or three,
// and as packing_helpers says for `load` on more.  `forced`, when given,
// decides alone: 1 or 0 for none (the tests compare runs with many threads
// against runs without).
unsigned reader_threads(const selection& chosen, unsigned cores, std::optional<unsigned> forced,
                        std::optional<double> load = std::nullopt);

// How many helpers look at the files that packing lists: one on two or
// three cores, where helper_threads starts none for the other programs'
// work, and as packing_helpers says elsewhere.
unsigned listing_helpers(unsigned cores, std::optional<unsigned> forced, std::optional<double> load = std::nullopt);

class read_ahead {
public:
    // Starts `threads` readers over the files of `chosen`, which must
    // outlive them.  `archive_identity` is the archive's, which no input
    // may turn out to be.
    read_ahead(const selection& chosen, const std::optional<file_identity>& archive_identity, unsigned threads);
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // Adds file `index`, the next in the archive's order, to `writer` from
    // its slot, and gives back how that went; nothing when the caller is to
    // add it itself, reading it as a run without readers does.  Called for
    // every file in turn, however it goes in.  First it frees the slots of
    // the files before it whose bytes the writer has written; files left
    // to the caller need no slot.
    // After something was left to the caller for a fault, the readers stop
    // and every later file is the caller's too: a run that went wrong goes
    // on exactly as a run without readers, descriptors and all.
    // The writer may hold bytes of a slot until it has finished, so this
    // must outlive its finish().
    std::optional<result<void>> add_from_slot(archive_writer& writer, std::size_t index);

    // Files under this go through a slot: the writer writes them from it,
    // with no copy.  Larger ones stream through the writer's buffer, which
    // is the floor.
    static constexpr std::size_t largest_read_ahead = 256 * 1024;
    // The slots' memory lies between these, as much as a few hundred files
    // of the mean size read ahead take.  While the writer holds a block of
    // medium files the readers still need room to work ahead; small files
    // would leave most of the largest untouched but for the ring's turning.
    static constexpr std::size_t least_slot_memory = 2 * 1024 * 1024;
    static constexpr std::size_t most_slot_memory = 4 * 1024 * 1024;
private:
    struct state;
    std::unique_ptr<state> contents;
};

}  // namespace zelk
