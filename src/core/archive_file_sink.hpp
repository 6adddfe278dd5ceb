// An archive sink over a file that the caller has created, for a program
// that needs the open file itself first (to learn its identity, say).
#pragma once

#include "platform/file_io.hpp"
#include "zelk/archive_writer.hpp"

#include <memory>

namespace zelk {

std::unique_ptr<archive_sink> make_file_sink(output_file file);

}  // namespace zelk
