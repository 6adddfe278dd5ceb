// SPDX-License-Identifier: Zlib
// Sorting many short names in byte order fast: compared first by their
// first eight bytes as one number, most names differ there, and the sort
// compares whole names only where those tie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk {

// The first eight bytes of `name` (0 past its end) as one number, which
// orders as the bytes do, unsigned: where two keys differ, the names differ
// in the same direction; where they are equal, only the whole names tell.
inline std::uint64_t leading_bytes_key(std::string_view name)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return key;
}

// A name with its key, for the sorts.
struct keyed_name {
    std::uint64_t key = 0;
    std::string_view name;

    explicit keyed_name(std::string_view text) : key(leading_bytes_key(text)), name(text) {}
    friend bool operator<(const keyed_name& left, const keyed_name& right)
    {
        return left.key != right.key ? left.key < right.key : left.name < right.name;
    }
    friend bool operator==(const keyed_name& left, const keyed_name& right)
    {
        return left.key == right.key && left.name == right.name;
    }
};

}  // namespace zelk
