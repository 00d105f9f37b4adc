#include "engine/SearchThread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RecordingForm.h"
#include "WalkTestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/MessageBox.h"
#include "platform/NamedObjects.h"
#include "platform/WorkerThread.h"

namespace {

using walktest::TempTree;

// Notes what holds when the search waits for its rows to be applied, which is
// just before it gives "SEARCH_RUNNING" up.
class ApplyCheckingForm : public RecordingForm {
  public:
    void WaitUntilApplied() override {
        m_mutexAtApply = tx::os::NamedMutex::Exists(kSearchRunningName);
        m_logAtApply = Log();
    }
    bool m_mutexAtApply = false;
    std::vector<std::string> m_logAtApply;
};

bool IsSecondsStatus(const std::string& line) {
    return std::regex_match(line, std::regex("status [0-9]+ Seconds"));
}

class SearchThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_event = tx::os::NamedEvent::Create(kCancelSearchName);
        ASSERT_TRUE(m_event);
        SetFlag(m_form.OPT_C, 0);
        SetFlag(m_form.OPT_N, 1);
        m_form.SetupColumns();
        m_tree.Write("f.txt", "x\nhit\n");
    }
    void TearDown() override {
        tx::os::fault::ClearAll();
        tx::os::WaitForWorkerThreads();
    }

    // The job on this thread, as the worker runs it.
    void RunJob(const std::string& spec, const std::string& search) {
        SearchThread job(spec, search);
        EXPECT_TRUE(job.InitInstance());
    }

    TempTree m_tree;
    ApplyCheckingForm m_form;
    std::unique_ptr<tx::os::NamedEvent> m_event;
};

TEST_F(SearchThreadTest, StatusLineAndEndOfSearchOrder) {
    m_form.AddRow("old", "row of the last search", 1, 1, "old");
    RunJob(m_tree.Root() + "/*.txt", "hit");

    const std::vector<std::string> expected = {
        "clear",        "status " + m_tree.Root(),
        "status f.txt", "range 0-100",
        "status ",      "status ",
        "width 0=150",  "width 1=30",
        "width 2=0",    "width 3=200",
        "width 4=20",
    };
    auto log = m_form.Log();
    ASSERT_EQ(log.size(), expected.size() + 1);
    EXPECT_TRUE(IsSecondsStatus(log.back())) << log.back();
    log.pop_back();
    EXPECT_EQ(log, expected);

    // Every row and width was out before the mutex went; the time came after.
    EXPECT_TRUE(m_form.m_mutexAtApply);
    EXPECT_EQ(m_form.m_logAtApply, expected);
    EXPECT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName));

    const auto rows = m_form.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], "f.txt");
    EXPECT_EQ(rows[0].cells[1], "2");
    EXPECT_EQ(rows[0].cells[3], "hit");
}

TEST_F(SearchThreadTest, CancelledSearchEndsLikeACompleteOne) {
    for (int i = 0; i < 20; ++i) m_tree.Write("g" + std::to_string(i) + ".txt", "hit\n");
    ASSERT_TRUE(m_event->Set());
    RunJob(m_tree.Root() + "/*.txt", "hit");
    EXPECT_LE(m_form.Rows().size(), 1u);
    EXPECT_FALSE(m_event->IsSet()) << "reset at the end of the search";
    auto log = m_form.Log();
    EXPECT_TRUE(IsSecondsStatus(log.back()));
    EXPECT_EQ(m_form.LogOf("width").size(), 5u);

    RunJob(m_tree.Root() + "/*.txt", "hit");
    EXPECT_EQ(m_form.Rows().size(), 21u) << "the next search runs in full";
}

TEST_F(SearchThreadTest, NamedObjectFailures) {
    m_form.AddRow("old", "kept", 1, 1, "old");

    // No mutex, as a link stands where its file goes: the rows stay, nothing
    // is walked, the time is still shown, and the box says why.
    const std::string mutexFile = tx::os::ObjectDirectory() + "/SEARCH_RUNNING.mutex";
    ::unlink(mutexFile.c_str());
    ASSERT_EQ(::symlink("elsewhere", mutexFile.c_str()), 0);
    RunJob(m_tree.Root() + "/*.txt", "hit");
    ASSERT_EQ(::unlink(mutexFile.c_str()), 0);
    auto log = m_form.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "box SearchThread Error: Cannot Create Mutex.\n" + mutexFile +
                          ": a symbolic link [0]");
    EXPECT_TRUE(IsSecondsStatus(log[1]));
    ASSERT_EQ(m_form.Rows().size(), 1u);
    EXPECT_EQ(m_form.Rows()[0].cells[3], "kept");

    // No event, as when the form could not make it: the search runs, cannot be
    // cancelled, and ends with the box instead of the time.
    m_event.reset();
    RunJob(m_tree.Root() + "/*.txt", "hit");
    log = m_form.Log();
    EXPECT_EQ(log.back(), "box Error: Cannot Open CANCEL_SEARCH Event [16]");
    EXPECT_EQ(log[log.size() - 2], "width 4=20");
    EXPECT_EQ(m_form.Rows().size(), 1u);
    EXPECT_EQ(m_form.Rows()[0].cells[0], "f.txt");
}

TEST_F(SearchThreadTest, OneSearchPerProcess) {
    // The first search is held at a box until the test lets it go.
    tx::os::fault::Inject(tx::os::fault::Op::ListingStart, 5, m_tree.Root());
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    tx::os::SetMessageBoxHook([&](const std::string&, const std::string&, uint32_t) {
        held.set_value();
        released.wait_for(std::chrono::seconds(60));
        return tx::os::IDOK;
    });

    ASSERT_TRUE(SearchThread::Start(m_tree.Root() + "/*.txt", "hit"));
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(SearchThread::IsRunning());
    EXPECT_TRUE(tx::os::NamedMutex::Exists(kSearchRunningName));
    EXPECT_FALSE(SearchThread::Start(m_tree.Root() + "/*.txt", "hit"));
    release.set_value();
    tx::os::WaitForWorkerThreads();
    EXPECT_FALSE(SearchThread::IsRunning());
    EXPECT_FALSE(tx::os::NamedMutex::Exists(kSearchRunningName));

    tx::os::fault::ClearAll();
    tx::os::SetMessageBoxHook(nullptr);
    ASSERT_TRUE(SearchThread::Start(m_tree.Root() + "/*.txt", "hit"));
    tx::os::WaitForWorkerThreads();
    EXPECT_EQ(m_form.Rows().size(), 1u);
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
    RecordingForm form;
    SetFlag(form.SUBDIR, 1);
    auto event = tx::os::NamedEvent::Create(kCancelSearchName);
    ASSERT_TRUE(event);
    // Two boxes would come; a cancel after the first means only one does.
    for (const char* dir : {"/b1", "/b2"}) {
        tx::os::fault::Inject(tx::os::fault::Op::ListingStart, 5, std::string(root) + dir);
    }
    std::atomic<int> boxes{0};
    tx::os::SetMessageBoxHook([&](const std::string&, const std::string&, uint32_t) {
        if (++boxes == 1) {
            if (std::getenv(kChildSetsVar) != nullptr) event->Set();
            (void)!::write(STDOUT_FILENO, "held\n", 5);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return tx::os::IDOK;
    });
    ASSERT_TRUE(SearchThread::Start(std::string(root) + "/*.txt", "hit"));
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
