// SPDX-License-Identifier: Zlib
// Files on Windows through the C runtime's descriptors, in binary mode so
// that no byte is translated on the way.  They are opened by the wide calls,
// so that a name is taken exactly and a long path works.
#include "util/file_io.hpp"
#include "util/win32/file_information.hpp"
#include "util/win32/open_descriptor.hpp"
#include "util/win32/wide_names.hpp"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>

namespace zelk {

namespace {

// _read and _write take and return int counts.
constexpr std::size_t largest_transfer = INT_MAX / 2 + 1;

}  // namespace

int open_descriptor(const std::string& path, DWORD access, DWORD disposition, int descriptor_flags)
{
    const std::optional<std::wstring> wide = wide_path(path);
    if (!wide)
        return fail_with_system_error(ERROR_NO_UNICODE_TRANSLATION);
    return open_descriptor(*wide, access, disposition, descriptor_flags);
}

int open_descriptor(const std::wstring& path, DWORD access, DWORD disposition, int descriptor_flags, DWORD open_flags)
{
    const HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, open_flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail_with_system_error(::GetLastError());
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), descriptor_flags | _O_BINARY);
    if (descriptor < 0)
        ::CloseHandle(file);
    return descriptor;
}

std::filesystem::path path_of_name(const std::string& name)
{
    // Bytes that are not UTF-8 stand for no file: '<' is in no file name.
    return wide_of(name).value_or(L"<");
}

std::string name_of_path(const std::filesystem::path& path) { return utf8_of(path.native()).value_or("<"); }

void file_descriptor::close_quietly()
{
    if (value >= 0)
        ::_close(value);
}

std::optional<output_file> output_file::create(const std::string& path)
{
    const int descriptor = open_descriptor(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY);
    if (descriptor < 0)
        return std::nullopt;
    return output_file(descriptor);
}

bool output_file::write_all(const unsigned char* bytes, std::size_t length)
{
    while (length > 0) {
        const int written = ::_write(descriptor.get(), bytes, static_cast<unsigned>(std::min(length, largest_transfer)));
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool output_file::write_all_gathered(std::span<const std::span<const unsigned char>> pieces)
{
    for (const std::span<const unsigned char> piece : pieces)
        if (!write_all(piece.data(), piece.size()))
            return false;
    return true;
}

// Windows has no positioned write on a descriptor, so this seeks there and
// back; nothing else writes in between.
bool output_file::write_at_start(const unsigned char* bytes, std::size_t length)
{
    return ::_lseeki64(descriptor.get(), 0, SEEK_SET) == 0 && write_all(bytes, length) &&
           ::_lseeki64(descriptor.get(), 0, SEEK_END) >= 0;
}

// The archive's writes are left to grow the file as they come.
void output_file::reserve(std::uint64_t) {}

bool output_file::close() { return ::_close(descriptor.release()) == 0; }

std::optional<file_identity> output_file::identity() const
{
    return identity_of_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor.get())));
}

std::optional<input_file> input_file::open_regular(const std::string& path, open_failure* failure)
{
    const auto refuse = [failure](int system_error, std::string not_regular = {}) {
        if (failure != nullptr)
            *failure = {system_error, std::move(not_regular)};
        return std::nullopt;
    };
    // The entry itself is opened first, and a link in it opened again,
    // followed: so the common file is looked at once, through its handle.
    const std::optional<std::wstring> wide = wide_path(path);
    int descriptor = wide ? open_descriptor(*wide, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, FILE_FLAG_OPEN_REPARSE_POINT)
                          : fail_with_system_error(ERROR_NO_UNICODE_TRANSLATION);
    entry_look look;
    if (descriptor >= 0) {
        look = look_at_entry(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), *wide);
        if (look.is_link) {
            ::_close(descriptor);
            descriptor = open_descriptor(*wide, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
        }
    }
    if (descriptor < 0) {
        // A directory opens for its attributes alone, and as a file is
        // refused as access denied.
        const int error = errno;
        if (error == EACCES)
            if (const std::optional<file_information> there = information_of_path(path))
                if (const std::string what = what_it_is(*there); !what.empty())
                    return refuse(0, what);
        return refuse(error);
    }
    input_file file(descriptor);
    // A device name such as NUL or CON opens as well.
    if (look.is_link) {
        look.information = information_of_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
        look.state = file.state_now();
    }
    if (!look.information) {
        fail_with_system_error(::GetLastError());
        return refuse(errno);
    }
    if (const std::string what = what_it_is(*look.information); !what.empty())
        return refuse(0, what);
    // Who the opened file is, for the check that it is not the archive.
    file.opened_identity = look.information->identity;
    file.opened_state = look.state;
    return file;
}

std::optional<file_state> input_file::state_now() const
{
    return state_of_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor.get())));
}

// Windows keeps no leases; the file's state before and after tells.
void input_file::lease_for_copying() {}

read_consistency input_file::consistency_since_opened() const
{
    return !opened_state || state_now() == opened_state ? read_consistency::whole : read_consistency::changed;
}

// Windows opens by path alone, but the listed name is opened exactly: the
// path's directory part, before `name`, is read as a typed path is, and the
// name is put after it in the "\\?\" form, so that a listed "a." is not "a",
// nor "con" the console.
std::optional<input_file> input_file::open_regular_in(const file_descriptor*, const std::string& name,
                                                      const std::string& path, open_failure* failure)
{
    const std::optional<std::wstring> exact =
        !name.empty() && path.ends_with(name)
            ? exact_path_in(std::string_view(path).substr(0, path.size() - name.size()), name)
            : std::nullopt;
    const std::optional<std::string> exact_utf8 = exact ? utf8_of(*exact) : std::nullopt;
    return open_regular(exact_utf8.value_or(path), failure);
}

// Through the handle, so that a refused read (a range another process has
// locked, say) keeps the system's own code and words, which the C runtime's
// errno would narrow to "Permission denied".
read_outcome input_file::read_some(unsigned char* buffer, std::size_t capacity)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor.get()));
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, static_cast<DWORD>(std::min(capacity, largest_transfer)), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF)
            return {};
        fail_with_system_error(code);
        return {0, true, errno};
    }
    return {static_cast<std::size_t>(got)};
}

std::optional<std::uint64_t> input_file::length() const
{
    struct _stat64 status {};
    if (::_fstat64(descriptor.get(), &status) != 0 || status.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// A positioned read on the descriptor's handle: the file position is left
// alone, so readers on several threads do not disturb one another.
read_outcome input_file::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) const
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor.get()));
    read_outcome done;
    while (done.count < length) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done.count;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(length - done.count, largest_transfer));
        if (!::ReadFile(handle, buffer + done.count, wanted, &got, &at)) {
            const DWORD code = ::GetLastError();
            // Reading at the end is the end, not a failure.
            if (code == ERROR_HANDLE_EOF)
                break;
            fail_with_system_error(code);
            return {done.count, true, errno};
        }
        if (got == 0)
            break;
        done.count += got;
    }
    return done;
}

}  // namespace zelk
