// SPDX-License-Identifier: Zlib
// What the mount shows of an archive's directory: which entries are files,
// under which inode numbers, and how a name the kernel asks for leads to one.
// Built once at mount time; read-only afterwards, so the request threads
// share it without locks.
#pragma once

#include "zelk/archive_format.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::fuse {

// The root directory's inode number, as FUSE fixes it; entry `index` of the
// directory is inode index + first_entry_inode.
constexpr std::uint64_t root_inode = 1;
constexpr std::uint64_t first_entry_inode = 2;

// Why a name cannot be a file here, or nothing when it can.
using name_judge = std::function<std::optional<std::string_view>(std::string_view name)>;

// An entry the mount does not show, and why, for the warning at mount time.
struct hidden_entry {
    std::size_t index = 0;  // in directory order
    std::string name;
    std::string reason;
};

class name_table {
public:
    // `entries` in directory order, as the reader gives them; `judge` is the
    // extraction rule of this platform.  A name that fails it is hidden, and
    // so is every repeat of a name after its first.
    name_table(std::span<const dir_entry> entries, const name_judge& judge);

    // The entries shown, in directory order, by index.
    const std::vector<std::size_t>& shown() const { return listed; }
    const std::vector<hidden_entry>& hidden() const { return left_out; }

    // The index of the entry that `name` leads to, found as the format's
    // lookup finds it: ASCII letter case ignored, a name longer than the
    // field cut to the field, and of a repeated name the first in directory
    // order.  Nothing for a name with no entry or a hidden one.
    std::optional<std::size_t> find(std::string_view name) const;

    // The entry behind an inode number, or nothing for the root and for
    // numbers this mount never gave out.
    std::optional<std::size_t> index_of_inode(std::uint64_t inode) const;
    static std::uint64_t inode_of_index(std::size_t index) { return index + first_entry_inode; }
    // Where entry `index` stands in shown(); it must be shown.
    std::size_t position_of(std::size_t index) const { return shown_at[index]; }

private:
    static constexpr std::size_t not_shown = static_cast<std::size_t>(-1);
    std::vector<std::size_t> shown_at;
    std::vector<std::size_t> listed;
    std::vector<hidden_entry> left_out;
    // Every entry's name field, in directory order.  The directory is
    // sorted and its names stored folded, so a lookup is a binary search
    // here: no table of names to build at mount time, which had cost more
    // than checking the whole archive.
    std::vector<name_field> fields;
};

// `name` as the format compares it: A-Z folded to a-z, cut to the field.
std::string folded_key(std::string_view name);

}  // namespace zelk::fuse
