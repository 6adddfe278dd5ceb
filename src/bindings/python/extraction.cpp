// SPDX-License-Identifier: Zlib
#include "bindings/python/extraction.hpp"

#include "bindings/python/file_system_turn.hpp"
#include "tools/extraction/extraction.hpp"
#include "tools/pipeline/helper_lanes.hpp"
#include "util/message_text.hpp"

#include <cerrno>

namespace zelk::python {

namespace {

std::string in_quotes(std::string_view name) { return "'" + printable_name(name) + "'"; }

// The module reports the first repeated entry once the others are out.
class first_repeated : public extraction_events {
public:
    // Keeps the first repeat and ignores later ones. It is a note and not a failure: the run goes
    // on, and extract_entries returns it if nothing else went wrong.
    void repeated(const dir_entry& entry) override
    {
        if (!found)
            found = extraction_failure{"duplicate_name",
                                       "entry " + in_quotes(name_in_field(entry.name)) +
                                           " occurs more than once; only the first was extracted",
                                       0,
                                       {}};
    }
    std::optional<extraction_failure> found;
};

// Gives the middle part of the sentence that worded builds, so it starts in lower case and has no
// full stop.
std::string conflict_reason(const extraction_conflict& conflict)
{
    switch (conflict.kind) {
    case conflict_kind::same_name_here:
        return "the file system here takes it and entry " + in_quotes(conflict.other) + " for one name";
    case conflict_kind::another_file_s_alias:
        return "it is the short name of " + in_quotes(conflict.other) + ", which it would reach";
    case conflict_kind::archive_being_read:
        return "it would replace the archive being read";
    }
    // Reached just for a value outside the enumeration; the switch has no default.
    return {};
}

// Turns a tools' fault into the module's kind, message, errno value and path. For entry "a" that
// would replace the archive, the message reads: refusing to extract entry 'a': it would replace
// the archive being read; nothing was extracted.
extraction_failure worded(const extraction_fault& failure)
{
    // A fault without an errno value counts as EIO, but just in the cases below that use this
    // variable.
    const int error = failure.system_error != 0 ? failure.system_error : EIO;
    switch (failure.kind) {
    case extraction_fault_kind::refused_name:
    case extraction_fault_kind::conflict:
        // No system call refused anything here, so the errno value is 0 and the path empty.
        return {"invalid_name",
                "refusing to extract entry " + in_quotes(failure.entry) + ": " +
                    (failure.kind == extraction_fault_kind::refused_name ? failure.reason
                                                                         : conflict_reason(failure.conflict)) +
                    "; nothing was extracted",
                0,
                {}};
    case extraction_fault_kind::unusable_directory:
        // EINVAL is fixed here, whatever errno value the fault carries.
        return {"cannot_create", "cannot use the directory: " + failure.reason, EINVAL, failure.path};
    case extraction_fault_kind::cannot_make_directory:
        return {"cannot_create", "cannot make the directory: " + failure.reason, error, failure.path};
    case extraction_fault_kind::cannot_open_directory:
        return {"cannot_open", "cannot open the directory: " + failure.reason, error, failure.path};
    case extraction_fault_kind::already_exists:
        // Always EEXIST, so the caller can tell this refusal from other cannot_create failures by
        // its errno value.
        return {"cannot_create", "already exists, not overwritten without overwrite=True", EEXIST, failure.path};
    case extraction_fault_kind::cannot_write:
        return {"input_output", "error writing", error, failure.path};
    case extraction_fault_kind::cannot_read:
        // The archive changed, or the disk failed, since it was checked.
        return {kind_name(failure.read_fault.kind), failure.read_fault.message, failure.read_fault.system_error, {}};
    // Both kinds leave the switch for the general message below, which also serves a value outside
    // the enumeration.
    case extraction_fault_kind::cannot_tell_whether_exists:
    case extraction_fault_kind::cannot_create:
        break;
    }
    return {"cannot_create", "cannot create: " + failure.reason, error, failure.path};
}

}  // namespace

std::optional<extraction_failure> extract_entries(const archive_reader& reader,
                                                  std::span<const dir_entry* const> selected,
                                                  const std::string& directory, bool overwrite,
                                                  const std::optional<file_identity>& archive)
{
    // Paths and flags are copied into the settings before the turn is taken, so the lock covers
    // the run itself and the wording of its result.
    extraction_settings how;
    how.directory = directory;
    how.overwrite = overwrite;
    how.archive = archive;
    // The threads of unzelk, chosen as its are: the helpers touch only
    // files without a name, which take no turn of the layer's own.
    how.write_ahead = true;
    how.examine = spread_over_helpers();
    first_repeated events;
    // Held until the function returns, so a second extraction, or a publication beginning or
    // ending on another thread, waits for the whole run.
    const file_system_turn turn;
    // A fault takes precedence: if the run fails after a repeated entry was noted, the note is
    // dropped and the fault alone is returned.
    if (const std::optional<extraction_fault> failed = zelk::extract_entries(reader, selected, how, events))
        return worded(*failed);
    // Empty when every selected entry came out; otherwise the duplicate_name note, returned
    // although the other entries have been extracted.
    return events.found;
}

}  // namespace zelk::python
