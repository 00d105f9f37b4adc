#include "platform/FileMap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "platform/DirCursor.h"
#include "platform/File.h"

namespace tx::os {
namespace {

constexpr size_t kPage = 4096;

class FileMapTest : public testing::Test {
  protected:
    void SetUp() override {
        tmp.Write("f", std::string(4 * kPage, 'x'));
        ASSERT_TRUE(DirCursor().Enter(tmp.Path(), FollowLinks::No, dir));
        file = File::OpenForRead(dir, "f");
        ASSERT_TRUE(file.IsOpen());
    }

    test::TempDir tmp;
    DirCursor dir;
    File file;
};

struct Touch {
    const char* p;
    size_t len;
    size_t sum = 0;
};

void TouchAll(void* arg) {
    auto* t = static_cast<Touch*>(arg);
    // Volatile: a sum nobody reads afterwards must still touch every page.
    const volatile char* p = t->p;
    for (size_t i = 0; i < t->len; i += kPage) t->sum += static_cast<unsigned char>(p[i]);
}

TEST_F(FileMapTest, WindowHoldsWhatWasAskedForAtAnyOffset) {
    tmp.Write("g", "0123456789");
    File g = File::OpenForRead(dir, "g");
    FileWindow w;
    ASSERT_TRUE(w.Map(g, 3, 5));
    EXPECT_TRUE(w.Holds(3, 5));
    EXPECT_FALSE(w.Holds(2, 1));
    EXPECT_FALSE(w.Holds(7, 2));
    EXPECT_EQ(std::string(w.At(4), 3), "456");
    EXPECT_EQ(CurrentSize(g), 10);
    char buf[4];
    EXPECT_EQ(ReadAt(g, buf, 4, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    w.Unmap();
    EXPECT_FALSE(w.Holds(3, 1));
}

TEST_F(FileMapTest, FileCutShortUnderTheWindowEndsTheGuardedBody) {
    FileWindow w;
    ASSERT_TRUE(w.Map(file, 0, 4 * kPage));
    ASSERT_EQ(truncate((tmp / "f").c_str(), kPage), 0);
    Touch t{w.At(0), 4 * kPage};
    EXPECT_FALSE(RunGuarded(TouchAll, &t));
    // And again: the handler stays in place and the signal is not left blocked.
    Touch again{w.At(0), 4 * kPage};
    EXPECT_FALSE(RunGuarded(TouchAll, &again));
    Touch first{w.At(0), kPage};
    EXPECT_TRUE(RunGuarded(TouchAll, &first));
    EXPECT_EQ(first.sum, static_cast<size_t>('x'));
}

// Ended by the bus error: by the signal itself, or by a handler that was in
// place before the guard's (a sanitizer's reports it and exits).
bool DiedOfBusError(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// Only this thread's window is guarded: any other bus error ends the process
// as it would have without the guard.
TEST_F(FileMapTest, OtherBusErrorsStillEndTheProcess) {
    Touch none{nullptr, 0};
    ASSERT_TRUE(RunGuarded(TouchAll, &none));  // the handler is in place
    EXPECT_EXIT(raise(SIGBUS), DiedOfBusError, "");

    void* other = mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, file.Fd(), 0);
    ASSERT_NE(other, MAP_FAILED);
    ASSERT_EQ(truncate((tmp / "f").c_str(), kPage), 0);
    Touch outside{static_cast<const char*>(other), 4 * kPage};
    EXPECT_EXIT(RunGuarded(TouchAll, &outside), DiedOfBusError, "");
    // Unguarded, inside the window: not ours either.
    FileWindow w;
    ASSERT_TRUE(w.Map(file, 0, 4 * kPage));
    Touch unguarded{w.At(0), 4 * kPage};
    EXPECT_EXIT(TouchAll(&unguarded), DiedOfBusError, "");
    munmap(other, 4 * kPage);
}

}  // namespace
}  // namespace tx::os
