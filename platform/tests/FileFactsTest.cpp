// What the walk asks of a name: its kind, a small file read whole (never
// blocking on a FIFO, never past its cap), the descriptor count and limit.
#include "platform/FileFacts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "TempDir.h"

namespace tx::os {
namespace {

class FileFactsTest : public testing::Test {
  protected:
    void SetUp() override {
        tmp.Write("file", "abc\n");
        tmp.Mkdir("dir");
        tmp.Symlink("file", "link");
        tmp.Symlink("nowhere", "dangling");
        ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
        dirFd = OpenDirectoryPath(tmp.Path());
        ASSERT_GE(dirFd, 0);
    }
    void TearDown() override { CloseDescriptor(dirFd); }

    test::TempDir tmp;
    int dirFd = -1;
};

TEST_F(FileFactsTest, KindsAsFollowedAndAsTheyAre) {
    struct Case {
        const char* name;
        NameKind followed;
        NameKind asItIs;
    };
    const Case cases[] = {
        {"file", NameKind::Regular, NameKind::Regular},
        {"dir", NameKind::Directory, NameKind::Directory},
        {"link", NameKind::Regular, NameKind::Other},
        {"dangling", NameKind::None, NameKind::Other},
        {"fifo", NameKind::Other, NameKind::Other},
        {"missing", NameKind::None, NameKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindAt(dirFd, c.name, Follow::Yes), c.followed) << c.name;
        EXPECT_EQ(KindAt(dirFd, c.name, Follow::No), c.asItIs) << c.name;
        EXPECT_EQ(KindOfPath(tmp / c.name), c.asItIs) << c.name;
    }
}

TEST_F(FileFactsTest, SmallFilesReadWholeUpToTheirCapAndNothingElseIsOne) {
    std::string text = "stale";
    EXPECT_EQ(ReadSmallFileAt(dirFd, "file", 1 << 20, text), 0);
    EXPECT_EQ(text, "abc\n");
    EXPECT_EQ(ReadSmallFileAt(dirFd, "link", 1 << 20, text), 0);
    EXPECT_EQ(text, "abc\n");
    // The cap stops the reads, not the bytes of the last one.
    EXPECT_EQ(ReadSmallFileAt(dirFd, "file", 0, text), 0);
    EXPECT_EQ(text, "");
    // A FIFO with no writer would block an open for reading: it is no file.
    for (const char* name : {"fifo", "dir", "dangling", "missing"}) {
        text = "stale";
        EXPECT_EQ(ReadSmallFileAt(dirFd, name, 1 << 20, text), ENOENT) << name;
        EXPECT_EQ(text, "") << name;
    }
}

TEST_F(FileFactsTest, DescriptorsOpenAreCountedBelowTheLimit) {
    EXPECT_NE(DescriptorLimit(), 0);
    const int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int open = OpenDescriptorsBelow(fd + 1);
    CloseDescriptor(fd);
    EXPECT_EQ(OpenDescriptorsBelow(fd + 1), open - 1);
    CloseDescriptor(-1);  // nothing to close
}

TEST_F(FileFactsTest, OnlyKernelFileSystemsArePseudo) {
    EXPECT_FALSE(OnPseudoFileSystem(dirFd));
    if (KindOfPath("/proc/self") == NameKind::None) GTEST_SKIP() << "no /proc here";
    const int proc = OpenDirectoryPath("/proc");
    ASSERT_GE(proc, 0);
    EXPECT_TRUE(OnPseudoFileSystem(proc));
    CloseDescriptor(proc);
}

}  // namespace
}  // namespace tx::os
