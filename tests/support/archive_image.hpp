// SPDX-License-Identifier: Zlib
// The tests' own reading of an archive, written apart from the program's
// format code so that a fault there cannot hide itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace zelk_test {

struct image_entry {
    std::string name_field;  // all 28 bytes, zeros included
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string name() const { return name_field.substr(0, name_field.find('\0')); }
};

struct archive_image {
    std::string magic;
    std::uint32_t dir_offset = 0;
    std::uint32_t entry_count = 0;
    std::vector<image_entry> entries;  // in directory order
    std::string bytes;                 // the whole file

    std::string data_of(const image_entry& entry) const { return bytes.substr(entry.offset, entry.size); }
    const image_entry* find(std::string_view name) const;
};

std::uint32_t le32_at(std::string_view bytes, std::size_t at);
std::string le32(std::uint32_t value);

// Records built byte by byte, for archives that the tests lay out themselves.
std::string header_record(std::uint32_t dir_offset, std::uint32_t entry_count, std::string_view magic = "ZELK");
// `name` is padded with zero bytes, or cut, to the 28 bytes of the field.
std::string entry_record(std::string name, std::uint32_t offset, std::uint32_t size);

// Decodes a completed archive; returns nothing, with `why` set, when the
// bytes break the format's invariants.
std::optional<archive_image> decode_archive(const std::string& bytes, std::string* why = nullptr);

// An archive laid out by hand, with names that zelk would never store: the
// data in the order given, the directory sorted by name (given lower case).
std::string crafted_archive(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace zelk_test
