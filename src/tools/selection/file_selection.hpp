// SPDX-License-Identifier: Zlib
// The files that zelk's patterns select, listed whole before any is added, so
// that the limits and the names can be checked before the first byte.
#pragma once

#include "tools/selection/directory_search.hpp"
#include "util/file_identity.hpp"
#include "util/file_io.hpp"
#include "zelk/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Where the matches of one pattern are opened: in the directory that the
// search listed, still open, or else by the pattern's directory part.
struct match_source {
    std::string open_prefix;
    std::shared_ptr<const file_descriptor> directory;
};

// One selected file.  Its name lies in the selection's block of names, so
// that a selection of thousands costs a few dozen bytes a file.
struct selected_file {
    std::uint64_t size = 0;
    file_identity identity;
    // A selection stops at one file past the capacity, so its names stay
    // far below 4 GiB.
    std::uint32_t name_at = 0;
    std::uint32_t name_length = 0;
    std::uint32_t source = 0;
    // Why the listing already knows the file cannot be read: the system's
    // error for a link that leads nowhere or into a loop, EACCES for mode
    // bits that deny reading; 0 when it may be.
    int unreadable_because = 0;
};

// Every file that the patterns select, in adding order.
struct selection {
    std::string names;
    std::vector<selected_file> files;
    std::vector<match_source> sources;
    // Patterns that selected no regular file, as typed.
    std::vector<std::string_view> unmatched_patterns;
    // Patterns that name a directory (`sub`, `sub/`), whose files were
    // perhaps meant.
    std::vector<std::string_view> directory_patterns;
    // Exclusions that passed over no file, as typed.
    std::vector<std::string_view> unused_exclusions;
    // Directories that a wildcard matched, which are not packed, each as
    // the pattern's directory part and its name, once.
    std::vector<std::string> passed_over_directories;
    // The directories that wildcard patterns listed, once each, as they were
    // opened: a file added to one would change the selection.
    std::vector<std::string> listed_directories;
    // More than the directory can hold: one past its capacity is enough
    // to name in the refusal, so the listing keeps no more.
    bool overflowed = false;

    std::string_view name_of(const selected_file& file) const
    {
        return std::string_view(names).substr(file.name_at, file.name_length);
    }
    std::string_view name_of(std::size_t index) const { return name_of(files[index]); }
    // The path by which the file is opened, the base directory included.
    std::string opened_path(const selected_file& file) const
    {
        return sources[file.source].open_prefix + std::string(name_of(file));
    }

    void add(const search_match& match, bool new_pattern);
    void remove_last();
    // Opens file `index` for reading where it was listed, as
    // input_file::open_regular_in does.
    std::optional<input_file> open_file(std::size_t index, open_failure* failure = nullptr) const;
};

// The warning for the subdirectories that a wildcard passed over, without
// its line break: up to three of them, in byte order (as the POSIX search
// lists them, on every system), each as `shown` gives it, with the count,
// and how to select the files of one ("[sub/*] selects its files").  Empty
// when there are none.
std::string passed_over_warning(const std::vector<std::string>& passed_over,
                                const std::function<std::string(std::string_view)>& shown);

// Searches every pattern in turn and lists what each selects, passing over
// the archive, recognised by its identity under any name or link.  Only
// regular files are taken: a directory is not packed, and a FIFO or device
// could block the run for ever.  A search that cannot run is a fault of kind
// cannot_open named by its pattern.
// `leads_to_archive` tells whether a link that leads nowhere leads to where
// the archive will be, which makes it the archive too.  A file that one of
// `excluded` matches is passed over before anything else is asked of it; a
// pattern with a directory part matches only files of that directory.
// `examine`, when given, spreads the looks at a directory's files.
result<selection> list_selection(const std::vector<std::string_view>& patterns,
                                 const std::vector<std::string>& excluded,
                                 const std::optional<file_identity>& archive_identity,
                                 const std::function<bool(const search_match&)>& leads_to_archive,
                                 const parallel_runner& examine = {});

// One thing to select: a pattern, or a name taken literally, wildcards and
// all, as a list of names gives it.
struct selection_input {
    std::string_view text;
    bool literal = false;
};

// The same over inputs of either kind, listed in `base_directory` (empty
// for the current one) as if the run had started there: a relative input or
// exclusion is taken from it, and the selection's paths and faults say where
// the files lie from the current directory, while its inputs and
// directories passed over are named as given.
result<selection> list_selection(const std::vector<selection_input>& inputs,
                                 const std::vector<std::string>& excluded, std::string_view base_directory,
                                 const std::optional<file_identity>& archive_identity,
                                 const std::function<bool(const search_match&)>& leads_to_archive,
                                 const parallel_runner& examine = {});

// A path taken from `base_directory` as from the current one: the path
// itself when it is absolute or the base is empty.
std::string in_base_directory(std::string_view base_directory, std::string_view path);

// The names of a list of them (zelk -T): one a line, or with
// `null_separated` one before each NUL, each taken whole.  An empty name,
// or one that holds a NUL, names no file and is counted apart.  Every other
// byte is the name's, a CR before a line's end too, as tar takes it.
struct name_list {
    std::vector<std::string> names;
    std::size_t empty_names = 0;
    std::size_t names_with_nul = 0;
};
name_list split_name_list(std::string_view bytes, bool null_separated);

// A Make rule (a depfile, as a compiler writes with -MD) whose target is
// `target` and whose prerequisites are every file of `chosen` as it was
// opened and every directory it listed, with Make's escapes.  Nothing where
// a name holds a line break, which no rule can hold.
std::optional<std::string> make_rule(std::string_view target, const selection& chosen);

// The exclusions of a run.  Each is split once into its directory part and
// its pattern for names; a directory part names a directory as the file
// system does, whatever its spelling: "./" and doubled separators are
// nothing, and on Windows either separator serves and letter case is
// folded as the file system folds it.
class exclusions {
public:
    // A relative directory part is taken from `base_directory`.
    explicit exclusions(const std::vector<std::string>& patterns, std::string_view base_directory = {});

    bool empty() const { return rules.empty(); }
    // Whether one of them matches the file that `match` found.
    bool exclude(const search_match& match);
    // The patterns that matched no file so far, as given.
    std::vector<std::string_view> unused() const;

private:
    struct rule {
        std::string_view given;
        std::optional<std::string> directory;  // as compared; none without a directory part
        std::string_view names;
        bool used = false;
    };
    std::vector<rule> rules;
    // The last match's directory, as compared: matches come a directory at
    // a time.
    std::string last_directory_given;
    std::string last_directory;
};

// The first file, in adding order, that the archive has no room for.
result<void> check_limits(const selection& chosen);

// The first file, in adding order, that the listing already knows cannot be
// read, as a cannot_open fault with the system's error.
result<void> check_readable(const selection& chosen);

// The name a file is stored under: cut to the name field and folded.
std::string stored_name(std::string_view name);

// Groups of files stored under one name, each in adding order, the groups in
// the order of their first files.  A lookup by name finds the first of a
// group: the directory's sort is stable.
std::vector<std::vector<std::size_t>> name_collisions(const selection& chosen);

// The first file in adding order whose stored name an earlier file has
// already taken, for --unique.
std::optional<std::size_t> first_repeated_name(const std::vector<std::vector<std::size_t>>& collisions);

// What cutting `name` to the name field does: nothing, when it fits; else
// the stored name, and whether the cut splits a UTF-8 character.
struct name_cut {
    bool cut = false;
    bool splits_character = false;
};
name_cut cut_of(std::string_view name);

}  // namespace zelk
