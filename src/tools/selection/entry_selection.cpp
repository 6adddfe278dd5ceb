// SPDX-License-Identifier: Zlib
#include "tools/selection/entry_selection.hpp"

#include "util/name_pattern.hpp"
#include "util/name_case.hpp"

#include <set>

namespace zelk {

namespace {

// Letter case is ignored as zelk's search here ignores it: ASCII's
// everywhere, and on Windows the file system's beyond it (Ω and ω).
// `pattern` is in the file system's case already.
bool pattern_matches(const std::string& pattern, const dir_entry& entry)
{
    // The entry's stored name is folded here at each comparison, while the pattern must arrive
    // folded, since nothing here would correct one that was not.
    return name_matches_nocase(pattern, platform::in_file_system_case(name_in_field(entry.name)));
}

}  // namespace

bool is_pattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

result<std::vector<const dir_entry*>> select_entries(const archive_reader& reader,
                                                     const std::vector<std::string>& names,
                                                     const std::vector<std::string>& excluded, bool once)
{
    std::vector<std::string> excluded_in_case;
    // The exclusions are folded once, ahead of the loops, because pattern_matches expects its
    // pattern in that form.
    for (const std::string& pattern : excluded)
        excluded_in_case.push_back(platform::in_file_system_case(pattern));
    const auto left_out = [&](const dir_entry& entry) {
        for (const std::string& pattern : excluded_in_case)
            if (pattern_matches(pattern, entry))
                return true;
        return false;
    };
    const std::span<const dir_entry> entries = reader.entries();
    // The pointers lead into the reader's own entries, so the result is of use only as long as the
    // reader keeps them.
    std::vector<const dir_entry*> selected;
    if (names.empty()) {
        for (const dir_entry& entry : entries)
            if (!left_out(entry))
                selected.push_back(&entry);
        return selected;
    }
    std::set<const dir_entry*> taken;
    const auto take = [&](const dir_entry* entry) {
        // An excluded entry is dropped without a word to the caller, so a name that finds such an
        // entry is still no fault.
        if (left_out(*entry))
            return;
        // With `once`, the first choice fixes the place: "b.txt" followed by "*.txt" gives b.txt
        // first and does not repeat it among the pattern's matches. Without it, `taken` stays
        // empty.
        if (!once || taken.insert(entry).second)
            selected.push_back(entry);
    };
    for (const std::string& name : names) {
        if (!is_pattern(name)) {
            const dir_entry* entry = reader.find(name);
            if (entry == nullptr)
                return make_fault(fault_kind::not_found, "no entry", name);
            take(entry);
            continue;
        }
        const std::string pattern = platform::in_file_system_case(name);
        bool matched = false;
        for (const dir_entry& entry : entries)
            if (pattern_matches(pattern, entry)) {
                take(&entry);
                // Set even when `take` left the entry out, so a pattern fails only when no stored
                // name matches it.
                matched = true;
            }
        if (!matched)
            return make_fault(fault_kind::not_found, "no entry matches", name);
    }
    return selected;
}

}  // namespace zelk
