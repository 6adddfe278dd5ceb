#include "archive_publication.hpp"

#include "platform/file_system_primitives.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <span>

namespace zelk::python {

namespace {

fault refused(fault_kind kind, const std::string& what, int error, const std::string& path)
{
    return make_fault(kind, what + ": " + error_text(error), path, error);
}

// Tries `take` on fresh hidden names for `name` until one is free.  No
// signal handler guards them: a Python process keeps its own, and a crash
// leaves a name that says where it came from.
bool take_hidden_name(const std::string& name, std::string& temporary,
                      const std::function<bool(const std::string&)>& take)
{
    static unsigned count = 0;
    for (int tries = 0; tries < 100; ++tries) {
        temporary = "." + name + ".zelk-" + std::to_string(platform::process_id()) + "-" + std::to_string(count++);
        if (take(temporary))
            return true;
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return false;
}

fault write_fault(int error)
{
    return make_fault(fault_kind::input_output, "cannot write the archive: " + error_text(error), {}, error);
}

class unseen_sink : public archive_sink {
public:
    explicit unseen_sink(output_file& unseen) : file(unseen) {}
    result<void> append(std::span<const unsigned char> bytes) override
    {
        errno = 0;
        if (!file.write_all(bytes.data(), bytes.size()))
            return write_fault(errno != 0 ? errno : EIO);
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> bytes) override
    {
        errno = 0;
        if (!file.write_at_start(bytes.data(), bytes.size()))
            return write_fault(errno != 0 ? errno : EIO);
        return {};
    }
    result<void> close() override { return {}; }

private:
    output_file& file;
};

}  // namespace

archive_publication::archive_publication(target_directory opened, output_file unseen, std::string hidden_name,
                                         std::string archive_name, std::string archive_path)
    : directory(std::move(opened)), file(std::move(unseen)), temporary(std::move(hidden_name)),
      name(std::move(archive_name)), path(std::move(archive_path))
{
}

result<std::unique_ptr<archive_publication>> archive_publication::begin(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string directory_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..")
        return refused(fault_kind::cannot_create, "cannot create", EISDIR, path);

    fs_failure failure;
    errno = 0;
    std::optional<target_directory> directory = target_directory::open(directory_path, failure);
    if (!directory)
        return refused(fault_kind::cannot_create, "cannot open the directory", errno != 0 ? errno : EIO, path);
    int descriptor = platform::create_unnamed(*directory);
    std::string temporary;
    if (descriptor < 0 && errno == ENOTSUP)
        take_hidden_name(name, temporary, [&](const std::string& candidate) {
            descriptor = platform::create_named(*directory, candidate);
            return descriptor >= 0;
        });
    if (descriptor < 0)
        return refused(fault_kind::cannot_create, "cannot create", errno != 0 ? errno : EIO, path);
    return std::unique_ptr<archive_publication>(new archive_publication(
        std::move(*directory), output_file(descriptor), std::move(temporary), name, path));
}

archive_publication::~archive_publication()
{
    if (temporary.empty())
        return;
    if (file.handle() >= 0)
        file.close();
    platform::remove_within(directory, temporary);
}

std::unique_ptr<archive_sink> archive_publication::sink() { return std::make_unique<unseen_sink>(file); }

result<void> archive_publication::publish()
{
    if (file.handle() < 0)
        return make_fault(fault_kind::misuse, "the archive is already published");
    // A file without a name cannot be renamed over another, so it gets a
    // hidden one first.
    if (temporary.empty() && !take_hidden_name(name, temporary, [&](const std::string& candidate) {
            return platform::link_unnamed(directory, file.handle(), candidate);
        }))
        return refused(fault_kind::cannot_create, "cannot create", errno != 0 ? errno : EIO, path);
    // The system may report a failed write only now.
    errno = 0;
    if (!file.close())
        return refused(fault_kind::input_output, "error writing", errno != 0 ? errno : EIO, path);
    if (!platform::rename_within(directory, temporary, name, true))
        return refused(fault_kind::cannot_create, "cannot create", errno != 0 ? errno : EIO, path);
    temporary.clear();
    return {};
}

}  // namespace zelk::python
