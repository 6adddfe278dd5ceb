// SPDX-License-Identifier: Zlib
#include "memory_physfs_io.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zelk_test {
namespace {

// Serves PhysFS reads from a shared const string through a table of callbacks. Each Io owns one
// memory_io, reached through opaque, and read and seek keep its position no greater than the
// string's size.
struct memory_io {
    std::shared_ptr<const std::string> bytes;
    PHYSFS_uint64 position = 0;
};

memory_io& state_of(PHYSFS_Io* io)
{
    return *static_cast<memory_io*>(io->opaque);
}

PHYSFS_sint64 read(PHYSFS_Io* io, void* into, PHYSFS_uint64 length)
{
    memory_io& state = state_of(io);
    // Cannot wrap, as the position never passes the size; at the end it leaves 0 bytes to read.
    length = std::min<PHYSFS_uint64>(length, state.bytes->size() - state.position);
    std::memcpy(into, state.bytes->data() + state.position, length);
    state.position += length;
    return static_cast<PHYSFS_sint64>(length);
}

int seek(PHYSFS_Io* io, PHYSFS_uint64 offset)
{
    memory_io& state = state_of(io);
    if (offset > state.bytes->size()) {
        PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
        return 0;
    }
    state.position = offset;
    return 1;
}

PHYSFS_sint64 tell(PHYSFS_Io* io)
{
    return static_cast<PHYSFS_sint64>(state_of(io).position);
}

PHYSFS_sint64 length(PHYSFS_Io* io)
{
    return static_cast<PHYSFS_sint64>(state_of(io).bytes->size());
}

PHYSFS_Io* duplicate(PHYSFS_Io* io)
{
    // The copy starts at position 0, not at this one's position.
    return make_memory_physfs_io(state_of(io).bytes);
}

void destroy(PHYSFS_Io* io)
{
    delete &state_of(io);
    delete io;
}

}  // namespace

PHYSFS_Io* make_memory_physfs_io(std::shared_ptr<const std::string> bytes)
{
    // The two null callbacks are write and flush, as the Io is read-only.
    auto* io = new PHYSFS_Io{0, nullptr, read, nullptr, seek, tell, length, duplicate, nullptr, destroy};
    io->opaque = new memory_io{std::move(bytes)};
    return io;
}

}  // namespace zelk_test
