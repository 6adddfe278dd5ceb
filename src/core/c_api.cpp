// SPDX-License-Identifier: Zlib
// The C interface, zelk.h, over the C++ reader and writer.  Every entry
// point checks its pointers first, so that a call it refuses changes
// nothing, and runs the rest under `guarded`, so that no exception reaches
// the C caller.
#include "zelk/zelk.h"

#include "util/message_text.hpp"
#include "util/file_io.hpp"
#include "zelk/archive_reader.hpp"
#include "zelk/archive_writer.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef ZELK_VERSION
// Used when the build defines no version, so zelk_version still has a string to return.
#define ZELK_VERSION "unknown"
#endif

// Holds the C++ writer by value, so deleting the handle destroys the writer with it.
struct zelk_writer {
    zelk::archive_writer writer;
};

struct zelk_reader {
    zelk::archive_reader reader;
};

// Opaque, so that what it holds can grow without a change to the callers'
// code or to the library's interface.  The message is a fixed field, so
// that filling it allocates nothing, even when memory has run out.
struct zelk_error {
    // These defaults read as success, so an error that no call has filled yet reports ZELK_OK with
    // an empty message.
    int kind = ZELK_OK;
    int system_error = 0;
    // Room for 511 bytes of text and the terminating zero.
    char message[512] = {};
};

namespace {

using zelk::fault_kind;

// The C kind of each C++ kind; a kind added to fault_kind and not here is
// a warning (-Wswitch).
int kind_of(fault_kind kind)
{
    switch (kind) {
    case fault_kind::not_an_archive: return ZELK_NOT_AN_ARCHIVE;
    case fault_kind::incomplete: return ZELK_INCOMPLETE;
    case fault_kind::truncated: return ZELK_TRUNCATED;
    case fault_kind::damaged: return ZELK_DAMAGED;
    case fault_kind::input_output: return ZELK_INPUT_OUTPUT;
    case fault_kind::too_many_entries: return ZELK_TOO_MANY_ENTRIES;
    case fault_kind::too_large: return ZELK_TOO_LARGE;
    case fault_kind::cannot_open: return ZELK_CANNOT_OPEN;
    case fault_kind::cannot_create: return ZELK_CANNOT_CREATE;
    case fault_kind::size_changed: return ZELK_SIZE_CHANGED;
    case fault_kind::cancelled: return ZELK_CANCELLED;
    case fault_kind::out_of_memory: return ZELK_OUT_OF_MEMORY;
    case fault_kind::invalid_name: return ZELK_INVALID_NAME;
    case fault_kind::not_found: return ZELK_NOT_FOUND;
    case fault_kind::misuse: return ZELK_MISUSE;
    }
    // Reached only by a value that is none of the enumerators, since the switch returns for each
    // of those.
    return ZELK_INPUT_OUTPUT;
}
// The upper bound of the search in zelk_kind_name. It must stay the enumerator with the highest
// value: a kind added after it would never be found there.
constexpr fault_kind last_kind = fault_kind::misuse;

// Fills `error->message` with the pieces in turn, cut to what the field
// holds.  A cut inside a UTF-8 sequence moves back to its start, so that
// the message stays valid UTF-8 when the text was.  Allocates nothing.
class message_filler {
public:
    // Ends the string at once, so the field is valid text even if every piece is empty.
    explicit message_filler(char* field) : out(field) { out[0] = '\0'; }

    message_filler& operator<<(std::string_view piece)
    {
        // Once a piece has been cut, later ones are dropped, so the message is a prefix of the
        // whole text and has no gap in the middle.
        if (full)
            return *this;
        // Cannot wrap around, because `used` never exceeds `capacity`.
        const std::size_t room = capacity - used;
        std::size_t count = piece.size();
        if (count > room) {
            full = true;
            count = room;
            // Here `piece[start]` is the first byte left out, which exists because the piece is
            // longer than the room. With room for 5 bytes and a piece of "abcd" followed by the
            // three bytes e2 82 ac, piece[5] is the continuation 82, so start moves to 4, the lead
            // byte e2, and only "abcd" is copied.
            std::size_t start = count;
            // Three steps back are enough, as a UTF-8 sequence has at most three continuation
            // bytes. If the byte reached is still a continuation, the text is not UTF-8 and the
            // cut stays where the room ends.
            for (int back = 0; back < 3 && start > 0 && is_continuation(piece[start]); ++back)
                --start;
            if (!is_continuation(piece[start]))
                count = start;
        }
        // An empty view may have a null data pointer, as the default second piece of `fill` does,
        // and memcpy must not be given one even for a length of zero.
        if (count > 0)
            std::memcpy(out + used, piece.data(), count);
        used += count;
        out[used] = '\0';
        return *this;
    }

private:
    // Continuation bytes have the top bits 10: 0x82 & 0xc0 is 0x80, while the lead byte 0xe2 gives
    // 0xc0.
    static bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

    static constexpr std::size_t capacity = sizeof(zelk_error::message) - 1;
    char* out;
    // Bytes of text written so far, without the terminating zero.
    std::size_t used = 0;
    bool full = false;
};

// Returns the kind whether or not the caller passed an error, so that an entry point can return
// the result directly. All three fields are overwritten, which leaves nothing of an earlier
// failure behind.
int fill(zelk_error* error, int kind, int system_error, std::string_view first, std::string_view second = {})
{
    if (error != nullptr) {
        error->kind = kind;
        error->system_error = system_error;
        message_filler(error->message) << first << second;
    }
    return kind;
}

// Also clears an error object reused from a failed call: the kind becomes ZELK_OK and the message
// empty.
int succeed(zelk_error* error) { return fill(error, ZELK_OK, 0, {}); }

int report(zelk_error* error, const zelk::fault& why)
{
    // The text is copied into the fixed field, so the fault may be destroyed as soon as this
    // returns.
    return fill(error, kind_of(why.kind), why.system_error, why.message);
}

// A call refused for its arguments, before anything else happens; `what`
// is a literal, so that nothing is allocated.
int misuse(zelk_error* error, const char* what) { return fill(error, ZELK_MISUSE, 0, what); }

// A refusal worded with names and figures, after the pointers were checked.
int misuse(zelk_error* error, std::string what, std::string name = {})
{
    // Building the fault allocates, so this overload is called only from inside `guarded`. A
    // string literal selects the other overload, which may be called outside it.
    return report(error, zelk::make_fault(fault_kind::misuse, std::move(what), std::move(name)));
}

// Runs `body`, turning an exception into a kind: no exception may cross
// into C.  The library reports its faults as results, so this is for
// memory that ran out and for the unforeseen.
template <typename F>
int guarded(zelk_error* error, F&& body) noexcept
{
    // The handlers for bad_alloc, length_error and system_error must stay ahead of the one for
    // std::exception, their common base, which would otherwise catch them first. They report
    // through `fill`, which needs no memory of its own.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fill(error, ZELK_OUT_OF_MEMORY, 0, "out of memory");
    } catch (const std::length_error&) {
        // Containers throw this when asked for more than their max_size, so it is reported as a
        // lack of memory.
        return fill(error, ZELK_OUT_OF_MEMORY, 0, "out of memory: ", "more than a container holds");
    } catch (const std::system_error& failure) {
        const std::error_category& category = failure.code().category();
        // Other categories number their errors in their own way, so their values would mislead as
        // a system error and 0 is stored instead.
        const bool errno_value = category == std::generic_category() || category == std::system_category();
        return fill(error, ZELK_INPUT_OUTPUT, errno_value ? failure.code().value() : 0, failure.what());
    } catch (const std::exception& failure) {
        return fill(error, ZELK_INPUT_OUTPUT, 0, "unexpected failure: ", failure.what());
    } catch (...) {
        // Catches thrown objects that do not derive from std::exception and so have no text to
        // show.
        return fill(error, ZELK_INPUT_OUTPUT, 0, "unexpected failure");
    }
}

std::span<const unsigned char> bytes_at(const void* bytes, std::size_t length)
{
    // Only a view, which owns nothing. Callers have already refused a null pointer with a length
    // above zero, so null arrives here only as an empty span.
    return {static_cast<const unsigned char*>(bytes), length};
}

std::string index_past_end(std::uint32_t index, std::size_t count)
{
    // The cast makes the argument fit %lu whatever type uint32_t is. Indexes count from 0, so with
    // 3 entries the index 3 is the first one refused.
    return zelk::text("entry %lu does not exist: the archive has %zu entries", static_cast<unsigned long>(index),
                      count);
}

}  // namespace

extern "C" {

const char* zelk_version(void) { return ZELK_VERSION; }

// Returns null when memory is short instead of throwing. The caller can go on with that null,
// since the functions here accept a null error and still return the kind.
zelk_error* zelk_error_new(void) { return new (std::nothrow) zelk_error{}; }

void zelk_error_free(zelk_error* error) { delete error; }

int zelk_error_kind(const zelk_error* error) { return error == nullptr ? ZELK_OK : error->kind; }

int zelk_error_system_error(const zelk_error* error) { return error == nullptr ? 0 : error->system_error; }

// Points into the error object itself: the text changes with the next call given the same error
// and is gone after zelk_error_free.
const char* zelk_error_message(const zelk_error* error) { return error == nullptr ? "" : error->message; }

const char* zelk_kind_name(int kind)
{
    // Success has no fault_kind, so the search below could not find it.
    if (kind == ZELK_OK)
        return "ok";
    // Inverts kind_of by trying each C++ kind, which keeps the mapping in one place. It relies on
    // the enumerators running from 0 to last_kind.
    for (int i = 0; i <= static_cast<int>(last_kind); ++i)
        if (kind_of(static_cast<fault_kind>(i)) == kind)
            return zelk::kind_name(static_cast<fault_kind>(i));
    return "unknown";
}

int zelk_writer_create(const char* path, zelk_writer** writer, zelk_error* error)
{
    // Once the place is known to exist it is set to null, ahead of the path check, so every later
    // failure leaves a null handle, which zelk_writer_close accepts.
    if (writer == nullptr)
        return misuse(error, "zelk_writer_create: the place for the writer is NULL");
    *writer = nullptr;
    if (path == nullptr)
        return misuse(error, "zelk_writer_create: the path is NULL");
    // The handle is stored only after both the creation and the allocation have succeeded. If
    // `new` throws, `guarded` returns ZELK_OUT_OF_MEMORY and *writer is still null.
    return guarded(error, [&] {
        zelk::result<zelk::archive_writer> created = zelk::archive_writer::create(zelk::path_of_name(path));
        if (!created)
            return report(error, created.error());
        *writer = new zelk_writer{std::move(*created)};
        return succeed(error);
    });
}

int zelk_writer_add_bytes(zelk_writer* writer, const char* name, const void* bytes, size_t length, zelk_error* error)
{
    if (writer == nullptr)
        return misuse(error, "zelk_writer_add_bytes: the writer is NULL");
    if (name == nullptr)
        return misuse(error, "zelk_writer_add_bytes: the name is NULL");
    // A null pointer with length 0 is accepted and passed on as an empty span.
    if (bytes == nullptr && length > 0)
        return misuse(error, "zelk_writer_add_bytes: the bytes are NULL");
    return guarded(error, [&] {
        if (zelk::result<void> added = writer->writer.add_bytes(name, bytes_at(bytes, length)); !added)
            return report(error, added.error());
        return succeed(error);
    });
}

int zelk_writer_add_file(zelk_writer* writer, const char* name, const char* path, zelk_error* error)
{
    if (writer == nullptr)
        return misuse(error, "zelk_writer_add_file: the writer is NULL");
    if (name == nullptr)
        return misuse(error, "zelk_writer_add_file: the name is NULL");
    if (path == nullptr)
        return misuse(error, "zelk_writer_add_file: the path is NULL");
    return guarded(error, [&] {
        // The entry's name comes from `name` alone; `path` only tells which file to read.
        if (zelk::result<void> added = writer->writer.add_file(name, zelk::path_of_name(path)); !added)
            return report(error, added.error());
        return succeed(error);
    });
}

uint32_t zelk_writer_count(const zelk_writer* writer)
{
    // At most zelk::directory_capacity.
    return writer == nullptr ? 0 : static_cast<uint32_t>(writer->writer.entry_count());
}

int zelk_writer_finish(zelk_writer* writer, uint64_t* length, zelk_error* error)
{
    if (writer == nullptr)
        return misuse(error, "zelk_writer_finish: the writer is NULL");
    // Checked before finish runs, so a call without a place for the length leaves the writer
    // unfinished.
    if (length == nullptr)
        return misuse(error, "zelk_writer_finish: the place for the length is NULL");
    return guarded(error, [&] {
        const zelk::result<std::uint64_t> finished = writer->writer.finish();
        // On failure *length keeps the value the caller gave it.
        if (!finished)
            return report(error, finished.error());
        *length = *finished;
        return succeed(error);
    });
}

// Deletes the handle without calling finish. Each handle must be closed once at most, and null is
// ignored.
void zelk_writer_close(zelk_writer* writer) { delete writer; }

int zelk_reader_open(const char* path, zelk_reader** reader, zelk_error* error)
{
    // As in zelk_writer_create, the place is set to null before the other checks, so a failed open
    // leaves a handle that zelk_reader_close accepts.
    if (reader == nullptr)
        return misuse(error, "zelk_reader_open: the place for the reader is NULL");
    *reader = nullptr;
    if (path == nullptr)
        return misuse(error, "zelk_reader_open: the path is NULL");
    return guarded(error, [&] {
        zelk::result<zelk::archive_reader> opened = zelk::archive_reader::open(zelk::path_of_name(path));
        if (!opened)
            return report(error, opened.error());
        *reader = new zelk_reader{std::move(*opened)};
        return succeed(error);
    });
}

int zelk_reader_open_memory(const void* bytes, size_t length, zelk_reader** reader, zelk_error* error)
{
    if (reader == nullptr)
        return misuse(error, "zelk_reader_open_memory: the place for the reader is NULL");
    *reader = nullptr;
    // Null with length 0 goes on to open_memory as an empty span, and any fault it returns is
    // reported like the others.
    if (bytes == nullptr && length > 0)
        return misuse(error, "zelk_reader_open_memory: the bytes are NULL");
    return guarded(error, [&] {
        zelk::result<zelk::archive_reader> opened = zelk::archive_reader::open_memory(bytes_at(bytes, length));
        if (!opened)
            return report(error, opened.error());
        *reader = new zelk_reader{std::move(*opened)};
        return succeed(error);
    });
}

void zelk_reader_close(zelk_reader* reader) { delete reader; }

uint32_t zelk_reader_count(const zelk_reader* reader)
{
    // At most zelk::directory_capacity: the reader refuses more.
    return reader == nullptr ? 0 : static_cast<uint32_t>(reader->reader.entries().size());
}

// Fills the caller's own struct with copies, so the result stays usable after the reader is
// closed. An index past the end leaves the struct untouched.
int zelk_reader_entry(const zelk_reader* reader, uint32_t index, zelk_entry* entry, zelk_error* error)
{
    if (reader == nullptr)
        return misuse(error, "zelk_reader_entry: the reader is NULL");
    if (entry == nullptr)
        return misuse(error, "zelk_reader_entry: the place for the entry is NULL");
    return guarded(error, [&] {
        const std::span<const zelk::dir_entry> entries = reader->reader.entries();
        if (index >= entries.size())
            return misuse(error, index_past_end(index, entries.size()));
        const zelk::dir_entry& found = entries[index];
        const std::string_view name = zelk::name_in_field(found.name);
        // The C struct spells out its own array size, so this ties it to the C++ width: a name of
        // full width still has one byte left for the terminating zero.
        static_assert(sizeof entry->name == zelk::name_width + 1);
        // Supplies the terminating zero and wipes what a longer name left behind when the caller
        // reuses one struct for many entries.
        std::memset(entry->name, 0, sizeof entry->name);
        std::memcpy(entry->name, name.data(), name.size());
        entry->offset = found.offset;
        entry->size = found.size;
        return succeed(error);
    });
}

int zelk_reader_find(const zelk_reader* reader, const char* name, uint32_t* index, zelk_error* error)
{
    if (reader == nullptr)
        return misuse(error, "zelk_reader_find: the reader is NULL");
    if (name == nullptr)
        return misuse(error, "zelk_reader_find: the name is NULL");
    if (index == nullptr)
        return misuse(error, "zelk_reader_find: the place for the index is NULL");
    return guarded(error, [&] {
        // A binary search over the checked directory.  Only a miss that is
        // to be told allocates, for its message: a caller that tries names
        // in turn passes no error.
        const zelk::dir_entry* found = reader->reader.find(name);
        // The returns of a lambda must all have the same type, hence the explicit int.
        if (found == nullptr && error == nullptr)
            return int{ZELK_NOT_FOUND};
        // A miss leaves *index unchanged. On a hit, the index is the distance from the first
        // entry: a pointer to the third one gives 2.
        if (found == nullptr)
            return report(error, zelk::make_fault(fault_kind::not_found, "no entry", name));
        *index = static_cast<uint32_t>(found - reader->reader.entries().data());
        return succeed(error);
    });
}

int zelk_reader_read(const zelk_reader* reader, uint32_t index, void* buffer, size_t capacity, zelk_error* error)
{
    if (reader == nullptr)
        return misuse(error, "zelk_reader_read: the reader is NULL");
    // A null buffer with capacity 0 is allowed, which is enough to read an empty entry.
    if (buffer == nullptr && capacity > 0)
        return misuse(error, "zelk_reader_read: the buffer is NULL");
    return guarded(error, [&] {
        const std::span<const zelk::dir_entry> entries = reader->reader.entries();
        if (index >= entries.size())
            return misuse(error, index_past_end(index, entries.size()));
        const zelk::dir_entry& entry = entries[index];
        // Refused before a byte is written: a capacity of 10 for an entry of 12 gives a message
        // with both figures, and make_fault puts the entry's name in front.
        if (capacity < entry.size)
            return misuse(error,
                          zelk::text("the buffer holds %zu bytes, the entry %lu", capacity,
                                     static_cast<unsigned long>(entry.size)),
                          std::string(zelk::name_in_field(entry.name)));
        // The buffer may be null here, so an empty entry succeeds without a call to read_part.
        if (entry.size == 0)
            return succeed(error);
        // Sized by the entry and not by the capacity, so bytes of a larger buffer past the entry's
        // end are outside the span.
        const std::span<unsigned char> into(static_cast<unsigned char*>(buffer), entry.size);
        if (zelk::result<void> done = reader->reader.read_part(entry, 0, into); !done)
            return report(error, done.error());
        return succeed(error);
    });
}

int zelk_reader_read_part(const zelk_reader* reader, uint32_t index, uint64_t position, void* buffer, size_t length,
                          zelk_error* error)
{
    if (reader == nullptr)
        return misuse(error, "zelk_reader_read_part: the reader is NULL");
    if (buffer == nullptr && length > 0)
        return misuse(error, "zelk_reader_read_part: the buffer is NULL");
    return guarded(error, [&] {
        const std::span<const zelk::dir_entry> entries = reader->reader.entries();
        if (index >= entries.size())
            return misuse(error, index_past_end(index, entries.size()));
        // Only the index is checked here. The position and the length go to read_part as given,
        // and its fault is what the caller sees.
        const std::span<unsigned char> into(static_cast<unsigned char*>(buffer), length);
        if (zelk::result<void> done = reader->reader.read_part(entries[index], position, into); !done)
            return report(error, done.error());
        return succeed(error);
    });
}

}  // extern "C"
