// SPDX-License-Identifier: Zlib
// Lists the files that a wildcard pattern selects, through the platform's own
// directory search.  The run relies on nothing else of the platform's listing.
#pragma once

#include "util/file_identity.hpp"
#include "util/file_io.hpp"
#include "tools/pipeline/parallel_runner.hpp"
#include "zelk/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class match_kind {
    regular_file,
    directory,
    // FIFOs, sockets, devices: nothing the packer reads, since reading one
    // could block for ever.
    other,
};

struct search_match {
    std::string name;       // bare name, spelled as the file system spells it
    std::string open_path;  // where to open it: the pattern's directory part and the name
    match_kind kind = match_kind::regular_file;
    std::uint64_t size = 0;
    // All zero when the file could not be examined (a dangling link, say);
    // such a match is still delivered, with the system's reason.
    file_identity identity;
    int examine_error = 0;
    // Whether its mode bits let this process read it, as far as the
    // listing's own look at it tells.
    bool readable = true;
    // The directory listed, held open so that the match can be opened in it
    // without walking the path again; null where the platform opens by path,
    // or when no descriptor could be spared.
    std::shared_ptr<const file_descriptor> directory;
};

// Calls `on_match` for every entry that `pattern` selects, in the platform's
// order.  A pattern that selects nothing is a success; a search that cannot
// run (its directory missing or unreadable, say) gives a fault of kind
// cannot_open, whose name is the pattern.
// Whether the name part of a pattern selects `name`, by the rules of the
// search: for what passes over files a search found, such as exclusions.
bool pattern_selects(std::string_view pattern, std::string_view name);

// `examine`, when given, runs the look at each match of a listing, which
// costs a system call each and is independent of the others; the matches
// are delivered in order all the same, from the calling thread.
// `literal_name` takes the name part as a name, '*' and '?' included, as a
// list of names (zelk -T) gives it; such a name is looked up, not listed.
result<void> search_directory(std::string_view pattern, const std::function<void(const search_match&)>& on_match,
                              const parallel_runner& examine = {}, bool literal_name = false);

// What the searches of many patterns find where each names one file (no
// wildcard in its name part, or taken literally), looked up ahead of them,
// all at once on the lanes of `examine`: a shell's expansion gives
// thousands of such names, a lookup each.  A pattern whose lookup met
// anything but a file that is there or a name that is not (a directory
// that cannot be opened, say) is left to its own search, which meets it as
// it would have.
class names_looked_up {
public:
    struct search {
        std::string_view pattern;
        bool literal_name = false;
    };
    names_looked_up(const std::vector<search>& searches, const parallel_runner& examine);
    ~names_looked_up();
    names_looked_up(const names_looked_up&) = delete;
    names_looked_up& operator=(const names_looked_up&) = delete;

    // Gives search `index`'s match to `on_match` as search_directory would,
    // and says so; false when it was not looked up ahead.
    bool deliver(std::size_t index, const std::function<void(const search_match&)>& on_match);

private:
    struct state;
    std::unique_ptr<state> contents;
};

}  // namespace zelk
