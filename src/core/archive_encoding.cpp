// SPDX-License-Identifier: Zlib
#include "core/archive_encoding.hpp"

#include <algorithm>

namespace zelk {

// Turns the archive header and directory entries into fixed-size byte arrays and back. Both
// directions take a field's place from the same named offset, so they stay in step when the layout
// changes. Integers go through shifts, lowest byte first, which gives the same bytes on any host:
// 0x01020304 is stored as 04 03 02 01. Values are not judged here; the reader checks them after
// decoding.
void store_le32(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

std::uint32_t load_le32(const unsigned char* in)
{
    // Widened before the shift: a plain byte would promote to int, where 0x80 shifted by 24 does
    // not fit.
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

header_bytes encode_header(const archive_header& header)
{
    header_bytes bytes{};
    std::copy(header.magic.begin(), header.magic.end(), bytes.begin() + header_magic_at);
    store_le32(bytes.data() + header_dir_offset_at, header.dir_offset);
    store_le32(bytes.data() + header_entry_count_at, header.entry_count);
    return bytes;
}

archive_header decode_header(const header_bytes& bytes)
{
    archive_header header;
    std::copy_n(bytes.begin() + header_magic_at, magic_width, header.magic.begin());
    header.dir_offset = load_le32(bytes.data() + header_dir_offset_at);
    header.entry_count = load_le32(bytes.data() + header_entry_count_at);
    return header;
}

entry_bytes encode_entry(const dir_entry& entry)
{
    // Starts as zeros, so a byte that no field covers is still written with a fixed value.
    entry_bytes bytes{};
    std::copy(entry.name.begin(), entry.name.end(), bytes.begin() + entry_name_at);
    store_le32(bytes.data() + entry_offset_at, entry.offset);
    store_le32(bytes.data() + entry_size_at, entry.size);
    return bytes;
}

dir_entry decode_entry(const entry_bytes& bytes)
{
    dir_entry entry;
    std::copy_n(bytes.begin() + entry_name_at, name_width, entry.name.begin());
    entry.offset = load_le32(bytes.data() + entry_offset_at);
    entry.size = load_le32(bytes.data() + entry_size_at);
    return entry;
}

}  // namespace zelk
