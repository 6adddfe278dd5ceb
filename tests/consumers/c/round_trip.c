// SPDX-License-Identifier: Zlib
/* round_trip ARCHIVE COPY: lists ARCHIVE's entries with their sizes, then
 * copies every entry into the new archive COPY and checks that it reads
 * back the same.  C99, with nothing but <zelk/zelk.h>. */
#include <zelk/zelk.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Makes two passes over the source archive. The first feeds each entry from the reader to the
// writer; the second, once the copy is finished, closed and opened again, reads both archives and
// compares them. Both passes get their bytes through read_entry, and whoever calls it frees the
// buffer. One error object serves all the zelk calls, and fail prints its message and kind.
static int fail(const char* what, const zelk_error* error)
{
    printf("round_trip: %s: %s (%s)\n", what, zelk_error_message(error), zelk_kind_name(zelk_error_kind(error)));
    return 1;
}

/* Entry `index` of `reader` in a buffer of the caller's to free. */
static unsigned char* read_entry(const zelk_reader* reader, uint32_t index, zelk_entry* entry, zelk_error* error)
{
    unsigned char* bytes;
    if (zelk_reader_entry(reader, index, entry, error) != ZELK_OK)
        return NULL;
    // One byte more than the entry holds, so that an empty entry still gets a buffer and NULL can
    // mean failure alone.
    bytes = malloc(entry->size + 1u);
    // A buffer whose read failed is freed here, so the caller owns something only when the result
    // is not NULL.
    if (bytes != NULL && zelk_reader_read(reader, index, bytes, entry->size, error) != ZELK_OK) {
        free(bytes);
        return NULL;
    }
    return bytes;
}

int main(int argc, char** argv)
{
    zelk_error* error = zelk_error_new();
    zelk_reader* reader = NULL;
    zelk_reader* copied = NULL;
    zelk_writer* writer = NULL;
    zelk_entry entry;
    uint64_t length = 0;
    uint32_t i;
    if (argc != 3) {
        printf("usage: round_trip ARCHIVE COPY\n");
        return 1;
    }
    if (zelk_reader_open(argv[1], &reader, error) != ZELK_OK)
        return fail(argv[1], error);
    if (zelk_writer_create(argv[2], &writer, error) != ZELK_OK)
        return fail(argv[2], error);
    for (i = 0; i < zelk_reader_count(reader); ++i) {
        unsigned char* bytes = read_entry(reader, i, &entry, error);
        if (bytes == NULL)
            return fail("cannot read", error);
        printf("%s %lu\n", entry.name, (unsigned long)entry.size);
        if (zelk_writer_add_bytes(writer, entry.name, bytes, entry.size, error) != ZELK_OK)
            return fail("cannot copy", error);
        free(bytes);
    }
    // Finishing comes before closing, and both before the copy is opened below, so that the second
    // pass reads a completed archive.
    if (zelk_writer_finish(writer, &length, error) != ZELK_OK)
        return fail("cannot finish", error);
    zelk_writer_close(writer);

    if (zelk_reader_open(argv[2], &copied, error) != ZELK_OK)
        return fail(argv[2], error);
    for (i = 0; i < zelk_reader_count(reader); ++i) {
        zelk_entry again;
        uint32_t index = 0;
        unsigned char* original = read_entry(reader, i, &entry, error);
        unsigned char* copy = NULL;
        // The copy is searched by name, not by position. A failed read of the original or a failed
        // search leaves copy NULL, so the one test below catches either.
        if (original != NULL && zelk_reader_find(copied, entry.name, &index, error) == ZELK_OK)
            copy = read_entry(copied, index, &again, error);
        // The order protects each later operand: again is filled in only if copy is not NULL, and
        // equal sizes keep memcmp within both buffers.
        if (copy == NULL || again.size != entry.size || memcmp(original, copy, entry.size) != 0) {
            printf("round_trip: an entry reads back differently\n");
            return 1;
        }
        free(original);
        free(copy);
    }
    printf("%lu entries copied, %llu bytes\n", (unsigned long)zelk_reader_count(copied), (unsigned long long)length);
    zelk_reader_close(copied);
    zelk_reader_close(reader);
    zelk_error_free(error);
    return 0;
}
