/*
 * Checks how a regular expression's replacement text expands and which matches get it, comparing
 * each output line and returned count with values written by hand.
 */
#include "rewrite/Replacer.h"

#include <gtest/gtest.h>

#include "engine/RegexMatcher.h"

namespace tx::rewrite {
namespace {

TEST(MatcherReplacer, GroupsNamesAndDollarsExpand) {
    struct Case {
        const char* pattern;
        const char* with;
        const char* line;
        const char* expected;
        size_t count;
    };
    // An empty match is not replaced: "^" counts 0, and "b*" on "abbc" counts only the "bb". "$10"
    // takes both digits as group 10, which expands to nothing, while the braces in "${1}1" end the
    // number before the second 1.
    const Case cases[] = {
        {"(\\w+)=(\\w+)", "$2=$1", "a=b, cc=dd", "b=a, dd=cc", 2},
        {"(?P<key>\\w+):", "${key} ->", "x: y:", "x -> y ->", 2},
        {"o", "$$", "foo", "f$$", 2},
        {"(a)|(b)", "[$2]", "ab", "[][b]", 2},
        {"(x)", "${nope}$9$", "x", "$", 1},
        {"(x)", "${1}1", "x", "x1", 1},
        {"^", "!", "abc", "abc", 0},
        {"b*", "-", "abbc", "a-c", 1},
        {"(o)", "$10", "o", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        PatternError error;
        auto m = RegexMatcher::Compile({c.pattern}, false, error);
        ASSERT_TRUE(m) << error.Text();
        const MatcherReplacer r(m, MatchMode{}, c.with);
        std::string out;
        EXPECT_EQ(r.Apply(c.line, out), c.count);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(MatcherReplacer, FollowsIgnoreCaseAndWholeWord) {
    PatternError error;
    auto m = RegexMatcher::Compile({"fo+"}, false, error);
    ASSERT_TRUE(m);
    std::string out;
    // The pattern also matches the "foo" in "food", but the "d" after it breaks the whole word.
    MatcherReplacer(m, MatchMode{true, true}, "X").Apply("FOO food fo", out);
    EXPECT_EQ(out, "X food X");
}

}  // namespace
}  // namespace tx::rewrite
