// SPDX-License-Identifier: Zlib
#include "tools/extraction/extraction_plan.hpp"

#include "tools/files/file_system_primitives.hpp"
#include "util/name_case.hpp"

#include <map>
#include <vector>

namespace zelk {

std::optional<extraction_conflict> find_name_conflict(const std::vector<std::string>& names)
{
    std::map<std::string, const std::string*> by_one_name;
    for (const std::string& name : names) {
        const auto [first, inserted] = by_one_name.emplace(platform::in_file_system_case(name), &name);
        if (!inserted && *first->second != name)
            return extraction_conflict{conflict_kind::same_name_here, name, *first->second};
    }
    return std::nullopt;
}

std::optional<extraction_conflict> find_file_conflict(const target_directory& directory,
                                                      const std::vector<std::string>& names,
                                                      const std::optional<file_identity>& archive,
                                                      const parallel_runner& examine)
{
    const auto conflict_of = [&](const std::string& name) -> std::optional<extraction_conflict> {
        if (archive && platform::identity_within(directory, name) == archive)
            return extraction_conflict{conflict_kind::archive_being_read, name, {}};
        // A long name in another letter case is the same name, which a file
        // system that ignores case replaces as it is asked to.
        const std::optional<std::string> long_name = platform::long_name_within(directory, name);
        if (long_name && platform::in_file_system_case(*long_name) != platform::in_file_system_case(name))
            return extraction_conflict{conflict_kind::another_file_s_alias, name, *long_name};
        return std::nullopt;
    };
    // A byte a name marks the ones to look at again here, in order: those
    // with a conflict, and those whose look ran out of memory on a thread.
    std::vector<char> look_again(names.size(), 0);
    run_spread(examine, names.size(), [&](std::size_t i) {
        try {
            look_again[i] = conflict_of(names[i]) ? 1 : 0;
        } catch (...) {
            look_again[i] = 1;
        }
    });
    for (std::size_t i = 0; i < names.size(); ++i)
        if (look_again[i] != 0)
            if (std::optional<extraction_conflict> conflict = conflict_of(names[i]))
                return conflict;
    return std::nullopt;
}

}  // namespace zelk
