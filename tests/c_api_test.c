// SPDX-License-Identifier: Zlib
/* The C interface, zelk.h, as a C program uses it: compiled as C99, with
 * nothing but the installed header.  It works in the current directory,
 * which ctest makes for it, and ends with "N passed, N failed".
 * Usage: c_api_test EXPECTED_VERSION */
#include <zelk/zelk.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Runs the library through its C interface and counts the outcomes in two shared counters, which
// the check helpers raise and main turns into the exit status. A failed check is printed and the
// run goes on, so code that would use a missing result has to test for it itself. The round trip
// writes an archive to disk, then reads it back twice through the same checks, once from the file
// and once from memory, before breaking the bytes in memory to provoke refusals. The other tests
// cover refused archives, NULL arguments, a cleared error and an overlong message.
static int passed = 0;
static int failed = 0;

// Only counts and reports; it never stops the caller. A test that needs the checked pointer
// afterwards must guard it with its own if, as write_file does.
static void check(int holds, const char* what, int line)
{
    if (holds) {
        ++passed;
    } else {
        ++failed;
        printf("c_api_test.c:%d: failed: %s\n", line, what);
    }
}
// The comparison with zero lets pointers and wide integers be checked without being narrowed to
// int first, and the condition is evaluated once.
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

/* Checks a call's kind, and that the error it filled says the same. */
static void check_kind(int got, int expected, const zelk_error* error, const char* call, int line)
{
    // Passes only if the kinds match and, when there is an error, it holds the same kind with a
    // message that is empty exactly for ZELK_OK. A call that returns ZELK_MISUSE as expected but
    // leaves the message empty therefore still fails.
    if (got == expected && (error == NULL || (zelk_error_kind(error) == expected &&
                                              (expected == ZELK_OK) == (zelk_error_message(error)[0] == '\0')))) {
        ++passed;
        return;
    }
    ++failed;
    printf("c_api_test.c:%d: %s gave %s, expected %s", line, call, zelk_kind_name(got), zelk_kind_name(expected));
    if (error != NULL)
        printf(" (error: %s %d \"%s\")", zelk_kind_name(zelk_error_kind(error)), zelk_error_system_error(error),
               zelk_error_message(error));
    printf("\n");
}
// The error goes in as a pointer, so its contents are read inside check_kind, after the call has
// filled them, whatever order the arguments are evaluated in.
#define CHECK_KIND(call, expected, error) check_kind((call), (expected), (error), #call, __LINE__)

static void write_file(const char* path, const unsigned char* bytes, size_t length)
{
    // Binary mode keeps the C library from translating newline bytes, so the file has exactly the
    // given length on every platform.
    FILE* file = fopen(path, "wb");
    CHECK(file != NULL);
    if (file == NULL)
        return;
    CHECK(fwrite(bytes, 1, length, file) == length);
    // Buffered bytes may reach the disk only at the close, so a failed write can first show up
    // here.
    CHECK(fclose(file) == 0);
}

/* The file's bytes in a buffer of the caller's to free; NULL if it cannot
 * be read. */
static unsigned char* read_file(const char* path, size_t* length)
{
    unsigned char* bytes = NULL;
    long size;
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    // The size is the position at the end of the file. It is assigned inside the condition, so it
    // may be used only in the branch where each step succeeded; otherwise length is left as the
    // caller set it.
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        // The spare byte lets test_round_trip append one byte to the archive in place, and keeps
        // the request above zero for an empty file.
        bytes = malloc((size_t)size + 1);
        // A short read counts as a failure: the buffer is freed here and the caller gets NULL,
        // never a partly filled buffer.
        if (bytes != NULL && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
            free(bytes);
            bytes = NULL;
        }
        *length = (size_t)size;
    }
    fclose(file);
    return bytes;
}

// Writes the lowest byte first whatever the machine's own byte order: 10001 is 0x2711 and becomes
// 0x11, 0x27, 0, 0.
static void store_le32(unsigned char* out, uint32_t value)
{
    out[0] = (unsigned char)(value & 0xff);
    out[1] = (unsigned char)((value >> 8) & 0xff);
    out[2] = (unsigned char)((value >> 16) & 0xff);
    out[3] = (unsigned char)((value >> 24) & 0xff);
}

// Opens the bytes, closes the reader again and hands back only the kind, for the caller to
// compare. On the way it checks that the returned kind and the error agree, and that a reader is
// given exactly when the open succeeds. After a failure the close receives NULL, which it must
// accept.
static int open_memory_kind(const unsigned char* bytes, size_t length)
{
    zelk_reader* reader = NULL;
    zelk_error* error = zelk_error_new();
    const int kind = zelk_reader_open_memory(bytes, length, &reader, error);
    CHECK(kind == zelk_error_kind(error));
    CHECK((kind == ZELK_OK) == (reader != NULL));
    zelk_reader_close(reader);
    zelk_error_free(error);
    return kind;
}

// 13 bytes without the terminator, with "zelk" at offset 7; the partial reads in check_round_trip
// depend on both numbers.
static const char hello[] = "Hello, zelk.\n";
// Holds zero bytes on purpose, so its length must come from sizeof; a string function would stop
// at the first byte.
static const unsigned char level[] = {0, 1, 2, 3, 0, 255, 'L', 'V', 'L'};
#define NOISE_SIZE 1100000 /* more than the writer's 1 MiB block */
// Kept after writing, because check_round_trip compares what it reads with this array. Static
// storage also keeps over a megabyte off the stack.
static unsigned char noise[NOISE_SIZE];
// Its first 28 bytes end with the 2 of "28", which gives the shortened name that check_round_trip
// expects.
static const char long_name[] = "A_Name_That_Is_Longer_Than_28_Bytes.txt";

static void test_version_and_kinds(const char* expected_version)
{
    int kind;
    int other;
    char header_version[32];
    CHECK(strcmp(zelk_version(), expected_version) == 0);
    /* The headers' macros say the same version, and compare by it. */
    sprintf(header_version, "%d.%d.%d", ZELK_VERSION_MAJOR, ZELK_VERSION_MINOR, ZELK_VERSION_PATCH);
    CHECK(strcmp(header_version, zelk_version()) == 0);
    // Two decimal digits each for minor and patch: 2.1.3 would be 20103.
    CHECK(ZELK_VERSION_NUMBER == ZELK_VERSION_MAJOR * 10000 + ZELK_VERSION_MINOR * 100 + ZELK_VERSION_PATCH);
    CHECK(ZELK_VERSION_CHECK(ZELK_VERSION_MAJOR, ZELK_VERSION_MINOR, ZELK_VERSION_PATCH));
    // A lower major version satisfies the check however high its minor and patch are, so the parts
    // must be compared in order, not one by one.
    CHECK(ZELK_VERSION_CHECK(ZELK_VERSION_MAJOR - 1, 99, 99));
    // Holds only while the headers are at version 2.0.0 or later.
    CHECK(ZELK_VERSION_CHECK(2, 0, 0));
    CHECK(!ZELK_VERSION_CHECK(ZELK_VERSION_MAJOR, ZELK_VERSION_MINOR, ZELK_VERSION_PATCH + 1));
    CHECK(!ZELK_VERSION_CHECK(ZELK_VERSION_MAJOR, ZELK_VERSION_MINOR + 1, 0));
    CHECK(!ZELK_VERSION_CHECK(ZELK_VERSION_MAJOR + 1, 0, 0));
    /* The kinds' numbers are part of the interface, which the ABI check
     * cannot see in a function's int: each stays the number it was given. */
    static const struct {
        // The constant from the header, set beside the literal number it must keep; renumbering
        // the constants makes the two differ.
        int kind;
        int number;
        const char* name;
    } kinds[] = {
        {ZELK_OK, 0, "ok"},
        {ZELK_NOT_AN_ARCHIVE, 1, "not_an_archive"},
        {ZELK_INCOMPLETE, 2, "incomplete"},
        {ZELK_TRUNCATED, 3, "truncated"},
        {ZELK_DAMAGED, 4, "damaged"},
        {ZELK_INPUT_OUTPUT, 5, "input_output"},
        {ZELK_TOO_MANY_ENTRIES, 6, "too_many_entries"},
        {ZELK_TOO_LARGE, 7, "too_large"},
        {ZELK_CANNOT_OPEN, 8, "cannot_open"},
        {ZELK_CANNOT_CREATE, 9, "cannot_create"},
        {ZELK_SIZE_CHANGED, 10, "size_changed"},
        {ZELK_CANCELLED, 11, "cancelled"},
        {ZELK_OUT_OF_MEMORY, 12, "out_of_memory"},
        {ZELK_INVALID_NAME, 13, "invalid_name"},
        {ZELK_NOT_FOUND, 14, "not_found"},
        {ZELK_MISUSE, 15, "misuse"},
    };
    size_t row;
    for (row = 0; row < sizeof kinds / sizeof kinds[0]; ++row) {
        CHECK(kinds[row].kind == kinds[row].number);
        CHECK(strcmp(zelk_kind_name(kinds[row].kind), kinds[row].name) == 0);
    }
    // Numbers just outside the range on either side must still give a usable string, since
    // check_kind prints whatever kind it got.
    CHECK(strcmp(zelk_kind_name(-1), "unknown") == 0);
    CHECK(strcmp(zelk_kind_name(ZELK_MISUSE + 1), "unknown") == 0);
    /* Every kind has a name of its own. */
    for (kind = ZELK_OK; kind <= ZELK_MISUSE; ++kind) {
        CHECK(strcmp(zelk_kind_name(kind), "unknown") != 0);
        // Comparing only with the lower kinds covers each pair once.
        for (other = ZELK_OK; other < kind; ++other)
            CHECK(strcmp(zelk_kind_name(kind), zelk_kind_name(other)) != 0);
    }
}

/* Writes round_trip.zelk; gives its length. */
static uint64_t write_round_trip(void)
{
    zelk_writer* writer = NULL;
    zelk_error* error = zelk_error_new();
    uint64_t length = 0;
    size_t i;
    // A repeatable pattern instead of random data, so every run writes the same file. The
    // arithmetic is unsigned, so it may wrap without harm; for i = 1 it gives 7919 >> 3 = 989,
    // whose low byte is 221.
    for (i = 0; i < NOISE_SIZE; ++i)
        noise[i] = (unsigned char)((i * 7919u) >> 3);
    write_file("noise.bin", noise, NOISE_SIZE);

    CHECK_KIND(zelk_writer_create("round_trip.zelk", &writer, error), ZELK_OK, error);
    CHECK(writer != NULL);
    CHECK_KIND(zelk_writer_add_bytes(writer, "README.TXT", hello, strlen(hello), error), ZELK_OK, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, "Level1.dat", level, sizeof level, error), ZELK_OK, error);
    CHECK_KIND(zelk_writer_add_file(writer, "noise.bin", "noise.bin", error), ZELK_OK, error);
    // NULL is accepted as data only because the length is 0; the same call with length 1 is
    // refused as misuse further down.
    CHECK_KIND(zelk_writer_add_bytes(writer, "empty", NULL, 0, error), ZELK_OK, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, long_name, "x", 1, NULL), ZELK_OK, NULL);

    /* Refused before a byte is written, each leaves the writer usable. */
    CHECK_KIND(zelk_writer_add_bytes(writer, "", "x", 1, error), ZELK_INVALID_NAME, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, ".", "x", 1, error), ZELK_INVALID_NAME, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, "..", "x", 1, error), ZELK_INVALID_NAME, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, "textures/grass.png", "x", 1, error), ZELK_INVALID_NAME, error);
    CHECK(strstr(zelk_error_message(error), "textures/grass.png") != NULL);
    CHECK_KIND(zelk_writer_add_file(writer, "missing", "no-such-file", error), ZELK_CANNOT_OPEN, error);
    // The refusal has to carry the system's reason as well as the kind.
    CHECK(zelk_error_system_error(error) == ENOENT);
    CHECK_KIND(zelk_writer_add_bytes(writer, "x", NULL, 1, error), ZELK_MISUSE, error);
    // Refused for want of a place to put the length, this must not finish the writer: the proper
    // finish below still has to succeed.
    CHECK_KIND(zelk_writer_finish(writer, NULL, error), ZELK_MISUSE, error);
    // Only the five successful adds count; the refused ones leave no trace.
    CHECK(zelk_writer_count(writer) == 5);

    CHECK_KIND(zelk_writer_finish(writer, &length, error), ZELK_OK, error);
    // A 12-byte header, the contents, and a 36-byte record for each of the five entries: 12 +
    // 1100023 + 180 = 1100215. The names add nothing to the contents, as they are held in the
    // records.
    CHECK(length == 12 + (strlen(hello) + sizeof level + NOISE_SIZE + 0 + 1) + 5 * 36);
    /* Finished: it takes nothing more. */
    CHECK_KIND(zelk_writer_add_bytes(writer, "late", "x", 1, error), ZELK_MISUSE, error);
    // The refused call must leave length alone, because the value is returned afterwards and
    // compared with the size of the file.
    CHECK_KIND(zelk_writer_finish(writer, &length, error), ZELK_MISUSE, error);
    zelk_writer_close(writer);
    zelk_error_free(error);
    return length;
}

// Expects exactly the five entries of write_round_trip and leaves the reader open for the caller
// to close. The indexes used throughout are positions in the sorted order: 0 is the long name, 1
// empty, 2 level1.dat, 3 noise.bin and 4 readme.txt.
static void check_round_trip(zelk_reader* reader)
{
    /* Sorted by name: the stored names are lower case, cut to 28 bytes. */
    static const char* const names[] = {"a_name_that_is_longer_than_2", "empty", "level1.dat", "noise.bin", "readme.txt"};
    // Follows the order of names, not the order of adding. The terminator of hello was not stored,
    // hence the minus 1.
    static const uint32_t sizes[] = {1, 0, sizeof level, NOISE_SIZE, sizeof hello - 1};
    zelk_entry entry;
    zelk_error* error = zelk_error_new();
    // 99 is no valid index here, so a find that succeeds without setting it is noticed.
    uint32_t index = 99;
    uint32_t i;
    char small[4];
    unsigned char* bytes = malloc(NOISE_SIZE);
    CHECK(bytes != NULL && error != NULL);
    if (bytes == NULL || error == NULL) {
        free(bytes);
        zelk_error_free(error);
        return;
    }

    CHECK(zelk_reader_count(reader) == 5);
    for (i = 0; i < 5; ++i) {
        CHECK_KIND(zelk_reader_entry(reader, i, &entry, error), ZELK_OK, error);
        CHECK(strcmp(entry.name, names[i]) == 0);
        CHECK(entry.size == sizes[i]);
    }
    CHECK_KIND(zelk_reader_entry(reader, 0, &entry, error), ZELK_OK, error);
    // A name that fills all 28 bytes still needs its terminator, so the field must have room for a
    // 29th.
    CHECK(strlen(entry.name) == 28 && entry.name[28] == '\0');
    CHECK_KIND(zelk_reader_entry(reader, 4, &entry, error), ZELK_OK, error);
    // README.TXT was added first but sorts last, so this also shows that sorting reorders the
    // entries and not their contents, which begin right after the 12-byte header.
    CHECK(entry.offset == 12); /* added first */
    CHECK_KIND(zelk_reader_entry(reader, 5, &entry, error), ZELK_MISUSE, error);
    CHECK(strstr(zelk_error_message(error), "entry 5") != NULL);
    CHECK_KIND(zelk_reader_entry(reader, 1, &entry, NULL), ZELK_OK, NULL);
    CHECK(strcmp(entry.name, "empty") == 0);

    /* Found whatever the letter case, the long name cut as the writer cut it. */
    CHECK_KIND(zelk_reader_find(reader, "ReadMe.TXT", &index, error), ZELK_OK, error);
    CHECK(index == 4);
    CHECK_KIND(zelk_reader_find(reader, "LEVEL1.DAT", &index, error), ZELK_OK, error);
    CHECK(index == 2);
    CHECK_KIND(zelk_reader_find(reader, long_name, &index, error), ZELK_OK, error);
    CHECK(index == 0);
    // The search name is cut to 28 bytes before comparing, so what follows the cut makes no
    // difference.
    CHECK_KIND(zelk_reader_find(reader, "A_NAME_THAT_IS_LONGER_THAN_2 and more", &index, error), ZELK_OK, error);
    CHECK(index == 0);
    index = 99;
    CHECK_KIND(zelk_reader_find(reader, "absent", &index, error), ZELK_NOT_FOUND, error);
    CHECK(strstr(zelk_error_message(error), "absent") != NULL);
    // A mere prefix of a stored name is no match. The unchanged 99 then shows that a failed find
    // leaves the index alone.
    CHECK_KIND(zelk_reader_find(reader, "readme.tx", &index, NULL), ZELK_NOT_FOUND, NULL);
    CHECK(index == 99);

    CHECK_KIND(zelk_reader_find(reader, "readme.txt", &index, error), ZELK_OK, error);
    CHECK_KIND(zelk_reader_read(reader, index, bytes, NOISE_SIZE, error), ZELK_OK, error);
    CHECK(memcmp(bytes, hello, strlen(hello)) == 0);
    // A buffer of exactly the entry's size is enough; the read before it shows that a larger one
    // is accepted too.
    CHECK_KIND(zelk_reader_read(reader, 2, bytes, sizeof level, error), ZELK_OK, error);
    CHECK(memcmp(bytes, level, sizeof level) == 0);
    CHECK_KIND(zelk_reader_read(reader, 3, bytes, NOISE_SIZE, error), ZELK_OK, error);
    CHECK(memcmp(bytes, noise, NOISE_SIZE) == 0);
    CHECK_KIND(zelk_reader_read(reader, 1, NULL, 0, error), ZELK_OK, error);

    /* A buffer too small reads nothing. */
    memset(small, '-', sizeof small);
    // Four bytes for a 13-byte entry. The dashes must survive, so the size has to be checked
    // before anything is copied.
    CHECK_KIND(zelk_reader_read(reader, 4, small, sizeof small, error), ZELK_MISUSE, error);
    CHECK(memcmp(small, "----", 4) == 0);
    CHECK(strstr(zelk_error_message(error), "readme.txt") != NULL);
    // The stated 20 bytes would be enough for the entry, so it is the NULL that is refused here
    // and not the size.
    CHECK_KIND(zelk_reader_read(reader, 4, NULL, 20, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_read(reader, 5, bytes, NOISE_SIZE, error), ZELK_MISUSE, error);

    /* Parts of an entry, and a range past its end. */
    CHECK_KIND(zelk_reader_read_part(reader, 4, 7, small, 4, error), ZELK_OK, error);
    CHECK(memcmp(small, "zelk", 4) == 0);
    // A range that ends exactly at the entry's end is still inside it.
    CHECK_KIND(zelk_reader_read_part(reader, 3, NOISE_SIZE - 4, small, 4, error), ZELK_OK, error);
    CHECK(memcmp(small, noise + NOISE_SIZE - 4, 4) == 0);
    // 11 + 4 = 15 runs past the 13 bytes; the call is refused instead of giving the two bytes that
    // remain.
    CHECK_KIND(zelk_reader_read_part(reader, 4, 11, small, 4, error), ZELK_MISUSE, error);
    // 2 to the 40th has zeros in its low 32 bits, so an offset cut to 32 bits would become 0 and
    // pass. The zero length does not excuse an offset past the end.
    CHECK_KIND(zelk_reader_read_part(reader, 4, (uint64_t)1 << 40, small, 0, error), ZELK_MISUSE, error);
    // An offset equal to the size is allowed when nothing is asked for, and then NULL will do as
    // the buffer.
    CHECK_KIND(zelk_reader_read_part(reader, 4, 13, NULL, 0, error), ZELK_OK, error);
    free(bytes);
    zelk_error_free(error);
}

static void test_round_trip(void)
{
    zelk_reader* reader = NULL;
    zelk_error* error = zelk_error_new();
    size_t length = 0;
    unsigned char* archive;
    // Must run before the opens below, which read the file it leaves in the current directory.
    const uint64_t written = write_round_trip();

    CHECK_KIND(zelk_reader_open("round_trip.zelk", &reader, error), ZELK_OK, error);
    CHECK(reader != NULL);
    if (reader != NULL)
        check_round_trip(reader);
    zelk_reader_close(reader);

    archive = read_file("round_trip.zelk", &length);
    CHECK(archive != NULL && length == written);
    if (archive == NULL) {
        zelk_error_free(error);
        return;
    }
    // The pointer still holds the closed reader; clearing it makes sure that the test below sees
    // only what this open gives.
    reader = NULL;
    CHECK_KIND(zelk_reader_open_memory(archive, length, &reader, error), ZELK_OK, error);
    if (reader != NULL)
        check_round_trip(reader);
    zelk_reader_close(reader);

    /* The same bytes, broken. */
    CHECK(open_memory_kind(archive, length - 1) == ZELK_TRUNCATED);
    // Five bytes are fewer than the 12-byte header.
    CHECK(open_memory_kind(archive, 5) == ZELK_TRUNCATED);
    // Uses the spare byte that read_file allocates; without it this would write past the buffer.
    archive[length] = 0;
    CHECK(open_memory_kind(archive, length + 1) == ZELK_DAMAGED); /* goes on past its directory */
    // The five 36-byte records close the archive, so this is where the first of them starts. The
    // change stays in place for the next check.
    archive[length - 5 * 36] = 'E'; /* the first entry's name, not in lower case */
    CHECK(open_memory_kind(archive, length) == ZELK_DAMAGED);
    // The spoilt name is still there, yet the expected kind is about the signature, so the
    // signature has to be judged first.
    archive[0] = 'z';
    CHECK(open_memory_kind(archive, length) == ZELK_NOT_AN_ARCHIVE);
    free(archive);
    zelk_error_free(error);
}

static void test_refused_archives(void)
{
    // The remaining eight bytes are zero. That signature followed by zeros is what the test below
    // expects to be reported as incomplete.
    unsigned char header[12] = {'Z', 'E', 'L', 'K'};
    zelk_writer* writer = NULL;
    // The address only serves as a value other than NULL and is never used as a reader; starting
    // from NULL, the check after the failed open would prove nothing.
    zelk_reader* reader = (zelk_reader*)&header; /* set to NULL by a failed open */
    zelk_error* error = zelk_error_new();

    /* A writer closed before it finished leaves the placeholder. */
    CHECK_KIND(zelk_writer_create("stopped.zelk", &writer, error), ZELK_OK, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, "a", "abc", 3, error), ZELK_OK, error);
    zelk_writer_close(writer);
    CHECK_KIND(zelk_reader_open("stopped.zelk", &reader, error), ZELK_INCOMPLETE, error);
    CHECK(reader == NULL);
    CHECK(open_memory_kind(header, sizeof header) == ZELK_INCOMPLETE);

    /* More entries than an archive holds, refused before anything is read. */
    store_le32(header + 4, 12);
    // The count is the 32-bit number at offset 8. These 12 bytes hold no records at all, so
    // getting this kind instead of truncated shows that the count is judged before the records are
    // looked for.
    store_le32(header + 8, 10001);
    CHECK(open_memory_kind(header, sizeof header) == ZELK_TOO_MANY_ENTRIES);
    store_le32(header + 8, 0);
    CHECK(open_memory_kind(header, sizeof header) == ZELK_OK); /* an empty archive */
    // NULL with length 0 is treated as empty input and not as misuse; test_misuse covers NULL with
    // a length above 0.
    CHECK(open_memory_kind(NULL, 0) == ZELK_TRUNCATED);

    /* What the system refused comes with its errno value. */
    CHECK_KIND(zelk_reader_open("no-such.zelk", &reader, error), ZELK_CANNOT_OPEN, error);
    CHECK(zelk_error_system_error(error) == ENOENT);
    CHECK(strstr(zelk_error_message(error), "no-such.zelk") != NULL);
    CHECK(reader == NULL);
    // Again just a value other than NULL, to show that a failed create clears the pointer.
    writer = (zelk_writer*)&header;
    CHECK_KIND(zelk_writer_create("no-such-directory/a.zelk", &writer, error), ZELK_CANNOT_CREATE, error);
    CHECK(zelk_error_system_error(error) == ENOENT);
    CHECK(writer == NULL);
    zelk_error_free(error);
}

static void test_misuse(void)
{
    zelk_writer* writer = NULL;
    zelk_reader* reader = NULL;
    // Kept apart from reader because a failed open sets its pointer to NULL, and at that point
    // reader is still open and needed.
    zelk_reader* missing = NULL;
    zelk_error* error = zelk_error_new();
    zelk_entry entry;
    uint32_t index = 0;
    uint64_t length = 0;
    char buffer[8];

    CHECK_KIND(zelk_writer_create(NULL, &writer, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_writer_create("misuse.zelk", NULL, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_writer_add_bytes(NULL, "a", "a", 1, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_writer_add_file(NULL, "a", "noise.bin", error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_writer_finish(NULL, &length, error), ZELK_MISUSE, error);
    CHECK(zelk_writer_count(NULL) == 0);
    zelk_writer_close(NULL);

    CHECK_KIND(zelk_reader_open(NULL, &reader, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_open("round_trip.zelk", NULL, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_open_memory(NULL, 12, &reader, error), ZELK_MISUSE, error);
    // The buffer is uninitialised, which is harmless with length 0; the missing place for the
    // reader is what gets refused.
    CHECK_KIND(zelk_reader_open_memory(buffer, 0, NULL, error), ZELK_MISUSE, error);
    CHECK(zelk_reader_count(NULL) == 0);
    CHECK_KIND(zelk_reader_entry(NULL, 0, &entry, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_find(NULL, "a", &index, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_read(NULL, 0, buffer, sizeof buffer, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_read_part(NULL, 0, 0, buffer, 1, error), ZELK_MISUSE, error);
    zelk_reader_close(NULL);

    /* NULL arguments to a good handle, and no error to fill. */
    CHECK_KIND(zelk_writer_create("misuse.zelk", &writer, NULL), ZELK_OK, NULL);
    CHECK_KIND(zelk_writer_add_bytes(writer, NULL, "a", 1, NULL), ZELK_MISUSE, NULL);
    CHECK_KIND(zelk_writer_add_file(writer, "a", NULL, NULL), ZELK_MISUSE, NULL);
    CHECK_KIND(zelk_writer_add_file(writer, NULL, "noise.bin", NULL), ZELK_MISUSE, NULL);
    CHECK_KIND(zelk_writer_add_bytes(writer, "a", "a", 1, NULL), ZELK_OK, NULL);
    CHECK_KIND(zelk_writer_finish(writer, &length, NULL), ZELK_OK, NULL);
    // Header, one byte of content and one record: 12 + 1 + 36 = 49. The three refused adds
    // contribute nothing.
    CHECK(length == 12 + 1 + 36);
    zelk_writer_close(writer);
    CHECK_KIND(zelk_reader_open("misuse.zelk", &reader, NULL), ZELK_OK, NULL);
    CHECK_KIND(zelk_reader_entry(reader, 0, NULL, NULL), ZELK_MISUSE, NULL);
    // The same misuse with and without an error to fill, as the returned kind must not depend on
    // it.
    CHECK_KIND(zelk_reader_entry(reader, 0, NULL, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_find(reader, NULL, &index, error), ZELK_MISUSE, error);
    CHECK_KIND(zelk_reader_find(reader, "a", NULL, NULL), ZELK_MISUSE, NULL);
    CHECK_KIND(zelk_reader_find(reader, "A", &index, error), ZELK_OK, error);
    CHECK_KIND(zelk_reader_read_part(reader, 0, 0, NULL, 1, error), ZELK_MISUSE, error);

    /* A success clears what an earlier failure left. */
    CHECK_KIND(zelk_reader_open("no-such.zelk", &missing, error), ZELK_CANNOT_OPEN, error);
    CHECK(zelk_error_system_error(error) == ENOENT);
    // Reuses the error that still holds ENOENT from the failed open, so a success that left it
    // untouched would be caught.
    CHECK_KIND(zelk_reader_read(reader, 0, buffer, sizeof buffer, error), ZELK_OK, error);
    CHECK(zelk_error_system_error(error) == 0 && buffer[0] == 'a');
    zelk_reader_close(reader);
    zelk_error_free(error);
}

/* A new error is cleared, and the getters take NULL as a cleared error. */
static void test_error_getters(void)
{
    // Each getter is tried on a fresh error and on NULL, and has to answer alike: ZELK_OK, 0 and
    // an empty string that can be read without a NULL check.
    zelk_error* error = zelk_error_new();
    CHECK(error != NULL);
    CHECK(zelk_error_kind(error) == ZELK_OK && zelk_error_system_error(error) == 0);
    CHECK(strcmp(zelk_error_message(error), "") == 0);
    CHECK(zelk_error_kind(NULL) == ZELK_OK && zelk_error_system_error(NULL) == 0);
    CHECK(strcmp(zelk_error_message(NULL), "") == 0);
    zelk_error_free(error);
    zelk_error_free(NULL);
}

/* A message longer than the field is cut whole characters short of it. */
static void test_long_message(void)
{
    // Two slashes, 600 characters of two bytes each and the terminator: 1203 bytes, far more than
    // the message can hold.
    char name[2 + 2 * 600 + 1];
    zelk_writer* writer = NULL;
    zelk_error* error = zelk_error_new();
    size_t i;
    size_t length;
    // The slashes make the name invalid, so that it ends up in the error message.
    name[0] = '/';
    name[1] = '/';
    for (i = 0; i < 600; ++i) {
        name[2 + 2 * i] = (char)0xc3; /* U+00E9 */
        name[3 + 2 * i] = (char)0xa9;
    }
    name[sizeof name - 1] = '\0';
    CHECK_KIND(zelk_writer_create("long.zelk", &writer, error), ZELK_OK, error);
    CHECK_KIND(zelk_writer_add_bytes(writer, name, "x", 1, error), ZELK_INVALID_NAME, error);
    length = strlen(zelk_error_message(error));
    /* 511 bytes would end inside the character at offsets 509 and 510. */
    CHECK(length == 510);
    // The message starts with the name itself, so its 510 bytes are the two slashes and 254 whole
    // characters.
    CHECK(memcmp(zelk_error_message(error), name, length) == 0);
    zelk_writer_close(writer);
    zelk_error_free(error);
}

int main(int argc, char** argv)
{
    // A wrong call gives 2, which keeps it apart from the 1 that reports failed checks.
    if (argc != 2) {
        printf("usage: c_api_test EXPECTED_VERSION\n");
        return 2;
    }
    test_version_and_kinds(argv[1]);
    // Comes before test_misuse, which names files that this test leaves in the directory.
    test_round_trip();
    test_refused_archives();
    test_misuse();
    test_error_getters();
    test_long_message();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
