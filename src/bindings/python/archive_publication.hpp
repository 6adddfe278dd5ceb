// The Writer's archive, written where no one sees it and given its name only
// once it is complete, so that an exception, a failed write or a crash never
// leaves an archive, whole or partial, under the name: the platform layer's
// unseen file in the archive's directory, as zelk builds its archives.  The
// module's one place of publishing.
#pragma once

#include "tools/files/file_system.hpp"
#include "zelk/archive_writer.hpp"
#include "zelk/result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zelk::python {

class archive_publication {
public:
    // Opens the directory that is to hold `path` and creates the unseen file
    // in it.  Faults are cannot_create, with the errno value.
    static result<std::unique_ptr<archive_publication>> begin(const std::string& path);

    archive_publication(const archive_publication&) = delete;
    archive_publication& operator=(const archive_publication&) = delete;
    // Unpublished, the file goes, and nothing is left under any name.
    ~archive_publication();

    // A sink over the unseen file, for a writer that this publication
    // outlives.  Its close() leaves the file to `publish`, which closes it.
    std::unique_ptr<archive_sink> sink();

    // Closes the file and gives it the archive's name in one step, replacing
    // whatever had the name (a link itself, never the file it leads to).
    result<void> publish();

private:
    archive_publication(target_directory opened, std::string archive_name, std::string archive_path);

    // The unseen file refers to the directory, which therefore never moves.
    target_directory directory;
    std::optional<unseen_file> unseen;
    std::string name;
    std::string path;
};

}  // namespace zelk::python
