// SPDX-License-Identifier: Zlib
// What the library's operations give back: a value, or the fault that kept
// them from producing one.  A caller branches on the fault's kind and its
// fields; a person reads its message.
#pragma once

#include "zelk/export.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace zelk {

enum class fault_kind {
    not_an_archive,    // the bytes do not start with "ZELK"
    incomplete,        // the placeholder header of a run that stopped early
    truncated,         // the file ends before what its header describes
    damaged,           // a field breaks the format's rules
    input_output,      // the system refused a read or a write
    too_many_entries,  // more entries than a directory holds
    too_large,         // a size or offset past what the 32-bit fields record
    cannot_open,       // a file could not be opened, or is not a regular file
    cannot_create,     // the archive could not be created
    size_changed,      // an input did not deliver the size it was added with
    cancelled,         // a caller's callback asked to stop
    out_of_memory,
    invalid_name,      // a name that no archive may store
    not_found,         // no entry of that name
    misuse,            // a call the object's state does not allow
};

// The kind's name in lower case, as in the enumeration ("too_large").
ZELK_API const char* kind_name(fault_kind kind);

struct fault {
    fault_kind kind = fault_kind::input_output;
    // One line for a person: the name concerned, if any, then what went
    // wrong, then the system's words ("a.zelk: cannot open: No such file or
    // directory").  Names in it are escaped, so that none can break the line.
    std::string message;
    // The message without the name: what a program that shows the name in
    // its own way puts after it.
    std::string what;

    // What a program needs to word its own message; each is set where it
    // applies and left empty or zero elsewhere.
    std::string name;                 // the file or entry concerned, as given
    std::uint64_t expected_size = 0;  // size_changed: the size it was added with
    std::uint64_t copied_size = 0;    // size_changed: the bytes it delivered
    int system_error = 0;             // the errno value, wherever the system refused
};

// A fault whose message is `what`, after `name` when one is given.
ZELK_API fault make_fault(fault_kind kind, std::string what, std::string name = {}, int system_error = 0);

// A T, or the fault in its place.  Converting from either is implicit, so a
// function returns `value` or `make_fault(...)` alike.  Asking a result for
// what it does not hold throws std::bad_variant_access, whatever T is.
template <typename T>
class [[nodiscard]] result {
public:
    result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    result(fault error) : state(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const noexcept { return state.index() == 0; }
    bool has_value() const noexcept { return state.index() == 0; }

    T& operator*() & { return std::get<0>(state); }
    const T& operator*() const& { return std::get<0>(state); }
    T&& operator*() && { return std::get<0>(std::move(state)); }
    T* operator->() { return &std::get<0>(state); }
    const T* operator->() const { return &std::get<0>(state); }

    const fault& error() const& { return std::get<1>(state); }
    fault&& error() && { return std::get<1>(std::move(state)); }

private:
    std::variant<T, fault> state;
};

template <>
class [[nodiscard]] result<void> {
public:
    result() = default;
    result(fault error) : state(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const noexcept { return state.index() == 0; }
    bool has_value() const noexcept { return state.index() == 0; }
    void operator*() const noexcept {}

    const fault& error() const& { return std::get<1>(state); }
    fault&& error() && { return std::get<1>(std::move(state)); }

private:
    std::variant<std::monostate, fault> state;
};

}  // namespace zelk
