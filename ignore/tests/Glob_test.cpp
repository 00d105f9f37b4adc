/*
 * Checks the glob matcher from two sides: MatchPath on whole texts, and Pattern, which picks the
 * name or the path and may answer without the full match. Both tests run a table of cases and
 * print the pattern and text of a case that fails.
 */
#include "ignore/Glob.h"

#include <gtest/gtest.h>

namespace {

TEST(MatchPath, OneDialect) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.c", "a.c", true},
        {"*.c", ".c", true},
        {"*.c", "a/b.c", false},
        {"*.C", "a.c", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"**", "a/b/c", true},
        {"**/c", "c", true},
        {"**/c", "a/b/c", true},
        {"a/**", "a/b/c", true},
        {"a/**", "a", false},
        {"a/**/c", "a/c", true},
        {"a/**/c", "a/x/y/c", true},
        {"a**c", "abc", true},
        {"a**c", "a/c", false},
        {"a*/c", "ab/c", true},
        {"a*/c", "ab/x/c", false},
        {"[ab]", "b", true},
        {"[!ab]", "b", false},
        {"[^ab]", "c", true},
        {"[a-c]x", "bx", true},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[[:upper:]]", "Q", true},
        {"[[:upper:]]", "q", false},
        {"[[:bogus:]]", "b", false},
        {"[/]", "/", false},
        {"[ab", "a", false},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\", "a", false},
        {"a\\", "a\\", false},
        {"\\[x]", "[x]", true},
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tx::glob::MatchPath(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    }
}

// A pattern without a '/' is asked of the bare name, one with a '/' of the
// path (a leading one only anchors), one ending in '/' of directories only.
TEST(Pattern, NameOrPathOrDirectory) {
    struct Case {
        const char* pattern;
        const char* path;
        bool isDir;
        bool match;
    };
    const Case cases[] = {
        {"build", "a/b/build", false, true},
        {"build/", "a/build", false, false},
        {"build/", "a/build", true, true},
        {"/build", "a/build", true, false},
        {"/build", "build", true, true},
        {"a/build", "a/build", false, true},
        {"a/build", "x/a/build", false, false},
        {"*.min.js", "x/y.min.js", false, true},
        {"*.js", "x.min.js", false, true},
        {"*s", "x.js", false, true},
        {"b*d", "x/build", false, true},
        {"a/**/z.txt", "a/z.txt", false, true},
        {"**/logs", "logs", true, true},
        {".*", "x/.git", true, true},
        {".*", "x/git", true, false},
        {"*.c.[012]*.*", "a.c.0x.y", false, true},
        {"*.c.[012]*.*", "a.c", false, false},
        {"x/**/y.c", "x/y.c", false, true},
        {"*/b", "a/b", false, true},
        {"**/x", "x", false, true},
    };
    for (const Case& c : cases) {
        tx::glob::Pattern p;
        // ASSERT and not EXPECT: after a failed Parse the answers of Matches would say nothing
        // about the case.
        ASSERT_TRUE(p.Parse(c.pattern));
        const std::string_view path = c.path;
        // Without a '/' rfind gives npos, and npos + 1 is 0, so the name is the whole path.
        const std::string_view name = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(p.Matches(path, name, c.isDir), c.match) << c.pattern << " " << c.path;
    }
    // "/" loses its only byte as the mark of a directory pattern, which leaves it as empty as "".
    tx::glob::Pattern empty;
    EXPECT_FALSE(empty.Parse("/"));
    EXPECT_FALSE(empty.Parse(""));
}

}  // namespace
