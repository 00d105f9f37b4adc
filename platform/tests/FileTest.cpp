/*
 * Checks how files are opened and read against real entries in a temporary directory: plain files,
 * links, hard links, a FIFO, a socket, directories and a sparse file. Each test goes through the
 * fixture's directory cursor, either straight to a name or by way of a listing whose entry type is
 * handed to the open. Refusals are checked by the closed state, and in several tests by the
 * last-error value too, which is cleared first so that an older error cannot pass for a new one.
 * Exclusion by identity is process-wide state, so its test keeps its own directory.
 */
#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "TempDir.h"
#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/LastError.h"

namespace tx::os {
namespace {

class FileTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(DirCursor().Enter(tmp.Path(), FollowLinks::No, dir)); }

    // Reads through a three-byte buffer so that content spans several calls: "hello world" needs
    // at least four. A return of 0 ends the loop.
    std::string ReadAll(const std::string& name) {
        File f = File::OpenForRead(dir, name);
        EXPECT_TRUE(f.IsOpen()) << name << " errno " << GetLastError();
        std::string all;
        char buf[3];
        while (uint32_t n = f.Read(buf, sizeof buf)) all.append(buf, n);
        return all;
    }

    // The entry as the walk's listing gives it: type, no size.
    FindData Listed(const std::string& name) {
        // A new listing per call, so the entry shows the directory as it is now. A caller that
        // later replaces the file still holds the old type.
        DirListing listing;
        FindData fd;
        for (bool ok = listing.First(dir, fd, FileSizes::Skip); ok; ok = listing.Next(fd)) {
            if (fd.cFileName == name) return fd;
        }
        // ASSERT_* cannot be used in a function that returns a value, so a missing name is
        // recorded as a failure and the caller goes on with an entry that does not match.
        ADD_FAILURE() << name << " not listed";
        return fd;
    }

    static size_t OpenDescriptors() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    }

    // Declared before the cursor, so it is destroyed after it.
    test::TempDir tmp;
    DirCursor dir;
};

TEST_F(FileTest, ReadsRegularFilesAndLinksToThem) {
    tmp.Write("plain", "hello world");
    tmp.Symlink("plain", "link");
    EXPECT_EQ(ReadAll("plain"), "hello world");
    EXPECT_EQ(ReadAll("link"), "hello world");

    File f = File::OpenForRead(dir, "plain");
    File moved = std::move(f);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
}

// A peek at an offset leaves the reader's position where it was, and a
// failed one leaves the file's ReadError to its own reads.
TEST_F(FileTest, ReadAtPeeksWithoutMovingTheReader) {
    tmp.Write("f", "0123456789");
    File f = File::OpenForRead(dir, "f");
    char buf[4];
    // Four bytes asked for at offset 8 of ten leave two to give; at offset 10, the exact end, the
    // count is 0.
    EXPECT_EQ(ReadAt(f, buf, 4, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(ReadAt(f, buf, 4, 10), 0u);
    // First sequential read after the peeks: it must start at offset 0.
    ASSERT_EQ(f.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(ReadAt(File(), buf, 4, 0), 0u);
    EXPECT_EQ(GetLastError(), EBADF);
    EXPECT_EQ(f.ReadError(), 0);
}

TEST_F(FileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever does
    // here.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = tmp / "sock";
    // Strictly less, because strcpy also writes the terminating zero into the fixed-size array.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    tmp.Mkdir("dir");
    tmp.Symlink("fifo", "linkToFifo");
    tmp.Symlink("missing", "broken");
    // Making a device node usually takes privilege. Failure only drops this one case, and the test
    // reports itself skipped after the others have been checked.
    const bool haveDevice = ::mknod((tmp / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    std::vector<std::string> names = {"fifo", "sock", "dir", "linkToFifo", "broken", "absent"};
    if (haveDevice) names.push_back("null");
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
        SetLastError(0);
        EXPECT_FALSE(File::OpenForRead(dir, name).IsOpen()) << name;
        EXPECT_NE(GetLastError(), 0) << name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ::close(sock);
    if (!haveDevice) GTEST_SKIP() << "no device node could be made here";
}

TEST_F(FileTest, ExcludedIdentityIsNeverOpened) {
    // The exclusion lasts for the process, so the excluded file does too: a
    // removed file's inode could come back as another test's file.
    static const test::TempDir kept;
    // The initializer runs once per process, so repeated runs in one process reuse the same
    // excluded file.
    static const test::TempDir* outDir = [] {
        kept.Write("out", "rows");
        ExcludeFromSearch(::open((kept / "out").c_str(), O_WRONLY));
        return &kept;
    }();
    // What a failed open would pass. The checks below show that the earlier exclusion still holds
    // and that other files still open.
    ExcludeFromSearch(-1);
    DirCursor out;
    ASSERT_TRUE(dir.Enter(outDir->Path(), FollowLinks::No, out));
    ::unlink((*outDir / "alias").c_str());
    // A hard link is a second name for the same inode, so refusing it shows that the match is not
    // by name.
    ASSERT_EQ(::link((*outDir / "out").c_str(), (*outDir / "alias").c_str()), 0);
    tmp.Write("other", "x");
    EXPECT_FALSE(File::OpenForRead(out, "out").IsOpen());
    EXPECT_FALSE(File::OpenForRead(out, "alias").IsOpen());
    EXPECT_TRUE(File::OpenForRead(dir, "other").IsOpen());
    // Also when the walk opens it as a listed regular file.
    EXPECT_FALSE(File::OpenEntry(out, "out", EntryType::Regular).IsOpen());
}

TEST_F(FileTest, OpenEntryTakesTheSizeFromItsDescriptor) {
    tmp.Write("plain", "hello world");
    tmp.Symlink("plain", "link");
    tmp.Symlink("missing", "broken");
    int big = ::open((tmp / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    // Sparse, so it takes almost no disk space. The size, 5368709127, does not fit in 32 bits; cut
    // to 32 it would read 1073741831.
    ASSERT_EQ(::ftruncate(big, (5LL << 30) + 7), 0);
    ::close(big);

    struct Want {
        // For "link" the size is the target's 11 bytes, not the 5 of the link's own text.
        const char* name;
        int64_t size;  // -1: not opened
    } wants[] = {{"plain", 11}, {"link", 11}, {"broken", -1}, {"huge", (5LL << 30) + 7}};
    for (const Want& w : wants) {
        const FindData find = Listed(w.name);
        File file = File::OpenEntry(dir, w.name, find.type);
        EXPECT_EQ(file.Check(), w.size >= 0) << w.name;
        EXPECT_EQ(file.SizeAtOpen(), w.size) << w.name;
    }
}

// Listed as regular, but something else by the time it is opened: the walk
// neither blocks on it nor reads it.
TEST_F(FileTest, OpenEntryRefusesWhatTheNameBecameSinceTheListing) {
    tmp.Write("fifo", "");
    FindData fifo = Listed("fifo");
    ASSERT_EQ(fifo.type, EntryType::Regular);
    ASSERT_EQ(::unlink((tmp / "fifo").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    tmp.Write("dir", "");
    FindData dir2 = Listed("dir");
    ASSERT_EQ(::unlink((tmp / "dir").c_str()), 0);
    tmp.Mkdir("dir");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [find, error] : {std::pair{fifo, ENXIO}, std::pair{dir2, EISDIR}}) {
        // Opened, not read: the check on the descriptor refuses it.
        File file = File::OpenEntry(dir, find.cFileName, find.type);
        // Cleared after the open, so the error expected below has to come from Check().
        SetLastError(0);
        EXPECT_FALSE(file.IsOpen() && file.Check()) << find.cFileName;
        EXPECT_EQ(GetLastError(), error) << find.cFileName;
        // A failed Check() also closes the file.
        EXPECT_FALSE(file.IsOpen()) << find.cFileName;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tx::os
