// SPDX-License-Identifier: Zlib
// zelk.pack: zelk's listing, checks and writing for the Python module, with
// what zelk would print given back as data for the package to warn of.
// Called without the GIL; it touches no Python object.
#pragma once

#include "tools/publication/archive_publication.hpp"
#include "tools/selection/file_selection.hpp"
#include "zelk/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::python {

// An archive publication whose unseen file goes, unpublished, under the file
// layer's turn, as every call into that layer does.
struct publication_deleter {
    void operator()(archive_publication* dropped) const;
};
using held_publication = std::unique_ptr<archive_publication, publication_deleter>;

// Begins the archive to be named `path` as the Writer does: a link at the
// name is replaced, never written through, and a file there gives the new
// archive its permission bits and owner.
result<held_publication> begin_unseen(const std::string& path);

// Names the unseen archive, under the file layer's turn.
result<void> publish(archive_publication& made);

// What a pack selected, with its patterns and exclusions as listed (the
// package joins the directory to them) and what zelk would warn of, by
// index into them.
struct pack_listing {
    selection chosen;
    std::vector<std::size_t> unmatched_patterns;
    std::vector<std::size_t> directory_patterns;
    std::vector<std::size_t> unused_exclusions;
    std::vector<std::vector<std::size_t>> collisions;

    // Where the file is opened: the pattern's directory part and its name.
    std::string path_of(std::size_t index) const;
};

// Lists what `patterns` select, passing over what `excluded` matches and the
// file at `output` (where the archive is to be), and makes the checks that
// zelk makes before it writes anything.  A fault's name is the file or
// pattern concerned, as the system was given it.
result<pack_listing> list_pack(const std::vector<std::string>& patterns, const std::vector<std::string>& excluded,
                               const std::string& output);

// Writes the listed files to a new archive at `output`, published only once
// complete, and gives its length.  A fault's name is the input concerned, as
// the system was given it, or empty for the archive's own.
result<std::uint64_t> write_pack(const pack_listing& listing, const std::string& output);

}  // namespace zelk::python
