#include "extraction_names.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(platform_name_refusal, keeps_entries_off_drives_streams_and_devices)
{
    struct row {
        std::string name;
        bool refused;
    };
    const row rows[] = {
        {"..\\escape", true},  // its directory separator
        {"c:escape", true},  // the current directory of drive C:
        {"a:stream", true},  // a stream of the file a
        {"what?", true},
        {"a<b", true},
        {"pipe|d", true},
        {"a.", true},  // Windows would write "a"
        {"a ", true},
        {"nul", true},
        {"con.txt", true},
        {"COM1", true},
        {"lpt9.log", true},
        {"com0", false},
        {"console", false},
        {"nul_", false},
        {"a.txt", false},
        {".hidden", false},
        {"name with spaces.txt", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zelk::platform::name_refusal(r.name).has_value(), r.refused);
    }
}

}  // namespace
