#include "engine/SearchThread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordingSink.h"
#include "WalkTestSupport.h"
#include "platform/NamedObjects.h"
#include "platform/WorkerThread.h"

namespace {

using walktest::TempTree;

SearchRequest Request(const std::string& spec, SearchSink& sink, tx::os::FileSystem* fs = nullptr,
                      tx::os::Clock* clock = nullptr) {
    SearchRequest r;
    r.dirSpec = spec;
    r.search = "hit";
    r.sink = &sink;
    r.fs = fs;
    r.clock = clock;
    return r;
}

// Notes what holds when the search ends its report, which is just before it
// gives "SEARCH_RUNNING" up.
class EndCheckingSink : public RecordingSink {
  public:
    void EndSearch() override {
        RecordingSink::EndSearch();
        m_mutexAtEnd = tx::os::NamedMutex::Exists(kSearchRunningName);
        m_logAtEnd = Log();
    }
    bool m_mutexAtEnd = false;
    std::vector<std::string> m_logAtEnd;
};

class SearchThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_event = tx::os::NamedEvent::Create(kCancelSearchName);
        ASSERT_TRUE(m_event);
        m_tree.Write("f.txt", "x\nhit\n");
    }
    void TearDown() override { tx::os::WaitForWorkerThreads(); }

    // The job on this thread, as the worker runs it.
    void RunJob(const std::string& spec, SearchSink& sink, tx::os::Clock* clock = nullptr) {
        SearchThread job(Request(spec, sink, nullptr, clock));
        EXPECT_TRUE(job.InitInstance());
    }

    TempTree m_tree;
    std::unique_ptr<tx::os::NamedEvent> m_event;
};

TEST_F(SearchThreadTest, ReportAndEndOfSearchInOrder) {
    EndCheckingSink sink;
    FakeClock clock({100, 103});
    RunJob(m_tree.Root() + "/*.txt", sink, &clock);
    const std::string f = m_tree.Root() + "/f.txt";
    const std::vector<std::string> expected = {
        "begin search",    "status " + m_tree.Root(),
        "status f.txt",    "range 0-100",
        "file " + f,       "row " + f + ":2:1:hit",
        "end " + f + " 1", "status ",
        "status ",         "end search",
    };
    EXPECT_EQ(sink.m_logAtEnd, expected);
    // Every row was out before the mutex went; the time came after.
    EXPECT_TRUE(sink.m_mutexAtEnd);
    EXPECT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName));
    EXPECT_EQ(sink.Log().back(), "status 3 Seconds");
    EXPECT_EQ(sink.Log().size(), expected.size() + 1);
}

// The elapsed time is the clock's, whole seconds, the word always plural; a
// box that holds the search is part of it.
TEST_F(SearchThreadTest, ElapsedSecondsComeFromTheClock) {
    struct Case {
        int64_t start, end;
        const char* shown;
    } cases[] = {{100, 100, "status 0 Seconds"},
                 {100, 101, "status 1 Seconds"},
                 {1700000000, 1700003725, "status 3725 Seconds"}};
    for (const Case& c : cases) {
        RecordingSink sink;
        FakeClock clock({c.start, c.end});
        RunJob(m_tree.Root() + "/*.txt", sink, &clock);
        EXPECT_EQ(sink.Log().back(), c.shown);
    }
}

// Whether the cancel comes from this process (the search's own flag: Cancel,
// Ctrl-C) or from another ("CANCEL_SEARCH").
TEST_F(SearchThreadTest, CancelledSearchEndsLikeACompleteOne) {
    for (int i = 0; i < 20; ++i) m_tree.Write("g" + std::to_string(i) + ".txt", "hit\n");
    RecordingSink full;
    RunJob(m_tree.Root() + "/*.txt", full);
    ASSERT_EQ(full.Rows().size(), 21u);
    for (const bool fromHere : {false, true}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE((fromHere ? "own flag, threads " : "event, threads ") +
                         std::to_string(threads));
            if (fromHere) {
                SearchThread::Cancel();
            } else {
                ASSERT_TRUE(m_event->Set());
            }
            RecordingSink sink;
            SearchRequest request = Request(m_tree.Root() + "/*.txt", sink);
            request.threads = threads;
            SearchThread job(std::move(request));
            job.InitInstance();
            // One thread reads the first file before its first poll and nothing
            // after it; more threads keep a prefix of those rows.
            const auto rows = sink.Rows();
            if (threads == 1) {
                EXPECT_EQ(rows.size(), 1u);
            }
            EXPECT_LT(rows.size(), 21u);
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), full.Rows().begin()));
            EXPECT_FALSE(m_event->IsSet()) << "reset at the end of the search";
            EXPECT_EQ(sink.LogOf("end search").size(), 1u);
            EXPECT_EQ(sink.Log().back().substr(sink.Log().back().size() - 8), " Seconds");
            // Either request ends with its search: the next one runs whole.
            RecordingSink next;
            RunJob(m_tree.Root() + "/*.txt", next);
            EXPECT_EQ(next.Rows().size(), 21u);
        }
    }
}

TEST_F(SearchThreadTest, NamedObjectFailures) {
    // No mutex, as a link stands where its file goes: the report is left as it
    // was, nothing is walked, the time is still shown, and the box says why.
    const std::string mutexFile = tx::os::ObjectDirectory() + "/SEARCH_RUNNING.mutex";
    ::unlink(mutexFile.c_str());
    ASSERT_EQ(::symlink("elsewhere", mutexFile.c_str()), 0);
    RecordingSink failed;
    FakeClock clock({7, 7});
    RunJob(m_tree.Root() + "/*.txt", failed, &clock);
    ASSERT_EQ(::unlink(mutexFile.c_str()), 0);
    EXPECT_EQ(failed.Log(),
              (std::vector<std::string>{"box SearchThread Error: Cannot Create Mutex.\n" +
                                            mutexFile + ": a symbolic link [0]",
                                        "status 0 Seconds"}));

    // No event, as when the form could not make it: the search runs, cannot be
    // cancelled, and ends with the box instead of the time.
    m_event.reset();
    RecordingSink sink;
    RunJob(m_tree.Root() + "/*.txt", sink);
    const auto& log = sink.Log();
    EXPECT_EQ(log.back(), "box Error: Cannot Open CANCEL_SEARCH Event [16]");
    EXPECT_EQ(log[log.size() - 2], "end search");
    EXPECT_EQ(sink.Rows().size(), 1u);
}

TEST_F(SearchThreadTest, OneSearchPerProcess) {
    // The first search is held at a box until the test lets it go.
    FakeFileSystem fs;
    fs.FailList(m_tree.Root(), 5);
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RecordingSink first;
    first.onBox = [&](const std::string&) {
        held.set_value();
        released.wait_for(std::chrono::seconds(60));
    };
    ASSERT_TRUE(SearchThread::Start(Request(m_tree.Root() + "/*.txt", first, &fs)));
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(SearchThread::IsRunning());
    EXPECT_TRUE(tx::os::NamedMutex::Exists(kSearchRunningName));
    RecordingSink refused;
    EXPECT_FALSE(SearchThread::Start(Request(m_tree.Root() + "/*.txt", refused)));
    release.set_value();
    tx::os::WaitForWorkerThreads();
    EXPECT_FALSE(SearchThread::IsRunning());
    EXPECT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName));
    EXPECT_TRUE(refused.Log().empty());

    RecordingSink second;
    ASSERT_TRUE(SearchThread::Start(Request(m_tree.Root() + "/*.txt", second)));
    tx::os::WaitForWorkerThreads();
    EXPECT_EQ(second.Rows().size(), 1u);
}

// A worker's copy of the descriptor table holds the lock of "SEARCH_RUNNING"
// too: it is gone with the search, not some time after its threads are joined.
TEST_F(SearchThreadTest, SearchRunningIsGoneWhenTheSearchOnManyThreadsEnds) {
    for (int i = 0; i < 100; ++i) {
        RecordingSink sink;
        SearchRequest request = Request(m_tree.Root() + "/*.txt", sink);
        request.threads = 8;
        SearchThread job(std::move(request));
        ASSERT_TRUE(job.InitInstance());
        ASSERT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName)) << "search " << i;
    }
}

TEST(SearchThreadThreads, DefaultIsTheCpusThisProcessMayUse) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(SearchThread::DefaultThreads(), CPU_COUNT(&set));
}

// Two copies of the program: this test binary started again, running one
// search that is held at a box until a file "go" appears beside the tree.
constexpr const char* kChildRootVar = "TX_WALK_CHILD_ROOT";
// Set: the held copy requests a cancel of its own before it says it is held.
constexpr const char* kChildSetsVar = "TX_WALK_CHILD_SETS";

TEST(SearchChild, DISABLED_HoldsASearch) {
    const char* root = std::getenv(kChildRootVar);
    if (root == nullptr) GTEST_SKIP();
    const std::string go = std::string(root) + "/../go";
    RecordingSink sink;
    sink.Set(SearchOption::SubDirs, true);
    auto event = tx::os::NamedEvent::Create(kCancelSearchName);
    ASSERT_TRUE(event);
    // Two boxes would come; a cancel after the first means only one does.
    FakeFileSystem fs;
    for (const char* dir : {"/b1", "/b2"}) fs.FailList(std::string(root) + dir, 5);
    std::atomic<int> boxes{0};
    sink.onBox = [&](const std::string&) {
        if (++boxes == 1) {
            if (std::getenv(kChildSetsVar) != nullptr) event->Set();
            (void)!::write(STDOUT_FILENO, "held\n", 5);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    };
    ASSERT_TRUE(SearchThread::Start(Request(std::string(root) + "/*.txt", sink, &fs)));
    tx::os::WaitForWorkerThreads();
    const std::string line = "boxes=" + std::to_string(boxes.load()) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

class TwoProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_tree.Dir("b1");
        m_tree.Dir("b2");
        m_tree.Write("a.txt", "hit\n");
        m_tree.Write("b1/x.txt", "hit\n");
        m_tree.Write("b2/y.txt", "hit\n");
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }

    // Starts the other copy and returns once its search is held.
    void StartHeldSearch(bool setsCancel = false) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        m_pid = ::fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::setenv(kChildRootVar, m_tree.Root().c_str(), 1);
            if (setsCancel) ::setenv(kChildSetsVar, "1", 1);
            ::execl("/proc/self/exe", "child", "--gtest_filter=SearchChild.DISABLED_HoldsASearch",
                    "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
        while (m_text.find("held\n") == std::string::npos) {
            ASSERT_TRUE(ReadSome()) << m_text;
        }
    }
    bool ReadSome() {
        pollfd pfd{m_out, POLLIN, 0};
        if (::poll(&pfd, 1, 120000) != 1) return false;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_text.append(buf, static_cast<size_t>(n));
        return true;
    }
    int WaitForChild() {
        while (ReadSome()) {
        }
        int st = 0;
        ::waitpid(m_pid, &st, 0);
        m_pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // As the Cancel command of another copy, whose form holds the event.
    std::unique_ptr<tx::os::NamedEvent> RequestCancel() {
        auto event = tx::os::NamedEvent::Open(kCancelSearchName);
        EXPECT_TRUE(event) << "the other copy holds the event";
        if (event) {
            EXPECT_TRUE(event->Set());
        }
        return event;
    }

    TempTree m_tree;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

TEST_F(TwoProcessesTest, CancelFromTheOtherCopyStopsTheSearch) {
    StartHeldSearch();
    EXPECT_TRUE(tx::os::NamedMutex::Exists(kSearchRunningName));
    const auto event = RequestCancel();
    std::filesystem::create_directory(m_tree.Base() + "/go");
    EXPECT_EQ(WaitForChild(), 0) << m_text;
    EXPECT_NE(m_text.find("boxes=1\n"), std::string::npos) << m_text;
    EXPECT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName));
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSet()) << "the search resets the event it stopped at";
}

TEST_F(TwoProcessesTest, AKilledSearchLeavesNothingSet) {
    StartHeldSearch(true);
    EXPECT_TRUE(tx::os::NamedMutex::Exists(kSearchRunningName));
    EXPECT_TRUE(tx::os::PollNamedEvent(kCancelSearchName));
    ASSERT_EQ(::kill(m_pid, SIGKILL), 0);
    EXPECT_EQ(WaitForChild(), 128 + SIGKILL);
    EXPECT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName));
    auto event = tx::os::NamedEvent::Create(kCancelSearchName);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSet());
}

}  // namespace
