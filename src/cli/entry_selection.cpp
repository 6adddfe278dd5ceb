/*
 * Turns names and patterns into pointers to the reader's own entries, which must outlive the
 * result. The result follows the order of the names given, and within one pattern the order of the
 * entries; with no names, the whole archive is walked. Exclusions apply to either route, and the
 * first name or pattern that finds nothing ends the selection with a fault instead of a partial
 * list.
 */
#include "cli/entry_selection.hpp"

#include "core/name_pattern.hpp"

#include <set>

namespace zelk {

bool is_pattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

result<std::vector<const dir_entry*>> select_entries(const archive_reader& reader,
                                                     const std::vector<std::string>& names,
                                                     const std::vector<std::string>& excluded, bool once)
{
    std::vector<std::string> excluded_folded;
    for (const std::string& pattern : excluded)
        excluded_folded.push_back(folded_ascii(pattern));
    const auto left_out = [&](const dir_entry& entry) {
        for (const std::string& pattern : excluded_folded)
            if (name_matches(pattern, name_in_field(entry.name)))
                return true;
        return false;
    };
    const std::span<const dir_entry> entries = reader.entries();
    std::vector<const dir_entry*> selected;
    if (names.empty()) {
        for (const dir_entry& entry : entries)
            if (!left_out(entry))
                selected.push_back(&entry);
        return selected;
    }
    std::set<const dir_entry*> taken;
    const auto take = [&](const dir_entry* entry) {
        if (left_out(*entry))
            return;
        // With `once`, insert reports false for an entry already taken, so "a.txt" followed by
        // "*.txt" selects a.txt once; without it, twice.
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
        // Stored names are lower case, so a pattern folded alike matches
        // without case.
        const std::string pattern = folded_ascii(name);
        bool matched = false;
        for (const dir_entry& entry : entries)
            if (name_matches(pattern, name_in_field(entry.name))) {
                take(&entry);
                // Set even if take drops the entry as excluded, so a pattern whose matches are all
                // excluded selects nothing but is no fault.
                matched = true;
            }
        if (!matched)
            return make_fault(fault_kind::not_found, "no entry matches", name);
    }
    return selected;
}

}  // namespace zelk
