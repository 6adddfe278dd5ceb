// The Writer's archive, written where no one sees it and given its name only
// once it is complete, so that an exception, a failed write or a crash never
// leaves an archive, whole or partial, under the name: a file without a name
// where the system has them, else a hidden ".NAME.zelk-PID-N" beside the
// archive.  The module's one place of publishing, to give way to the
// library's own once it has one.
#pragma once

#include "platform/file_io.hpp"
#include "platform/file_system.hpp"
#include "zelk/archive_writer.hpp"
#include "zelk/result.hpp"

#include <memory>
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
    archive_publication(target_directory opened, output_file unseen, std::string hidden_name,
                        std::string archive_name, std::string archive_path);

    target_directory directory;
    output_file file;
    std::string temporary;  // empty while the file has no name
    std::string name;
    std::string path;
};

}  // namespace zelk::python
