// SPDX-License-Identifier: Zlib
// The byte layout of a zelk archive: a 12-byte header, the files' bytes back
// to back, then a directory of 36-byte entries sorted by name.  Every integer
// is 32-bit little-endian and every offset is counted from the file's start.
#pragma once

#include "zelk/export.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

constexpr std::size_t header_size = 12;
constexpr std::size_t entry_size = 36;
constexpr std::size_t name_width = 28;
constexpr std::size_t magic_width = 4;
constexpr std::size_t integer_width = 4;
constexpr std::array<unsigned char, magic_width> archive_magic = {'Z', 'E', 'L', 'K'};
constexpr std::uint32_t data_area_start = header_size;
// The writer's directory table is fixed; an archive never holds more entries.
constexpr std::size_t directory_capacity = 10000;

// Field offsets inside the header and inside a directory entry.
constexpr std::size_t header_magic_at = 0;
constexpr std::size_t header_dir_offset_at = 4;
constexpr std::size_t header_entry_count_at = 8;
constexpr std::size_t entry_name_at = 0;
constexpr std::size_t entry_offset_at = 28;
constexpr std::size_t entry_size_at = 32;

static_assert(header_magic_at + magic_width == header_dir_offset_at);
static_assert(header_dir_offset_at + integer_width == header_entry_count_at);
static_assert(header_entry_count_at + integer_width == header_size);
static_assert(entry_name_at + name_width == entry_offset_at);
static_assert(entry_offset_at + integer_width == entry_size_at);
static_assert(entry_size_at + integer_width == entry_size);

using name_field = std::array<unsigned char, name_width>;

struct archive_header {
    std::array<unsigned char, magic_width> magic = archive_magic;
    std::uint32_t dir_offset = 0;
    std::uint32_t entry_count = 0;
};

struct dir_entry {
    name_field name{};
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// 'A'..'Z' as 'a'..'z', and every other byte as it is, whatever the locale.
constexpr unsigned char fold_ascii(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}
constexpr char fold_ascii(char byte) { return static_cast<char>(fold_ascii(static_cast<unsigned char>(byte))); }

// `name` with fold_ascii applied to every byte.
ZELK_API std::string folded_ascii(std::string_view name);

// Folds 'A'..'Z' to 'a'..'z' in place; every other byte, including those at
// or above 0x80, is left alone whatever the locale says.
ZELK_API void lowercase_ascii(unsigned char* bytes, std::size_t length);

// The name field of a file called `name`: its first 28 bytes lower-cased,
// zero-padded when shorter, with no terminating zero when 28 bytes or longer.
ZELK_API name_field make_name_field(std::string_view name);

// Why `name` cannot be stored as an entry's name, or nothing when it can.
// What the field would hold, the name cut to 28 bytes, must not be empty,
// "." or "..", nor hold a '/', and the name must hold no zero byte: the
// reader calls an archive with such a name damaged, and the writer refuses
// it.
ZELK_API std::optional<std::string_view> stored_name_refusal(std::string_view name);

// The name stored in a field: up to its first zero byte, or all 28 bytes.
ZELK_API std::string_view name_in_field(const name_field& field);

// Orders byte strings after folding ASCII letters, comparing the folded bytes
// as unsigned values; a string that ends earlier comes first.  Negative, zero
// or positive.
ZELK_API int compare_names_nocase(std::string_view left, std::string_view right);

}  // namespace zelk
