// SPDX-License-Identifier: Zlib
#include "archive_image.hpp"

#include <algorithm>

namespace zelk_test {

// Reads from the highest byte down, so the bytes 0c 00 00 00 give 12. The caller must make sure
// that four bytes exist at `at`, as the indexing is unchecked.
std::uint32_t le32_at(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::string le32(std::uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    return out;
}

std::string header_record(std::uint32_t dir_offset, std::uint32_t entry_count, std::string_view magic)
{
    return std::string(magic) + le32(dir_offset) + le32(entry_count);
}

std::string entry_record(std::string name, std::uint32_t offset, std::uint32_t size)
{
    name.resize(28, '\0');
    return name + le32(offset) + le32(size);
}

// Matches the exact case and returns the first of equal names. The pointer leads into `entries`,
// so it lasts only while that vector is unchanged.
const image_entry* archive_image::find(std::string_view name) const
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const image_entry& entry) { return entry.name() == name; });
    return found == entries.end() ? nullptr : &*found;
}

std::optional<archive_image> decode_archive(const std::string& bytes, std::string* why)
{
    const auto fail = [&](const char* reason) -> std::optional<archive_image> {
        if (why != nullptr)
            *why = reason;
        return std::nullopt;
    };
    // Must come first: the fixed header fields below reach up to byte 11.
    if (bytes.size() < 12)
        return fail("shorter than a header");
    archive_image image;
    image.bytes = bytes;
    image.magic = bytes.substr(0, 4);
    image.dir_offset = le32_at(bytes, 4);
    image.entry_count = le32_at(bytes, 8);
    if (image.magic != "ZELK")
        return fail("bad magic");
    // Summed in 64 bits so that a huge count cannot wrap. Equality also keeps the record reads
    // below within `bytes`: a directory at 16 with one entry needs exactly 52 bytes.
    if (image.dir_offset < 12 || std::uint64_t{image.dir_offset} + 36ull * image.entry_count != bytes.size())
        return fail("header does not match the file's length");
    std::uint64_t data_total = 0;
    for (std::uint32_t i = 0; i < image.entry_count; ++i) {
        const std::size_t at = image.dir_offset + 36 * std::size_t{i};
        image_entry entry{bytes.substr(at, 28), le32_at(bytes, at + 28), le32_at(bytes, at + 32)};
        if (entry.offset < 12 || std::uint64_t{entry.offset} + entry.size > image.dir_offset)
            return fail("entry outside the data area");
        data_total += entry.size;
        image.entries.push_back(entry);
    }
    if (data_total + 12 != image.dir_offset)
        return fail("sizes do not add up to the data area");
    // Sorts a copy, since the last check needs the directory's own order.
    std::vector<image_entry> by_offset = image.entries;
    std::stable_sort(by_offset.begin(), by_offset.end(),
                     [](const image_entry& a, const image_entry& b) {
                         // An empty file shares its offset with the file after it and has to come
                         // first: with sizes 0 and 4 at offset 12, the other order would move
                         // `next` to 16 and reject the empty one.
                         return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
                     });
    // Finds gaps and overlaps that the total alone would miss.
    std::uint64_t next = 12;
    for (const image_entry& entry : by_offset) {
        if (entry.offset != next)
            return fail("entries do not tile the data area");
        next += entry.size;
    }
    // Equal neighbours pass, as do directories of no or one entry.
    for (std::size_t i = 1; i < image.entries.size(); ++i) {
        // Stored names are lower case already, so plain unsigned byte order.
        if (image.entries[i - 1].name() > image.entries[i].name())
            return fail("directory not sorted");
    }
    return image;
}

std::string crafted_archive(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string data;
    std::vector<std::string> entries;
    // Offsets are fixed in data order, before the sort: "b" with 2 bytes, then "a" with 1, get 12
    // and 14, though "a" is listed first.
    std::uint32_t offset = 12;
    for (const auto& [name, bytes] : files) {
        data += bytes;
        entries.push_back(entry_record(name, offset, static_cast<std::uint32_t>(bytes.size())));
        offset += static_cast<std::uint32_t>(bytes.size());
    }
    // Compares the name field alone, so entries of one name keep the order given.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::string& a, const std::string& b) { return a.substr(0, 28) < b.substr(0, 28); });
    // By now `offset` is just past the data, where the directory starts.
    std::string archive = header_record(offset, static_cast<std::uint32_t>(entries.size())) + data;
    for (const std::string& entry : entries)
        archive += entry;
    return archive;
}

}  // namespace zelk_test
