// Descriptor tables of a thread's own: what the copy holds, reopening another
// thread's descriptor through /proc, and handing a descriptor back unclosed.
#include "platform/ThreadFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "TempDir.h"
#include "platform/DirCursor.h"
#include "platform/DirListing.h"
#include "platform/File.h"

namespace tx::os {
namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::string ReadAll(int fd) {
    std::string all;
    char buf[64];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(all.size()))) > 0) {
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

// A thread that copies the table keeps what was open then, and from then on
// opens and closes in its copy alone; handles of the process opened after the
// copy are known not to be in it. Results are taken on the thread and checked
// here: a thread that closed its copy has no stdout to report on.
TEST(ThreadFiles, ACopiedTableIsTheThreadsAlone) {
    test::TempDir tmp;
    tmp.Write("a", "a");
    tmp.Write("b", "b");
    tmp.Write("c", "c");
    const int before = ::open((tmp / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    const FileIdentity a = IdentityOf(before);
    const uint64_t epochBefore = DescriptorEpoch();

    struct Seen {
        bool copied = false;
        bool onOwn = false;
        bool hasBefore = false;
        bool beforeInTable = false;
        int b = -1;
        FileIdentity bId;
        bool cInTable = true;
        bool afterInTable = true;
        bool bOpenAfterClose = true;
    } seen;
    std::promise<void> opened;
    std::promise<void> mainOpened;
    int c = -1;
    FileIdentity cId;
    uint64_t epochAfter = 0;
    std::thread thread([&] {
        seen.copied = OwnDescriptorTable();
        seen.onOwn = OnOwnDescriptorTable();
        seen.hasBefore = IdentityOf(before) == a;
        seen.beforeInTable = InThisTable(epochBefore);
        seen.b = ::open((tmp / "b").c_str(), O_RDONLY | O_CLOEXEC);
        seen.bId = IdentityOf(seen.b);
        opened.set_value();
        // Woken by the test thread's mainOpened.set_value() once it opened "c".
        mainOpened.get_future().wait();
        seen.cInTable = IdentityOf(c) == cId;
        seen.afterInTable = InThisTable(epochAfter);
        ::close(before);  // in the copy: the process's stays open
        CloseOwnTable();
        seen.bOpenAfterClose = IsOpen(seen.b);
    });
    // Woken by the thread's opened.set_value() once its copy holds "b".
    opened.get_future().wait();
    c = ::open((tmp / "c").c_str(), O_RDONLY | O_CLOEXEC);
    cId = IdentityOf(c);
    epochAfter = DescriptorEpoch();
    const bool bHere = IdentityOf(seen.b) == seen.bId;
    mainOpened.set_value();
    thread.join();

    if (!seen.copied) {
        ::close(before);
        ::close(c);
        GTEST_SKIP() << "no table of its own to be had here";
    }
    EXPECT_TRUE(seen.onOwn);
    EXPECT_FALSE(OnOwnDescriptorTable());
    EXPECT_TRUE(seen.hasBefore);
    EXPECT_TRUE(seen.beforeInTable);
    EXPECT_TRUE(seen.bId.known);
    EXPECT_FALSE(bHere) << "the thread's descriptor is not the process's";
    EXPECT_FALSE(seen.cInTable) << "the process's later descriptor is not the thread's";
    EXPECT_FALSE(seen.afterInTable);
    EXPECT_TRUE(InThisTable(epochAfter)) << "the process's table has every handle";
    EXPECT_FALSE(seen.bOpenAfterClose);
    EXPECT_TRUE(IdentityOf(before) == a) << "closed only in the thread's copy";
    ::close(before);
    ::close(c);
}

// A file that another thread's table alone holds is opened again here through
// /proc: the very file behind that thread's descriptor (not this table's
// descriptor of the same number), or nothing when it turns out to be another
// file, leaving no descriptor behind. The thread's File handed over is given
// back unclosed, for that thread to close.
TEST(ThreadFiles, ReopenGivesTheOtherThreadsFileOrNothing) {
    test::TempDir tmp;
    tmp.Write("a", "alpha");
    tmp.Write("b", "beta");
    DirCursor dir;
    ASSERT_TRUE(DirCursor().Enter(tmp.Path(), FollowLinks::No, dir));

    std::promise<File> opened;
    std::promise<int> handBack;
    bool copied = false;
    bool closedByOwner = false;
    int tid = 0;
    std::thread thread([&] {
        copied = OwnDescriptorTable();
        tid = ThreadId();
        opened.set_value(File::OpenForRead(dir, "a"));
        // Woken by the test thread's handBack.set_value() when it is done.
        const int fd = handBack.get_future().get();
        closedByOwner = ::close(fd) == 0;
        CloseOwnTable();
    });
    // Woken by the thread's opened.set_value() once it opened "a".
    File theirs = opened.get_future().get();
    // The same number in this table, on another file, when the tables agree
    // on the next free number (as they do right after a copy).
    const int here = ::open((tmp / "b").c_str(), O_RDONLY | O_CLOEXEC);
    const FileIdentity b = IdentityOf(here);
    const size_t open = OpenDescriptors();

    // Checked in a function of its own: a failed assertion leaves it, and the
    // descriptor is still handed back below, so the thread ends.
    auto check = [&] {
        const FileIdentity a = theirs.Identity();
        ASSERT_TRUE(a.known);
        const int again = ReopenFromThread(tid, theirs.Fd(), O_RDONLY, a);
        ASSERT_GE(again, 0) << "errno " << errno;
        EXPECT_TRUE(IdentityOf(again) == a);
        EXPECT_EQ(ReadAll(again), "alpha");
        ::close(again);

        File viaFile = theirs.ReopenedFrom(tid);
        ASSERT_TRUE(viaFile.IsOpen());
        EXPECT_TRUE(viaFile.Identity() == a);

        for (const FileIdentity& wrong : {b, FileIdentity{}}) {
            errno = 0;
            EXPECT_EQ(ReopenFromThread(tid, theirs.Fd(), O_RDONLY, wrong), -1);
            EXPECT_EQ(errno, ESTALE);
        }
        errno = 0;
        EXPECT_EQ(ReopenFromThread(tid, theirs.Fd() + 200, O_RDONLY, a), -1);
        EXPECT_NE(errno, ESTALE);
        EXPECT_NE(errno, 0);
        viaFile = File();
        EXPECT_EQ(OpenDescriptors(), open) << "a refused reopen leaves nothing open";
    };
    EXPECT_TRUE(theirs.IsOpen());
    if (copied && ProcIsOurs() && theirs.IsOpen()) check();

    // Handed back without a close here: this table's own descriptor of the
    // number stays open on its file.
    const int theirsFd = theirs.Release();
    EXPECT_FALSE(theirs.IsOpen());
    handBack.set_value(theirsFd);
    thread.join();
    EXPECT_TRUE(IdentityOf(here) == b);
    ::close(here);
    if (!copied) GTEST_SKIP() << "no table of its own to be had here";
    EXPECT_TRUE(closedByOwner);
}

// A regular file a search reads knows its identity once checked, however it
// was opened (walked to, listed as regular or not, named by the user), so a
// worker can open it again in its own table to read a piece of it.
TEST(ThreadFiles, EveryRegularFileASearchReadsKnowsItsIdentity) {
    test::TempDir tmp;
    tmp.Write("a", "alpha");
    DirCursor dir;
    ASSERT_TRUE(DirCursor().Enter(tmp.Path(), FollowLinks::No, dir));
    File files[] = {File::OpenForRead(dir, "a"), File::OpenEntry(dir, "a", EntryType::Regular),
                    File::OpenEntry(dir, "a", EntryType::Unknown),
                    File::OpenNamed(std::string(tmp / "a"))};
    for (File& file : files) {
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Check());
        EXPECT_TRUE(file.Identity() == IdentityOf(file.Fd())) << &file - files;
    }
}

// What opens in place of /proc is checked just the same: one that lies is
// refused with ESTALE, one that fails passes its errno on.
TEST(ThreadFiles, AReopenThatLiesIsRefused) {
    test::TempDir tmp;
    tmp.Write("a", "alpha");
    tmp.Write("b", "beta");
    const int a = ::open((tmp / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    const FileIdentity aId = IdentityOf(a);
    struct Unhook {
        ~Unhook() { SetReopenHook(nullptr); }
    } unhook;

    const std::string b = tmp / "b";
    SetReopenHook([&](int, int, int flags) { return ::open(b.c_str(), flags); });
    EXPECT_TRUE(ProcIsOurs());
    const size_t open = OpenDescriptors();
    errno = 0;
    EXPECT_EQ(ReopenFromThread(ThreadId(), a, O_RDONLY, aId), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(OpenDescriptors(), open);

    SetReopenHook([](int, int, int) {
        errno = EACCES;
        return -1;
    });
    errno = 0;
    EXPECT_EQ(ReopenFromThread(ThreadId(), a, O_RDONLY, aId), -1);
    EXPECT_EQ(errno, EACCES);

    SetReopenHook([&](int, int fd, int flags) {
        return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags);
    });
    const int again = ReopenFromThread(ThreadId(), a, O_RDONLY, aId);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(IdentityOf(again) == aId);
    EXPECT_NE(::fcntl(again, F_GETFD) & FD_CLOEXEC, 0) << "opened close-on-exec";
    ::close(again);
    ::close(a);
}

}  // namespace
}  // namespace tx::os
