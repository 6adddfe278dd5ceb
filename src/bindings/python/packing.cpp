// SPDX-License-Identifier: Zlib
#include "bindings/python/packing.hpp"

#include "bindings/python/file_system_turn.hpp"
#include "util/file_io.hpp"
#include "util/file_status.hpp"
#include "zelk/archive_writer.hpp"

#include <string_view>

namespace zelk::python {

// The turn is a local declared ahead of the delete, so it is still held while the publication's
// destructor runs.
void publication_deleter::operator()(archive_publication* dropped) const
{
    const file_system_turn turn;
    delete dropped;
}

result<held_publication> begin_unseen(const std::string& path)
{
    const file_system_turn turn;
    // A path that is itself a link differs from its final target, so a default status is passed
    // on: with `a` linking to `b`, nothing about `b` reaches the new archive.
    const path_status existing = final_target(path) == path ? status_of(path) : path_status{};
    result<std::unique_ptr<archive_publication>> begun = archive_publication::begin(path, {existing, false, false});
    if (!begun)
        return std::move(begun).error();
    // Ownership moves from a pointer with the plain deleter to one that takes the turn itself.
    // Until then the turn held here covers any deletion, so it is not taken twice.
    return held_publication((*begun).release());
}

result<void> publish(archive_publication& made)
{
    const file_system_turn turn;
    return made.publish();
}

// Plain concatenation: prefix `in/` and name `a.txt` give `in/a.txt`, so the prefix must bring its
// own separator. `index` is not checked and must be below the number of chosen files.
std::string pack_listing::path_of(std::size_t index) const
{
    const selected_file& file = chosen.files[index];
    return chosen.sources[file.source].open_prefix + std::string(chosen.name_of(file));
}

namespace {

// The listing's views of patterns and exclusions as indices, which outlive
// the strings' moves.
template <typename strings>
std::vector<std::size_t> indices_of(const std::vector<std::string_view>& views, const strings& given)
{
    // Strings are matched by address, not by text, so a pattern given twice keeps its two indices
    // apart: with `*.c` at 0 and 1, a view of the second yields 1. The views must therefore start
    // at the very strings in `given`; one that matches none is left out.
    std::vector<std::size_t> indices;
    for (const std::string_view view : views)
        for (std::size_t i = 0; i < given.size(); ++i)
            if (std::string_view(given[i]).data() == view.data()) {
                indices.push_back(i);
                break;
            }
    return indices;
}

}  // namespace

result<pack_listing> list_pack(const std::vector<std::string>& patterns, const std::vector<std::string>& excluded,
                               const std::string& output)
{
    // As zelk does: the file the archive replaces, links followed, and a
    // link that leads to where it will be, are no inputs.
    const path_status old = status_of(output);
    // With no file at `output` there is no identity to compare inputs with, and only the location
    // test below applies.
    const std::optional<file_identity> old_archive =
        old.exists ? std::optional<file_identity>(old.identity) : std::nullopt;
    const std::optional<std::string> archive_location = location_of(final_target(output));
    // These views point into the caller's strings, which is what lets `indices_of` find them again
    // by address.
    const std::vector<std::string_view> listed_patterns(patterns.begin(), patterns.end());
    result<selection> listed =
        list_selection(listed_patterns, excluded, old_archive, [&](const search_match& match) {
            // Without the first test, two unknown locations would compare equal and an input whose
            // location cannot be told would be passed over.
            return archive_location && location_of(final_target(match.open_path)) == archive_location;
        });
    if (!listed)
        return std::move(listed).error();

    pack_listing listing;
    // The indices are taken while `listed` still holds its views, before it is moved from.
    listing.unmatched_patterns = indices_of(listed->unmatched_patterns, patterns);
    listing.directory_patterns = indices_of(listed->directory_patterns, patterns);
    listing.unused_exclusions = indices_of(listed->unused_exclusions, excluded);
    listing.chosen = std::move(*listed);
    // The views point into the caller's vectors, which the listing may outlive, so only the
    // indices are kept.
    listing.chosen.unmatched_patterns.clear();
    listing.chosen.directory_patterns.clear();
    listing.chosen.unused_exclusions.clear();

    if (result<void> room = check_limits(listing.chosen); !room)
        return std::move(room).error();
    if (result<void> readable = check_readable(listing.chosen); !readable) {
        fault failure = std::move(readable).error();
        // The fault is given the full path of the first file marked unreadable; if none is marked,
        // it keeps the name it came with.
        for (std::size_t i = 0; i < listing.chosen.files.size(); ++i)
            if (listing.chosen.files[i].unreadable_because != 0) {
                failure.name = listing.path_of(i);
                break;
            }
        return failure;
    }
    listing.collisions = name_collisions(listing.chosen);
    return listing;
}

namespace {

// An empty `name` marks a fault as the archive's own; `write_pack` uses it so for every failure
// outside `add_listed`.
fault named(fault failure, std::string name)
{
    failure.name = std::move(name);
    return failure;
}

// One listed file, opened where it was listed and refused should it no
// longer be that file, or be the archive itself.
result<void> add_listed(archive_writer& writer, const pack_listing& listing, std::size_t index,
                        const std::optional<file_identity>& archive_identity)
{
    const selection& chosen = listing.chosen;
    const selected_file& file = chosen.files[index];
    const std::string name(chosen.name_of(file));
    const std::string path = listing.path_of(index);
    const match_source& source = chosen.sources[file.source];
    open_failure why;
    // With a directory handle the file is opened by its bare name within that directory and no
    // path is given; without one, the full path is used.
    std::optional<input_file> input =
        input_file::open_regular_in(source.directory.get(), name, source.directory ? std::string() : path, &why);
    if (!input)
        return writer.stop(make_fault(fault_kind::cannot_open,
                                      why.not_regular.empty() ? error_text(why.system_error) : why.not_regular, path,
                                      why.system_error));
    const std::optional<file_identity>& opened = input->identity_when_opened();
    // A default identity means the listing recorded none; then only the comparison with the
    // archive can refuse the file.
    const bool listed_identity_known = file.identity != file_identity{};
    if (opened &&
        ((archive_identity && *opened == *archive_identity) || (listed_identity_known && *opened != file.identity)))
        return writer.stop(make_fault(fault_kind::cannot_open, "it is no longer the file that was listed", path));
    input->lease_for_copying();
    // The size passed is the listed one, the same that `write_pack` summed to reserve room.
    if (result<void> added = writer.add_input(
            name, [&](unsigned char* into, std::size_t capacity) { return input->read_some(into, capacity); },
            file.size);
        !added) {
        // A fault that names the entry is its input's; one without a name
        // is the archive's.
        fault failure = std::move(added).error();
        if (!failure.name.empty())
            failure.name = path;
        return failure;
    }
    // A file rewritten in place keeps its size.
    if (const read_consistency read = input->consistency_since_opened(); read != read_consistency::whole)
        return writer.stop(make_fault(fault_kind::size_changed, consistency_text(read), path));
    return {};
}

}  // namespace

// Each early return destroys `begun`, whose deleter drops the unseen file, so a failure before
// `publish` leaves nothing published under the output name.
result<std::uint64_t> write_pack(const pack_listing& listing, const std::string& output)
{
    result<held_publication> begun = begin_unseen(output);
    if (!begun)
        return named(std::move(begun).error(), {});
    archive_publication& made = **begun;
    std::uint64_t total = 0;
    for (const selected_file& file : listing.chosen.files)
        total += file.size;
    // Two files of 10 and 20 bytes reserve `data_area_start` + 30 + 2 * `entry_size`.
    made.file().reserve(data_area_start + total + entry_size * listing.chosen.files.size());
    const std::optional<file_identity> archive_identity = made.file().identity();
    std::uint64_t length = 0;
    {
        // The writer's sink refers to the file, so the writer goes first.
        archive_writer writer(std::make_unique<archive_file_sink>(made.file()));
        // The fault is copied into the returned result, as the pointer may not outlast the writer.
        if (const fault* failed = writer.first_fault())
            return named(*failed, {});
        // These faults pass unchanged, because `add_listed` has already settled whether they name
        // an input.
        for (std::size_t index = 0; index < listing.chosen.files.size(); ++index)
            if (result<void> added = add_listed(writer, listing, index, archive_identity); !added)
                return std::move(added).error();
        result<std::uint64_t> finished = writer.finish();
        if (!finished)
            return named(std::move(finished).error(), {});
        length = *finished;
    }
    // No turn is held here, since `publish` takes its own.
    if (result<void> published = publish(made); !published)
        return named(std::move(published).error(), {});
    return length;
}

}  // namespace zelk::python
