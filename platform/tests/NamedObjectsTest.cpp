#include "platform/NamedObjects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "TempDir.h"
#include "platform/LastError.h"

namespace tx::os {
namespace {

// Another process of this program: runs `job`, reports back one line, and then
// waits until it is told to exit (or is killed).
class Peer {
  public:
    explicit Peer(const std::function<std::string()>& job) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            std::string line = job() + "\n";
            if (::write(up[1], line.data(), line.size()) < 0) ::_exit(3);
            char c;
            ssize_t n = ::read(down[0], &c, 1);
            // exit, not _exit: what the process registered to run at exit runs.
            std::exit(n == 1 ? 0 : 4);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_up = up[0];
        m_down = down[1];
        char c;
        while (::read(m_up, &c, 1) == 1 && c != '\n') m_reply.push_back(c);
    }
    ~Peer() {
        if (m_pid > 0) Kill();
        ::close(m_up);
        ::close(m_down);
    }
    const std::string& Reply() const { return m_reply; }
    void Kill() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    int Finish() {
        char c = 'x';
        if (::write(m_down, &c, 1) != 1) std::abort();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_up = -1, m_down = -1;
    std::string m_reply;
};

class NamedObjectsTest : public testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    test::TempDir runtime;
};

TEST_F(NamedObjectsTest, MutexHeldByOneProcessIsSeenByAnotherUntilKilled) {
    EXPECT_FALSE(NamedMutex::Exists("SEARCH_RUNNING"));
    {
        Peer peer([] {
            static auto held = NamedMutex::Create("SEARCH_RUNNING");
            return held ? "held" : "failed";
        });
        ASSERT_EQ(peer.Reply(), "held");
        EXPECT_TRUE(NamedMutex::Exists("SEARCH_RUNNING"));
        EXPECT_FALSE(NamedMutex::Exists("OTHER"));
        peer.Kill();
        EXPECT_FALSE(NamedMutex::Exists("SEARCH_RUNNING"));
    }
    // In this process: seen while the handle lives, gone with it.
    auto mine = NamedMutex::Create("SEARCH_RUNNING");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(NamedMutex::Exists("SEARCH_RUNNING"));
    auto second = NamedMutex::Create("SEARCH_RUNNING");
    ASSERT_TRUE(second);
    mine.reset();
    EXPECT_TRUE(NamedMutex::Exists("SEARCH_RUNNING"));
    second.reset();
    EXPECT_FALSE(NamedMutex::Exists("SEARCH_RUNNING"));
}

TEST_F(NamedObjectsTest, EventSetInOneProcessIsSeenByAnothersPoll) {
    auto form = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->IsSet());
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));

    Peer peer([] {
        static auto ev = NamedEvent::Open("CANCEL_SEARCH");
        return ev && ev->Set() ? "set" : "failed";
    });
    ASSERT_EQ(peer.Reply(), "set");
    EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    EXPECT_TRUE(form->IsSet());

    // The worker's reset at the end of a search, through a handle of its own.
    {
        auto worker = NamedEvent::Open("CANCEL_SEARCH");
        ASSERT_TRUE(worker);
        EXPECT_TRUE(worker->IsSet());
        EXPECT_TRUE(worker->Reset());
    }
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
    EXPECT_FALSE(form->IsSet());

    EXPECT_TRUE(form->Set());
    EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    EXPECT_EQ(peer.Finish(), 0);
    // Still set: this process set it, and holds it.
    EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
}

TEST_F(NamedObjectsTest, KilledHolderLeavesNeitherRunningNorCancel) {
    Peer peer([] {
        static auto running = NamedMutex::Create("SEARCH_RUNNING");
        static auto cancel = NamedEvent::Create("CANCEL_SEARCH");
        return running && cancel && cancel->Set() ? "ready" : "failed";
    });
    ASSERT_EQ(peer.Reply(), "ready");
    ASSERT_TRUE(NamedMutex::Exists("SEARCH_RUNNING"));
    ASSERT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    peer.Kill();

    EXPECT_FALSE(NamedMutex::Exists("SEARCH_RUNNING"));
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
    SetLastError(0);
    EXPECT_FALSE(NamedEvent::Open("CANCEL_SEARCH"));
    EXPECT_EQ(GetLastError(), ENOENT);
    auto fresh = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->IsSet());
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
}

// A cancel asked for by a copy that then goes away still reaches the search
// that holds the event; it ends only with a reset or with the last holder.
TEST_F(NamedObjectsTest, SetStateOutlivesTheSetterWhileOthersHold) {
    auto form = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(form);
    Peer peer([] {
        static auto ev = NamedEvent::Open("CANCEL_SEARCH");
        return ev && ev->Set() ? "set" : "failed";
    });
    ASSERT_EQ(peer.Reply(), "set");
    ASSERT_TRUE(form->IsSet());
    peer.Kill();
    EXPECT_TRUE(form->IsSet());
    EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    ASSERT_TRUE(form->Reset());
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));

    ASSERT_TRUE(form->Set());
    form.reset();
    auto fresh = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->IsSet());
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
}

TEST_F(NamedObjectsTest, EventOpensOnlyWhileHeld) {
    SetLastError(0);
    EXPECT_FALSE(NamedEvent::Open("CANCEL_SEARCH"));
    EXPECT_EQ(GetLastError(), ENOENT);
    auto created = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(created);
    auto opened = NamedEvent::Open("CANCEL_SEARCH");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->Set());
    created.reset();
    EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    opened.reset();
    EXPECT_FALSE(NamedEvent::Open("CANCEL_SEARCH"));
    // A fresh generation starts reset, although the file still says set.
    auto again = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->IsSet());
}

// An event file without its state byte yet (its maker has opened it but not
// written it) is polled without touching memory past its end, and a state
// written later is seen by the same poller.
TEST_F(NamedObjectsTest, PollOfAnEventFileWithoutItsStateYet) {
    const std::string dir = ObjectDirectory();
    ASSERT_NE(dir, "");
    const int fd = ::open((dir + "/CANCEL_SEARCH.event").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));

    auto form = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(form);
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
    ASSERT_TRUE(form->Set());
    EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    ASSERT_TRUE(form->Reset());
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
}

TEST_F(NamedObjectsTest, UnsafeObjectDirectoryIsRefused) {
    const std::string dir = runtime / "trawlex";
    ASSERT_EQ(ObjectDirectory(), dir);
    ASSERT_TRUE(NamedMutex::Create("M"));

    // A planted link in place of an object file.
    ASSERT_EQ(::symlink("/etc/passwd", (dir + "/PLANTED.event").c_str()), 0);
    EXPECT_FALSE(NamedEvent::Create("PLANTED"));
    EXPECT_EQ(GetLastError(), ELOOP);

    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(ObjectDirectory(), "");
    EXPECT_FALSE(NamedMutex::Create("M"));
    EXPECT_FALSE(NamedEvent::Create("E"));
    EXPECT_FALSE(PollNamedEvent("E"));

    // A link to a directory of ours with the right mode is refused all the same.
    ASSERT_EQ(::rename(dir.c_str(), (runtime / "real").c_str()), 0);
    ASSERT_EQ(::chmod((runtime / "real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("real", dir.c_str()), 0);
    EXPECT_EQ(ObjectDirectory(), "");
    EXPECT_FALSE(NamedMutex::Create("M"));

    ASSERT_EQ(::unlink(dir.c_str()), 0);
    EXPECT_EQ(ObjectDirectory(), dir);  // made afresh, mode 0700
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    auto m = NamedMutex::Create("M");
    ASSERT_TRUE(m);
    ASSERT_EQ(::stat((dir + "/M.mutex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(NamedObjectsTest, PrivateNamespaceIsSeparateAndRemovedAtExit) {
    auto shared = NamedMutex::Create("SEARCH_RUNNING");
    Peer peer([] {
        if (!UsePrivateObjectNamespace()) return std::string("failed");
        static auto ev = NamedEvent::Create("CANCEL_SEARCH");
        static auto m = NamedMutex::Create("OWN");
        if (!ev || !m || !ev->Set()) return std::string("failed");
        // Neither sees the shared objects nor shows its own there.
        if (NamedMutex::Exists("SEARCH_RUNNING")) return std::string("sees shared");
        return ObjectDirectory();
    });
    const std::string priv = peer.Reply();
    ASSERT_EQ(priv.rfind(runtime.Path() + "/", 0), 0u) << priv;
    EXPECT_NE(priv, runtime / "trawlex");
    EXPECT_FALSE(NamedMutex::Exists("OWN"));
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
    struct stat st;
    EXPECT_EQ(::stat(priv.c_str(), &st), 0);
    EXPECT_EQ(peer.Finish(), 0);
    EXPECT_NE(::stat(priv.c_str(), &st), 0);
}

TEST_F(NamedObjectsTest, PrivateDirectoryOfAKilledProcessIsSweptByTheNext) {
    auto privateDir = [] { return UsePrivateObjectNamespace() ? ObjectDirectory() : "failed"; };
    Peer killed(privateDir);
    const std::string stale = killed.Reply();
    killed.Kill();
    struct stat st;
    ASSERT_EQ(::stat(stale.c_str(), &st), 0);
    // Gone at the next start, however young: a directory gets its name only
    // once its owner holds its lock, so a free lock means the owner is gone.
    Peer alive(privateDir);
    const std::string live = alive.Reply();
    EXPECT_NE(::stat(stale.c_str(), &st), 0);

    // One being made (no owner lock yet) stays while it is young.
    const std::string making = runtime / (".trawlex-making-" + std::to_string(::getuid()) + "-x");
    ASSERT_EQ(::mkdir(making.c_str(), 0700), 0);
    Peer next(privateDir);
    EXPECT_EQ(::stat(live.c_str(), &st), 0);
    EXPECT_EQ(::stat(making.c_str(), &st), 0);
    EXPECT_NE(next.Reply().find("/trawlex-private-"), std::string::npos);
    EXPECT_EQ(next.Finish(), 0);
    EXPECT_EQ(alive.Finish(), 0);
    EXPECT_NE(::stat(live.c_str(), &st), 0);
}

// The box's second line names the refused directory and why.
TEST_F(NamedObjectsTest, RefusedDirectoryIsNamedWithItsReason) {
    const std::string dir = runtime / "trawlex";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"opened up",
         [&] {
             ::mkdir(dir.c_str(), 0700);
             ::chmod(dir.c_str(), 0777);
         },
         "mode 0777, not 0700"},
        {"someone else's",
         [&] {
             ::mkdir(dir.c_str(), 0700);
             if (::chown(dir.c_str(), 4321, 4321) != 0) std::abort();
         },
         "owned by uid 4321, not by uid "},
        {"a link to ours",
         [&] {
             runtime.Mkdir("real");
             ::chmod((runtime / "real").c_str(), 0700);
             runtime.Symlink("real", "trawlex");
         },
         "a symbolic link, not a directory"},
        {"a file", [&] { runtime.Write("trawlex", ""); }, "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::rmdir((runtime / "real").c_str());
        if (::unlink(dir.c_str()) != 0) ::rmdir(dir.c_str());
        if (::geteuid() != 0 && std::string(c.what) == "someone else's") continue;
        c.plant();
        EXPECT_FALSE(NamedMutex::Create("SEARCH_RUNNING"));
        const std::string text = ExplainObjectFailure("Cannot Create Mutex.");
        EXPECT_EQ(text.rfind("Cannot Create Mutex.\n" + dir + ": " + c.reason, 0), 0u) << text;
        EXPECT_FALSE(NamedEvent::Create("CANCEL_SEARCH"));
        EXPECT_NE(ExplainObjectFailure("Cannot Create CANCEL_SEARCH Event!").find(c.reason),
                  std::string::npos);
    }
    // A success leaves the text alone.
    ::unlink(dir.c_str());
    ASSERT_TRUE(NamedEvent::Create("CANCEL_SEARCH"));
    EXPECT_EQ(ExplainObjectFailure("Cannot Create CANCEL_SEARCH Event!"),
              "Cannot Create CANCEL_SEARCH Event!");
}

// Without a runtime directory the objects live in the user's cache directory,
// made with its missing parents, and never in a directory everyone may write.
TEST_F(NamedObjectsTest, WithoutRuntimeDirectoryTheCacheDirectoryIsUsed) {
    const char* oldHome = std::getenv("HOME");
    const std::string home0 = oldHome != nullptr ? oldHome : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string home = runtime / "home";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(ObjectDirectory(), home + "/.cache/trawlex");
    struct stat st;
    ASSERT_EQ(::stat((home + "/.cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ::setenv("XDG_CACHE_HOME", (runtime / "xdg/cache").c_str(), 1);
    EXPECT_EQ(ObjectDirectory(), runtime / "xdg/cache/trawlex");

    runtime.Mkdir("open");
    ASSERT_EQ(::chmod((runtime / "open").c_str(), 01777), 0);
    ::setenv("XDG_CACHE_HOME", (runtime / "open").c_str(), 1);
    EXPECT_FALSE(NamedMutex::Create("SEARCH_RUNNING"));
    EXPECT_EQ(ExplainObjectFailure("x"),
              "x\n" + (runtime / "open/trawlex") + ": in a directory that every user may write to");
    ::unsetenv("XDG_CACHE_HOME");
    if (oldHome != nullptr) ::setenv("HOME", home0.c_str(), 1);
}

// A runtime directory that cannot be used is passed over as if unset: one
// that is missing, a file, or someone else's.
TEST_F(NamedObjectsTest, AnUnusableRuntimeDirectoryFallsBackToTheCache) {
    const std::string cache = runtime / "cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    runtime.Mkdir("theirs");
    std::vector<std::string> unusable = {runtime / "missing", runtime / "file"};
    { std::ofstream(runtime / "file") << ""; }
    if (::geteuid() == 0 && ::chown((runtime / "theirs").c_str(), 4321, 4321) == 0) {
        unusable.push_back(runtime / "theirs");
    }
    for (const std::string& dir : unusable) {
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        EXPECT_EQ(ObjectDirectory(), cache + "/trawlex") << dir;
        EXPECT_TRUE(NamedMutex::Create("M")) << dir;
    }
    ::unsetenv("XDG_CACHE_HOME");
}

// Run as an unprivileged user by the test below, with no runtime directory:
// makes both objects, runs and cancels a search as the protocol does.
constexpr const char* kSquatChildVar = "TX_SQUAT_CHILD";

TEST(SquatChild, DISABLED_SearchesAndCancels) {
    if (std::getenv(kSquatChildVar) == nullptr) GTEST_SKIP();
    ASSERT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(ObjectDirectory(), std::string(std::getenv("HOME")) + "/.cache/trawlex");
    auto form = NamedEvent::Create("CANCEL_SEARCH");
    ASSERT_TRUE(form) << ExplainObjectFailure("Cannot Create CANCEL_SEARCH Event!");
    {
        auto running = NamedMutex::Create("SEARCH_RUNNING");
        ASSERT_TRUE(running) << ExplainObjectFailure("Cannot Create Mutex.");
        EXPECT_TRUE(NamedMutex::Exists("SEARCH_RUNNING"));
        EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
        ASSERT_TRUE(form->Set());
        EXPECT_TRUE(PollNamedEvent("CANCEL_SEARCH"));
    }
    EXPECT_FALSE(NamedMutex::Exists("SEARCH_RUNNING"));
    auto worker = NamedEvent::Open("CANCEL_SEARCH");
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->Reset());
    EXPECT_FALSE(PollNamedEvent("CANCEL_SEARCH"));
}

// Another user made /tmp/trawlex-<uid> first, open to all: our searches
// still run and cancel, since the objects no longer live there.
TEST_F(NamedObjectsTest, DirectoryPlantedInTmpByAnotherUserBlocksNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    const uid_t user = 60000 + static_cast<uid_t>(::getpid() % 5000);
    const std::string planted = "/tmp/trawlex-" + std::to_string(user);
    ASSERT_TRUE(::mkdir(planted.c_str(), 0777) == 0 || errno == EEXIST);
    ASSERT_EQ(::chown(planted.c_str(), user + 1, user + 1), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    const std::string home = runtime / "home";
    runtime.Mkdir("home");
    ASSERT_EQ(::chown(runtime.Path().c_str(), user, user), 0);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv(kSquatChildVar, "1", 1);
        const std::string id = std::to_string(user);
        ::execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
                "--clear-groups", "--", self.c_str(),
                "--gtest_filter=SquatChild.DISABLED_SearchesAndCancels",
                "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::rmdir(planted.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(::stat((home + "/.cache/trawlex").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace tx::os
