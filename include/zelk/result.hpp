// What the library's operations give back: a value, or the fault that kept
// them from producing one.  A caller branches on the fault's kind; a person
// reads its message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace zelk {

enum class fault_kind {
    not_an_archive,  // the bytes do not start with "ZELK"
    incomplete,      // the placeholder header of a run that stopped early
    truncated,       // the file ends before what its header describes
    damaged,         // a field breaks the format's rules
    input_output,    // the system refused a read or a write
    limit,           // more than the format can hold: entries, sizes, offsets
    cannot_open,     // a file could not be opened (or is not a regular file)
    cannot_create,   // the archive could not be created
    size_changed,    // an input did not deliver the size it was listed with
    cancelled,       // a caller's callback asked to stop
    out_of_memory,
};

struct fault {
    fault_kind kind = fault_kind::input_output;
    std::string message;

    // What a program needs to word its own message; each is set where it
    // applies and left empty or zero elsewhere.
    std::string name;                // the file or entry concerned
    std::uint64_t expected_size = 0;  // size_changed: the size it was listed with
    std::uint64_t copied_size = 0;    // size_changed: the bytes it delivered
    std::uint64_t block_length = 0;   // input_output on writing: the refused block
    int system_error = 0;             // the errno value (or Win32 error), when the system gave one
};

inline fault make_fault(fault_kind kind, std::string message)
{
    fault made;
    made.kind = kind;
    made.message = std::move(message);
    return made;
}

// A T, or the fault in its place.  Converting from either is implicit, so a
// function returns `value` or `make_fault(...)` alike.
template <typename T>
class result {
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

    // Only when there is no value.
    const fault& error() const& { return std::get<1>(state); }
    fault&& error() && { return std::get<1>(std::move(state)); }

private:
    std::variant<T, fault> state;
};

template <>
class result<void> {
public:
    result() = default;
    result(fault error) : failure(std::move(error)), failed(true) {}

    explicit operator bool() const noexcept { return !failed; }
    bool has_value() const noexcept { return !failed; }
    void operator*() const noexcept {}

    const fault& error() const& { return failure; }
    fault&& error() && { return std::move(failure); }

private:
    fault failure;
    bool failed = false;
};

}  // namespace zelk
