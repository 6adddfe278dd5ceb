#include "python_errors.hpp"

namespace zelk::python {

namespace py = pybind11;

namespace {

// Borrowed for the interpreter's life: the module is never unloaded before
// its functions are gone.
PyObject* compiled_module = nullptr;

}  // namespace

void remember_module(py::module_ module) { compiled_module = module.ptr(); }

std::string_view kind_name(fault_kind kind)
{
    switch (kind) {
    case fault_kind::not_an_archive:
        return "not_an_archive";
    case fault_kind::incomplete:
        return "incomplete";
    case fault_kind::truncated:
        return "truncated";
    case fault_kind::damaged:
        return "damaged";
    case fault_kind::input_output:
        return "input_output";
    case fault_kind::limit:
        return "limit";
    case fault_kind::cannot_open:
        return "cannot_open";
    case fault_kind::cannot_create:
        return "cannot_create";
    case fault_kind::size_changed:
        return "size_changed";
    case fault_kind::cancelled:
        return "cancelled";
    case fault_kind::out_of_memory:
        return "out_of_memory";
    }
    return "unknown";
}

void raise_error(std::string_view kind, const std::string& message, int system_error, py::handle filename)
{
    const py::object make = py::reinterpret_borrow<py::module_>(compiled_module).attr("_make_error");
    const py::object error = make(py::str(kind.data(), kind.size()),
                                  py::reinterpret_steal<py::str>(
                                      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                                           "backslashreplace")),
                                  system_error != 0 ? py::object(py::int_(system_error)) : py::object(py::none()),
                                  filename);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raise_fault(const fault& failure, py::handle filename, int errno_seen)
{
    // Only a refusal by the system has an errno value worth giving.
    const bool system_refused = failure.kind == fault_kind::cannot_open || failure.kind == fault_kind::cannot_create ||
                                failure.kind == fault_kind::input_output;
    const int system_error = failure.system_error != 0 ? failure.system_error : system_refused ? errno_seen : 0;
    if (failure.kind == fault_kind::out_of_memory)
        throw std::bad_alloc();
    raise_error(kind_name(failure.kind), failure.message, system_error, filename);
}

}  // namespace zelk::python
