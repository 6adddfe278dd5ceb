// Hands any bytes to the reader as the file of an archive.  Besides crashes
// and the sanitizers' reports, it stops on a read outside the file and on an
// archive accepted although an invariant does not hold.
#include "archive_format.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace zelk;

void check_accepted(const archive_index& index, std::size_t file_length)
{
    const archive_header& header = index.header;
    if (std::uint64_t{header.dir_offset} + std::uint64_t{entry_size} * header.entry_count != file_length)
        std::abort();
    std::uint64_t data_length = 0;
    for (const dir_entry& entry : index.entries) {
        if (entry.offset < data_area_start || std::uint64_t{entry.offset} + entry.size > header.dir_offset)
            std::abort();
        data_length += entry.size;
        // Every name leads back to an entry of that name.
        const std::string_view name = name_in_field(entry.name);
        const dir_entry* found = find_entry(index.entries, name);
        if (found == nullptr || compare_names_nocase(name_in_field(found->name), name) != 0)
            std::abort();
        static_cast<void>(extraction_refusal(name));
        static_cast<void>(printable_name(name));
    }
    if (data_area_start + data_length != header.dir_offset)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const checked<archive_index> index =
        read_archive_index(size, [&](std::uint64_t offset, unsigned char* into, std::size_t length) {
            if (offset > size || length > size - offset)
                std::abort();
            if (length > 0)
                std::memcpy(into, data + offset, length);
            return true;
        });
    if (index.value)
        check_accepted(*index.value, size);
    else if (index.fault.empty())
        std::abort();
    return 0;
}
