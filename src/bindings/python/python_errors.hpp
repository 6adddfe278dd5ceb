// SPDX-License-Identifier: Zlib
// How failures reach Python.  The kind of a failure stays data: the package's
// `_make_error` turns a kind, a message, an errno value and a file name into
// an instance of zelk.Error or one of its subclasses, which is also the
// matching OSError subclass where the system refused.
#pragma once

#include "zelk/result.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace zelk::python {

// Raises the Python exception for `kind`; `system_error` is the errno value
// when the system refused (0 otherwise) and `filename` the file concerned,
// or None.  `reading` says the fault was met opening an archive, where a
// limit the archive claims to pass makes it damaged.  Needs the GIL.
[[noreturn]] void raise_error(std::string_view kind, const std::string& message, int system_error,
                              pybind11::handle filename, bool reading = false);

// The same for a fault of the library, with `system_error` in place of the
// fault's own when it is not 0.
[[noreturn]] void raise_fault(const fault& failure, pybind11::handle filename, int system_error = 0);

// The same for a fault met while an archive was opened for reading, where
// every fault of the format says the archive is damaged.
[[noreturn]] void raise_reading_fault(const fault& failure, pybind11::handle filename, int system_error = 0);

// Remembers the module whose `_make_error` the package sets.
void remember_module(pybind11::module_ module);

}  // namespace zelk::python
