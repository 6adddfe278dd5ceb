// SPDX-License-Identifier: Zlib
// Adding bytes to a writer without a copy of them, for the read-ahead
// pipeline, which reads small files into slots of its own and would
// otherwise copy each one again.  How long the caller must keep the bytes
// follows the writer's blocks, which may change in any version, so this
// stays inside the tree: the tools, the fuzzers and the tests use it, and
// the installed headers do not declare it.
#pragma once

#include "zelk/archive_writer.hpp"
#include "zelk/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelk {

// What archive_writer befriends, so that the functions below reach its
// state and the class declares none of them.
struct held_bytes_access;

// Adds an entry as add_bytes does, without a copy of the bytes: the writer
// holds on to them and writes them from where they are, with the rest of
// their block, so the caller must keep them valid and unchanged until
// bytes_held is 0 again, length_written has passed them, or it calls
// keep_held_bytes.  The archive and the blocks written are those of
// add_bytes.  Bytes of a block or more are copied at once, as add_bytes
// does.
[[nodiscard]] result<void> add_held_bytes(archive_writer& writer, std::string_view name,
                                          std::span<const unsigned char> bytes);
// How many bytes given to add_held_bytes are not yet written: 0 after each
// block, and once the writer has stopped or finished.
std::size_t bytes_held(const archive_writer& writer);
// How many bytes of the archive have reached the sink: held bytes that lie
// before this are written.
std::uint64_t length_written(const archive_writer& writer);
// Copies the bytes held so far, so that the caller may free them.
void keep_held_bytes(archive_writer& writer);

}  // namespace zelk
