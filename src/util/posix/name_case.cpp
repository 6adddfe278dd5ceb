// SPDX-License-Identifier: Zlib
#include "util/name_case.hpp"

namespace zelk::platform {

std::string in_file_system_case(std::string_view name) { return std::string(name); }

}  // namespace zelk::platform
