/*
 * Checks the name and path rules that decide what a search looks at, from splitting the user's
 * spec to choosing which directories to enter. Most tests are tables: each row holds an input and
 * its expected outcome, and one loop feeds the rows to the function and names the failing row. The
 * last test works on live directories instead, opened through cursors, since its answers depend on
 * which file system a directory is mounted from. The tests share no state, so they can run in any
 * order.
 */
#include "engine/NameFilter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/DirCursor.h"

namespace {

TEST(SplitDirSpec, SplitsAtTheLastSlash) {
    const tx::os::DirCursor cwd = tx::os::DirCursor::ProcessCurrent();
    ASSERT_TRUE(cwd.IsValid());
    // A spec without a slash yields the cursor's own path, so the expected directory is read from
    // the same cursor that is passed in.
    const std::string here = cwd.Path();

    struct Case {
        std::string spec, dir, pattern;
    };
    // The slash stays with the directory, so "/src" gives "/" and "src", and joining both parts
    // restores any spec that has one. "C:*.C" has no slash and is therefore all pattern.
    const std::vector<Case> cases = {
        {"/src/*.c", "/src/", "*.c"},
        {"/src/", "/src/", ""},
        {"/src", "/", "src"},
        {"*.c", here, "*.c"},
        {"sub/*.h", "sub/", "*.h"},
        {"C:*.C", here, "C:*.C"},
        {"//host/share/*.txt", "//host/share/", "*.txt"},
        // A backslash is an ordinary byte of a name.
        {"a\\b\\*.c", here, "a\\b\\*.c"},
        {"", here, ""},
        {"/", "/", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that an output left unwritten shows up, above all in the rows that
        // expect an empty pattern.
        std::string dir = "stale", pattern = "stale";
        SplitDirSpec(c.spec, cwd, dir, pattern);
        EXPECT_EQ(dir, c.dir) << "spec " << c.spec;
        EXPECT_EQ(pattern, c.pattern) << "spec " << c.spec;
    }
}

TEST(MatchFileName, PassesAndFailsByTheWildcardRule) {
    struct Case {
        std::string pattern;
        std::vector<std::string> passes, fails;
    };
    // A '*' stops at a dot, so "*" passes MAKEFILE but not A.TXT. Before a dot it may match
    // nothing (".C" passes "*.C"), but at the end it needs at least one character ("ABC" fails
    // "ABC*"). Followed by another character it is a literal star: "*C" passes only the name "*C"
    // here, not "ABC".
    const std::vector<Case> cases = {
        {"*.*", {"A.TXT", ".PROFILE", "a.txt"}, {"MAKEFILE", "A.B.C", "A.", ".", ".."}},
        {"*.*.*", {"A.B.C"}, {"A.TXT"}},
        {"*", {"MAKEFILE"}, {"A.TXT", ".", ".."}},
        {"*.C", {"MAIN.C", "main.c", ".C"}, {"MAIN.CPP"}},
        {"*.c", {"MAIN.C"}, {"MAIN.CPP"}},
        {"*.C*", {"MAIN.CPP"}, {"MAIN.C"}},
        {"ABC*", {"ABCD"}, {"ABC"}},
        {"A*.C", {"ABC.C"}, {"ABC.H"}},
        {"*B.C", {"*B.C", "*b.c"}, {"ABC.C", "B.C"}},
        {"*C", {"*C"}, {"ABC", "C"}},
        {"?.C", {"X.C"}, {"XY.C"}},
        {"A?", {"AB"}, {"A"}},
        {"*.?", {"X.H"}, {"X.HH"}},
        {"?", {"."}, {".."}},
        {"", {}, {"A", ".", "A.TXT"}},
        // Folding is ASCII only: other bytes equal only themselves.
        {"\xC4.TXT", {"\xC4.txt"}, {"\xE4.TXT"}},
        {"a\\b", {"A\\B"}, {"a/b"}},
    };
    for (const Case& c : cases) {
        for (const std::string& name : c.passes) {
            EXPECT_TRUE(MatchFileName(name, c.pattern)) << name << " vs " << c.pattern;
        }
        for (const std::string& name : c.fails) {
            EXPECT_FALSE(MatchFileName(name, c.pattern)) << name << " vs " << c.pattern;
        }
    }
}

// Every letter folds, in the name and in the pattern, and only letters do:
// the bytes beside A-Z and a-z ('@', '[', '`', '{') are their own.
TEST(MatchFileName, EveryLetterFoldsAndNothingElse) {
    for (char up = 'A'; up <= 'Z'; ++up) {
        const char low = static_cast<char>(up + 32);
        const std::string u(1, up);
        const std::string l(1, low);
        EXPECT_TRUE(MatchFileName("x" + u + ".t", "X" + l + ".T")) << up;
        EXPECT_TRUE(MatchFileName("x" + l + ".t", "?" + u + ".*")) << up;
        EXPECT_TRUE(MatchFileName(l + u, u + l)) << up;
        // The next letter's lower case must not match: 'A' is tried against 'b', and 'Z' against
        // '{', the byte after 'z'.
        EXPECT_FALSE(
            MatchFileName(u, std::string(1, static_cast<char>(up + 1 == '[' ? '{' : low + 1))))
            << up;
    }
    // Each pair lies 32 apart, just as a letter's two cases do, so folding by that bit without a
    // range check would make them equal.
    for (const auto& [a, b] : {std::pair{'@', '`'}, std::pair{'[', '{'}, std::pair{']', '}'}}) {
        EXPECT_FALSE(MatchFileName(std::string(1, a), std::string(1, b))) << a;
    }
}

// The walk's own rule: dot directories only with --hidden, and never git's
// store when ignore files are read.
TEST(WalkFilter, DotDirectories) {
    WalkFilter hidden;
    hidden.hidden = true;
    // Copied from the filter with hidden set, so refusing .git below can only come from
    // ignoreFiles.
    WalkFilter ignoring = hidden;
    ignoring.ignoreFiles = true;
    EXPECT_TRUE(EntersDirectory("src", nullptr));
    EXPECT_FALSE(EntersDirectory(".git", nullptr));
    EXPECT_TRUE(EntersDirectory(".git", &hidden));
    EXPECT_FALSE(EntersDirectory(".", &hidden));
    EXPECT_FALSE(EntersDirectory("..", &hidden));
    EXPECT_FALSE(EntersDirectory(".git", &ignoring));
    EXPECT_TRUE(EntersDirectory(".github", &ignoring));
}

// The front end's globs: without a '/' on the bare name at every level, with
// one on the path below the searched directory, ending in '/' directories
// only; --exclude leaves out files, --exclude-dir directories, the window's
// Exclude both; includes pass files only.
TEST(WalkFilter, GlobsLeaveOutByNameOrPath) {
    WalkFilter f;
    f.excludes = {"build", "*.min.js", "docs/gen/", "/top.txt"};
    // The trailing slash outweighs the list it stands in: "cache/" leaves out the directory
    // x/cache and keeps a file of that name.
    f.excludeFiles = {"*.o", "core", "cache/"};
    f.excludeDirs = {"node_modules", "out*"};
    WalkFilter inc;
    inc.includes = {"*.c", "src/**/*.h"};
    struct Case {
        const WalkFilter* filter;
        const char* path;
        bool isDir;
        bool leftOut;
    };
    // These globs differ from MatchFileName: case counts (x/CORE stays) and '*' may match nothing
    // before a dot or after it. "**" also spans zero directories, so src/c.h is included.
    // Directories such as lib pass the includes, or files below them could never be reached.
    const Case cases[] = {
        {&f, "build", true, true},          {&f, "a/b/build", false, true},
        {&f, "a/x.min.js", false, true},    {&f, "a/.min.js", false, true},
        {&f, "docs/gen", true, true},       {&f, "docs/gen", false, false},
        {&f, "a/docs/gen", true, false},    {&f, "top.txt", false, true},
        {&f, "a/top.txt", false, false},    {&f, "a/.o", false, true},
        {&f, "x/core", false, true},        {&f, "x/CORE", false, false},
        {&f, "core", true, false},          {&f, "x/cache", true, true},
        {&f, "x/cache", false, false},      {&f, "a/node_modules", true, true},
        {&f, "node_modules", false, false}, {&f, "output", true, true},
        {&f, "rebuild", true, false},       {&inc, "a/b.c", false, false},
        {&inc, "a/b.h", false, true},       {&inc, "src/a/b/c.h", false, false},
        {&inc, "src/c.h", false, false},    {&inc, "lib", true, false},
    };
    for (const Case& c : cases) {
        const EntryFilter filter(c.filter);
        EXPECT_TRUE(filter.NeedsPath());
        const std::string_view path = c.path;
        // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole path is the
        // name.
        const std::string_view name = path.substr(path.rfind('/') + 1);
        const bool leftOut =
            c.isDir ? filter.LeavesOutDir(path, name) : filter.LeavesOutFile(path, name);
        EXPECT_EQ(leftOut, c.leftOut) << c.path << (c.isDir ? "/" : "");
    }
}

// Empty pieces are dropped and spaces kept, so ";a b;;" yields the single pattern "a b".
TEST(SplitSpecPattern, SemicolonsSeparate) {
    EXPECT_EQ(SplitSpecPattern("*.c;*.h"), (std::vector<std::string>{"*.c", "*.h"}));
    EXPECT_EQ(SplitSpecPattern(";a b;;"), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(SplitSpecPattern("x"), (std::vector<std::string>{"x"}));
}

// A walk of / does not go into /proc or /sys, one that starts in them does;
// --one-file-system keeps to the file system it is on.
TEST(WalkFilter, PseudoFileSystemsAndOtherMountsLeftOut) {
    auto enter = [](const std::string& path) {
        tx::os::DirCursor cursor;
        // Links are followed because /proc/self is itself one. EXPECT is used since ASSERT cannot
        // return from a lambda that yields a value.
        EXPECT_TRUE(
            tx::os::DirCursor::ProcessCurrent().Enter(path, tx::os::FollowLinks::Yes, cursor))
            << path;
        return cursor;
    };
    if (::access("/proc/self", R_OK) != 0 || ::access("/sys/kernel", R_OK) != 0) {
        GTEST_SKIP() << "no /proc or /sys here";
    }
    WalkFilter oneFs;
    oneFs.oneFileSystem = true;
    const auto root = enter("/");
    const auto usr = enter("/usr");
    const auto proc = enter("/proc");
    const auto sys = enter("/sys");
    const auto self = enter("/proc/self");
    const auto kernel = enter("/sys/kernel");
    EXPECT_TRUE(LeavesOutEntered(root, proc, nullptr));
    EXPECT_TRUE(LeavesOutEntered(root, sys, nullptr));
    EXPECT_FALSE(LeavesOutEntered(proc, self, nullptr));
    EXPECT_FALSE(LeavesOutEntered(sys, kernel, nullptr));
    // Checked only without a filter, as /usr may be a mount of its own on some machines.
    EXPECT_FALSE(LeavesOutEntered(root, usr, nullptr));
    EXPECT_FALSE(LeavesOutEntered(root, root, &oneFs));
    EXPECT_TRUE(LeavesOutEntered(root, proc, &oneFs));
    // Entered by name, as the walk enters them.
    for (const char* name : {"proc", "sys"}) {
        tx::os::DirCursor byName;
        ASSERT_TRUE(root.Enter(name, tx::os::FollowLinks::No, byName)) << name;
        EXPECT_FALSE(byName.OnParentsMount()) << name;
        EXPECT_TRUE(LeavesOutEntered(root, byName, nullptr)) << name;
    }
    tx::os::DirCursor fd;
    ASSERT_TRUE(self.Enter("fd", tx::os::FollowLinks::No, fd));
    // The counterpart to the mount points above: fd lies inside proc's own mount, so going down to
    // it crosses nothing.
    EXPECT_TRUE(fd.OnParentsMount());
    EXPECT_FALSE(LeavesOutEntered(self, fd, nullptr));
}

}  // namespace
