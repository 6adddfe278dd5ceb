// SPDX-License-Identifier: Zlib
// The directory search on POSIX systems.  The pattern's directory part, up to
// its last '/', is taken literally; the rest is matched against each entry's
// name.  Matches are delivered in ascending byte order of their names, so a
// tree packs to the same bytes whatever order the file system lists it in.
#include "tools/selection/directory_search.hpp"
#include "tools/selection/name_order.hpp"
#include "util/name_pattern.hpp"
#include "util/posix/file_mode.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Keeps `directory` open for its matches, when one more can be spared.
std::shared_ptr<const file_descriptor> hold(file_descriptor directory)
{
    static const int most = most_held_directories();
    if (directory.get() < 0)
        return nullptr;
    if (held_directories.fetch_add(1) >= most) {
        --held_directories;
        return nullptr;
    }
    return std::shared_ptr<const file_descriptor>(new file_descriptor(std::move(directory)),
                                                  [](const file_descriptor* released) {
                                                      delete released;
                                                      --held_directories;
                                                  });
}

// What the mode bits say of reading the file, for this process; a privileged
// one reads any file.  Checked from the listing's own look at the file, so
// that an unreadable file fails before any data, at no extra system call.
bool may_read(const struct stat& status)
{
    static const uid_t user = ::geteuid();
    if (user == 0)
        return true;
    if (status.st_uid == user)
        return (status.st_mode & S_IRUSR) != 0;
    static const std::vector<gid_t> groups = [] {
        std::vector<gid_t> all(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        all.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(all.size()), all.data()), 0)));
        all.push_back(::getegid());
        return all;
    }();
    if (std::find(groups.begin(), groups.end(), status.st_gid) != groups.end())
        return (status.st_mode & S_IRGRP) != 0;
    return (status.st_mode & S_IROTH) != 0;
}

// What one look at a listed name tells.
struct examined_file {
    match_kind kind = match_kind::regular_file;
    std::uint64_t size = 0;
    file_identity identity;
    int error = 0;
    bool readable = true;
};

examined_file examined_from(const struct stat& status)
{
    examined_file found;
    if (S_ISDIR(status.st_mode))
        found.kind = match_kind::directory;
    else if (!S_ISREG(status.st_mode))
        found.kind = match_kind::other;
    found.size = static_cast<std::uint64_t>(status.st_size);
    found.identity = posix::identity_of(status);
    found.readable = may_read(status);
    return found;
}

examined_file examine(int directory_descriptor, const char* name)
{
    struct stat status {};
    // Links are followed.  One that leads nowhere, or into a loop, stays a
    // file that cannot be read, with the system's reason.
    if (::fstatat(directory_descriptor, name, &status, 0) == 0)
        return examined_from(status);
    examined_file found;
    found.error = errno;
    return found;
}

// Looks up a name taken literally: 0 with what it is; ENOENT when it is not
// there (a link is, even one that leads nowhere, as in a listing); or the
// system's refusal, which says nothing of what is there (a directory that
// may be read but not searched).
int look_up(int directory_descriptor, const char* name, examined_file& found)
{
    struct stat status {};
    if (::fstatat(directory_descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Only a link leads elsewhere than the lookup's own look says.
    found = S_ISLNK(status.st_mode) ? examine(directory_descriptor, name) : examined_from(status);
    return 0;
}

// Whether a search of `where` looks one name up rather than list.
bool names_one_file(const split_pattern& where, bool literal_name)
{
    return literal_name || where.name_pattern.find_first_of("*?") == std::string_view::npos;
}

file_descriptor open_directory(const std::string& path)
{
    return file_descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
}

// Fills `match` in for `name`, in the strings that it holds already: a
// listing of thousands describes each in the same match.
void describe(search_match& match, const examined_file& found, const split_pattern& where, std::string_view name)
{
    match.open_path.assign(where.open_prefix).append(name);
    match.kind = found.kind;
    match.size = found.size;
    match.identity = found.identity;
    match.readable = found.readable;
    match.examine_error = found.error;
    match.name.assign(name);
}

fault cannot_search(std::string_view pattern, const std::string& directory, int error)
{
    return make_fault(fault_kind::cannot_open, "cannot search " + directory + ": " + error_text(error),
                      std::string(pattern), error);
}

// Names that a listing matched, in one block with views of it: a few bytes
// per name rather than a string object each, for directories of thousands.
// Each is followed by a null, for the system.
struct matching_names {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    std::string_view operator[](std::size_t i) const
    {
        return std::string_view(bytes).substr(spans[i].first, spans[i].second);
    }
    const char* c_str(std::size_t i) const { return bytes.c_str() + spans[i].first; }
    void add(std::string_view name)
    {
        spans.emplace_back(bytes.size(), name.size());
        bytes += name;
        bytes += '\0';
    }
};

// The matches of a listing, looked at as they are read: the directory is
// read on one lane while the others look at the names read so far, since
// neither a look nor the reading waits for the other.  The names are handed
// over in batches, each filled before it is handed over and then left as it
// is, with a look for each name, which only the lane that took it writes.
class listing_pipeline {
public:
    struct batch {
        matching_names names;
        std::vector<examined_file> looks;
    };

    listing_pipeline(DIR* listed, std::string_view pattern) : directory(listed), name_pattern(pattern)
    {
    }

    // Run on every lane at once: the first to come reads the directory, and
    // then all of them look at what was read.
    void lane()
    {
        try {
            if (!reader_taken.exchange(true))
                read_all();
            look_at_all();
        } catch (...) {
            const std::lock_guard<std::mutex> hold(guard);
            if (!failure)
                failure = std::current_exception();
            listing_over = true;
            handed_over.notify_all();
        }
    }

    // Reads the next batch of names and hands it over; true once the whole
    // directory is read.  On the calling thread, before any lane runs, for
    // the first batch: a directory of a batch or less needs no other lane.
    bool read_batch()
    {
        if (reached_end)
            return true;
        auto filling = std::make_unique<batch>();
        for (;;) {
            // Only errno tells the end of the listing from a failed read.
            errno = 0;
            const dirent* entry = ::readdir(directory);
            if (entry == nullptr) {
                reached_end = true;
                hand_over(std::move(filling), true, errno);
                return true;
            }
            const std::string_view name = entry->d_name;
            if (is_dot_or_dot_dot(name) || !name_matches(name_pattern, name))
                continue;
            filling->names.add(name);
            if (filling->names.spans.size() == batch_size) {
                hand_over(std::move(filling), false, 0);
                return false;
            }
        }
    }

    // Once every lane has returned: the error that ended the reading early,
    // or the batches of names and their looks, in the order read.
    int error() const { return read_error; }
    void rethrow() const
    {
        if (failure)
            std::rethrow_exception(failure);
    }
    const std::vector<std::unique_ptr<batch>>& read() const { return batches; }

private:
    // Names a batch: few enough that the lanes start looking soon, enough
    // that handing them over seldom meets another lane at the lock.
    static constexpr std::size_t batch_size = 256;
    // Looks taken at once by a lane.
    static constexpr std::size_t run = 32;

    void read_all()
    {
        while (!read_batch()) {
        }
    }

    void hand_over(std::unique_ptr<batch> part, bool last, int error)
    {
        part->looks.resize(part->names.spans.size());
        const std::lock_guard<std::mutex> hold(guard);
        if (!part->names.spans.empty())
            batches.push_back(std::move(part));
        if (last) {
            listing_over = true;
            read_error = error;
        }
        handed_over.notify_all();
    }

    void look_at_all()
    {
        const int descriptor = ::dirfd(directory);
        for (;;) {
            batch* part = nullptr;
            std::size_t first = 0;
            std::size_t end = 0;
            {
                std::unique_lock<std::mutex> hold(guard);
                handed_over.wait(hold, [&] { return next_batch < batches.size() || listing_over; });
                if (next_batch == batches.size())
                    return;
                part = batches[next_batch].get();
                first = next_in_batch;
                end = std::min(first + run, part->names.spans.size());
                next_in_batch = end;
                if (end == part->names.spans.size()) {
                    ++next_batch;
                    next_in_batch = 0;
                }
            }
            for (std::size_t i = first; i < end; ++i)
                part->looks[i] = examine(descriptor, part->names.c_str(i));
        }
    }

    DIR* const directory;
    const std::string_view name_pattern;
    std::atomic<bool> reader_taken = false;
    // The reading lane's own.
    bool reached_end = false;
    std::mutex guard;
    std::condition_variable handed_over;
    std::vector<std::unique_ptr<batch>> batches;
    std::size_t next_batch = 0;
    std::size_t next_in_batch = 0;
    bool listing_over = false;
    int read_error = 0;
    std::exception_ptr failure;
};

}  // namespace

result<void> search_directory(std::string_view pattern, const std::function<void(const search_match&)>& on_match,
                              const parallel_runner& examine_all, bool literal_name)
{
    const split_pattern where = split(pattern);
    file_descriptor directory = open_directory(where.directory);
    if (directory.get() < 0)
        return cannot_search(pattern, where.directory, errno);

    // A name without wildcards, as a shell's expansion gives thousands of,
    // can match only itself: one look, rather than a listing of the whole
    // directory for each.
    if (names_one_file(where, literal_name)) {
        const std::string name(where.name_pattern);
        if (is_dot_or_dot_dot(name))
            return {};
        examined_file found;
        if (const int error = look_up(directory.get(), name.c_str(), found); error != 0)
            return error == ENOENT ? result<void>() : cannot_search(pattern, where.directory, error);
        search_match match;
        describe(match, found, where, name);
        match.directory = hold(std::move(directory));
        on_match(match);
        return {};
    }

    const std::unique_ptr<DIR, directory_closer> listing(::fdopendir(directory.get()));
    if (!listing)
        return cannot_search(pattern, where.directory, errno);
    const int listed = directory.release();
    listing_pipeline pipeline(listing.get(), where.name_pattern);
    // Threads pay for themselves only over more names than a batch.
    if (pipeline.read_batch())
        pipeline.lane();
    else
        run_lanes(examine_all, [&] { pipeline.lane(); });
    pipeline.rethrow();
    if (const int error = pipeline.error(); error != 0)
        return cannot_search(pattern, where.directory, error);
    // Each match as its name and its look, the name beside it so that the
    // sort compares without looking names up in their batches.
    struct listed_name {
        keyed_name name;
        const examined_file* look;
    };
    std::vector<listed_name> order;
    for (const std::unique_ptr<listing_pipeline::batch>& part : pipeline.read())
        for (std::size_t i = 0; i < part->names.spans.size(); ++i)
            order.push_back({keyed_name(part->names[i]), &part->looks[i]});
    // Unsigned byte order, as char_traits compares.
    std::sort(order.begin(), order.end(),
              [](const listed_name& left, const listed_name& right) { return left.name < right.name; });

    search_match match;
    match.directory = order.empty() ? nullptr : hold(file_descriptor(::fcntl(listed, F_DUPFD_CLOEXEC, 0)));
    for (const listed_name& found : order) {
        describe(match, *found.look, where, found.name.name);
        on_match(match);
    }
    return {};
}

bool pattern_selects(std::string_view pattern, std::string_view name) { return name_matches(pattern, name); }

struct names_looked_up::state {
    struct looked_up {
        bool ahead = false;
        bool there = false;
        std::uint32_t directory = 0;
        examined_file found;
    };
    // Directories opened for the lookups, at most this many: a run of names
    // in one directory, as a shell's expansion gives, opens it once.
    static constexpr std::size_t most_directories = 16;
    std::vector<search> searches;
    std::vector<looked_up> names;
    std::vector<file_descriptor> directories;
    // Each directory as the matches in it hold it, made once it is first
    // needed, when one more can be spared.
    std::vector<std::optional<std::shared_ptr<const file_descriptor>>> held;
};

names_looked_up::names_looked_up(const std::vector<search>& searches, const parallel_runner& examine_all)
    : contents(std::make_unique<state>())
{
    state& s = *contents;
    s.searches = searches;
    s.names.resize(searches.size());
    // Each name's directory, opened on this thread, one run of names at a
    // time; none past the most, which leaves those names to their searches.
    std::vector<std::size_t> to_look_up;
    std::string last_directory;
    for (std::size_t i = 0; i < searches.size(); ++i) {
        const split_pattern where = split(searches[i].pattern);
        if (!names_one_file(where, searches[i].literal_name))
            continue;
        if (s.directories.empty() || where.directory != last_directory) {
            if (s.directories.size() == state::most_directories)
                break;
            file_descriptor opened = open_directory(where.directory);
            if (opened.get() < 0)
                break;
            s.directories.push_back(std::move(opened));
            last_directory = where.directory;
        }
        s.names[i].directory = static_cast<std::uint32_t>(s.directories.size() - 1);
        to_look_up.push_back(i);
    }
    s.held.resize(s.directories.size());
    run_spread(examine_all, to_look_up.size(), [&](std::size_t at) {
        state::looked_up& name = s.names[to_look_up[at]];
        const std::string bare(split(s.searches[to_look_up[at]].pattern).name_pattern);
        if (is_dot_or_dot_dot(bare)) {
            name.ahead = true;
            return;
        }
        const int error = look_up(s.directories[name.directory].get(), bare.c_str(), name.found);
        name.ahead = error == 0 || error == ENOENT;
        name.there = error == 0;
    });
}

names_looked_up::~names_looked_up() = default;

bool names_looked_up::deliver(std::size_t index, const std::function<void(const search_match&)>& on_match)
{
    state& s = *contents;
    const state::looked_up& name = s.names[index];
    if (!name.ahead)
        return false;
    if (!name.there)
        return true;
    std::optional<std::shared_ptr<const file_descriptor>>& held = s.held[name.directory];
    if (!held)
        held = hold(file_descriptor(::fcntl(s.directories[name.directory].get(), F_DUPFD_CLOEXEC, 0)));
    const split_pattern where = split(s.searches[index].pattern);
    search_match match;
    describe(match, name.found, where, where.name_pattern);
    match.directory = *held;
    on_match(match);
    return true;
}

}  // namespace zelk
