// SPDX-License-Identifier: Zlib
// The few primitives that file_system.cpp needs of the platform, one
// implementation file each.  Failures are reported through errno.
#pragma once

#include "util/file_identity.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelk {

class target_directory;

namespace platform {

// The directory opened for the calls below, or -1.
std::intptr_t open_directory(const std::string& path);
void close_directory(std::intptr_t handle);

// 0, or -1 when the directory could not be made (EEXIST when the name is taken).
int make_one_directory(const std::string& path);
bool is_directory(const std::string& path);
bool is_separator(char c);

// Whether anything has `name`; nothing when the system cannot tell, as when
// the directory may be read but not searched.
std::optional<bool> name_taken(const target_directory& directory, const std::string& name);

// Who has `name` in the directory: a link itself, never what it leads to;
// nothing when no one has it or it cannot be examined.
std::optional<file_identity> identity_within(const target_directory& directory, const std::string& name);
// The long name of whatever answers to `name` in the directory, where a file
// answers to a name besides its own (on Windows, its 8.3 alias); nothing when
// nothing answers, or where every name is a file's own.
std::optional<std::string> long_name_within(const target_directory& directory, const std::string& name);

// A new file in the directory that has no name yet, or -1; errno is ENOTSUP
// where the system or the directory's file system has no such files.
int create_unnamed(const target_directory& directory);
// A new file `name`, or -1.  Fails on any existing name, a symbolic link
// included, even one that leads nowhere, and so never writes through a link.
int create_named(const target_directory& directory, const std::string& name);
// Gives the open file without a name its first name; fails with EEXIST on
// any existing name.
bool link_unnamed(const target_directory& directory, int descriptor, const std::string& name);
// Renames `from` to `to` in one step: replacing whatever `to` names, a link
// itself and never what it leads to, or, without `replace`, failing with
// EEXIST when `to` exists.
bool rename_within(const target_directory& directory, const std::string& from, const std::string& to, bool replace);
void remove_within(const target_directory& directory, const std::string& name);

// Readies the open temporary of create_named to take its name: what marks
// it as a temporary, so that it goes however the run ends, is taken away
// (nothing where a name and the guard are all that mark it).  False, with
// errno, when the file would still go once closed.
bool keep_when_closed(int descriptor);
// Whether whatever has `name` may be replaced by a rename, as far as can be
// told before the new file is written; false, with errno, when the rename
// would be refused.
bool may_replace(const target_directory& directory, const std::string& name);

unsigned long process_id();

// Runs `make`, which makes the temporary `name` in the directory and says
// whether it did, and guards the name once it is made (see
// remove_guarded_temporary): only a name this run owns is ever guarded, so
// that an ending run cannot remove another's file that `make` failed on.
// Ending the run waits while this lasts, so that it meets the temporary
// either not yet made or guarded, never made and unguarded.  One temporary
// at a time: guarding another forgets the first.  False, with errno, when
// `make` failed, when the name is too long to guard, or when the run is
// ending already.
bool make_guarded(const target_directory& directory, const std::string& name, const std::function<bool()>& make);
// Once the guarded temporary is published or removed.
void unguard_temporary();

}  // namespace platform

}  // namespace zelk
