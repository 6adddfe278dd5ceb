// SPDX-License-Identifier: Zlib
#include "tools/selection/file_selection.hpp"
#include "tools/selection/name_order.hpp"

#include "util/file_status.hpp"
#include "util/message_text.hpp"
#include "util/name_case.hpp"
#include "zelk/archive_format.hpp"
#include "zelk/archive_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <set>

namespace zelk {

std::optional<input_file> selection::open_file(std::size_t index, open_failure* failure) const
{
    const selected_file& file = files[index];
    const std::string name(name_of(file));
    const match_source& source = sources[file.source];
    // With a directory held open the bare name is opened in it and the path stays empty; without
    // one, the prefix and the name are joined again into the path that the search gave.
    return input_file::open_regular_in(source.directory.get(), name,
                                       source.directory ? std::string() : source.open_prefix + name, failure);
}

void selection::add(const search_match& match, bool new_pattern)
{
    // open_path ends in the name, so cutting off the name's length leaves the directory part with
    // its separator: "src/a.c" and "a.c" give "src/".
    const std::string_view prefix =
        std::string_view(match.open_path).substr(0, match.open_path.size() - match.name.size());
    // The patterns of one directory (a shell's expansion, often) share one
    // source.
    if (new_pattern && (sources.empty() || sources.back().open_prefix != prefix))
        sources.push_back({std::string(prefix), match.directory});
    // The system's own error comes first; a file that was examined but whose mode bits refuse
    // reading is recorded as EACCES. Zero means that nothing speaks against reading it, and
    // check_readable relies on that.
    const int unreadable = match.examine_error != 0 ? match.examine_error : match.readable ? 0 : EACCES;
    // names.size() is the new name's offset only because the name is appended afterwards. With
    // "a.c" stored already, "b.c" gets offset 3 and length 3.
    files.push_back({match.size, match.identity, static_cast<std::uint32_t>(names.size()),
                     static_cast<std::uint32_t>(match.name.size()), static_cast<std::uint32_t>(sources.size() - 1),
                     unreadable});
    names += match.name;
}

void selection::remove_last()
{
    // The last file's offset says where its name began, so the names are cut back before the file
    // is dropped. A source that add made for it stays, and the next match with the same prefix
    // takes it up.
    names.resize(files.back().name_at);
    files.pop_back();
}

namespace {

// A pattern that names a directory: its last part holds no wildcard, and
// the search found a directory under it, or it ends in a separator.
bool names_a_directory(std::string_view pattern, bool found_a_directory)
{
    return found_a_directory || (!pattern.empty() && pattern.back() == '/');
}

}  // namespace

namespace {

// A directory part in the one form in which two spellings of it compare
// equal: its parts in the file system's letter case, each after one '/',
// without "." or empty parts; "/" alone for the root, "" for the current
// directory.
std::string compared_directory(std::string_view directory)
{
    const std::string_view separators = directory_separators();
    std::string compared;
    if (!directory.empty() && separators.find(directory.front()) != std::string_view::npos)
        compared.push_back('/');  // not = "/", which GCC 12 at -O3 warns of (-Wrestrict)
    // Running to at == size lets a trailing separator yield one last empty part, which is skipped
    // like the others. "./src//lib/" becomes "src/lib". A ".." is kept as a part, so "a/../b" and
    // "b" do not compare equal.
    for (std::size_t at = 0; at <= directory.size();) {
        std::size_t end = directory.find_first_of(separators, at);
        if (end == std::string_view::npos)
            end = directory.size();
        const std::string_view part = directory.substr(at, end - at);
        if (!part.empty() && part != ".") {
            // For an absolute path the text already ends in the root's '/', so the first part adds
            // none: "/usr/lib" does not become "//usr/lib".
            if (!compared.empty() && compared.back() != '/')
                compared += '/';
            compared += platform::in_file_system_case(part);
        }
        at = end + 1;
    }
    return compared;
}

}  // namespace

exclusions::exclusions(const std::vector<std::string>& patterns, std::string_view base_directory)
{
    for (const std::string& pattern : patterns) {
        // A pattern without a directory part leaves the rule's directory unset, and exclude then
        // applies it to matches in every directory.
        const std::size_t split = pattern.find_last_of(directory_separators());
        rule made;
        made.given = pattern;
        if (split == std::string::npos) {
            made.names = pattern;
        } else {
            made.directory =
                compared_directory(in_base_directory(base_directory, std::string_view(pattern).substr(0, split + 1)));
            made.names = std::string_view(pattern).substr(split + 1);
        }
        rules.push_back(made);
    }
}

bool exclusions::exclude(const search_match& match)
{
    const std::string_view directory =
        std::string_view(match.open_path).substr(0, match.open_path.size() - match.name.size());
    bool excluded = false;
    // The loop goes on after a rule has matched, because each rule that matches must be marked as
    // used; stopping early would make unused() report rules that did select something.
    for (rule& r : rules) {
        if (r.directory) {
            // The matches of one search tend to share their directory, so its compared form is
            // kept and worked out again only when the directory's spelling changes.
            if (directory != last_directory_given) {
                last_directory_given = directory;
                last_directory = compared_directory(directory);
            }
            if (*r.directory != last_directory)
                continue;
        }
        if (pattern_selects(r.names, match.name)) {
            r.used = true;
            excluded = true;
        }
    }
    return excluded;
}

std::vector<std::string_view> exclusions::unused() const
{
    // The answer is final only once every match has gone through exclude, which is why
    // list_selection asks for it last.
    std::vector<std::string_view> unused;
    for (const rule& r : rules)
        if (!r.used)
            unused.push_back(r.given);
    return unused;
}

std::string in_base_directory(std::string_view base_directory, std::string_view path)
{
    const std::string_view separators = directory_separators();
    // On Windows a drive ("C:\x", and "C:x" too, which names no place below
    // the base) is a start of its own.
    const bool absolute = (!path.empty() && separators.find(path.front()) != std::string_view::npos) ||
                          (path.size() >= 2 && path[1] == ':' && separators.find(':') != std::string_view::npos);
    if (base_directory.empty() || absolute)
        return std::string(path);
    std::string joined(base_directory);
    // The base is not empty here, so back() has a character to look at. "out" and "a.c" give
    // "out/a.c", and "out/" gives the same, without a second separator.
    if (separators.find(joined.back()) == std::string_view::npos)
        joined += '/';
    return joined.append(path);
}

result<selection> list_selection(const std::vector<std::string_view>& patterns,
                                 const std::vector<std::string>& excluded,
                                 const std::optional<file_identity>& archive_identity,
                                 const std::function<bool(const search_match&)>& leads_to_archive,
                                 const parallel_runner& examine)
{
    // No pattern is marked literal and no base is given, so wildcards count and paths stay as they
    // were typed.
    std::vector<selection_input> inputs;
    for (const std::string_view pattern : patterns)
        inputs.push_back({pattern, false});
    return list_selection(inputs, excluded, {}, archive_identity, leads_to_archive, examine);
}

result<selection> list_selection(const std::vector<selection_input>& inputs,
                                 const std::vector<std::string>& excluded, std::string_view base_directory,
                                 const std::optional<file_identity>& archive_identity,
                                 const std::function<bool(const search_match&)>& leads_to_archive,
                                 const parallel_runner& examine)
{
    selection chosen;
    exclusions passed_over(excluded, base_directory);
    // With several patterns (the shell's expansion of one, often) a file may
    // be selected twice; it is added once.
    const bool may_repeat = inputs.size() > 1;
    // Indices of the selection, by identity and name: no copy of either.
    const auto same_file_first = [&chosen](std::size_t left, std::size_t right) {
        // Both identity and name must agree for two files to be the same, so two hard links with
        // different names are both kept, while "a.c" and "./a.c" are one file.
        const selected_file& a = chosen.files[left];
        const selected_file& b = chosen.files[right];
        return a.identity != b.identity ? a.identity < b.identity : chosen.name_of(a) < chosen.name_of(b);
    };
    // The set orders its indices by looking into chosen.files, so an index may go in only after
    // its file was added, and a file whose index is in the set must not be removed or moved.
    std::set<std::size_t, decltype(same_file_first)> already_selected(same_file_first);
    std::set<std::string> directories_passed_over;
    std::set<std::string> directories_listed;

    std::vector<std::string> searched_patterns;
    std::vector<names_looked_up::search> searches;
    // The searches hold views of these strings. Without the room reserved, a growing vector would
    // move the strings, and the views taken earlier would dangle.
    searched_patterns.reserve(inputs.size());
    for (const selection_input& input : inputs) {
        searched_patterns.push_back(in_base_directory(base_directory, input.text));
        searches.push_back({searched_patterns.back(), input.literal});
    }
    names_looked_up looked_up_ahead(searches, examine);

    for (std::size_t input_index = 0; input_index < inputs.size(); ++input_index) {
        const selection_input& input = inputs[input_index];
        const std::string_view pattern = input.text;
        bool matched_a_file = false;
        bool matched_a_directory = false;
        bool new_pattern = true;
        const bool literal = input.literal || pattern.find_first_of("*?") == std::string_view::npos;
        const std::string& searched_pattern = searched_patterns[input_index];
        // The pattern's directory part as given, before a directory it
        // matches, to name that directory as the user would.
        const std::size_t name_at = pattern.find_last_of(directory_separators());
        const std::string_view given_prefix = pattern.substr(0, name_at == std::string_view::npos ? 0 : name_at + 1);
        if (!literal) {
            const std::size_t listed_at = searched_pattern.find_last_of(directory_separators());
            std::string listed =
                listed_at == std::string::npos ? std::string(".") : searched_pattern.substr(0, listed_at);
            // The root, or a drive's current directory ("C:*").
            if (listed_at != std::string::npos && (listed.empty() || searched_pattern[listed_at] == ':'))
                listed = searched_pattern.substr(0, listed_at + 1);
            // The set takes a copy, so the string can still be moved into the result; only the
            // first pattern to list a directory adds it.
            if (directories_listed.insert(listed).second)
                chosen.listed_directories.push_back(std::move(listed));
        }
        const auto on_match = [&](const search_match& match) {
            // Chosen and then left out: the pattern did select it.
            if (!passed_over.empty() && passed_over.exclude(match)) {
                // An excluded regular file counts as a match, so that a pattern whose files were
                // all excluded is not reported as unmatched.
                matched_a_file = matched_a_file || match.kind == match_kind::regular_file;
                return;
            }
            if (match.kind == match_kind::directory) {
                // Only a literal name that turns out to be a directory counts here. Directories
                // met by a wildcard are collected below instead, each spelling once, even when
                // several patterns meet it.
                matched_a_directory = literal;
                if (!literal) {
                    std::string named = std::string(given_prefix) + match.name;
                    if (directories_passed_over.insert(named).second)
                        chosen.passed_over_directories.push_back(std::move(named));
                }
            }
            if (match.kind != match_kind::regular_file)
                return;
            // Set before the checks below, so that a pattern which finds only the archive itself,
            // a repeated file or one past the limit still counts as matched.
            matched_a_file = true;
            if (archive_identity && match.identity == *archive_identity)
                return;
            // A dangling link has no identity to compare, so the caller decides whether it leads
            // to where the archive will be; such a link is left out like the archive itself.
            if (match.examine_error == ENOENT && leads_to_archive(match))
                return;
            if (chosen.overflowed)
                return;
            chosen.add(match, new_pattern);
            // The file is added first and taken back if its identity and name were there already.
            // The failed insertion left no index in the set, so removing the last file leaves no
            // index pointing past the end.
            if (may_repeat && !already_selected.insert(chosen.files.size() - 1).second) {
                chosen.remove_last();
                return;
            }
            // Cleared only when a file was kept. After a removed duplicate the next match compares
            // its prefix with the last source again, and finds it there instead of adding another.
            new_pattern = false;
            // Checked after duplicates are gone, so repeats do not use up the limit. At most one
            // file more than directory_capacity is kept, which is enough to show the overflow, and
            // later matches are not added.
            chosen.overflowed = chosen.files.size() > directory_capacity;
        };
        // A name looked up ahead delivers its match here and counts as a successful search.
        // Otherwise deliver returns false and the pattern gets its own search; either way on_match
        // runs within the loop, in the order of the inputs.
        const result<void> searched = looked_up_ahead.deliver(input_index, on_match)
                                          ? result<void>()
                                          : search_directory(searched_pattern, on_match, examine, input.literal);
        if (!searched) {
            // Named as given: the base is the run's, not the pattern's.
            fault failed = searched.error();
            failed.name = std::string(pattern);
            return failed;
        }
        if (matched_a_file)
            continue;
        // A literal "src" that found a directory, or "src/", is reported as naming a directory. A
        // wildcard pattern that met nothing but directories is reported as unmatched.
        if (literal && names_a_directory(pattern, matched_a_directory))
            chosen.directory_patterns.push_back(pattern);
        else
            chosen.unmatched_patterns.push_back(pattern);
    }
    chosen.unused_exclusions = passed_over.unused();
    return chosen;
}

name_list split_name_list(std::string_view bytes, bool null_separated)
{
    name_list list;
    const char separator = null_separated ? '\0' : '\n';
    // The loop ends at the last byte, so a final separator adds no empty name: "a\nb\n" gives two
    // names, while "a\n\nb" gives two and counts one empty.
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find(separator, at);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view name = bytes.substr(at, end - at);
        // Empty names and names holding a NUL are counted and not listed. The second kind arises
        // only with newline separators, as a NUL otherwise ends the name. A carriage return before
        // a newline stays part of the name.
        if (name.empty())
            ++list.empty_names;
        else if (name.find('\0') != std::string_view::npos)
            ++list.names_with_nul;
        else
            list.names.emplace_back(name);
        at = end + 1;
    }
    return list;
}

namespace {

// As GCC escapes a prerequisite: a blank or '#' after a backslash, and the
// backslashes before it doubled, since Make takes "\\ " for one backslash
// and a separating blank; '$' doubled, for Make's variables.
void append_escaped(std::string& rule, std::string_view path)
{
    std::size_t backslashes = 0;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '#') {
            // The run of backslashes just before is in the rule already, so adding as many again
            // doubles it, and the one more escapes this character: a backslash and a blank come
            // out as three backslashes and a blank.
            rule.append(backslashes + 1, '\\');
        } else if (c == '$') {
            rule += '$';
        }
        // Any other character ends the run, so backslashes that no blank, tab or '#' follows stay
        // single.
        backslashes = c == '\\' ? backslashes + 1 : 0;
        rule += c;
    }
}

}  // namespace

std::optional<std::string> make_rule(std::string_view target, const selection& chosen)
{
    std::vector<std::string> prerequisites;
    for (const selected_file& file : chosen.files)
        prerequisites.push_back(chosen.opened_path(file));
    // The listed directories are prerequisites too, because a file added to or removed from one
    // changes the directory's time, and Make then runs the rule again although no listed file
    // changed.
    prerequisites.insert(prerequisites.end(), chosen.listed_directories.begin(), chosen.listed_directories.end());
    const auto breaks_a_line = [](std::string_view path) {
        return path.find_first_of("\r\n") != std::string_view::npos;
    };
    // A line break in a path cannot be written in a rule, so one such path, the target's included,
    // means no rule at all and not one that lacks a file.
    if (breaks_a_line(target) || std::any_of(prerequisites.begin(), prerequisites.end(), breaks_a_line))
        return std::nullopt;
    std::string rule;
    append_escaped(rule, target);
    rule += ':';
    for (const std::string& prerequisite : prerequisites) {
        // Each prerequisite stands on a line of its own, continued by a backslash: the target and
        // its colon end in " \", and the next line begins with a blank.
        rule += " \\\n ";
        append_escaped(rule, prerequisite);
    }
    rule += '\n';
    return rule;
}

result<void> check_limits(const selection& chosen)
{
    std::uint64_t data_end = data_area_start;
    for (std::size_t i = 0; i < chosen.files.size(); ++i) {
        // Each file is checked against the end of the data before it, and its size is added only
        // afterwards. After files of 10 and 20 bytes, the third is checked at data_area_start +
        // 30. The first file without room decides the fault.
        if (result<void> room = room_for(i, data_end, chosen.name_of(i), chosen.files[i].size); !room)
            return room;
        data_end += chosen.files[i].size;
    }
    return {};
}

result<void> check_readable(const selection& chosen)
{
    // Nothing is opened here: the reason is the one that add recorded, and the first such file in
    // the selection's order is reported.
    for (const selected_file& file : chosen.files)
        if (file.unreadable_because != 0)
            return make_fault(fault_kind::cannot_open, "cannot open", std::string(chosen.name_of(file)),
                              file.unreadable_because);
    return {};
}

// The name goes into a field and is read back, so the result is what a reader gets from the entry,
// with whatever the field cuts off gone.
std::string stored_name(std::string_view name) { return std::string(name_in_field(make_name_field(name))); }

std::vector<std::vector<std::size_t>> name_collisions(const selection& chosen)
{
    // Each name cut and folded once, so that the sort compares plain bytes,
    // unsigned, as compare_names_nocase compares folded ones.
    std::string folded;
    folded.reserve(chosen.names.size());
    // Offsets and lengths are noted while the folded text still grows; the keys, which view that
    // text, are made only when it is complete.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(chosen.files.size());
    for (const selected_file& file : chosen.files) {
        const std::string_view cut = chosen.name_of(file).substr(0, name_width);
        spans.emplace_back(folded.size(), cut.size());
        for (const char byte : cut)
            folded += fold_ascii(byte);
    }
    std::vector<keyed_name> keys;
    keys.reserve(chosen.files.size());
    for (const auto& [at, length] : spans)
        keys.emplace_back(std::string_view(folded).substr(at, length));
    const auto key = [&](std::size_t index) -> const keyed_name& { return keys[index]; };
    std::vector<std::size_t> order(chosen.files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is stable, so equal names stay in the order of selection and the indices within
    // each group ascend, which first_repeated_name depends on.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) { return key(left) < key(right); });

    std::vector<std::vector<std::size_t>> groups;
    // Equal keys now stand side by side, and each run of two or more is a group. "A.c", "b" and
    // "a.C" sort as 0, 2, 1 and give the one group {0, 2}.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t end = i + 1;
        while (end < order.size() && key(order[i]) == key(order[end]))
            ++end;
        if (end - i > 1)
            groups.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                                order.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    // No index is in two groups, so this orders the groups by their first file in the selection
    // and not by name.
    std::sort(groups.begin(), groups.end());
    return groups;
}

std::optional<std::size_t> first_repeated_name(const std::vector<std::vector<std::size_t>>& collisions)
{
    std::optional<std::size_t> later;
    // A group holds at least two ascending indices, so group[1] is where its name first repeats.
    // The groups {0, 5} and {1, 3} give 3; without groups the result is empty.
    for (const std::vector<std::size_t>& group : collisions)
        later = std::min(later.value_or(group[1]), group[1]);
    return later;
}

name_cut cut_of(std::string_view name)
{
    // A name of exactly name_width bytes fits whole, so name[name_width] below is read only when
    // that byte exists.
    if (name.size() <= name_width)
        return {};
    // A byte 10xxxxxx continues a character, so the cut splits one when the
    // first byte left out is such a byte.
    const auto first_left_out = static_cast<unsigned char>(name[name_width]);
    // The first value says that the name was cut, the second that the cut splits a character: 0xa9
    // & 0xc0 is 0x80 and does, while 'a' (0x61) gives 0x40 and does not.
    return {true, (first_left_out & 0xc0) == 0x80};
}

std::string passed_over_warning(const std::vector<std::string>& passed_over,
                                const std::function<std::string(std::string_view)>& shown)
{
    if (passed_over.empty())
        return {};
    std::vector<std::string> passed = passed_over;
    // Sorting a copy makes the message independent of the order in which the searches met the
    // directories.
    std::sort(passed.begin(), passed.end());
    std::string named;
    for (std::size_t i = 0; i < passed.size() && i < 3; ++i)
        named.append(i == 0 ? "[" : ", [").append(shown(passed[i])).append("]");
    // Three directories at most are named, so five give three names and " and 2 more".
    if (passed.size() > 3)
        named += text(" and %zu more", passed.size() - 3);
    std::string_view first = passed.front();
    while (first.size() > 1 && first.back() == '/')
        first.remove_suffix(1);
    if (passed.size() == 1)
        return text("1 subdirectory passed over: %s; [%s/*] selects its files", named.c_str(), shown(first).c_str());
    return text("%zu subdirectories passed over: %s; [%s/*] selects the files of one", passed.size(), named.c_str(),
                shown(first).c_str());
}

}  // namespace zelk
