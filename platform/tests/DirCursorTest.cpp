/*
 * Checks how a directory is entered from another open one, and that handle and reported path stay
 * in step. Tests start at the fixture's root cursor, call Enter with a separate output cursor, and
 * look at its Path() and Fd(). GetLastError() is read right after a failure, before another call
 * can replace the code.
 */
#include "platform/DirCursor.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <cerrno>
#include <map>

#include "TempDir.h"
#include "platform/DirListing.h"
#include "platform/LastError.h"

namespace tx::os {
namespace {

class DirCursorTest : public testing::Test {
  protected:
    void SetUp() override {
        tmp.Mkdir("a");
        tmp.Mkdir("a/b");
        tmp.Symlink("a", "link");
        ASSERT_TRUE(DirCursor().Enter(tmp.Path(), FollowLinks::Yes, root));
    }
    test::TempDir tmp;
    DirCursor root;
};

TEST_F(DirCursorTest, PathsOfEnteredDirectories) {
    // The path is worked out from the text: repeated slashes and "." vanish and ".." takes off a
    // name, but a link keeps its own, so "link/b" does not become "/a/b".
    struct Case {
        std::string dir;
        std::string path;  // relative to the temporary directory
    } cases[] = {
        {"a", "/a"},         {"a/", "/a"},     {"a//b///", "/a/b"},   {"", ""},
        {"./a/./b", "/a/b"}, {"a/b/..", "/a"}, {"link/b", "/link/b"},
    };
    for (const Case& c : cases) {
        DirCursor out;
        ASSERT_TRUE(root.Enter(c.dir, FollowLinks::Yes, out)) << c.dir;
        EXPECT_EQ(out.Path(), tmp.Path() + c.path) << c.dir;
    }
    DirCursor top;
    ASSERT_TRUE(root.Enter("/", FollowLinks::Yes, top));
    EXPECT_EQ(top.Path(), "/");
    DirCursor up;
    // The root is its own parent, so the path must stay "/" and not become empty.
    ASSERT_TRUE(top.Enter("..", FollowLinks::Yes, up));
    EXPECT_EQ(up.Path(), "/");
    ASSERT_TRUE(root.Enter(tmp.Path() + "/a/", FollowLinks::Yes, up));
    EXPECT_EQ(up.Path(), tmp.Path() + "/a");
}

TEST_F(DirCursorTest, FailuresLeaveTheOutputAlone) {
    tmp.Write("file", "x");
    DirCursor out;
    ASSERT_TRUE(root.Enter("a", FollowLinks::Yes, out));
    // Kept to show that the failures below do not put another handle into the cursor.
    const int fd = out.Fd();

    EXPECT_FALSE(root.Enter("missing", FollowLinks::Yes, out));
    EXPECT_EQ(GetLastError(), ENOENT);
    EXPECT_FALSE(root.Enter("file", FollowLinks::Yes, out));
    EXPECT_EQ(GetLastError(), ENOTDIR);
    // A link as the last component is refused without following; inside the
    // path it is still walked through.
    EXPECT_FALSE(root.Enter("link", FollowLinks::No, out));
    EXPECT_NE(GetLastError(), 0);
    // Trailing slashes normally make the system follow a link, so this form has to be refused
    // separately.
    EXPECT_FALSE(root.Enter("link//", FollowLinks::No, out));
    EXPECT_EQ(out.Fd(), fd) << "a failed enter leaves the cursor alone";
    EXPECT_EQ(out.Path(), tmp.Path() + "/a");

    DirCursor viaLink;
    EXPECT_TRUE(root.Enter("link", FollowLinks::Yes, viaLink));
    EXPECT_TRUE(root.Enter("link/b", FollowLinks::No, viaLink));
}

TEST_F(DirCursorTest, TreeDeeperThanPathMaxIsEnteredAndListed) {
    const std::string name(100, 'd');
    DirCursor cur;
    ASSERT_TRUE(root.Enter("", FollowLinks::No, cur));
    // With a PATH_MAX of 4096 this is 40 + 5 = 45 levels of 101 characters each, 4545 in all.
    const int levels = PATH_MAX / 100 + 5;
    for (int i = 0; i < levels; ++i) {
        // Made relative to the handle, because the full path would become too long for a system
        // call.
        ASSERT_EQ(::mkdirat(cur.Fd(), name.c_str(), 0755), 0);
        DirCursor next;
        ASSERT_TRUE(cur.Enter(name, FollowLinks::No, next)) << "level " << i;
        cur = std::move(next);
    }
    ASSERT_EQ(::close(::openat(cur.Fd(), "deep.txt", O_WRONLY | O_CREAT, 0644)), 0);
    EXPECT_GT(cur.Path().size(), static_cast<size_t>(PATH_MAX));
    EXPECT_EQ(cur.Path().size(), tmp.Path().size() + levels * (name.size() + 1));

    std::map<std::string, uint32_t> seen;
    DirListing listing;
    FindData fd;
    // Both calls return false at the end and on failure alike, so the error code checked below
    // tells a complete listing from a broken one.
    for (bool ok = listing.First(cur, fd); ok; ok = listing.Next(fd))
        seen[fd.cFileName] = fd.dwFileAttributes;
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(seen.count("deep.txt"), 1u);
    EXPECT_EQ(seen[".."], FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace tx::os
