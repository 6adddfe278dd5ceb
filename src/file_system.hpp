// What extracting needs of the file system beyond reading and writing open
// files.  Each operation states what it guarantees about links and existing
// files, since those guarantees are what keep a crafted archive from writing
// where it should not.  One implementation file per platform.
#pragma once

#include "file_io.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// Why an operation failed.  An existing file is told apart, since the
// extractor refuses to overwrite one unless asked to.
struct fs_failure {
    bool already_exists = false;
    std::string reason;  // in the system's words
};

// Makes the directory `path` unless a directory is there already; its parent
// must exist.
bool make_directory(const std::string& path, fs_failure& failure);

// Creates the file `path` for writing.  Fails with `already_exists` when
// anything at all is there, a symbolic link included, even one that leads
// nowhere: it never opens an existing file and never writes through a link.
std::optional<output_file> create_new_file(const std::string& path, fs_failure& failure);

// Creates a new file under an unused name in the directory of `path`, for a
// replacement of `path` to be written to; its name goes to `temporary_path`.
std::optional<output_file> create_file_beside(const std::string& path, std::string& temporary_path,
                                              fs_failure& failure);

// Puts the file `from` in the place of `to` in one step: whatever `to` names
// is replaced, a symbolic link itself and never the file it leads to.
bool replace_file(const std::string& from, const std::string& to, fs_failure& failure);

// Removes the file `path`; used to clean up after a failure, so it reports
// nothing.
void remove_file(const std::string& path);

// Makes standard output pass bytes through unchanged.
void set_binary_standard_output();

}  // namespace zelk
