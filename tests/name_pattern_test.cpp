// SPDX-License-Identifier: Zlib
#include "util/name_pattern.hpp"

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
        // '?' is one character: a UTF-8 sequence of any length, whole.
        {"?.txt", "\xce\xa9.txt", true},  // Ω.txt
        {"??.txt", "\xce\xa9.txt", false},
        {"?3", "\xe2\xb1\xa5" "3", true},  // ⱥ3
        {"???3", "\xe2\xb1\xa5" "3", false},
        {"?", "\xf0\x9f\x98\x80", true},  // beyond the BMP
        {"a?c", "a\xe6\x97\xa5" "c", true},
        // A '*' takes whole characters, and gives back whole ones.
        {"*\xa9.txt", "\xce\xa9.txt", false},
        {"\xce*", "\xce\xa9.txt", false},
        {"*\xce\xa9", "\xce\xa9\xce\xa9", true},
        // A byte that begins no UTF-8 sequence is a character of its own.
        {"caf?", "caf\xe9", true},  // Latin-1
        {"?", "\xff", true},
        {"??", "\xe6\x97", true},  // a sequence cut short
        {"?", "\xe6\x97", false},
        {"??", "\xc0\xaf", true},  // an overlong '/'
        {"???", "\xed\xa0\x80", true},  // a surrogate
        {"?", "\xed\xa0\x80", false},
        {"?a", "\x80" "a", true},  // a stray continuation byte
        {"?", "\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"*", "\xff\xfe", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern + " ~ " + r.name);
        EXPECT_EQ(zelk::name_matches(r.pattern, r.name), r.expected);
    }
}

TEST(name_matches_nocase, folds_ascii_letters_only)
{
    struct row {
        std::string pattern, name;
        bool expected;
    };
    const row rows[] = {
        {"*.TXT", "a.txt", true},
        {"*.txt", "A.TXT", true},
        {"Report?.Doc", "rEPORT1.dOC", true},
        {"*.*", "README", true},  // the extension rule holds here too
        {"DATA.*", "data", true},
        {"*.htm", "x.html", false},  // the long name decides, not an 8.3 alias
        {"*.txt", "report.txt~", false},
        {"?.txt", "\xce\xa9.txt", true},  // '?' is one character, as without folding
        {"??.txt", "\xce\xa9.txt", false},
        {"\xce\xa9*", "\xcf\x89.txt", false},  // no folding beyond ASCII: Ω is not ω
        {"caf\xc3\xa9.*", "CAF\xc3\xa9.txt", true},
        {"[", "{", false},  // '[' and '{' differ by the same bit as 'A' and 'a'
        {"@", "`", false},
        {"*a*a*a*a*b", std::string(60, 'A'), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern + " ~ " + r.name);
        EXPECT_EQ(zelk::name_matches_nocase(r.pattern, r.name), r.expected);
    }
}

}  // namespace
