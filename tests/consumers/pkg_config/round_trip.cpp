// SPDX-License-Identifier: Zlib
// round_trip ARCHIVE: lists ARCHIVE's entries with their sizes, then copies
// every entry into a new archive in memory and checks that it reads back the
// same.  Built with nothing but `pkg-config --cflags --libs zelk`.
#include <zelk/archive_reader.hpp>
#include <zelk/archive_writer.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Copies the archive entry by entry through a writer whose sink fills a vector, then opens that
// vector as an archive and compares the two. The total lengths must agree before any entry is
// compared. The writer has to finish before the vector is opened, since the reader needs the whole
// archive.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::printf("usage: round_trip ARCHIVE\n");
        return 1;
    }
    const zelk::result<zelk::archive_reader> reader = zelk::archive_reader::open(argv[1]);
    if (!reader) {
        std::printf("round_trip: %s\n", reader.error().message.c_str());
        return 1;
    }
    // Declared before the writer, so it outlives the sink that writes into it.
    std::vector<unsigned char> copy;
    zelk::archive_writer writer(std::make_unique<zelk::memory_sink>(copy));
    for (const zelk::dir_entry& entry : reader->entries()) {
        // The string made from the name field is null-terminated, as printf needs, and serves as
        // the name in the copy too.
        const std::string name(zelk::name_in_field(entry.name));
        std::printf("%s %u\n", name.c_str(), static_cast<unsigned>(entry.size));
        const zelk::result<std::vector<unsigned char>> bytes = reader->read(entry);
        if (!bytes || !writer.add_bytes(name, *bytes)) {
            std::printf("round_trip: %s: cannot copy\n", name.c_str());
            return 1;
        }
    }
    const zelk::result<std::uint64_t> length = writer.finish();
    const zelk::result<zelk::archive_reader> copied = zelk::archive_reader::open_memory(copy);
    // Both results are tested before length is dereferenced, and a copy even one byte longer or
    // shorter than its source is refused.
    if (!length || !copied || *length != reader->length()) {
        std::printf("round_trip: the copy is not the same archive\n");
        return 1;
    }
    for (const zelk::dir_entry& entry : reader->entries()) {
        const zelk::dir_entry* again = copied->find(zelk::name_in_field(entry.name));
        // Entries are matched by name, so their order in the copy is not checked here; the null
        // test must precede the read.
        if (again == nullptr || *copied->read(*again) != *reader->read(entry)) {
            std::printf("round_trip: an entry reads back differently\n");
            return 1;
        }
    }
    std::printf("%zu entries copied, %llu bytes\n", reader->entries().size(),
                static_cast<unsigned long long>(*length));
    return 0;
}
