// SPDX-License-Identifier: Zlib
// An archive written where no one sees it and given its name only once it is
// complete, so that a failure, an exception or a crash never leaves an
// archive, whole or partial, under the name: for zelk and the Python
// module's Writer alike.
//
// The archive is made unseen in the directory where the name's last link
// leads, so that the link stays and its target is replaced, and it takes
// the old file's permission bits.  Where that directory takes no new file,
// a caller that allows it has the file itself rewritten in place instead.
// An archive bound for standard output is built in a scratch file.
#pragma once

#include "tools/files/file_system.hpp"
#include "util/file_io.hpp"
#include "util/file_status.hpp"
#include "zelk/archive_writer.hpp"
#include "zelk/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zelk {

// The writer's sink over the archive's file.  It remembers the length of a
// block that the system refused, which zelk's message names.
class archive_file_sink : public archive_sink {
public:
    explicit archive_file_sink(output_file& opened) : file(opened) {}

    result<void> append(std::span<const unsigned char> bytes) override;
    result<void> append_gathered(std::span<const std::span<const unsigned char>> pieces) override;
    result<void> overwrite_start(std::span<const unsigned char> bytes) override;
    // The file is closed when it is published, which reports what shows
    // only on closing.
    result<void> close() override { return {}; }

    std::uint64_t refused_length() const { return refused; }

private:
    result<void> refuse(std::uint64_t length);

    output_file& file;
    std::uint64_t refused = 0;
};

class archive_publication {
public:
    // How a publication treats what it replaces.
    struct replacing {
        // What the path shows now (status_of), whose permission bits the
        // new archive takes; nothing is carried over from a path that does
        // not exist.
        path_status existing;
        // A symbolic link at the name is followed, so that its target is
        // replaced and the link stays; else the link itself is replaced.
        bool follow_links = true;
        // A directory that refuses the unseen file has the file rewritten
        // in place.
        bool may_write_in_place = false;
    };

    // Begins the archive that is to be named `path`.  Written in place,
    // in_place() says so, and unseen_refusal() why.  Faults are
    // cannot_create, with the system's errno value.
    static result<std::unique_ptr<archive_publication>> begin(const std::string& path, const replacing& how);
    // An archive built in a scratch file, for standard output.
    static result<std::unique_ptr<archive_publication>> begin_scratch();

    archive_publication(const archive_publication&) = delete;
    archive_publication& operator=(const archive_publication&) = delete;
    // Unpublished, an unseen file goes, and nothing is left under any name.
    ~archive_publication();

    output_file& file();
    bool in_place() const { return rewritten.has_value(); }
    // The old file's owner, where the new archive could not be given it
    // (and so lost any set-user-ID or set-group-ID bit).
    const std::optional<file_owner>& owner_not_kept() const { return lost_owner; }
    const std::string& unseen_refusal() const { return why_not_unseen; }
    // Where the archive gets its name: the directory, with its separator,
    // and the name in it.  Empty for a scratch file.
    const std::string& directory_path() const { return directory_shown; }
    const std::string& name() const { return final_name; }
    // The scratch file's bytes, to be copied where they go.
    input_file& scratch_reading() { return scratch->reading; }

    // Gives the archive its name: the unseen file is closed and renamed over
    // whatever has the name (a link itself, never the file it leads to); a
    // file written in place is closed.  Faults are input_output when not
    // every byte reached the file, which may show only on closing, and
    // cannot_create when it could not be named, with the errno value.
    result<void> publish();

private:
    archive_publication() = default;
    // The old file's owner, group and permission bits, as far as they may
    // be had.
    void take_the_old_files_place(const path_status& old);

    // The unseen file refers to the directory, which therefore never moves.
    std::optional<target_directory> directory;
    std::optional<unseen_file> unseen;
    std::optional<output_file> rewritten;
    std::optional<scratch_file> scratch;
    std::string why_not_unseen;
    std::optional<file_owner> lost_owner;
    std::string given_path;
    std::string directory_shown;
    std::string final_name;
};

}  // namespace zelk
