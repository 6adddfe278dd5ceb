// SPDX-License-Identifier: Zlib
// Extraction by one set of rules, for unzelk and the Python module alike.
// Every name and every conflict is judged before the first file is made; the
// target directory is opened once and every file is made relative to it;
// each file is written unseen and takes its name only once complete, in the
// archive's order; no link is written through, and nothing is replaced
// unless asked.  It prints nothing: what ends a run comes back as data, and
// what happens on the way goes to the caller's events, for the caller to
// word.
#pragma once

#include "tools/extraction/extraction_plan.hpp"
#include "tools/pipeline/parallel_runner.hpp"
#include "util/file_identity.hpp"
#include "zelk/archive_reader.hpp"
#include "zelk/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelk {

enum class extraction_fault_kind {
    refused_name,             // `entry` must not become a file here, for `reason`
    conflict,                 // `conflict` names the entries and how they meet
    unusable_directory,       // the target `path` cannot be used here, for `reason`
    cannot_make_directory,    // `path` or a parent could not be made
    cannot_open_directory,    // `path` could not be opened
    cannot_tell_whether_exists,  // keeping existing files, the system could not say for `path`
    cannot_create,            // the file for `path` could not be made or named
    already_exists,           // `path` exists, and neither overwriting nor keeping was asked
    cannot_write,             // not every byte reached the file for `path`
    cannot_read,              // the entry could not be read whole: `read_fault` says why
};

struct extraction_fault {
    extraction_fault_kind kind = extraction_fault_kind::cannot_create;
    std::string entry;        // the entry's name, where one is concerned
    std::string path;         // the file or directory concerned, as shown
    std::string reason;       // in the rule's or the system's words
    int system_error = 0;     // the errno value, where the system refused
    extraction_conflict conflict{};
    fault read_fault;
};

struct extraction_settings {
    // The directory to extract into, made with its parents when missing;
    // none for the current one.
    std::optional<std::string> directory;
    bool overwrite = false;
    // An existing file is left as it is, and the run goes on.
    bool keep_existing = false;
    // The archive's own file, which no entry may replace.
    std::optional<file_identity> archive;
    // Files made and written ahead on helper threads, as many as pay.
    bool write_ahead = false;
    // Spreads the looks at the target's names, when given.
    parallel_runner examine;
};

// What a run tells its caller as it goes, on the calling thread.
class extraction_events {
public:
    virtual ~extraction_events() = default;
    // Every check has passed: the first file is about to be made.
    virtual void starting(std::uint64_t total_bytes) { (void)total_bytes; }
    // `count` more bytes of the selection have been written.
    virtual void advanced(std::uint64_t count) { (void)count; }
    // The entry's file now has its name, `path`.
    virtual void extracted(const std::string& path) { (void)path; }
    // `path` exists and was left as it was.
    virtual void left_alone(const std::string& path) { (void)path; }
    // An entry whose name came out before, which is passed over.
    virtual void repeated(const dir_entry& entry) { (void)entry; }
};

// Extracts `selected`, in this order, by the rules above.  Gives back the
// fault that ended the run, or nothing; a repeated entry does not end it.
std::optional<extraction_fault> extract_entries(const archive_reader& reader,
                                                std::span<const dir_entry* const> selected,
                                                const extraction_settings& settings, extraction_events& events);

}  // namespace zelk
