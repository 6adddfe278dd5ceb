/*
 * Adds no refusal to the shared ones and tells callers that a backslash does not split paths.
 */
#include "platform/extraction_names.hpp"

namespace zelk::platform {

std::optional<std::string_view> name_refusal(std::string_view) { return std::nullopt; }

bool backslash_separates() { return false; }

}  // namespace zelk::platform
