// SPDX-License-Identifier: Zlib
#include "cli/zelkfs/name_table.hpp"

#include <algorithm>

namespace zelk::fuse {

std::string folded_key(std::string_view name)
{
    return folded_ascii(name.substr(0, std::min(name.size(), name_width)));
}

name_table::name_table(std::span<const dir_entry> entries, const name_judge& judge)
    : shown_at(entries.size(), not_shown)
{
    by_name.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string name(name_in_field(entries[index].name));
        if (const std::optional<std::string_view> refusal = judge(name)) {
            left_out.push_back({index, name, std::string(*refusal)});
            continue;
        }
        // The directory is sorted, so the first of a repeated name comes
        // first here too, and is the one the format's lookup finds.
        if (!by_name.emplace(folded_key(name), index).second) {
            left_out.push_back({index, name, "it repeats the name of an earlier entry, the one shown"});
            continue;
        }
        shown_at[index] = listed.size();
        listed.push_back(index);
    }
}

std::optional<std::size_t> name_table::find(std::string_view name) const
{
    const auto found = by_name.find(folded_key(name));
    if (found == by_name.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::size_t> name_table::index_of_inode(std::uint64_t inode) const
{
    if (inode < first_entry_inode || inode - first_entry_inode >= shown_at.size())
        return std::nullopt;
    const auto index = static_cast<std::size_t>(inode - first_entry_inode);
    if (shown_at[index] == not_shown)
        return std::nullopt;
    return index;
}

}  // namespace zelk::fuse
