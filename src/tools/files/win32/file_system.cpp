// SPDX-License-Identifier: Zlib
// The extractor's file-system operations on Windows, through the wide calls,
// so that every name is taken exactly and a long path works.  Windows has no
// calls relative to a directory handle, so paths are joined to the
// directory's name; the handle held on the directory, opened without
// FILE_SHARE_DELETE, keeps it from being renamed or removed while the run
// lasts, and each new file first checks that the name still leads to that
// directory.
#include "util/win32/file_information.hpp"
#include "tools/files/file_system.hpp"
#include "tools/files/file_system_primitives.hpp"
#include "util/win32/wide_names.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <io.h>
#include <iterator>

namespace zelk {

namespace platform {

namespace {

HANDLE handle_of(const target_directory& directory) { return reinterpret_cast<HANDLE>(directory.handle()); }

// errno for the caller, and the system's own words for the message.
int set_errno_from_last_error() { return fail_with_system_error(::GetLastError()); }

// The path as the wide calls take it; a name that is not UTF-8 gives a path
// that no file has, and fails like one.
std::wstring wide(const std::string& path) { return wide_path(path).value_or(L"<"); }

// A file in the directory, by the "\\?\" form of its full path, so that the
// name made, tested or replaced is exactly the entry's: an ordinary path
// would lose a trailing dot or space, or reach a device.
std::wstring exact_in(const target_directory& directory, const std::string& name)
{
    return exact_path_in(directory.path(), name).value_or(L"<");
}

// Only FILE_FLAG_BACKUP_SEMANTICS opens a directory.
HANDLE open_directory_handle(const std::string& path, DWORD sharing)
{
    return ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, sharing, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Another directory put in the place of the one held, by renaming one of
// its parents, would take the files.
bool still_there(const target_directory& directory)
{
    const std::optional<file_identity> held = identity_of_handle(handle_of(directory));
    const HANDLE again =
        open_directory_handle(directory.path(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    const std::optional<file_identity> named = identity_of_handle(again);
    if (again != INVALID_HANDLE_VALUE)
        ::CloseHandle(again);
    if (held && named && *held == *named)
        return true;
    errno = ENOENT;
    return false;
}

// The full path of the guarded temporary, for the console's control
// handler, which Windows runs on a thread of its own; long enough for any
// path the wide calls take.  The path is written only under the lock, and
// in full before `guarded` is published, so the handler never reads half of
// one.  The lock also makes the handler wait while a temporary is made.
std::atomic<bool> guarded{false};
wchar_t guarded_path[32768];
std::atomic<bool> ending{false};
SRWLOCK claim_lock = SRWLOCK_INIT;
static_assert(std::atomic<bool>::is_always_lock_free);

class claim_held {
public:
    claim_held() { ::AcquireSRWLockExclusive(&claim_lock); }
    ~claim_held() { ::ReleaseSRWLockExclusive(&claim_lock); }
    claim_held(const claim_held&) = delete;
    claim_held& operator=(const claim_held&) = delete;
};

}  // namespace

std::intptr_t open_directory(const std::string& path)
{
    // Without FILE_SHARE_DELETE no one can rename or remove it meanwhile.
    const HANDLE handle = open_directory_handle(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return set_errno_from_last_error();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void close_directory(std::intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

int make_one_directory(const std::string& path)
{
    return ::CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : set_errno_from_last_error();
}

bool is_directory(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::optional<bool> name_taken(const target_directory& directory, const std::string& name)
{
    if (::GetFileAttributesW(exact_in(directory, name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    if (::GetLastError() == ERROR_FILE_NOT_FOUND)
        return false;
    set_errno_from_last_error();
    return std::nullopt;
}

std::optional<file_identity> identity_within(const target_directory& directory, const std::string& name)
{
    // For its attributes only, which any sharing mode allows; a reparse
    // point is opened itself.
    const HANDLE file = ::CreateFileW(exact_in(directory, name).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<file_identity> identity = identity_of_handle(file);
    ::CloseHandle(file);
    return identity;
}

// The search answers to an 8.3 alias as every other call does, and tells
// the long name of what answered.
std::optional<std::string> long_name_within(const target_directory& directory, const std::string& name)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(exact_in(directory, name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    ::FindClose(search);
    // A long name that UTF-8 cannot spell is never the entry's.
    return utf8_of(found.cFileName).value_or("\xff");
}

int create_unnamed(const target_directory&)
{
    errno = ENOTSUP;
    return -1;
}

// CREATE_NEW fails on any existing name, a link or junction included, and
// so never opens what a link leads to.  The temporary is hidden, as its
// leading dot hides it on POSIX, and marked for deletion at once: the
// system then removes it however the run ends, when the process is killed
// outright too, which no handler sees.  Its name and the guard remain for
// a file system that takes no such mark.
int create_named(const target_directory& directory, const std::string& name)
{
    if (!still_there(directory))
        return -1;
    const HANDLE file = ::CreateFileW(exact_in(directory, name).c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return set_errno_from_last_error();
    FILE_DISPOSITION_INFO doomed{};
    doomed.DeleteFile = TRUE;
    (void)::SetFileInformationByHandle(file, FileDispositionInfo, &doomed, sizeof doomed);
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0)
        ::CloseHandle(file);
    return descriptor;
}

bool link_unnamed(const target_directory&, int, const std::string&)
{
    errno = ENOTSUP;
    return false;
}

// The mark goes first, since closing a file marked for deletion removes it;
// then the hidden attribute, which would stay with the name.
bool keep_when_closed(int descriptor)
{
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    FILE_DISPOSITION_INFO kept{};
    kept.DeleteFile = FALSE;
    if (!::SetFileInformationByHandle(file, FileDispositionInfo, &kept, sizeof kept) ||
        !change_attributes(file, 0, FILE_ATTRIBUTE_HIDDEN))
        return set_errno_from_last_error() == 0;
    return true;
}

// A rename over a read-only file clears its attribute first, which Windows
// requires and POSIX does not, and it takes DELETE access to the file: an
// open that asks for both fails as the rename would, only earlier.
bool may_replace(const target_directory& directory, const std::string& name)
{
    const std::wstring path = exact_in(directory, name);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD access = DELETE | ((attributes & FILE_ATTRIBUTE_READONLY) ? FILE_WRITE_ATTRIBUTES : 0);
    const HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return set_errno_from_last_error() == 0;
    ::CloseHandle(file);
    return true;
}

bool rename_within(const target_directory& directory, const std::string& from, const std::string& to, bool replace)
{
    const std::wstring target = exact_in(directory, to);
    // A move that may not replace overlooks what the system cannot follow,
    // such as a link that leads nowhere under wine; CREATE_NEW sees every
    // name.  So the name is claimed first, empty, and the complete file
    // replaces the claim at once.
    if (!replace) {
        const HANDLE claim =
            ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (claim == INVALID_HANDLE_VALUE) {
            set_errno_from_last_error();
            return false;
        }
        ::CloseHandle(claim);
    }
    // Windows renames nothing over a read-only file, where POSIX asks
    // nothing of the file replaced; the attribute comes back on a failure.
    // A new archive has been given it already (set_permissions), when the
    // old one had it.
    const DWORD old_attributes = replace ? ::GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    const bool read_only = old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only) {
        const DWORD writable = old_attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        ::SetFileAttributesW(target.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
    }
    // The name itself is replaced, never what a link there leads to.
    if (::MoveFileExW(exact_in(directory, from).c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_errno_from_last_error();
    const int error = errno;
    if (read_only)
        ::SetFileAttributesW(target.c_str(), old_attributes);
    if (!replace)
        ::DeleteFileW(target.c_str());
    errno = error;
    return false;
}

void remove_within(const target_directory& directory, const std::string& name)
{
    ::DeleteFileW(exact_in(directory, name).c_str());
}

unsigned long process_id() { return ::GetCurrentProcessId(); }

bool make_guarded(const target_directory& directory, const std::string& name, const std::function<bool()>& make)
{
    const std::wstring path = exact_in(directory, name);
    if (path.size() >= std::size(guarded_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    const claim_held held;
    if (ending.load(std::memory_order_acquire)) {
        errno = EINTR;
        return false;
    }
    if (!make())
        return false;
    guarded.store(false, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    path.copy(guarded_path, path.size());
    guarded_path[path.size()] = L'\0';
    guarded.store(true, std::memory_order_release);
    return true;
}

void unguard_temporary() { guarded.store(false, std::memory_order_release); }

}  // namespace platform

void remove_guarded_temporary() noexcept
{
    // A temporary being made is guarded first, and none is made after.
    const platform::claim_held held;
    platform::ending.store(true, std::memory_order_release);
    if (platform::guarded.exchange(false, std::memory_order_acquire))
        ::DeleteFileW(platform::guarded_path);
}

// Text mode would turn every "\n" of an entry's bytes into "\r\n".
void set_binary_standard_output() { ::_setmode(::_fileno(stdout), _O_BINARY); }

}  // namespace zelk
