// SPDX-License-Identifier: Zlib
#include "bindings/python/python_errors.hpp"

namespace zelk::python {

namespace py = pybind11;

namespace {

// Borrowed for the interpreter's life: the module is never unloaded before
// its functions are gone.
PyObject* compiled_module = nullptr;

}  // namespace

// Must run before the first `raise_error`, which uses the stored pointer without a null check.
void remember_module(py::module_ module) { compiled_module = module.ptr(); }

void raise_error(std::string_view kind, const std::string& message, int system_error, py::handle filename,
                 bool reading)
{
    // The attribute is looked up at each call, so the package may set it after the module has been
    // remembered.
    const py::object make = py::reinterpret_borrow<py::module_>(compiled_module).attr("_make_error");
    // A message may hold bytes that are not UTF-8, such as those of a file name; 0xff becomes the
    // text \xff instead of making the decoding fail.
    const py::object error = make(py::str(kind.data(), kind.size()),
                                  py::reinterpret_steal<py::str>(
                                      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                                           "backslashreplace")),
                                  system_error != 0 ? py::object(py::int_(system_error)) : py::object(py::none()),
                                  filename, py::bool_(reading));
    // The class comes from the instance, as `_make_error` picks it. The error must be set before
    // the throw, because `error_already_set` takes over the pending Python error when constructed.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

namespace {

[[noreturn]] void raise(const fault& failure, py::handle filename, int system_error, bool reading)
{
    // pybind11 turns `bad_alloc` into MemoryError, so this kind never reaches `_make_error`, and
    // its filename is dropped.
    if (failure.kind == fault_kind::out_of_memory)
        throw std::bad_alloc();
    raise_error(kind_name(failure.kind), failure.message, system_error != 0 ? system_error : failure.system_error,
                filename, reading);
}

}  // namespace

void raise_fault(const fault& failure, py::handle filename, int system_error)
{
    raise(failure, filename, system_error, false);
}

void raise_reading_fault(const fault& failure, py::handle filename, int system_error)
{
    raise(failure, filename, system_error, true);
}

}  // namespace zelk::python
