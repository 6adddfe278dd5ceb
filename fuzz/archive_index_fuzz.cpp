// SPDX-License-Identifier: Zlib
// Hands any bytes to the reader as the file of an archive.  Besides crashes
// and the sanitizers' reports, it stops on a read outside the file and on an
// archive that the reader accepts but the tests' own decoder, written apart
// from it, finds broken: wrong length, entries outside the data area, entries
// that do not tile it, a directory out of order.
#include "archive_image.hpp"
#include "zelk/archive_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace zelk;

void check_accepted(const archive_reader& reader, const std::string& bytes)
{
    const std::optional<zelk_test::archive_image> image = zelk_test::decode_archive(bytes);
    if (!image || image->entries.size() != reader.entries().size())
        std::abort();
    for (std::size_t i = 0; i < image->entries.size(); ++i) {
        const dir_entry& entry = reader.entries()[i];
        const zelk_test::image_entry& expected = image->entries[i];
        const std::string_view name = name_in_field(entry.name);
        if (name != expected.name() || entry.offset != expected.offset || entry.size != expected.size)
            std::abort();
        // Every name leads back to an entry of that name, the first of its run.
        const dir_entry* found = reader.find(name);
        if (found == nullptr || found > &entry || compare_names_nocase(name_in_field(found->name), name) != 0)
            std::abort();
        const result<std::vector<unsigned char>> data = reader.read(entry);
        if (!data || std::string(data->begin(), data->end()) != image->data_of(expected))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const result<archive_reader> reader =
        archive_reader::open(size, [&](std::uint64_t offset, unsigned char* into, std::size_t length) {
            if (offset > size || length > size - offset)
                std::abort();
            if (length > 0)
                std::memcpy(into, data + offset, length);
            return read_outcome{length};
        });
    if (reader)
        check_accepted(*reader, std::string(reinterpret_cast<const char*>(data), size));
    else if (reader.error().message.empty())
        std::abort();
    return 0;
}
