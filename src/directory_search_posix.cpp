// The directory search on POSIX systems.  The pattern's directory part, up to
// its last '/', is taken literally; the rest is matched against each entry's
// name.  Matches are delivered in ascending byte order of their names, so a
// tree packs to the same bytes whatever order the file system lists it in.
#include "directory_search.hpp"
#include "name_pattern.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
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

// Directories held open at once for their matches, at most: beyond it,
// matches are opened by path, so that a run over many directories keeps
// descriptors for its inputs.
std::atomic<int> held_directories{0};

int most_held_directories()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 64;
    return static_cast<int>(std::min<rlim_t>(64, limit.rlim_cur / 4));
}

// A second descriptor of the listed directory, which outlives the listing.
std::shared_ptr<const file_descriptor> hold(int directory_descriptor)
{
    static const int most = most_held_directories();
    if (held_directories.fetch_add(1) >= most) {
        --held_directories;
        return nullptr;
    }
    const int held = ::fcntl(directory_descriptor, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        --held_directories;
        return nullptr;
    }
    return std::shared_ptr<const file_descriptor>(new file_descriptor(held), [](const file_descriptor* released) {
        delete released;
        --held_directories;
    });
}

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

fault cannot_search(std::string_view pattern, const std::string& directory, int error)
{
    fault failed = make_fault(fault_kind::cannot_open, "cannot search the directory " + directory);
    failed.name = std::string(pattern);
    failed.system_error = error;
    return failed;
}

}  // namespace

result<void> search_directory(std::string_view pattern, const std::function<void(const search_match&)>& on_match)
{
    const split_pattern where = split(pattern);
    const std::unique_ptr<DIR, directory_closer> directory(::opendir(where.directory.c_str()));
    if (!directory)
        return cannot_search(pattern, where.directory, errno);

    // All names in one block, sorted through views of it: a few bytes per
    // name rather than a string object each, for directories of thousands.
    std::string name_bytes;
    std::vector<std::pair<std::size_t, std::size_t>> name_spans;
    for (;;) {
        // Only errno tells the end of the listing from a failed read.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0)
                return cannot_search(pattern, where.directory, errno);
            break;
        }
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
    const std::shared_ptr<const file_descriptor> held = name_spans.empty() ? nullptr : hold(directory_descriptor);
    for (const auto& span : name_spans) {
        search_match match = describe(directory_descriptor, where, std::string(view(span)));
        match.directory = held;
        on_match(match);
    }
    return {};
}

}  // namespace zelk
