// zelk archives as a PhysFS archiver.  An archive is checked whole by the
// reader when it is mounted, so that a damaged one is refused at the mount
// and not halfway through a game's loading.  The archive has no directories:
// every entry is a file at its root.
//
// PhysFS lets each open file be used from a thread of its own, but one
// PHYSFS_Io is not safe to share.  So the archive's Io serves only the
// mount's checks (PhysFS holds its state lock there), and every opened entry
// reads through a duplicate of it, as PhysFS's own archivers do.
#include "physfs/physfs_archiver.hpp"

#include "zelk/archive_reader.hpp"
#include "zelk/physfs.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace zelk {
namespace {

struct mounted_archive {
    PHYSFS_Io* io;  // owned: PhysFS hands it over with a successful mount
    archive_reader reader;

    ~mounted_archive() { io->destroy(io); }
};

// An entry opened for reading: its range of the archive, read through an Io
// of its own.
struct entry_file {
    PHYSFS_Io* source;  // owned
    std::uint64_t start;
    std::uint64_t size;
    std::uint64_t position = 0;
};

// Runs an entry point, turning an exception (which must not cross into C)
// into PhysFS's error code and `failed`.
template <typename R, typename F>
R guarded(R failed, F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    } catch (...) {
        PHYSFS_setErrorCode(PHYSFS_ERR_OTHER_ERROR);
    }
    return failed;
}

template <typename R>
R refuse(PHYSFS_ErrorCode code, R failed)
{
    PHYSFS_setErrorCode(code);
    return failed;
}

PHYSFS_ErrorCode error_code_of(fault_kind kind)
{
    switch (kind) {
    case fault_kind::not_an_archive:
        return PHYSFS_ERR_UNSUPPORTED;
    case fault_kind::incomplete:
    case fault_kind::truncated:
    case fault_kind::damaged:
    case fault_kind::limit:
        return PHYSFS_ERR_CORRUPT;
    case fault_kind::input_output:
        return PHYSFS_ERR_IO;
    case fault_kind::out_of_memory:
        return PHYSFS_ERR_OUT_OF_MEMORY;
    default:
        return PHYSFS_ERR_OTHER_ERROR;
    }
}

// Reads exactly `length` bytes at `offset`; false, with PhysFS's error code
// left as the Io set it (or PAST_EOF), when they are not all there.
bool read_exactly(PHYSFS_Io* io, std::uint64_t offset, unsigned char* into, std::uint64_t length)
{
    if (!io->seek(io, offset))
        return false;
    while (length > 0) {
        const PHYSFS_sint64 got = io->read(io, into, length);
        if (got < 0)
            return false;
        if (got == 0)
            return refuse(PHYSFS_ERR_PAST_EOF, false);
        into += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Whether PhysFS could ask for `name` as a file at the root: its paths use
// '/' between directories and refuse ':', '\\', "." and "..".
bool addressable(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

const dir_entry* find_entry(const mounted_archive& archive, const char* path)
{
    const std::string_view name = path;
    if (!addressable(name))
        return nullptr;
    const dir_entry* found = archive.reader.find(name);
    if (found == nullptr || !addressable(name_in_field(found->name)))
        return nullptr;
    return found;
}

PHYSFS_Io* open_entry(PHYSFS_Io* source, std::uint64_t start, std::uint64_t size) noexcept;

PHYSFS_sint64 entry_read(PHYSFS_Io* io, void* buffer, PHYSFS_uint64 length)
{
    entry_file& file = *static_cast<entry_file*>(io->opaque);
    length = std::min<std::uint64_t>(length, file.size - file.position);
    if (length == 0)
        return 0;
    if (!read_exactly(file.source, file.start + file.position, static_cast<unsigned char*>(buffer), length))
        return -1;
    file.position += length;
    return static_cast<PHYSFS_sint64>(length);
}

PHYSFS_sint64 entry_write(PHYSFS_Io*, const void*, PHYSFS_uint64)
{
    return refuse(PHYSFS_ERR_READ_ONLY, PHYSFS_sint64{-1});
}

int entry_seek(PHYSFS_Io* io, PHYSFS_uint64 offset)
{
    entry_file& file = *static_cast<entry_file*>(io->opaque);
    if (offset > file.size)
        return refuse(PHYSFS_ERR_PAST_EOF, 0);
    file.position = offset;
    return 1;
}

PHYSFS_sint64 entry_tell(PHYSFS_Io* io)
{
    return static_cast<PHYSFS_sint64>(static_cast<entry_file*>(io->opaque)->position);
}

PHYSFS_sint64 entry_length(PHYSFS_Io* io)
{
    return static_cast<PHYSFS_sint64>(static_cast<entry_file*>(io->opaque)->size);
}

// The copy starts at the entry's beginning, as PhysFS's own duplicates do.
PHYSFS_Io* entry_duplicate(PHYSFS_Io* io)
{
    const entry_file& file = *static_cast<entry_file*>(io->opaque);
    return open_entry(file.source, file.start, file.size);
}

int entry_flush(PHYSFS_Io*)
{
    return 1;
}

void entry_destroy(PHYSFS_Io* io)
{
    auto* file = static_cast<entry_file*>(io->opaque);
    file->source->destroy(file->source);
    delete file;
    delete io;
}

// Takes `file.source` along when it succeeds; the caller still owns it when
// this gives null.
PHYSFS_Io* make_entry_io(entry_file file) noexcept
{
    std::unique_ptr<entry_file> held(new (std::nothrow) entry_file(file));
    std::unique_ptr<PHYSFS_Io> io(new (std::nothrow) PHYSFS_Io{});
    if (held == nullptr || io == nullptr)
        return refuse(PHYSFS_ERR_OUT_OF_MEMORY, static_cast<PHYSFS_Io*>(nullptr));
    io->version = 0;
    io->opaque = held.release();
    io->read = entry_read;
    io->write = entry_write;
    io->seek = entry_seek;
    io->tell = entry_tell;
    io->length = entry_length;
    io->duplicate = entry_duplicate;
    io->flush = entry_flush;
    io->destroy = entry_destroy;
    return io.release();
}

// An Io over `entry` that reads through a duplicate of `source`.
PHYSFS_Io* open_entry(PHYSFS_Io* source, std::uint64_t start, std::uint64_t size) noexcept
{
    PHYSFS_Io* own_source = source->duplicate(source);
    if (own_source == nullptr)
        return nullptr;
    PHYSFS_Io* io = make_entry_io({own_source, start, size});
    if (io == nullptr)
        own_source->destroy(own_source);
    return io;
}

void* open_archive(PHYSFS_Io* io, const char*, int for_write, int* claimed)
{
    *claimed = 0;
    return guarded<void*>(nullptr, [&]() -> void* {
        unsigned char magic[magic_width];
        const PHYSFS_sint64 length = io->length(io);
        if (length < static_cast<PHYSFS_sint64>(magic_width) || !read_exactly(io, 0, magic, magic_width) ||
            !std::equal(archive_magic.begin(), archive_magic.end(), magic))
            return refuse(PHYSFS_ERR_UNSUPPORTED, nullptr);
        *claimed = 1;
        if (for_write)
            return refuse(PHYSFS_ERR_READ_ONLY, nullptr);
        result<archive_reader> reader =
            archive_reader::open(static_cast<std::uint64_t>(length),
                                 [io](std::uint64_t offset, unsigned char* into, std::size_t count) {
                                     return read_exactly(io, offset, into, count);
                                 });
        if (!reader)
            return refuse(error_code_of(reader.error().kind), nullptr);
        return new mounted_archive{io, std::move(*reader)};
    });
}

PHYSFS_EnumerateCallbackResult enumerate(void* opaque, const char* directory, PHYSFS_EnumerateCallback callback,
                                         const char* original_directory, void* callback_data)
{
    return guarded(PHYSFS_ENUM_ERROR, [&] {
        if (*directory != '\0')
            return PHYSFS_ENUM_OK;
        const mounted_archive& archive = *static_cast<mounted_archive*>(opaque);
        std::string_view previous;
        std::string name;
        for (const dir_entry& entry : archive.reader.entries()) {
            const std::string_view stored = name_in_field(entry.name);
            // Repeated names are adjacent in the directory; lookups find the
            // first, so the name is listed once.
            if (!addressable(stored) || (!previous.empty() && compare_names_nocase(stored, previous) == 0))
                continue;
            previous = stored;
            name.assign(stored);
            const PHYSFS_EnumerateCallbackResult answer = callback(callback_data, original_directory, name.c_str());
            if (answer == PHYSFS_ENUM_ERROR)
                return refuse(PHYSFS_ERR_APP_CALLBACK, PHYSFS_ENUM_ERROR);
            if (answer == PHYSFS_ENUM_STOP)
                return PHYSFS_ENUM_STOP;
        }
        return PHYSFS_ENUM_OK;
    });
}

PHYSFS_Io* open_read(void* opaque, const char* path)
{
    return guarded<PHYSFS_Io*>(nullptr, [&]() -> PHYSFS_Io* {
        const mounted_archive& archive = *static_cast<mounted_archive*>(opaque);
        const dir_entry* entry = find_entry(archive, path);
        if (entry == nullptr)
            return refuse(PHYSFS_ERR_NOT_FOUND, nullptr);
        return open_entry(archive.io, entry->offset, entry->size);
    });
}

PHYSFS_Io* open_for_writing(void*, const char*)
{
    return refuse(PHYSFS_ERR_READ_ONLY, static_cast<PHYSFS_Io*>(nullptr));
}

int change_refused(void*, const char*)
{
    return refuse(PHYSFS_ERR_READ_ONLY, 0);
}

int stat_entry(void* opaque, const char* path, PHYSFS_Stat* stat)
{
    return guarded(0, [&] {
        const mounted_archive& archive = *static_cast<mounted_archive*>(opaque);
        stat->modtime = -1;
        stat->createtime = -1;
        stat->accesstime = -1;
        stat->readonly = 1;
        if (*path == '\0') {
            stat->filesize = 0;
            stat->filetype = PHYSFS_FILETYPE_DIRECTORY;
            return 1;
        }
        const dir_entry* entry = find_entry(archive, path);
        if (entry == nullptr)
            return refuse(PHYSFS_ERR_NOT_FOUND, 0);
        stat->filesize = entry->size;
        stat->filetype = PHYSFS_FILETYPE_REGULAR;
        return 1;
    });
}

void close_archive(void* opaque)
{
    delete static_cast<mounted_archive*>(opaque);
}

const PHYSFS_Archiver archiver = {
    0,
    {"zelk", "zelk flat archive", "the zelk project", "", 0},
    open_archive,
    enumerate,
    open_read,
    open_for_writing,
    open_for_writing,
    change_refused,
    change_refused,
    stat_entry,
    close_archive,
};

}  // namespace

const PHYSFS_Archiver& physfs_archiver()
{
    return archiver;
}

}  // namespace zelk

extern "C" int zelk_physfs_register(void)
{
    return PHYSFS_registerArchiver(&zelk::archiver);
}
