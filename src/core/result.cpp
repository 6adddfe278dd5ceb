// SPDX-License-Identifier: Zlib
#include "zelk/result.hpp"

#include "util/message_text.hpp"

namespace zelk {

// Returns string literals, so the pointer stays valid for the whole run and zelk_kind_name can
// hand it to C callers.
const char* kind_name(fault_kind kind)
{
    switch (kind) {
    case fault_kind::not_an_archive: return "not_an_archive";
    case fault_kind::incomplete: return "incomplete";
    case fault_kind::truncated: return "truncated";
    case fault_kind::damaged: return "damaged";
    case fault_kind::input_output: return "input_output";
    case fault_kind::too_many_entries: return "too_many_entries";
    case fault_kind::too_large: return "too_large";
    case fault_kind::cannot_open: return "cannot_open";
    case fault_kind::cannot_create: return "cannot_create";
    case fault_kind::size_changed: return "size_changed";
    case fault_kind::cancelled: return "cancelled";
    case fault_kind::out_of_memory: return "out_of_memory";
    case fault_kind::invalid_name: return "invalid_name";
    case fault_kind::not_found: return "not_found";
    case fault_kind::misuse: return "misuse";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

fault make_fault(fault_kind kind, std::string what, std::string name, int system_error)
{
    fault made;
    made.kind = kind;
    // Must come before the moves below, which empty `what` and `name`. Only the message gets the
    // escaped name; the name field keeps the original bytes. The name "a.txt" with "no entry"
    // gives "a.txt: no entry".
    made.message = name.empty() ? what : printable_name(name) + ": " + what;
    made.what = std::move(what);
    made.name = std::move(name);
    made.system_error = system_error;
    return made;
}

}  // namespace zelk
