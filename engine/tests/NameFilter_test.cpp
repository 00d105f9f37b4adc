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
    const std::string here = cwd.Path();

    struct Case {
        std::string spec, dir, pattern;
    };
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
        EXPECT_FALSE(
            MatchFileName(u, std::string(1, static_cast<char>(up + 1 == '[' ? '{' : low + 1))))
            << up;
    }
    for (const auto& [a, b] : {std::pair{'@', '`'}, std::pair{'[', '{'}, std::pair{']', '}'}}) {
        EXPECT_FALSE(MatchFileName(std::string(1, a), std::string(1, b))) << a;
    }
}

// The walk's own rule and the front end's filter: dot directories only with
// --hidden, exclusions by exact basename glob.
TEST(WalkFilter, DirectoriesAndFilesLeftOut) {
    WalkFilter hidden;
    hidden.hidden = true;
    WalkFilter excluding;
    excluding.hidden = true;
    excluding.excludeDirs = {"node_modules", "build*", "vendor/", ".c*"};
    excluding.excludeFiles = {"*.o", "core", "*.env", "*.js", "lib/"};
    struct Case {
        const char* name;
        const WalkFilter* filter;
        bool enters;
        bool excludesFile;
    };
    const Case cases[] = {
        {"src", nullptr, true, false},
        {".git", nullptr, false, false},
        {".git", &hidden, true, false},
        {".", &hidden, false, false},
        {"..", &hidden, false, false},
        {"node_modules", &excluding, false, false},
        {"build-x", &excluding, false, false},
        {"rebuild", &excluding, true, false},
        {"a.o", &excluding, true, true},
        {"a.ok", &excluding, true, false},
        {"core", &excluding, true, true},
        {"CORE", &excluding, true, false},
        // A leading dot is matched like any byte; a trailing '/' names a
        // directory (as completion writes it), never a file.
        {".env", &excluding, true, true},
        {".runkit_example.js", &excluding, true, true},
        {"vendor", &excluding, false, false},
        {".cache", &excluding, false, false},
        {"lib", &excluding, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntersDirectory(c.name, c.filter), c.enters) << c.name;
        EXPECT_EQ(ExcludesFile(c.name, c.filter), c.excludesFile) << c.name;
    }
}

// A walk of / does not go into /proc or /sys, one that starts in them does;
// --one-file-system keeps to the file system it is on.
TEST(WalkFilter, PseudoFileSystemsAndOtherMountsLeftOut) {
    auto enter = [](const std::string& path) {
        tx::os::DirCursor cursor;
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
    EXPECT_TRUE(fd.OnParentsMount());
    EXPECT_FALSE(LeavesOutEntered(self, fd, nullptr));
}

}  // namespace
