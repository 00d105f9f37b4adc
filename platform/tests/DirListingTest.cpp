#include "platform/DirListing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>

#include "TempDir.h"
#include "platform/DirCursor.h"
#include "platform/LastError.h"

namespace tx::os {
namespace {

class DirListingTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(DirCursor().Enter(tmp.Path(), FollowLinks::No, dir)); }

    std::map<std::string, FindData> ListAll(FileSizes sizes = FileSizes::Fill) {
        std::map<std::string, FindData> all;
        DirListing listing;
        FindData fd;
        for (bool ok = listing.First(dir, fd, sizes); ok; ok = listing.Next(fd)) {
            all[fd.cFileName] = fd;
        }
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        return all;
    }

    test::TempDir tmp;
    DirCursor dir;
};

TEST_F(DirListingTest, TypesAndSizes) {
    tmp.Write("text", "12345");
    tmp.Mkdir("sub");
    tmp.Symlink("sub", "linkToDir");
    tmp.Symlink("text", "linkToFile");
    tmp.Symlink("gone", "broken");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // 5 GiB + 7, sparse: the size needs both halves.
    int fd = ::open((tmp / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, (5LL << 30) + 7), 0);
    ::close(fd);

    struct Want {
        const char* name;
        uint32_t attr;
        EntryType type;
        uint32_t high, low;
    } wants[] = {
        {".", FILE_ATTRIBUTE_DIRECTORY, EntryType::Directory, 0, 0},
        {"..", FILE_ATTRIBUTE_DIRECTORY, EntryType::Directory, 0, 0},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, EntryType::Directory, 0, 0},
        {"text", 0, EntryType::Regular, 0, 5},
        {"linkToFile", 0, EntryType::Link, 0, 5},
        // A link to a directory is a file, never something to descend into.
        {"linkToDir", 0, EntryType::Link, 0, 0},
        {"broken", 0, EntryType::Link, 0, 0},
        {"fifo", 0, EntryType::Other, 0, 0},
        {"huge", 0, EntryType::Regular, 1, (1u << 30) + 7},
    };
    for (FileSizes sizes : {FileSizes::Fill, FileSizes::Skip}) {
        auto all = ListAll(sizes);
        ASSERT_EQ(all.size(), 9u);  // the seven and "." and ".."
        for (const Want& w : wants) {
            const FindData& f = all[w.name];
            EXPECT_EQ(f.dwFileAttributes, w.attr) << w.name;
            EXPECT_EQ(f.type, w.type) << w.name;
            if (w.attr != 0 && sizes == FileSizes::Skip) {
                EXPECT_TRUE(f.sizeKnown) << w.name;
            }
            if (w.attr != 0 || w.name == std::string("linkToDir")) continue;
            if (sizes == FileSizes::Fill) {
                EXPECT_TRUE(f.sizeKnown) << w.name;
                EXPECT_EQ(f.nFileSizeHigh, w.high) << w.name;
                EXPECT_EQ(f.nFileSizeLow, w.low) << w.name;
            } else {
                // Left out, and not a stale size of the entry before.
                EXPECT_FALSE(f.sizeKnown) << w.name;
                EXPECT_EQ(f.nFileSizeHigh, 0u) << w.name;
                EXPECT_EQ(f.nFileSizeLow, 0u) << w.name;
            }
        }
    }
}

// Without the right to read it or to search it, a directory is entered (its
// name is there) but does not list.
TEST_F(DirListingTest, UnreadableDirectoryEntersButDoesNotList) {
    const std::pair<const char*, mode_t> dirs[] = {
        {"closed", 0}, {"searchOnly", 0100}, {"readOnly", 0400}};
    for (const auto& [name, mode] : dirs) {
        tmp.Mkdir(name);
        ASSERT_EQ(::chmod((tmp / name).c_str(), mode), 0);
    }
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    // Root reads every directory, so the check runs as nobody in a child.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        int code = 0;
        for (size_t i = 0; i < std::size(dirs); ++i) {
            // From the handle opened before: the temporary directory's
            // ancestors need not be open to nobody.
            DirCursor entered;
            if (!dir.Enter(dirs[i].first, FollowLinks::No, entered)) code = code * 10 + 2;
            DirListing listing;
            FindData fd;
            if (listing.First(entered, fd)) {
                code = code * 10 + 3;
            } else if (GetLastError() != EACCES) {
                code = code * 10 + 4;
            }
        }
        ::_exit(code);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 no setuid; else a digit a directory: 2 not entered, 3 listed, 4 errno";
}

// A cursor's handle serves its first listing; every later one, also one at
// the same time, still gets every entry from the start.
TEST_F(DirListingTest, ACursorListsWholeEveryTime) {
    tmp.Mkdir("sub");
    for (int i = 0; i < 3000; ++i) tmp.Write("sub/file" + std::to_string(i), "");
    DirCursor sub;
    ASSERT_TRUE(dir.Enter("sub", FollowLinks::No, sub));
    DirListing first, second;
    FindData a, b;
    ASSERT_TRUE(first.First(sub, a));
    ASSERT_TRUE(second.First(sub, b));
    size_t na = 1, nb = 1;
    for (;;) {
        const bool moreA = first.Next(a);
        const bool moreB = second.Next(b);
        na += moreA;
        nb += moreB;
        if (!moreA && !moreB) break;
    }
    EXPECT_EQ(na, 3002u);
    EXPECT_EQ(nb, 3002u);
    EXPECT_EQ(ListAll().size(), 3u);
    DirListing third;
    ASSERT_TRUE(third.First(sub, a));
    size_t nc = 1;
    while (third.Next(a)) ++nc;
    EXPECT_EQ(nc, 3002u);
}

}  // namespace
}  // namespace tx::os
