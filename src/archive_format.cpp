/*
 * Turns archive headers and directory entries into bytes and back, and checks an archive's
 * metadata before an index of it is handed out. read_archive_index drives the reading: it fetches
 * the header, passes it through check_header, reads the directory in chunks through
 * decode_entries, and ends with check_directory, which calls check_tiling last. A fault travels
 * back as text, inside checked or an optional. The order matters, because later steps rely on
 * bounds that earlier ones established. The name helpers share one folding rule, so the stored
 * form, the sort order, the checks and the lookup agree.
 */
#include "archive_format.hpp"
#include "printf_format.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <numeric>

namespace zelk {

void store_le32(unsigned char* out, std::uint32_t value)
{
    // Shifting, rather than copying the integer's memory, makes the result independent of the
    // host's byte order: 0x01020304 becomes 04 03 02 01.
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

std::uint32_t load_le32(const unsigned char* in)
{
    // Each byte is widened before its shift. Otherwise it would be promoted to a signed int, and a
    // top byte of 0x80 or more shifted by 24 would reach the sign bit.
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

// Copies the fields without judging them, the magic included; check_header does the comparing.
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
    entry_bytes bytes{};
    std::copy(entry.name.begin(), entry.name.end(), bytes.begin() + entry_name_at);
    store_le32(bytes.data() + entry_offset_at, entry.offset);
    store_le32(bytes.data() + entry_size_at, entry.size);
    return bytes;
}

dir_entry decode_entry(const entry_bytes& bytes)
{
    dir_entry entry;
    // The name is taken byte for byte, not folded or re-padded, so that check_name_field can still
    // see a malformed one.
    std::copy_n(bytes.begin() + entry_name_at, name_width, entry.name.begin());
    entry.offset = load_le32(bytes.data() + entry_offset_at);
    entry.size = load_le32(bytes.data() + entry_size_at);
    return entry;
}

namespace {

unsigned char fold_ascii(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

void lowercase_ascii(unsigned char* bytes, std::size_t length)
{
    std::transform(bytes, bytes + length, bytes, fold_ascii);
}

name_field make_name_field(std::string_view name)
{
    name_field field{};
    std::copy_n(name.begin(), std::min(name.size(), name_width), field.begin());
    // Folding the whole field is harmless to the padding, since zero is not a letter.
    lowercase_ascii(field.data(), field.size());
    return field;
}

// The result is a view into `field`, so the field must outlive it; a temporary must not be passed
// and its view kept.
std::string_view name_in_field(const name_field& field)
{
    const auto end = std::find(field.begin(), field.end(), 0);
    return {reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())};
}

int compare_names_nocase(std::string_view left, std::string_view right)
{
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Going through unsigned char keeps bytes from 0x80 up positive, so they sort after ASCII,
        // and the difference stays within -255 to 255.
        const int l = fold_ascii(static_cast<unsigned char>(left[i]));
        const int r = fold_ascii(static_cast<unsigned char>(right[i]));
        if (l != r)
            return l - r;
    }
    // The common part is equal here, so length decides: "data" against "data1" gives -1.
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

namespace {

std::string text(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

std::string text(const char* format, ...)
{
    // vsnprintf cuts a longer message at 511 characters. A quoted name takes at most 114, 28 bytes
    // escaped to four characters each plus two quotes, so even two names leave ample room.
    char line[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

using ull = unsigned long long;

std::string quoted_entry(const dir_entry& entry)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "'" + string.
    std::string quoted(1, '\'');
    quoted += printable_name(name_in_field(entry.name));
    quoted += '\'';
    return quoted;
}

// The format stores names lower-cased and zero-padded; anything else in a
// field did not come from the packer.
std::optional<std::string> check_name_field(const dir_entry& entry)
{
    const std::string_view name = name_in_field(entry.name);
    // A name that fills all 28 bytes leaves an empty range here, so it passes without a
    // terminating zero.
    if (std::any_of(entry.name.begin() + static_cast<std::ptrdiff_t>(name.size()), entry.name.end(),
                    [](unsigned char byte) { return byte != 0; }))
        return text("damaged: the name field of entry %s holds bytes after its end", quoted_entry(entry).c_str());
    if (std::any_of(name.begin(), name.end(), [](char byte) { return byte >= 'A' && byte <= 'Z'; }))
        return text("damaged: entry %s is not stored in lower case", quoted_entry(entry).c_str());
    return std::nullopt;
}

// Walks the entries by offset, with `next` as the first byte not yet claimed. With entries (12,
// size 5), (17, size 0), (17, size 3) and dir_offset 20, `next` goes 12, 17, 17, 20 and the check
// passes. It needs entries that already passed the range check in check_directory.
std::optional<std::string> check_tiling(const archive_header& header, std::span<const dir_entry> entries)
{
    // By offset, and at one offset the empty entries first: they take no
    // bytes and share their offset with the data that follows.
    std::vector<std::uint32_t> by_offset(entries.size());
    // Indices are sorted instead of the entries, which must stay in name order.
    std::iota(by_offset.begin(), by_offset.end(), 0u);
    std::sort(by_offset.begin(), by_offset.end(), [&](std::uint32_t left, std::uint32_t right) {
        const dir_entry& l = entries[left];
        const dir_entry& r = entries[right];
        return l.offset != r.offset ? l.offset < r.offset : l.size < r.size;
    });

    std::uint64_t next = data_area_start;
    const dir_entry* previous = nullptr;
    for (const std::uint32_t i : by_offset) {
        const dir_entry& entry = entries[i];
        if (entry.offset > next)
            return text("damaged: the %llu bytes at offset %llu belong to no entry", ull{entry.offset} - next,
                        static_cast<ull>(next));
        // `previous` is not null here: the first entry has an offset of at least data_area_start,
        // where `next` begins, so it cannot take this branch.
        if (entry.offset < next)
            return text("damaged: entry %s at offset %u overlaps entry %s, which ends at %llu",
                        quoted_entry(entry).c_str(), entry.offset, quoted_entry(*previous).c_str(),
                        static_cast<ull>(next));
        next += entry.size;
        previous = &entry;
    }
    // Catches a gap after the last entry, and also an archive without entries whose dir_offset is
    // not 12.
    if (next < header.dir_offset)
        return text("damaged: the %llu bytes at offset %llu belong to no entry",
                    static_cast<ull>(header.dir_offset - next),
                    static_cast<ull>(next));
    return std::nullopt;
}

}  // namespace

checked<archive_header> check_header(std::span<const unsigned char> first_bytes, std::uint64_t file_length)
{
    using result = checked<archive_header>;
    // Both lengths are tested: the copy below needs 12 bytes in the span, whatever the file's
    // length is said to be.
    if (file_length < header_size || first_bytes.size() < header_size)
        return result::failed(text("truncated: %llu bytes, shorter than the %zu-byte header",
                                   static_cast<ull>(file_length), header_size));
    header_bytes bytes{};
    std::copy_n(first_bytes.begin(), header_size, bytes.begin());
    const archive_header header = decode_header(bytes);

    if (header.magic != archive_magic)
        return result::failed("not a zelk archive: it does not start with \"ZELK\"");
    // begin_archive writes this zeroed header and finish_archive replaces it. A finished archive
    // with no files has dir_offset 12, so it is not mistaken for one.
    if (header.dir_offset == 0 && header.entry_count == 0)
        return result::failed("incomplete: left by a zelk run that stopped on an error, it has no directory");
    // No packer writes more; a sparse file can claim any length, so the count
    // alone must bound what the reader allocates and reads.
    if (header.entry_count > directory_capacity)
        return result::failed(text("damaged: %u entries, more than the %zu an archive can hold",
                                   header.entry_count, directory_capacity));
    if (header.dir_offset < data_area_start)
        return result::failed(text("damaged: dir_offset %u lies inside the header", header.dir_offset));
    // Keeps the subtraction for `room` below from wrapping. Equality passes, as an empty directory
    // sits exactly at the end of the file.
    if (header.dir_offset > file_length)
        return result::failed(text("truncated: dir_offset %u lies past the end of the file (%llu bytes)",
                                   header.dir_offset, static_cast<ull>(file_length)));
    // Computed in 64 bits and then required to equal `room`: two entries need 72 bytes, so with
    // dir_offset 20 the file must be 92 bytes long.
    const std::uint64_t directory_length = std::uint64_t{entry_size} * header.entry_count;
    const std::uint64_t room = file_length - header.dir_offset;
    if (directory_length > room)
        return result::failed(text("truncated: %u entries need %llu bytes at offset %u, the file has %llu there",
                                   header.entry_count, static_cast<ull>(directory_length), header.dir_offset,
                                   static_cast<ull>(room)));
    if (directory_length < room)
        return result::failed(text("damaged: the file goes on past its directory, %llu bytes more",
                                   static_cast<ull>(room - directory_length)));
    return result::ok(header);
}

void decode_entries(std::span<const unsigned char> bytes, std::vector<dir_entry>& entries)
{
    // A tail shorter than one entry is ignored: 80 bytes give two entries. Appending lets the
    // caller pass the directory in several pieces.
    for (std::size_t at = 0; at + entry_size <= bytes.size(); at += entry_size) {
        entry_bytes one{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), entry_size, one.begin());
        entries.push_back(decode_entry(one));
    }
}

std::optional<std::string> check_directory(const archive_header& header, std::span<const dir_entry> entries,
                                           std::vector<std::string>& warnings)
{
    for (const dir_entry& entry : entries) {
        if (std::optional<std::string> fault = check_name_field(entry))
            return fault;
        // The sum is made in 64 bits; in 32 bits, offset 4294967295 with size 10 would wrap to 9
        // and seem to fit.
        if (entry.offset < data_area_start || std::uint64_t{entry.offset} + entry.size > header.dir_offset)
            return text("damaged: entry %s (offset %u, size %u) lies outside the data area, %u to %u",
                        quoted_entry(entry).c_str(), entry.offset, entry.size, data_area_start, header.dir_offset);
    }
    // Compares neighbours only, which is enough to prove the order. For names a, a, a, b the
    // warning comes at i = 1; at i = 2 the entry two back is equal too, so none is added.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const int order = compare_names_nocase(name_in_field(entries[i - 1].name), name_in_field(entries[i].name));
        if (order > 0)
            return text("damaged: the directory is not sorted, entry %s comes before entry %s",
                        quoted_entry(entries[i - 1]).c_str(), quoted_entry(entries[i]).c_str());
        // Sorted, a name's repeats follow it: one warning for each run.
        if (order == 0 && (i == 1 || compare_names_nocase(name_in_field(entries[i - 2].name),
                                                          name_in_field(entries[i].name)) != 0))
            warnings.push_back(text("warning: the name %s occurs more than once", quoted_entry(entries[i]).c_str()));
    }
    // Comes last because check_tiling depends on the range check made in the first loop.
    return check_tiling(header, entries);
}

checked<archive_index> read_archive_index(std::uint64_t file_length, const read_at_function& read_at)
{
    using result = checked<archive_index>;
    header_bytes first{};
    // A file of 5 bytes is asked for just 5, so check_header can report it as truncated instead of
    // the read failing.
    const std::size_t first_length = static_cast<std::size_t>(std::min<std::uint64_t>(file_length, header_size));
    if (!read_at(0, first.data(), first_length))
        return result::failed("cannot read the header");
    checked<archive_header> header = check_header({first.data(), first_length}, file_length);
    if (!header.value)
        return result::failed(std::move(header.fault));

    archive_index index;
    index.header = *header.value;
    // Bounded by the file's length, which the header has been checked against.
    index.entries.reserve(index.header.entry_count);
    constexpr std::size_t entries_per_read = 1024;
    // Sized for the smaller of one full chunk, 36864 bytes, and the whole directory. With no
    // entries it is empty and the loop does not run.
    std::vector<unsigned char> chunk(entry_size * std::min<std::size_t>(entries_per_read, index.header.entry_count));
    std::uint64_t at = index.header.dir_offset;
    // For example, 2500 entries are read as 1024, 1024 and 452.
    for (std::size_t left = index.header.entry_count; left > 0;) {
        const std::size_t count = std::min(left, entries_per_read);
        const std::size_t length = count * entry_size;
        if (!read_at(at, chunk.data(), length))
            return result::failed(text("cannot read the directory at offset %llu", static_cast<ull>(at)));
        // Only the `length` bytes just read are passed on, since after a short last read the rest
        // of the chunk still holds earlier entries.
        decode_entries({chunk.data(), length}, index.entries);
        at += length;
        left -= count;
    }
    if (std::optional<std::string> fault = check_directory(index.header, index.entries, index.warnings))
        return result::failed(std::move(*fault));
    return result::ok(std::move(index));
}

const dir_entry* find_entry(std::span<const dir_entry> entries, std::string_view name)
{
    // Stored names have at most 28 bytes, so an uncut longer key could never compare equal.
    const std::string_view key = name.substr(0, std::min(name.size(), name_width));
    const auto before_key = [](const dir_entry& entry, std::string_view k) {
        return compare_names_nocase(name_in_field(entry.name), k) < 0;
    };
    // lower_bound stops at the first entry not less than the key, which for repeated names is the
    // first of the run.
    const auto found = std::lower_bound(entries.begin(), entries.end(), key, before_key);
    if (found == entries.end() || compare_names_nocase(name_in_field(found->name), key) != 0)
        return nullptr;
    // Points into the caller's entries and is valid only as long as their storage is.
    return &*found;
}

std::optional<std::string_view> extraction_refusal(std::string_view name)
{
    if (name.empty())
        return "it is empty";
    if (name == "." || name == "..")
        return "it names a directory";
    if (name.find_first_of("/\\") != std::string_view::npos)
        return "it holds a directory separator";
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    if (std::any_of(name.begin(), name.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x20; }))
        return "it holds a control character";
    return std::nullopt;
}

std::string printable_name(std::string_view name)
{
    std::string printable;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, to keep the output unambiguous: a newline prints as \x0a,
        // while a name holding those four characters prints as \x5cx0a. Bytes from 0x80 up pass
        // unchanged.
        if (byte < 0x20 || byte == 0x7f || byte == '\\')
            printable += text("\\x%02x", byte);
        else
            printable += c;
    }
    return printable;
}

}  // namespace zelk
