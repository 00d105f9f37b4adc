/*
 * Runs jobs on real threads through AfxBeginThread and checks their call order, their deletion and
 * the wait for them, then checks the message box's hook and its default. The jobs spin on a shared
 * release flag, so a test can look at them while they are surely still running. Each job appends
 * to a log string that the test reads only after WaitForWorkerThreads has returned.
 */
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageBox.h"

namespace tx::os {
namespace {

// Records the order of the calls and its own destruction.
struct Job : CWinThread {
    Job(std::string& log, std::atomic<bool>& release) : log(log), release(release) {}
    ~Job() override { log += "deleted;"; }
    bool InitInstance() override {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log += "init;";
        return true;
    }
    int ExitInstance() override {
        log += "exit;";
        return 0;
    }
    // Must outlive the job, since even the destructor appends to it.
    std::string& log;
    std::atomic<bool>& release;
};

TEST(WorkerThreadTest, RunsInitThenExitThenDeletesAndIsWaitedFor) {
    std::string log;
    std::atomic<bool> release{false};
    ASSERT_NE(AfxBeginThread(new Job(log, release)), nullptr);
    // The count is certain only because release is still false, which holds the job inside
    // InitInstance.
    EXPECT_EQ(RunningWorkerThreads(), 1);

    std::thread waiter([] { WaitForWorkerThreads(); });
    release = true;
    waiter.join();
    // The registry lock orders the job's writes before the waiter's return.
    EXPECT_EQ(log, "init;exit;deleted;");
    EXPECT_EQ(RunningWorkerThreads(), 0);
}

TEST(WorkerThreadTest, KeepsObjectWithoutAutoDeleteAndWaitsForSeveral) {
    // Sized once and never grown, so the references the jobs keep into it stay valid.
    std::vector<std::string> logs(4);
    std::atomic<bool> release{false};
    std::vector<std::unique_ptr<Job>> kept;
    for (auto& log : logs) {
        kept.push_back(std::make_unique<Job>(log, release));
        // Must come before the thread starts, or the thread and the unique_ptr would both delete
        // the job.
        kept.back()->m_bAutoDelete = false;
        ASSERT_EQ(AfxBeginThread(kept.back().get()), kept.back().get());
    }
    release = true;
    WaitForWorkerThreads();
    for (const auto& log : logs) EXPECT_EQ(log, "init;exit;");
}

TEST(MessageBoxTest, HookAnswersAndNullRestoresDefault) {
    std::string seen;
    SetMessageBoxHook([&seen](const std::string& text, const std::string& caption, uint32_t type,
                              BoxPurpose purpose) {
        seen = caption + "|" + text + "|" + std::to_string(type) + "|" +
               std::to_string(static_cast<int>(purpose));
        return 7;
    });
    EXPECT_EQ(MessageBox("Error #2", "FindNextFile", MB_ICONSTOP, BoxPurpose::ListingBrokeOff), 7);
    EXPECT_EQ(seen, "FindNextFile|Error #2|16|" +
                        std::to_string(static_cast<int>(BoxPurpose::ListingBrokeOff)));

    SetMessageBoxHook(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        MessageBox("Cannot Create Mutex.", "SearchThread Error", MB_OK, BoxPurpose::SearchObjects),
        IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SearchThread Error: Cannot Create Mutex.\n");
}

}  // namespace
}  // namespace tx::os
