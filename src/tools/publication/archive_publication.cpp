// SPDX-License-Identifier: Zlib
#include "tools/publication/archive_publication.hpp"

#include <cerrno>
#include <utility>

namespace zelk {

namespace {

// The file layer's failures leave their errno value behind them.
fault refused(fault_kind kind, const std::string& what, int error, const std::string& path)
{
    if (error == 0)
        error = EIO;
    return make_fault(kind, what + ": " + error_text(error), path, error);
}

}  // namespace

result<void> archive_file_sink::append(std::span<const unsigned char> bytes)
{
    if (!file.write_all(bytes.data(), bytes.size()))
        return refuse(bytes.size());
    return {};
}

result<void> archive_file_sink::append_gathered(std::span<const std::span<const unsigned char>> pieces)
{
    std::uint64_t length = 0;
    for (const std::span<const unsigned char> piece : pieces)
        length += piece.size();
    if (!file.write_all_gathered(pieces))
        return refuse(length);
    return {};
}

result<void> archive_file_sink::overwrite_start(std::span<const unsigned char> bytes)
{
    if (!file.write_at_start(bytes.data(), bytes.size()))
        return refuse(bytes.size());
    return {};
}

result<void> archive_file_sink::refuse(std::uint64_t length)
{
    const int error = errno != 0 ? errno : EIO;
    refused = length;
    return make_fault(fault_kind::input_output, "cannot write the archive: " + error_text(error), {}, error);
}

result<std::unique_ptr<archive_publication>> archive_publication::begin(const std::string& path,
                                                                        const replacing& how)
{
    const std::string target = how.follow_links ? final_target(path) : path;
    const std::size_t slash = target.find_last_of(directory_separators());
    std::unique_ptr<archive_publication> made(new archive_publication);
    made->given_path = path;
    // The separator stays with the directory, so that "/" and "C:\" are
    // still the root.
    made->directory_shown = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    made->final_name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (made->final_name.empty() || made->final_name == "." || made->final_name == "..")
        return refused(fault_kind::cannot_create, "cannot create", EISDIR, path);

    fs_failure failure;
    errno = 0;
    if (std::optional<target_directory> opened = target_directory::open(made->directory_shown, failure)) {
        made->directory.emplace(std::move(*opened));
        errno = 0;
        if (std::optional<unseen_file> file = made->directory->create_unseen(made->final_name, failure, "zelk"))
            made->unseen.emplace(std::move(*file));
    }
    const int unseen_error = errno;
    if (made->unseen) {
        if (how.existing.exists) {
            // Refused only at the rename, the old file would cost the
            // writing of the whole archive first.
            errno = 0;
            if (!made->directory->may_replace(made->final_name, failure))
                return refused(fault_kind::cannot_create, "cannot create", errno, path);
            made->take_the_old_files_place(how.existing);
        }
        return made;
    }
    // Only a directory that refuses new files is worth writing in place:
    // one that is full, or out of inodes or quota, would fail the rewrite
    // midway, after the old archive was emptied.
    if (!how.may_write_in_place || (unseen_error != EACCES && unseen_error != EPERM))
        return refused(fault_kind::cannot_create, made->directory ? "cannot create" : "cannot open the directory",
                       unseen_error, path);
    // A directory that takes no new file may still let its files be
    // rewritten.
    made->why_not_unseen = failure.reason;
    errno = 0;
    std::optional<output_file> in_place = output_file::create(path);
    if (!in_place)
        return refused(fault_kind::cannot_create, "cannot create", errno, path);
    made->rewritten.emplace(std::move(*in_place));
    return made;
}

result<std::unique_ptr<archive_publication>> archive_publication::begin_scratch()
{
    std::unique_ptr<archive_publication> made(new archive_publication);
    errno = 0;
    std::optional<scratch_file> scratch = create_scratch_file();
    if (!scratch)
        return refused(fault_kind::cannot_create, "cannot make a temporary file", errno, "-");
    made->scratch.emplace(std::move(*scratch));
    return made;
}

archive_publication::~archive_publication() = default;

void archive_publication::take_the_old_files_place(const path_status& old)
{
    output_file& made_file = unseen->output();
    unsigned permissions = old.permissions;
    // The owner first: a change of owner clears the set-ID bits.  An owner
    // or group that the caller may not give cannot keep its set-ID bit,
    // which would hand the old owner's rights to the caller.
    if (old.owner) {
        if (const std::optional<file_owner> now = give_owner(made_file, *old.owner); now && *now != *old.owner) {
            if (now->user != old.owner->user)
                permissions &= ~04000u;
            if (now->group != old.owner->group)
                permissions &= ~02000u;
            lost_owner = old.owner;
        }
    }
    (void)set_permissions(made_file, permissions);
}

output_file& archive_publication::file()
{
    if (unseen)
        return unseen->output();
    if (scratch)
        return scratch->writing;
    return *rewritten;
}

result<void> archive_publication::publish()
{
    if (scratch)
        return {};
    if (rewritten) {
        errno = 0;
        const bool closed = rewritten->close();
        rewritten.reset();
        if (!closed)
            return refused(fault_kind::input_output, "cannot write the archive", errno, given_path);
        return {};
    }
    if (!unseen)
        return make_fault(fault_kind::misuse, "the archive is already published");
    fs_failure failure;
    errno = 0;
    const bool published = directory->publish(std::move(*unseen), final_name, true, failure);
    const int error = errno;
    unseen.reset();
    if (published)
        return {};
    if (failure.write_failed)
        return refused(fault_kind::input_output, "cannot write the archive", error, given_path);
    return refused(fault_kind::cannot_create, "cannot create", error, given_path);
}

}  // namespace zelk
