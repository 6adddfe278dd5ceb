/*
 * Adds no refusal of its own, so the shared checks alone decide.
 */
#include "extraction_names.hpp"

namespace zelk::platform {

std::optional<std::string_view> name_refusal(std::string_view) { return std::nullopt; }

}  // namespace zelk::platform
