// SPDX-License-Identifier: Zlib
// unzelk's entries, made and written by a few threads ahead of the main
// thread, which publishes them in the archive's order.  Making a file and
// writing it overlap across threads; giving it its name is serialised by
// the directory anyway, and stays on the main thread, so the files appear,
// the "extracting" lines come and a failure stops the run exactly as in a
// run without threads: no entry after a failure is ever published.
//
// Only files without a name are made ahead, which need no guard against
// signals.  Anything else (no such files here, a file that cannot be made,
// an entry that cannot be read or written) is left to the main thread,
// which then does it, and every later entry, itself, as a run without
// threads would, and meets and words whatever is wrong.
#pragma once

#include "tools/files/file_system.hpp"
#include "zelk/archive_reader.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace zelk {

// How many writer threads are worth starting for `entry_count` entries, of
// which `large_entries` are larger than a block, on `cores` processors.
// Small entries get none on fewer than four cores or when there are a few:
// linking them in is the limit there.  Several large ones get a writer each,
// the main thread among them, on as few as two cores: each file takes the
// page cache's copy of its bytes under a lock of its own, so that files
// written at once are copied at once.  `forced`, when given, decides alone:
// 1 for none.
unsigned extraction_threads(std::size_t entry_count, unsigned cores, std::optional<unsigned> forced,
                            std::size_t large_entries = 0);

class extraction_ahead {
public:
    // Starts `threads` writers over `entries`, in their order, into
    // `directory`; all three must outlive them.
    extraction_ahead(const archive_reader& reader, const target_directory& directory,
                     const std::vector<const dir_entry*>& entries, unsigned threads);
    ~extraction_ahead();
    extraction_ahead(const extraction_ahead&) = delete;
    extraction_ahead& operator=(const extraction_ahead&) = delete;

    // The file made for entry `index`, the next in order, with all its
    // bytes, unpublished; nothing when the caller is to make it itself,
    // which after a fault holds for every later entry as well.
    std::optional<unseen_file> take(std::size_t index);
    // The caller is done with entry `index`.
    void release(std::size_t index);

private:
    struct state;
    std::unique_ptr<state> contents;
};

}  // namespace zelk
