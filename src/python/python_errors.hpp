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

// The fault kind as the Python side names it: the enumerator's own name.
std::string_view kind_name(fault_kind kind);

// Raises the Python exception for `kind`; `system_error` is the errno value
// when the system refused (0 otherwise) and `filename` the file concerned,
// or None.  Needs the GIL.
[[noreturn]] void raise_error(std::string_view kind, const std::string& message, int system_error,
                              pybind11::handle filename);

// The same for a fault of the library.  Where the library gave no errno
// value but the system refused, `errno_seen` is the one the binding saw.
[[noreturn]] void raise_fault(const fault& failure, pybind11::handle filename, int errno_seen = 0);

// Remembers the module whose `_make_error` the package sets.
void remember_module(pybind11::module_ module);

}  // namespace zelk::python
