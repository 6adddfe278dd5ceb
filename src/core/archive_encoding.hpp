// SPDX-License-Identifier: Zlib
// The header and a directory entry as bytes, and the little-endian integers
// they hold: the reader and the writer encode and decode every record here,
// field by field, so that no struct's padding or the host's byte order
// reaches a file.  Inside the tree only, for the core, the tools and the
// tests; a program outside reads records through archive_reader.
#pragma once

#include "zelk/archive_format.hpp"

#include <array>
#include <cstdint>

namespace zelk {

using header_bytes = std::array<unsigned char, header_size>;
using entry_bytes = std::array<unsigned char, entry_size>;

void store_le32(unsigned char* out, std::uint32_t value);
std::uint32_t load_le32(const unsigned char* in);

header_bytes encode_header(const archive_header& header);
archive_header decode_header(const header_bytes& bytes);
entry_bytes encode_entry(const dir_entry& entry);
dir_entry decode_entry(const entry_bytes& bytes);

}  // namespace zelk
