/*
 * Writes an archive into a file that has no visible name yet and gives it that name as the last
 * step. A publication begins by opening the target directory and creating the unseen file there,
 * lends that file to a writer through a sink, and ends by publishing it or, if dropped first, by
 * removing it. Beginning, publishing and removal each hold the file system turn, while the sink's
 * writes take none. Errors travel through errno, which is cleared before a call and read straight
 * after it.
 */
#include "bindings/python/archive_publication.hpp"

#include "bindings/python/file_system_turn.hpp"

#include <cerrno>
#include <span>

namespace zelk::python {

namespace {

// The platform layer's failures do not carry the errno value yet; the one
// that the failed call left stands in for it.
fault refused(fault_kind kind, const std::string& what, int error, const std::string& path)
{
    if (error == 0)
        error = EIO;
    return make_fault(kind, what + ": " + error_text(error), path, error);
}

fault write_fault(int error)
{
    if (error == 0)
        error = EIO;
    return make_fault(fault_kind::input_output, "cannot write the archive: " + error_text(error), {}, error);
}

class unseen_sink : public archive_sink {
public:
    explicit unseen_sink(output_file& unseen) : file(unseen) {}
    result<void> append(std::span<const unsigned char> bytes) override
    {
        // Cleared so that a value left by an earlier call is not reported as this write's; if it
        // is still 0 after a failure, write_fault puts EIO in its place.
        errno = 0;
        if (!file.write_all(bytes.data(), bytes.size()))
            return write_fault(errno);
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> bytes) override
    {
        errno = 0;
        if (!file.write_at_start(bytes.data(), bytes.size()))
            return write_fault(errno);
        return {};
    }
    result<void> close() override { return {}; }

private:
    output_file& file;
};

}  // namespace

archive_publication::archive_publication(target_directory opened, std::string archive_name, std::string archive_path)
    : directory(std::move(opened)), name(std::move(archive_name)), path(std::move(archive_path))
{
}

archive_publication::~archive_publication()
{
    // Without a file there is nothing to remove, and a publication that
    // failed to begin goes while its turn is still held.
    if (!unseen)
        return;
    // The turn's mutex is not recursive, so this must not run on a thread that already holds a
    // turn.
    const file_system_turn turn;
    unseen.reset();
}

result<std::unique_ptr<archive_publication>> archive_publication::begin(const std::string& path)
{
    // "a/b" splits into "a" and "b", "b" into "." and "b", "/b" into "/" and "b"; "a/" leaves an
    // empty name and is refused below.
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string directory_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..")
        return refused(fault_kind::cannot_create, "cannot create", EISDIR, path);

    const file_system_turn turn;
    fs_failure failure;
    errno = 0;
    std::optional<target_directory> opened = target_directory::open(directory_path, failure);
    if (!opened)
        return refused(fault_kind::cannot_create, "cannot open the directory", errno, path);
    // Built on the heap before the file is created, because the unseen file refers to this
    // object's directory member.
    std::unique_ptr<archive_publication> made(new archive_publication(std::move(*opened), std::move(name), path));
    errno = 0;
    std::optional<unseen_file> file = made->directory.create_unseen(made->name, failure, "zelk");
    if (!file)
        return refused(fault_kind::cannot_create, "cannot create", errno, path);
    made->unseen.emplace(std::move(*file));
    return made;
}

std::unique_ptr<archive_sink> archive_publication::sink() { return std::make_unique<unseen_sink>(unseen->output()); }

result<void> archive_publication::publish()
{
    if (!unseen)
        return make_fault(fault_kind::misuse, "the archive is already published");
    const file_system_turn turn;
    fs_failure failure;
    errno = 0;
    const bool published = directory.publish(std::move(*unseen), name, true, failure);
    // Saved before the reset below, whose cleanup may change errno.
    const int error = errno;
    // Moving from an optional leaves it engaged, so it is emptied by hand, on failure too: a
    // second publish is then misuse and the destructor has nothing to remove.
    unseen.reset();
    if (published)
        return {};
    if (failure.write_failed)
        return refused(fault_kind::input_output, "cannot write the archive", error, path);
    return refused(fault_kind::cannot_create, "cannot create", error, path);
}

}  // namespace zelk::python
