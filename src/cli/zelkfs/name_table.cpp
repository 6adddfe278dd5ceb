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
    fields.reserve(entries.size());
    listed.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        fields.push_back(entries[index].name);
        const std::string_view name = name_in_field(entries[index].name);
        // A repeat has the very bytes of the name before it, so it is
        // refused whenever that one is, for the same reason.
        if (const std::optional<std::string_view> refusal = judge(name)) {
            left_out.push_back({index, std::string(name), std::string(*refusal)});
            continue;
        }
        // The directory is sorted, so the repeats of a name follow its
        // first, which is the one the format's lookup finds.
        if (index > 0 && name_in_field(entries[index - 1].name) == name) {
            left_out.push_back({index, std::string(name), "it repeats the name of an earlier entry, the one shown"});
            continue;
        }
        shown_at[index] = listed.size();
        listed.push_back(index);
    }
}

std::optional<std::size_t> name_table::find(std::string_view name) const
{
    const std::string key = folded_key(name);
    const auto before = [](const name_field& field, const std::string& wanted) {
        return compare_names_nocase(name_in_field(field), wanted) < 0;
    };
    const auto found = std::lower_bound(fields.begin(), fields.end(), key, before);
    if (found == fields.end() || compare_names_nocase(name_in_field(*found), key) != 0)
        return std::nullopt;
    // The first of its name: hidden only when the name cannot be a file here.
    const auto index = static_cast<std::size_t>(found - fields.begin());
    if (shown_at[index] == not_shown)
        return std::nullopt;
    return index;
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
