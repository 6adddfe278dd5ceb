// Writes an archive in one forward pass.  The directory's position and size
// are known only at the end, so a placeholder header goes first, each file's
// bytes are streamed into the data area as it is added, and the sorted
// directory and the real header follow last.
//
// Every failure ends the process through `fatal` with the file left on disk
// as far as it was written: the placeholder header ("ZELK", 0, 0) marks it as
// incomplete to any reader.
#pragma once

#include "file_io.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// The writer keeps `archive_stream` until `finish_archive`; the caller closes it.
void begin_archive(output_file& archive_stream);

// Ends the process with "too many files [%s]\n" when the directory is full,
// or "too large [%s]\n" when a file of `expected_size` bytes cannot be
// recorded with its true size and offset.  `add_file` checks the same; the
// run calls it first so that the refusal comes before the progress line.
void check_room_for(std::string_view name, std::uint64_t expected_size);

// Enters `name` in the directory and copies the file at `open_path`, which
// must deliver exactly `expected_size` bytes.
void add_file(std::string_view name, const std::string& open_path, std::uint64_t expected_size);

// Writes the sorted directory and the final header; gives the archive's
// length, which has then reached the system but may still fail to reach the
// disk when the file is closed.
std::uint64_t finish_archive();

}  // namespace zelk
