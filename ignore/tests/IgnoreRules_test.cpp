/*
 * Tests how rules are read and decided, along with the helpers around them: the excludes-file
 * setting of git's configuration, the table of file types and the splitting of pattern lists. The
 * rule tests build files and directory chains from strings in memory, so no disk is read.
 */
#include "ignore/IgnoreRules.h"

#include <gtest/gtest.h>

#include "ignore/FileTypes.h"
#include "ignore/GitConfig.h"

namespace {

using tx::ignore::DirRules;
using tx::ignore::RuleFile;

// The last rule that matches decides, whether it names the name outright
// (looked up) or not (scanned); line numbers count every line.
TEST(RuleFile, LastMatchingRuleDecides) {
    const auto f = RuleFile::Parse("# c\n*.o\n\nkeep.o  \n!keep.o\nx.o\n!*.o\n*.o\n", "g");
    struct Case {
        const char* name;
        uint32_t line;
        bool negated;
    };
    const Case cases[] = {{"a.o", 8, false}, {"keep.o", 8, false}, {"x.o", 8, false}};
    for (const Case& c : cases) {
        const tx::ignore::Rule* r = f->Decide(c.name, c.name, false);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->line, c.line) << c.name;
        EXPECT_EQ(r->negated, c.negated) << c.name;
    }
    const auto g = RuleFile::Parse("*.o\n!keep.o\nlit\n*.c\n", "g");
    // The other way round: the rule found by name is the later one, and the "*.o" before it must
    // not replace it.
    EXPECT_TRUE(g->Decide("keep.o", "keep.o", false)->negated);
    EXPECT_EQ(g->Decide("lit", "lit", false)->line, 3u);
    EXPECT_EQ(g->Decide("a.h", "a.h", false), nullptr);
    EXPECT_EQ(g->Size(), 4u);
}

// Levels: the deepest first, .ignore before .gitignore; a work tree's top
// ends the .gitignore rules of the trees around it, not the .ignore ones.
TEST(Decide, DeepestLevelFirstAndWorkTreesApart) {
    // The chain is outer, then sub, with plain and inner both below sub. Outer is a work tree's
    // top with path "", and each path below is written from there.
    auto outer = std::make_shared<DirRules>();
    outer->repoTop = true;
    outer->inRepo = true;
    outer->gitIgnore = RuleFile::Parse("*.log\n*.tmp\n/sub/top\n", "outer/.gitignore");
    outer->dotIgnore = RuleFile::Parse("*.bak\n", "outer/.ignore");
    outer->globalExcludes = RuleFile::Parse("*.gl\n", "global");
    auto sub = std::make_shared<DirRules>();
    sub->up = outer;
    sub->path = "sub/";
    sub->inRepo = true;
    sub->gitIgnore = RuleFile::Parse("!keep.log\n", "sub/.gitignore");
    sub->dotIgnore = RuleFile::Parse("!*.tmp\n", "sub/.ignore");
    // Its lookups start at sub, yet its own path still counts in the path that the rules are asked
    // about.
    auto plain = std::make_shared<DirRules>();  // no rules of its own
    plain->up = sub;
    plain->path = "sub/plain/";
    plain->inRepo = true;
    auto inner = std::make_shared<DirRules>();
    inner->up = sub;
    inner->path = "sub/inner/";
    // This flag alone makes inner a level with rules, and it ends the .gitignore rules of sub and
    // outer for what lies in it.
    inner->repoTop = true;
    inner->inRepo = true;
    std::string scratch;
    struct Case {
        const DirRules* dir;
        const char* name;
        bool ignored;
    };
    // "/sub/top" takes "top" in sub but not in plain, where the path is "sub/plain/top". Sub's
    // "!*.tmp" is met before outer's "*.tmp", so "a.tmp" stays in. In inner, "a.log" and "a.gl"
    // are free of outer's git rules, while "*.bak" still holds because it comes from an .ignore
    // file.
    const Case cases[] = {
        {sub.get(), "a.log", true},       {sub.get(), "keep.log", false},
        {sub.get(), "a.tmp", false},      {sub.get(), "top", true},
        {plain.get(), "top", false},      {plain.get(), "b.gl", true},
        {plain.get(), "keep.log", false}, {inner.get(), "a.log", false},
        {inner.get(), "a.bak", true},     {inner.get(), "a.gl", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tx::ignore::Decide(*c.dir, c.name, false, scratch).Ignored(), c.ignored)
            << c.dir->path << c.name;
    }
}

TEST(GitConfig, ExcludesFileSetting) {
    struct Case {
        const char* text;
        const char* value;  // null: not set
    };
    // Covers letter case, a '#' inside quotes against one that starts a comment, a subsection and
    // another section that must not count, the later of two values, a line continued by '\', and a
    // section head that is never closed.
    const Case cases[] = {
        {"[core]\n\texcludesFile = ~/.gi\n", "~/.gi"},
        {"[Core]\nEXCLUDESFILE=\"/a b/#x\" # note\n", "/a b/#x"},
        {"[core \"x\"]\nexcludesfile = /no\n", nullptr},
        {"[user]\nexcludesfile = /no\n[core]\nbare = false\n", nullptr},
        {"[core]\nexcludesfile = /one\n[core]\nexcludesfile = /two  ; c\n", "/two"},
        {"[core]\nexcludesfile = a\\\nb\n", "ab"},
        {"[core", nullptr},
    };
    for (const Case& c : cases) {
        const auto v = tx::ignore::ExcludesFileSetting(c.text);
        if (c.value == nullptr) {
            EXPECT_FALSE(v.has_value()) << c.text;
        } else {
            // value_or turns a missing value into a text that equals no expected one, so the case
            // fails with a message instead of reading an empty optional.
            EXPECT_EQ(v.value_or("(unset)"), c.value) << c.text;
        }
    }
    EXPECT_EQ(tx::ignore::ExpandHome("~/x", "/h"), "/h/x");
    // A '~' counts only at the very start.
    EXPECT_EQ(tx::ignore::ExpandHome("a~/x", "/h"), "a~/x");
}

TEST(FileTypes, EveryGlobParsesAndNamesAreUnique) {
    std::string_view last;
    for (const tx::ignore::FileType& t : tx::ignore::FileTypes()) {
        // Strictly less, so one comparison checks both the order and that no name comes twice. As
        // `last` starts empty, the first name must not be empty either.
        EXPECT_LT(last, t.name);
        last = t.name;
        // Compares addresses: the lookup has to return the table's own entry, not a copy.
        EXPECT_EQ(tx::ignore::FindFileType(t.name), &t);
        for (std::string_view g : t.globs) {
            tx::glob::Pattern p;
            EXPECT_TRUE(p.Parse(g)) << g;
        }
    }
    EXPECT_EQ(tx::ignore::FindFileType("nope"), nullptr);
}

TEST(SplitPatterns, SemicolonsAndSpaces) {
    // The ";;" and the ';' at the end each leave an empty part, which must not become a pattern.
    EXPECT_EQ(tx::ignore::SplitPatterns("build; *.min.js;;node_modules ;"),
              (std::vector<std::string>{"build", "*.min.js", "node_modules"}));
    EXPECT_TRUE(tx::ignore::SplitPatterns(" ; ").empty());
}

}  // namespace
