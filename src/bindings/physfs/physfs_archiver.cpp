// SPDX-License-Identifier: Zlib
// zelk archives as a PhysFS archiver.  An archive is checked whole by the
// reader when it is mounted, so that a damaged one is refused at the mount
// and not halfway through a game's loading.  The archive has no directories:
// every entry is a file at its root.
//
// Every opened entry reads through the very Io that the mount checked, never
// a duplicate: PhysFS duplicates a file's Io by opening its path again, which
// after a rename over the archive would read another file at the checked
// offsets.  PhysFS lets each open file be used from a thread of its own, and
// one PHYSFS_Io is not safe to share, so the Io's seek and read go together
// under a lock of the mount's.
#include "bindings/physfs/physfs_archiver.hpp"

#include "zelk/archive_reader.hpp"
#include "zelk/physfs.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace zelk {
namespace {

// The archive's Io, shared by the mount and every entry opened from it, so
// that it lives while any of them does.
struct shared_source {
    PHYSFS_Io* io;  // owned: PhysFS hands it over with a successful mount
    std::mutex lock;

    explicit shared_source(PHYSFS_Io* given) : io(given) {}
    shared_source(const shared_source&) = delete;
    shared_source& operator=(const shared_source&) = delete;
    ~shared_source() { io->destroy(io); }
};

struct mounted_archive {
    std::shared_ptr<shared_source> source;
    archive_reader reader;
};

// An entry opened for reading: its range of the archive.
struct entry_file {
    std::shared_ptr<shared_source> source;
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
    case fault_kind::too_many_entries:
    case fault_kind::too_large:
        return PHYSFS_ERR_CORRUPT;
    case fault_kind::input_output:
        return PHYSFS_ERR_IO;
    case fault_kind::out_of_memory:
        return PHYSFS_ERR_OUT_OF_MEMORY;
    default:
        return PHYSFS_ERR_OTHER_ERROR;
    }
}

// Reads `length` bytes at `offset`: fewer when the Io ends first, and a
// failure, with PhysFS's error code left as the Io set it, when it fails.
read_outcome read_at(PHYSFS_Io* io, std::uint64_t offset, unsigned char* into, std::size_t length)
{
    read_outcome done;
    if (!io->seek(io, offset))
        return {0, true, 0};
    while (done.count < length) {
        const PHYSFS_sint64 got = io->read(io, into + done.count, length - done.count);
        if (got < 0)
            return {done.count, true, 0};
        if (got == 0)
            break;
        done.count += static_cast<std::size_t>(got);
    }
    return done;
}

bool read_exactly(PHYSFS_Io* io, std::uint64_t offset, unsigned char* into, std::size_t length)
{
    const read_outcome got = read_at(io, offset, into, length);
    if (got.failed)
        return false;
    if (got.count < length)
        return refuse(PHYSFS_ERR_PAST_EOF, false);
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

PHYSFS_Io* make_entry_io(entry_file file) noexcept;

PHYSFS_sint64 entry_read(PHYSFS_Io* io, void* buffer, PHYSFS_uint64 wanted)
{
    entry_file& file = *static_cast<entry_file*>(io->opaque);
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, file.size - file.position));
    if (length == 0)
        return 0;
    bool read = false;
    {
        const std::lock_guard<std::mutex> held(file.source->lock);
        read = read_exactly(file.source->io, file.start + file.position, static_cast<unsigned char*>(buffer), length);
    }
    if (!read)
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
    return guarded<PHYSFS_Io*>(nullptr, [&] { return make_entry_io({file.source, file.start, file.size}); });
}

int entry_flush(PHYSFS_Io*)
{
    return 1;
}

void entry_destroy(PHYSFS_Io* io)
{
    delete static_cast<entry_file*>(io->opaque);
    delete io;
}

PHYSFS_Io* make_entry_io(entry_file file) noexcept
{
    std::unique_ptr<entry_file> held(new (std::nothrow) entry_file(std::move(file)));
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
                                     return read_at(io, offset, into, count);
                                 });
        if (!reader)
            return refuse(error_code_of(reader.error().kind), nullptr);
        // From here on the mount owns the Io; a failure to allocate leaves it
        // to PhysFS, which destroys it when the mount fails.
        auto mounted = std::make_unique<mounted_archive>(mounted_archive{nullptr, std::move(*reader)});
        mounted->source = std::make_shared<shared_source>(io);
        return mounted.release();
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
        return make_entry_io({archive.source, entry->offset, entry->size});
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
