// SPDX-License-Identifier: Zlib
#include "tools/extraction/extraction.hpp"

#include "tools/extraction/extraction_ahead.hpp"
#include "tools/files/file_system.hpp"
#include "tools/names/extraction_names.hpp"
#include "tools/pipeline/processors.hpp"
#include "util/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

namespace {

std::string name_of(const dir_entry& entry) { return std::string(name_in_field(entry.name)); }

extraction_fault fault_for(extraction_fault_kind kind, std::string path, std::string reason = {}, int error = 0)
{
    extraction_fault made;
    made.kind = kind;
    made.path = std::move(path);
    made.reason = std::move(reason);
    made.system_error = error;
    return made;
}

// The failures of the file layer carry the system's words; the errno value
// that the failed call left comes with them for those who branch on it.
extraction_fault system_fault(extraction_fault_kind kind, std::string path, const fs_failure& failure)
{
    return fault_for(kind, std::move(path), failure.reason, errno != 0 ? errno : EIO);
}

// What needs nothing of the disk: every name, and the names the file system
// takes for one.  A crafted archive gets nothing written at all.
std::optional<extraction_fault> judge_names(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (const std::optional<std::string_view> refusal = extraction_refusal(name)) {
            extraction_fault refused = fault_for(extraction_fault_kind::refused_name, {}, std::string(*refusal));
            refused.entry = name;
            return refused;
        }
    if (const std::optional<extraction_conflict> conflict = find_name_conflict(names)) {
        extraction_fault met = fault_for(extraction_fault_kind::conflict, {});
        met.entry = conflict->entry;
        met.conflict = *conflict;
        return met;
    }
    return std::nullopt;
}

struct opened_target {
    target_directory directory;
    std::string shown_prefix;
};

std::optional<extraction_fault> open_target(const extraction_settings& settings, std::optional<opened_target>& opened)
{
    fs_failure failure;
    errno = 0;
    if (!settings.directory) {
        std::optional<target_directory> here = target_directory::open(".", failure);
        if (!here)
            return system_fault(extraction_fault_kind::cannot_open_directory, {}, failure);
        opened.emplace(opened_target{std::move(*here), ""});
        return std::nullopt;
    }
    const std::string& path = *settings.directory;
    if (const std::optional<std::string_view> refusal = platform::directory_refusal(path))
        return fault_for(extraction_fault_kind::unusable_directory, path, std::string(*refusal));
    if (!make_directories(path, failure))
        return system_fault(extraction_fault_kind::cannot_make_directory, path, failure);
    errno = 0;
    std::optional<target_directory> directory = target_directory::open(path, failure);
    if (!directory)
        return system_fault(extraction_fault_kind::cannot_open_directory, path, failure);
    opened.emplace(opened_target{std::move(*directory), platform::shown_prefix(path)});
    return std::nullopt;
}

// One entry: written unseen, unless `made` was written ahead for it, and
// given its name.
std::optional<extraction_fault> extract_entry(const archive_reader& reader, const dir_entry& entry,
                                              const extraction_settings& settings, const opened_target& target,
                                              std::optional<unseen_file> made, extraction_events& events)
{
    const std::string name = name_of(entry);
    const std::string path = target.shown_prefix + name;
    fs_failure failure;
    if (settings.keep_existing) {
        errno = 0;
        const std::optional<bool> taken = target.directory.holds(name, failure);
        if (!taken)
            return system_fault(extraction_fault_kind::cannot_tell_whether_exists, path, failure);
        if (*taken) {
            events.left_alone(path);
            return std::nullopt;
        }
    }

    const bool written_ahead = made.has_value();
    errno = 0;
    std::optional<unseen_file> file = written_ahead ? std::move(made) : target.directory.create_unseen(name, failure);
    if (!file)
        return system_fault(extraction_fault_kind::cannot_create, path, failure);
    if (written_ahead) {
        events.advanced(entry.size);
    } else {
        // Room set aside spares the file system's reckoning for each block;
        // for files of a block or less it costs more than it saves.
        if (entry.size > archive_reader::block_size)
            file->output().reserve(entry.size);
        bool written = true;
        int write_error = 0;
        const result<void> copied = reader.read(entry, [&](std::span<const unsigned char> bytes) {
            events.advanced(bytes.size());
            written = file->write_all(bytes.data(), bytes.size());
            if (!written)
                write_error = errno != 0 ? errno : EIO;
            return written;
        });
        if (!copied) {
            // The file goes before the fault is told.
            file.reset();
            if (!written)
                return fault_for(extraction_fault_kind::cannot_write, path, error_text(write_error), write_error);
            // The archive was checked, so an entry that cannot be read whole
            // means that the file changed or the disk failed since.
            extraction_fault unread = fault_for(extraction_fault_kind::cannot_read, path);
            unread.entry = name;
            unread.read_fault = copied.error();
            return unread;
        }
    }
    errno = 0;
    if (!target.directory.publish(std::move(*file), name, settings.overwrite, failure)) {
        if (failure.write_failed)
            return system_fault(extraction_fault_kind::cannot_write, path, failure);
        if (failure.already_exists && settings.keep_existing) {
            events.left_alone(path);
            return std::nullopt;
        }
        if (failure.already_exists)
            return fault_for(extraction_fault_kind::already_exists, path, failure.reason, EEXIST);
        return system_fault(extraction_fault_kind::cannot_create, path, failure);
    }
    events.extracted(path);
    return std::nullopt;
}

}  // namespace

std::optional<extraction_fault> extract_entries(const archive_reader& reader,
                                                std::span<const dir_entry* const> selected,
                                                const extraction_settings& settings, extraction_events& events)
{
    std::vector<std::string> names;
    names.reserve(selected.size());
    for (const dir_entry* entry : selected)
        names.push_back(name_of(*entry));
    if (std::optional<extraction_fault> refused = judge_names(names))
        return refused;

    std::optional<opened_target> target;
    if (std::optional<extraction_fault> failed = open_target(settings, target))
        return failed;
    // What needs the disk: a name that reaches another file, or the archive.
    if (const std::optional<extraction_conflict> conflict =
            find_file_conflict(target->directory, names, settings.archive, settings.examine)) {
        extraction_fault met = fault_for(extraction_fault_kind::conflict, {});
        met.entry = conflict->entry;
        met.conflict = *conflict;
        return met;
    }

    std::uint64_t total = 0;
    for (const dir_entry* entry : selected)
        total += entry->size;
    events.starting(total);
    // Two entries of one name cannot both become files: the first is taken.
    std::set<std::string_view> extracted;
    std::vector<const dir_entry*> first_of_names;
    for (const dir_entry* entry : selected)
        if (extracted.insert(name_in_field(entry->name)).second)
            first_of_names.push_back(entry);
    extracted.clear();
    // Files made and written ahead, published here in the archive's order.
    std::optional<extraction_ahead> ahead;
    if (settings.write_ahead) {
        const auto large = static_cast<std::size_t>(std::count_if(
            first_of_names.begin(), first_of_names.end(),
            [](const dir_entry* entry) { return entry->size > archive_reader::block_size; }));
        if (const unsigned threads = extraction_threads(first_of_names.size(), processors_for_threads(),
                                                        forced_thread_count(), large))
            ahead.emplace(reader, target->directory, first_of_names, threads);
    }
    std::size_t next_made = 0;
    for (const dir_entry* entry : selected) {
        if (!extracted.insert(name_in_field(entry->name)).second) {
            events.repeated(*entry);
            continue;
        }
        if (std::optional<extraction_fault> failed = extract_entry(
                reader, *entry, settings, *target, ahead ? ahead->take(next_made) : std::nullopt, events))
            return failed;
        if (ahead)
            ahead->release(next_made);
        ++next_made;
    }
    return std::nullopt;
}

}  // namespace zelk
