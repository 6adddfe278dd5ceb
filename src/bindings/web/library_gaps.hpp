// SPDX-License-Identifier: Zlib
// What the web build's C++ library (LLVM 14's libc++, as Emscripten 3.1
// ships it) lacks of the C++20 that the core uses, given here in the
// standard's own terms; every source of that build includes it first.
#pragma once

#ifdef __cplusplus
#include <memory>
#include <type_traits>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 16000
namespace std {

// Leaves the bytes uninitialised, as new T[n] does.
template <class T>
    requires is_unbounded_array_v<T>
unique_ptr<T> make_unique_for_overwrite(size_t count)
{
    return unique_ptr<T>(new remove_extent_t<T>[count]);
}

}  // namespace std
#endif
#endif
