// SPDX-License-Identifier: Zlib
#include "zelk/archive_format.hpp"

#include <algorithm>

namespace zelk {

// Prepares, checks and compares the names that entries are stored under. A stored name is folded,
// cut to name_width bytes and padded with zeros, then read back up to the first zero. Comparison
// folds both sides itself, so its callers may pass either case.
std::string folded_ascii(std::string_view name)
{
    std::string folded(name);
    for (char& byte : folded)
        byte = fold_ascii(byte);
    return folded;
}

std::optional<std::string_view> stored_name_refusal(std::string_view name)
{
    // Searched before the cut, over the whole name.
    if (name.find('\0') != std::string_view::npos)
        return "it holds a zero byte";
    // From here only the part that fits the field is judged, so a slash beyond name_width is not
    // refused.
    const std::string_view stored = name.substr(0, name_width);
    if (stored.empty())
        return "it is empty";
    if (stored == "." || stored == "..")
        return "it names a directory";
    if (stored.find('/') != std::string_view::npos)
        return "it holds a directory separator";
    return std::nullopt;
}

void lowercase_ascii(unsigned char* bytes, std::size_t length)
{
    std::transform(bytes, bytes + length, bytes, [](unsigned char byte) { return fold_ascii(byte); });
}

name_field make_name_field(std::string_view name)
{
    name_field field{};
    std::copy_n(name.begin(), std::min(name.size(), name_width), field.begin());
    lowercase_ascii(field.data(), field.size());
    return field;
}

std::string_view name_in_field(const name_field& field)
{
    // A name that fills the field has no zero after it; the search then stops at the field's end.
    // The view points into the field and must not outlive it.
    const auto end = std::find(field.begin(), field.end(), 0);
    return {reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())};
}

int compare_names_nocase(std::string_view left, std::string_view right)
{
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int l = fold_ascii(static_cast<unsigned char>(left[i]));
        const int r = fold_ascii(static_cast<unsigned char>(right[i]));
        if (l != r)
            return l - r;
    }
    if (left.size() == right.size())
        return 0;
    // A prefix sorts first: "ab" against "ABC" gives -1. The reader's binary searches rely on this
    // order.
    return left.size() < right.size() ? -1 : 1;
}

}  // namespace zelk
