// An archive file mapped into memory, so that reading an entry costs a copy
// and no system call: on small entries the call is most of the time.  A
// file that another process truncates while it is mapped makes a copy from
// the lost pages fail instead of ending the process with SIGBUS.
#pragma once

#include "zelk/archive_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelk::python {

class mapped_file {
public:
    // The regular file at `path` mapped whole, or null when it cannot be
    // (it cannot be opened, is no regular file, or is empty): the caller
    // then opens it the ordinary way, which says why.
    static std::shared_ptr<const mapped_file> map(const std::string& path);

    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file();

    std::uint64_t length() const { return size; }
    // Copies `count` bytes at `offset`, or as many as the file still has:
    // fewer when they lie outside the file as mapped, none when the file has
    // lost them since.  Any thread.
    read_outcome copy(std::uint64_t offset, unsigned char* into, std::size_t count) const;

private:
    mapped_file(const unsigned char* start, std::size_t length) : base(start), size(length) {}
    const unsigned char* base;
    std::size_t size;
};

}  // namespace zelk::python
