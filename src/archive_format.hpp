// The byte layout of a zelk archive: a 12-byte header, the files' bytes back
// to back, then a directory of 36-byte entries sorted by name.  Every integer
// is 32-bit little-endian and every offset is counted from the file's start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

using header_bytes = std::array<unsigned char, header_size>;
using entry_bytes = std::array<unsigned char, entry_size>;

void store_le32(unsigned char* out, std::uint32_t value);
std::uint32_t load_le32(const unsigned char* in);

header_bytes encode_header(const archive_header& header);
archive_header decode_header(const header_bytes& bytes);
entry_bytes encode_entry(const dir_entry& entry);
dir_entry decode_entry(const entry_bytes& bytes);

// Folds 'A'..'Z' to 'a'..'z' in place; every other byte, including those at
// or above 0x80, is left alone whatever the locale says.
void lowercase_ascii(unsigned char* bytes, std::size_t length);

// The name field of a file called `name`: its first 28 bytes lower-cased,
// zero-padded when shorter, with no terminating zero when 28 bytes or longer.
name_field make_name_field(std::string_view name);

// The name stored in a field: up to its first zero byte, or all 28 bytes.
std::string_view name_in_field(const name_field& field);

// Orders byte strings after folding ASCII letters, comparing the folded bytes
// as unsigned values; a string that ends earlier comes first.  Negative, zero
// or positive.
int compare_names_nocase(std::string_view left, std::string_view right);

// Reading an archive.  An archive may come from anywhere, so every field is
// checked before it is used; none of these functions ends the process, so
// that tests and the fuzz target can call them on any bytes.

// A value, or in its place the description of the first fault found.
template <typename T>
struct checked {
    std::optional<T> value;
    std::string fault;

    static checked ok(T value) { return {std::move(value), {}}; }
    static checked failed(std::string fault) { return {std::nullopt, std::move(fault)}; }
};

// The header of an archive `file_length` bytes long, from the file's first
// bytes (all 12 of them, or the whole file when it is shorter), checked
// against that length so that the directory it describes lies exactly at the
// end of the file.  The placeholder of a run that stopped on an error is
// refused as "incomplete".
checked<archive_header> check_header(std::span<const unsigned char> first_bytes, std::uint64_t file_length);

// Appends the entries that `bytes`, a whole number of them, hold.
void decode_entries(std::span<const unsigned char> bytes, std::vector<dir_entry>& entries);

// Checks the directory of a checked header: every name field well formed,
// every entry inside the data area, the entries tiling the data area in order
// of offset, the directory sorted.  Gives the first fault, or nothing; names
// that occur twice are legal and go to `warnings`.
std::optional<std::string> check_directory(const archive_header& header, std::span<const dir_entry> entries,
                                           std::vector<std::string>& warnings);

struct archive_index {
    archive_header header;
    std::vector<dir_entry> entries;  // in directory order
    std::vector<std::string> warnings;
};

// Reads `length` bytes at `offset` into `into`; false unless all were read.
using read_at_function = std::function<bool(std::uint64_t offset, unsigned char* into, std::size_t length)>;

// Reads and checks the header and the directory of an archive of
// `file_length` bytes.  Nothing is read or allocated for the directory until
// the header has been checked against the length, so that no archive makes it
// read outside the file or allocate more than the file's size allows.
checked<archive_index> read_archive_index(std::uint64_t file_length, const read_at_function& read_at);

// The first entry, in directory order, whose name equals `name` under
// compare_names_nocase once `name` is cut to the name field's width as the
// packer cut it; nothing when none does.  The search is binary, so `entries`
// must be sorted, as a checked directory is.
const dir_entry* find_entry(std::span<const dir_entry> entries, std::string_view name);

// Why a stored name must not be used as a file name when extracting (empty,
// ".", "..", a directory separator, a control byte), or nothing when it is
// safe.  The packer never stores such names; a crafted archive can.
std::optional<std::string_view> extraction_refusal(std::string_view name);

// A name for messages and listings, with control bytes and backslashes
// escaped, so that a crafted name cannot break the line or drive a terminal.
std::string printable_name(std::string_view name);

}  // namespace zelk
