#include "bindings/python/extraction.hpp"
#include "bindings/python/file_system_turn.hpp"

#include "util/message_text.hpp"
#include "tools/names/extraction_names.hpp"
#include "tools/files/file_system.hpp"

#include <cerrno>
#include <set>
#include <string_view>

namespace zelk::python {

namespace {

std::string name_of(const dir_entry& entry) { return std::string(name_in_field(entry.name)); }

std::string quoted(const dir_entry& entry) { return "'" + printable_name(name_in_field(entry.name)) + "'"; }

extraction_failure refused_by_system(std::string kind, std::string message, int error, std::string path)
{
    return {std::move(kind), std::move(message), error != 0 ? error : EIO, std::move(path)};
}

std::string joined(const std::string& directory, const std::string& name)
{
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

// One entry, written unseen and published under its name.
std::optional<extraction_failure> extract_entry(const archive_reader& reader, const dir_entry& entry,
                                                const target_directory& target, const std::string& path,
                                                bool overwrite)
{
    const std::string name = name_of(entry);
    fs_failure failure;
    std::optional<unseen_file> file = target.create_unseen(name, failure);
    if (!file)
        return refused_by_system("cannot_create", "cannot create: " + failure.reason, errno, path);

    int write_error = 0;
    bool written = true;
    const result<void> copied = reader.read(entry, [&](std::span<const unsigned char> bytes) {
        written = file->write_all(bytes.data(), bytes.size());
        if (!written)
            write_error = errno;
        return written;
    });
    if (!copied) {
        if (!written)
            return refused_by_system("input_output", "error writing", write_error, path);
        // The archive changed, or the disk failed, since it was checked.
        return extraction_failure{kind_name(copied.error().kind), copied.error().message, copied.error().system_error,
                                  {}};
    }
    errno = 0;
    if (!target.publish(std::move(*file), name, overwrite, failure)) {
        if (failure.already_exists)
            return refused_by_system("cannot_create", "already exists, not overwritten without overwrite=True",
                                     EEXIST, path);
        if (failure.write_failed)
            return refused_by_system("input_output", "error writing", errno, path);
        return refused_by_system("cannot_create", "cannot create: " + failure.reason, errno, path);
    }
    return std::nullopt;
}

}  // namespace

std::optional<extraction_failure> extract_entries(const archive_reader& reader,
                                                  std::span<const dir_entry* const> selected,
                                                  const std::string& directory, bool overwrite)
{
    // Every name is judged before the first file is made, so that a crafted
    // archive gets nothing written at all.
    for (const dir_entry* entry : selected)
        if (const std::optional<std::string_view> refusal = extraction_refusal(name_of(*entry)))
            return extraction_failure{"invalid_name",
                                      "refusing to extract entry " + quoted(*entry) + ": " + std::string(*refusal) +
                                          "; nothing was extracted",
                                      0,
                                      {}};

    const file_system_turn turn;
    fs_failure failure;
    errno = 0;
    if (!make_directories(directory, failure))
        return refused_by_system("cannot_create", "cannot make the directory: " + failure.reason, errno, directory);
    errno = 0;
    const std::optional<target_directory> target = target_directory::open(directory, failure);
    if (!target)
        return refused_by_system("cannot_open", "cannot open the directory: " + failure.reason, errno, directory);

    // Two entries of one name cannot both become files: the first is taken,
    // and the run ends in failure, since not every entry came out.
    std::set<std::string_view> extracted;
    std::optional<extraction_failure> repeated;
    for (const dir_entry* entry : selected) {
        if (!extracted.insert(name_in_field(entry->name)).second) {
            if (!repeated)
                repeated = extraction_failure{"duplicate_name",
                                              "entry " + quoted(*entry) +
                                                  " occurs more than once; only the first was extracted",
                                              0,
                                              {}};
            continue;
        }
        if (std::optional<extraction_failure> failed =
                extract_entry(reader, *entry, *target, joined(directory, name_of(*entry)), overwrite))
            return failed;
    }
    return repeated;
}

}  // namespace zelk::python
