// The directory search on POSIX systems.  The pattern's directory part, up to
// its last '/', is taken literally; the rest is matched against each entry's
// name.  Matches are delivered in ascending byte order of their names, so a
// tree packs to the same bytes whatever order the file system lists it in.
#include "directory_search.hpp"
#include "name_pattern.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace zelk {

namespace {

struct directory_closer {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

struct split_pattern {
    std::string directory;    // to list
    std::string open_prefix;  // put before a match's name to open it
    std::string_view name_pattern;
};

split_pattern split(std::string_view pattern)
{
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos)
        return {".", "", pattern};
    std::string directory(pattern.substr(0, slash));
    return {directory.empty() ? "/" : directory, std::string(pattern.substr(0, slash + 1)),
            pattern.substr(slash + 1)};
}

bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

search_match describe(int directory_descriptor, const split_pattern& where, std::string name)
{
    search_match match;
    match.open_path = where.open_prefix + name;
    struct stat status {};
    // Links are followed.  One that leads nowhere stays a file, which then
    // fails to open under its own name.
    if (::fstatat(directory_descriptor, name.c_str(), &status, 0) == 0) {
        if (S_ISDIR(status.st_mode))
            match.kind = match_kind::directory;
        else if (!S_ISREG(status.st_mode))
            match.kind = match_kind::other;
        match.size = static_cast<std::uint64_t>(status.st_size);
        match.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    }
    match.name = std::move(name);
    return match;
}

}  // namespace

result<void> search_directory(std::string_view pattern, const std::function<void(const search_match&)>& on_match)
{
    const split_pattern where = split(pattern);
    const std::unique_ptr<DIR, directory_closer> directory(::opendir(where.directory.c_str()));
    if (!directory) {
        fault failed = make_fault(fault_kind::cannot_open, "cannot open the directory " + where.directory);
        failed.name = std::string(pattern);
        failed.system_error = errno;
        return failed;
    }

    // All names in one block, sorted through views of it: a few bytes per
    // name rather than a string object each, for directories of thousands.
    std::string name_bytes;
    std::vector<std::pair<std::size_t, std::size_t>> name_spans;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (!is_dot_or_dot_dot(name) && name_matches(where.name_pattern, name)) {
            name_spans.emplace_back(name_bytes.size(), name.size());
            name_bytes += name;
        }
    }
    const auto view = [&](const std::pair<std::size_t, std::size_t>& span) {
        return std::string_view(name_bytes).substr(span.first, span.second);
    };
    std::sort(name_spans.begin(), name_spans.end(), [&](const auto& left, const auto& right) {
        return view(left) < view(right);  // unsigned byte order, as char_traits compares
    });

    const int directory_descriptor = ::dirfd(directory.get());
    for (const auto& span : name_spans)
        on_match(describe(directory_descriptor, where, std::string(view(span))));
    return {};
}

}  // namespace zelk
