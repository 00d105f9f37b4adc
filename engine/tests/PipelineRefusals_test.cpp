// Searches where the system refuses something: a thread, a descriptor table
// of a worker's own, a reopen through /proc (refused, or another process's
// file in its place). Each falls back to the plain way and finds every row
// one thread finds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RecordingSink.h"
#include "WalkTestSupport.h"
#include "Watchdog.h"
#include "engine/LineReader.h"
#include "engine/Pipeline.h"
#include "platform/DirCursor.h"
#include "platform/ThreadFiles.h"
#include "platform/WorkerThread.h"

namespace {

using walktest::TempTree;

// Pieces of 4 KiB: the big file is cut into 40 of them.
constexpr uint64_t kPiece = 4096;

// Directories three deep with a hit in most files, and a file big enough to
// be read in pieces by every worker.
void MakeTree(const TempTree& tree) {
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            const std::string dir = "d" + std::to_string(a) + "/e" + std::to_string(b) + "/";
            tree.Dir(dir);
            for (int f = 0; f < 6; ++f) {
                tree.Write(dir + "f" + std::to_string(f) + ".txt",
                           f % 3 == 0 ? "none\n" : "x\nhit " + dir + "\n");
            }
        }
    }
    std::string big;
    for (int i = 0; big.size() < 40 * kPiece; ++i) {
        big += i % 7 == 0 ? "a hit on line " + std::to_string(i) + "\n" : "plain line\n";
    }
    tree.Write("d1/big.txt", big);
}

std::vector<std::string> Search(const TempTree& tree, int threads, RecordingSink& sink) {
    sink.Set(SearchOption::SubDirs, true);
    FakeFileSystem fs;
    WalkParams params;
    params.dirSpec = tree.Root() + "/";
    params.search = "hit";
    params.threads = threads;
    params.fs = &fs;
    const tx::os::DirCursor cwd = tx::os::DirCursor::ProcessCurrent();
    params.cwd = &cwd;
    params.readSize = kReadSize;
    params.pieceSize = kPiece;
    Pipeline(params, sink).Run();
    return sink.Log();
}

std::vector<std::string> Search(const TempTree& tree, int threads) {
    RecordingSink sink;
    return Search(tree, threads, sink);
}

int ReopenByProc(int tid, int fd, int flags) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/task/%d/fd/%d", static_cast<int>(::getpid()), tid,
                  fd);
    return ::open(link, flags);
}

// Refuses unshare(2) with EPERM for the calling thread and the threads it
// starts from now on, as a container's filter does.
bool RefuseUnshare() {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

class PipelineRefusalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeTree(m_tree);
        RecordingSink one;
        m_one = Search(m_tree, 1, one);
        ASSERT_GT(one.Rows().size(), 100u);
    }
    void TearDown() override {
        tx::os::SetReopenHook(nullptr);
        tx::os::SetThreadStartHook(nullptr);
    }
    TempTree m_tree;
    std::vector<std::string> m_one;  // what one thread reports
};

// The system gives fewer threads than asked: the search runs on those it
// has, says so once, and reports what one thread does.
TEST_F(PipelineRefusalsTest, RefusedThreadsLeaveTheSearchToThoseItHas) {
    struct Case {
        int threads;
        int allowed;  // threads the hook lets start
    } cases[] = {{2, 0}, {4, 0}, {4, 2}, {16, 5}};
    for (const Case& c : cases) {
        std::atomic<int> started{0};
        tx::os::SetThreadStartHook([&] { return started.fetch_add(1) < c.allowed ? 0 : EAGAIN; });
        std::vector<std::string> log = Search(m_tree, c.threads);
        tx::os::SetThreadStartHook(nullptr);
        const std::string said = "running on " + std::to_string(c.allowed + 1) + " of " +
                                 std::to_string(c.threads) + " " + std::to_string(EAGAIN);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), said) << c.threads << " " << c.allowed;
        log.erase(log.begin());
        EXPECT_EQ(log, m_one) << c.threads << " " << c.allowed;
    }
}

// With unshare refused (a sandbox's seccomp filter) every worker stays on the
// shared table, and nothing is opened again through /proc.
TEST_F(PipelineRefusalsTest, RefusedUnshareKeepsTheSharedTableAndNeverReopens) {
    std::atomic<int> reopens{0};
    std::atomic<int> searchThread{0};
    tx::os::SetReopenHook([&](int tid, int fd, int flags) {
        if (tx::os::ThreadId() != searchThread.load()) ++reopens;
        return ReopenByProc(tid, fd, flags);
    });
    auto run = [&](bool refuse, std::vector<std::string>& log, bool& filtered) {
        std::thread t([&] {
            filtered = !refuse || RefuseUnshare();
            searchThread = tx::os::ThreadId();
            if (filtered) log = Search(m_tree, 8);
        });
        t.join();
    };
    std::vector<std::string> open, refused;
    bool filtered = false;
    run(false, open, filtered);
    EXPECT_EQ(open, m_one);
    // A build that keeps one table for all (a thread sanitizer's) reopens
    // nothing either way.
    const int reopensWithOwnTables = reopens.exchange(0);
    run(true, refused, filtered);
    if (!filtered) GTEST_SKIP() << "no seccomp filter on this system";
    EXPECT_EQ(refused, m_one);
    EXPECT_EQ(reopens.load(), 0) << "with own tables: " << reopensWithOwnTables;
}

// A reopen that fails (the descriptor limit, a file made unreadable since it
// was opened, a /proc without our threads) or opens another file (a /proc of
// another PID namespace) hands the directory or piece back to the worker
// whose table holds it: every row is still found, and nothing is refused.
TEST_F(PipelineRefusalsTest, ReopensThatFailOrLieHandTheWorkBack) {
    const std::string decoy = m_tree.At("d0/e0/f1.txt");
    const std::string decoyDir = m_tree.At("d2");
    std::atomic<int> searchThread{tx::os::ThreadId()};
    struct Case {
        const char* what;
        int error;  // 0: opens the decoy
    } cases[] = {{"lies", 0}, {"EACCES", EACCES}, {"EMFILE", EMFILE}, {"ENOENT", ENOENT}};
    int reopened = 0;
    for (const Case& c : cases) {
        for (int threads : {2, 8}) {
            std::atomic<int> asked{0};
            tx::os::SetReopenHook([&](int tid, int fd, int flags) {
                // The first look, on the search's thread, finds /proc sound.
                if (tx::os::ThreadId() == searchThread.load()) return ReopenByProc(tid, fd, flags);
                ++asked;
                if (c.error != 0) {
                    errno = c.error;
                    return -1;
                }
                return ::open((flags & O_DIRECTORY) != 0 ? decoyDir.c_str() : decoy.c_str(), flags);
            });
            EXPECT_EQ(Search(m_tree, threads), m_one) << c.what << " -j" << threads;
            tx::os::SetReopenHook(nullptr);
            reopened += asked.load();
        }
    }
    if (reopened == 0) GTEST_SKIP() << "this build keeps one table: nothing was opened again";
}

// Under a limit on descriptors a few above what the process holds, every
// thread count finds every row and names no file: the workers list ahead only
// the directories whose handles fit in their tables, a directory past that is
// opened again by path, and workers on one shared table take turns.
TEST_F(PipelineRefusalsTest, ALowDescriptorLimitFindsEveryRow) {
    // Wide as well as deep: many directories listed at once.
    for (int a = 0; a < 12; ++a) {
        for (int b = 0; b < 6; ++b) {
            const std::string dir = "w" + std::to_string(a) + "/v" + std::to_string(b) + "/";
            m_tree.Dir(dir);
            m_tree.Write(dir + "f.txt", "hit " + dir + "\n");
            m_tree.Write(dir + "g.txt", "none\n");
        }
    }
    // Deeper than the limit: each level has a file after its subdirectory.
    std::string deep = "deep/";
    for (int level = 0; level < 30; ++level) {
        m_tree.Dir(deep);
        m_tree.Write(deep + "a.txt", "hit " + std::to_string(level) + "\n");
        m_tree.Write(deep + "z.txt", "hit\n");
        deep += "l" + std::to_string(level) + "/";
    }
    m_one = Search(m_tree, 1);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd) open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    for (int above : {8, 12, 24}) {
        for (int threads : {1, 2, 4, 16}) {
            rlimit low = old;
            low.rlim_cur = static_cast<rlim_t>(open + above);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
            std::vector<std::string> log;
            watchdog::Within(
                std::chrono::seconds(20), [&] { log = Search(m_tree, threads); },
                [&] { return "limit " + std::to_string(open + above); });
            ::setrlimit(RLIMIT_NOFILE, &old);
            EXPECT_EQ(log, m_one) << "limit " << open << " + " << above << ", -j" << threads;
        }
    }
}

// A /proc that opens another file from the first look on is not used at
// all: the workers share the one table.
TEST_F(PipelineRefusalsTest, AProcThatLiesFromTheStartIsNotUsed) {
    const std::string decoyDir = m_tree.At("d2");
    std::atomic<int> asked{0};
    tx::os::SetReopenHook([&](int, int, int flags) {
        ++asked;
        return ::open(decoyDir.c_str(), flags | O_DIRECTORY);
    });
    EXPECT_EQ(Search(m_tree, 8), m_one);
    // The first look only.
    EXPECT_LE(asked.load(), 1);
}

}  // namespace
