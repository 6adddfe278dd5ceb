// SPDX-License-Identifier: Zlib
/* The C interface of the zelk library, in C99: reads and writes zelk
 * archives (see FORMAT.md) through opaque handles.  It is the C++ library
 * underneath, with the same checks and the same faults.
 *
 * Results.  Every function that can fail returns a kind, ZELK_OK (0) on
 * success, and fills the zelk_error it is given when that pointer is not
 * NULL: the kind again, the errno value of the system's refusal where the
 * system refused (0 elsewhere), and one line for a person, each read with a
 * getter.  On success the error is cleared (ZELK_OK, 0, empty message).  A
 * NULL handle, path or name, a NULL pointer for a result, or NULL bytes of
 * a nonzero length, is ZELK_MISUSE, and such a call changes nothing; the
 * zelk_error pointer itself may always be NULL.  The library never prints,
 * never ends the process and lets no C++ exception out.
 *
 * Compatibility.  Within a major version this interface only grows: a call,
 * a kind or a getter may be added, and none changes or goes, nor does a
 * kind change its number (docs/LIBRARY.md, Versions).  So a zelk_error
 * is opaque, made by zelk_error_new and read through functions, and what a
 * later version tells of a fault comes as new getters; zelk_entry, the
 * format's directory entry, stays as it is.  ZELK_VERSION_CHECK
 * (zelk/version.h) tells a program what its headers offer.
 *
 * Paths and names are zero-terminated byte strings: on POSIX the bytes the
 * system takes, on Windows UTF-8.
 *
 * Threads.  A reader's functions may be called from several threads at
 * once (each reads at its own offsets; the reader keeps no position), until
 * zelk_reader_close.  A writer is used by one thread at a time.  Any number
 * of readers and writers may be in use at once.
 *
 * Build with `cc -std=c99 app.c $(pkg-config --cflags --libs zelk)`, or
 * from CMake with find_package(zelk) and zelk::zelk. */
#ifndef ZELK_H
#define ZELK_H

#include "zelk/export.h"
#include "zelk/version.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of result.  All but ZELK_OK and ZELK_NOT_FOUND are the C++
 * zelk::fault_kind of the same name, one to one. */
enum {
    ZELK_OK = 0,
    ZELK_NOT_AN_ARCHIVE = 1,    /* the bytes do not start with "ZELK" */
    ZELK_INCOMPLETE = 2,        /* the placeholder of a writer that stopped early */
    ZELK_TRUNCATED = 3,         /* the archive ends before what its header describes */
    ZELK_DAMAGED = 4,           /* a field breaks the format's rules */
    ZELK_INPUT_OUTPUT = 5,      /* the system refused a read or a write */
    ZELK_TOO_MANY_ENTRIES = 6,  /* more than the 10,000 entries an archive holds */
    ZELK_TOO_LARGE = 7,         /* a size or offset past what 32-bit fields record */
    ZELK_CANNOT_OPEN = 8,       /* a file could not be opened, or is not a regular file */
    ZELK_CANNOT_CREATE = 9,     /* the archive could not be created */
    ZELK_SIZE_CHANGED = 10,     /* an input did not deliver the size it had when added */
    ZELK_CANCELLED = 11,        /* a caller's callback asked to stop */
    ZELK_OUT_OF_MEMORY = 12,
    ZELK_INVALID_NAME = 13,     /* a name no archive may store */
    ZELK_NOT_FOUND = 14,        /* no entry of that name */
    ZELK_MISUSE = 15            /* a call the arguments or the handle's state do not allow */
};

/* What went wrong in the last call that was given it.  One error may serve
 * every call of a thread, which fills it anew each time; it is used by one
 * thread at a time. */
typedef struct zelk_error zelk_error;

/* A directory entry.  `name` is the stored name (lower case, at most 28
 * bytes, possibly bytes at or above 0x80), zero-terminated.  Its fields are
 * those of the format's 36-byte entry, which the major version fixes. */
typedef struct zelk_entry {
    char name[29];
    uint32_t offset;  /* of the entry's first byte in the archive */
    uint32_t size;    /* in bytes */
} zelk_entry;

typedef struct zelk_writer zelk_writer;
typedef struct zelk_reader zelk_reader;

/* The library's version, "2.0.0": the library linked, where the macros of
 * zelk/version.h give the headers'. */
ZELK_API const char* zelk_version(void);

/* The kind's name in lower case, "ok", "too_large", "not_found"...;
 * "unknown" for a number that is no kind.  Never NULL. */
ZELK_API const char* zelk_kind_name(int kind);

/* ---- Errors ---- */

/* A new error, cleared; zelk_error_free frees it.  NULL when memory runs
 * out, which every call takes as an error it need not fill. */
ZELK_API zelk_error* zelk_error_new(void);

/* Frees the error.  NULL is allowed and does nothing. */
ZELK_API void zelk_error_free(zelk_error* error);

/* The kind of the last call that filled the error: ZELK_OK or one of the
 * kinds above.  ZELK_OK for NULL. */
ZELK_API int zelk_error_kind(const zelk_error* error);

/* The errno value where the system refused, else 0; 0 for NULL. */
ZELK_API int zelk_error_system_error(const zelk_error* error);

/* One line for a person, "a.zelk: cannot open: No such file or directory";
 * empty after a success.  Zero-terminated, cut to 511 bytes if longer, never
 * inside a UTF-8 sequence.  It stays valid until the error is filled again
 * or freed.  "" for NULL; never NULL. */
ZELK_API const char* zelk_error_message(const zelk_error* error);

/* ---- Writing ----
 *
 * A writer makes one archive in one pass: a placeholder header first, then
 * each entry's bytes as it is added, and at zelk_writer_finish the sorted
 * directory and the real header.  An archive that is not finished keeps the
 * placeholder, which every reader refuses as incomplete.
 *
 * A fault found before an entry's first byte is written (ZELK_INVALID_NAME,
 * ZELK_CANNOT_OPEN, ZELK_TOO_LARGE, ZELK_TOO_MANY_ENTRIES, ZELK_MISUSE)
 * refuses that entry and leaves the writer as it was.  A fault after it (a
 * read or write error, a size that changed) stops the writer: every later
 * call, zelk_writer_finish included, gives that fault back. */

/* Creates the file at `path`, or empties it, and writes the placeholder
 * header.  On success *writer is a new writer, which zelk_writer_close
 * frees; on failure it is NULL.  ZELK_CANNOT_CREATE, with system_error,
 * when the file cannot be created. */
ZELK_API int zelk_writer_create(const char* path, zelk_writer** writer, zelk_error* error);

/* Adds an entry called `name` holding the `length` bytes at `bytes` (which
 * may be NULL when `length` is 0).  The name is stored cut to 28 bytes and
 * with A-Z lowered; it must not be empty, ".", "..", or hold a '/' once cut
 * (ZELK_INVALID_NAME).  Names may repeat. */
ZELK_API int zelk_writer_add_bytes(zelk_writer* writer, const char* name, const void* bytes, size_t length,
                                   zelk_error* error);

/* Adds an entry called `name` holding the regular file at `path`, whose size
 * is the opened file's.  A file that delivers another number of bytes stops
 * the writer with ZELK_SIZE_CHANGED. */
ZELK_API int zelk_writer_add_file(zelk_writer* writer, const char* name, const char* path, zelk_error* error);

/* The number of entries added so far; 0 for NULL. */
ZELK_API uint32_t zelk_writer_count(const zelk_writer* writer);

/* Writes the directory and the real header and closes the file; *length is
 * then the archive's length in bytes.  The writer takes nothing more, and
 * still has to be closed. */
ZELK_API int zelk_writer_finish(zelk_writer* writer, uint64_t* length, zelk_error* error);

/* Frees the writer.  An archive it did not finish is left incomplete.  NULL
 * is allowed and does nothing. */
ZELK_API void zelk_writer_close(zelk_writer* writer);

/* ---- Reading ----
 *
 * An archive is checked whole before it opens: header, every name, every
 * entry inside the data area, the entries tiling it, the directory sorted.
 * So a damaged (ZELK_DAMAGED), truncated (ZELK_TRUNCATED), incomplete
 * (ZELK_INCOMPLETE) or foreign (ZELK_NOT_AN_ARCHIVE) file is refused at
 * once, as is one claiming more than 10,000 entries (ZELK_TOO_MANY_ENTRIES).
 * Entries are numbered from 0 in directory order, sorted by name. */

/* Opens the archive file at `path`, which stays open until
 * zelk_reader_close; every read comes from that open file.  On success
 * *reader is a new reader, on failure NULL.  ZELK_CANNOT_OPEN, with
 * system_error (ENOENT for a missing file), when it cannot be opened. */
ZELK_API int zelk_reader_open(const char* path, zelk_reader** reader, zelk_error* error);

/* Opens the archive held in the `length` bytes at `bytes`, which the caller
 * keeps alive and unchanged until zelk_reader_close. */
ZELK_API int zelk_reader_open_memory(const void* bytes, size_t length, zelk_reader** reader, zelk_error* error);

/* Frees the reader (and closes its file).  NULL is allowed and does
 * nothing. */
ZELK_API void zelk_reader_close(zelk_reader* reader);

/* The number of entries; 0 for NULL. */
ZELK_API uint32_t zelk_reader_count(const zelk_reader* reader);

/* Entry `index` (below zelk_reader_count) into *entry; ZELK_MISUSE for an
 * index past the end. */
ZELK_API int zelk_reader_entry(const zelk_reader* reader, uint32_t index, zelk_entry* entry, zelk_error* error);

/* The index of the first entry whose name equals `name` once both are
 * lowered (A-Z only, whatever the locale) and `name` is cut to 28 bytes as
 * the writer cut it; ZELK_NOT_FOUND, with *index untouched, when there is
 * none.  Entries of equal names follow each other, so the rest of them are
 * at the next indices. */
ZELK_API int zelk_reader_find(const zelk_reader* reader, const char* name, uint32_t* index, zelk_error* error);

/* Reads entry `index` whole into `buffer`, which holds `capacity` bytes: at
 * least the entry's size, or the call is ZELK_MISUSE and reads nothing.
 * `buffer` may be NULL for an empty entry. */
ZELK_API int zelk_reader_read(const zelk_reader* reader, uint32_t index, void* buffer, size_t capacity,
                              zelk_error* error);

/* Reads `length` bytes of entry `index`, from byte `position` of the entry
 * on, into `buffer`: for entries too large to hold at once.  A range that
 * does not lie inside the entry is ZELK_MISUSE. */
ZELK_API int zelk_reader_read_part(const zelk_reader* reader, uint32_t index, uint64_t position, void* buffer,
                                   size_t length, zelk_error* error);

#ifdef __cplusplus
}
#endif

#endif
