#include "name_pattern.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(name_matches, follows_the_wildcard_rules)
{
    struct row {
        std::string pattern, name;
        bool expected;
    };
    const row rows[] = {
        // "*.*" selects every name, dotted or not, and hidden ones.
        {"*.*", "a.txt", true},
        {"*.*", "README", true},
        {"*.*", ".profile", true},
        {"*.*", "x.", true},
        {"*", "anything.at.all", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.TXT", false},  // case-sensitive, as the platform is
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"?", "", false},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*ab", "aab", true},  // a star has to give back what it took
        {"*a*a*a*a*b", std::string(60, 'a'), false},
        {"data.*", "data", true},
        {"data.*", "data.bin", true},
        {"data.*", "database", false},
        {"*.bin", "x.bin", true},
        {"\xe4*", "\xe4pfel", true},
        {"[ab]", "[ab]", true},  // no character classes: brackets are literal
        {"[ab]", "a", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern + " ~ " + r.name);
        EXPECT_EQ(zelk::name_matches(r.pattern, r.name), r.expected);
    }
}

}  // namespace
