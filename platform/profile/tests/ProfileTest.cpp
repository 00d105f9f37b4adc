/*
 * Runs Profile against real files: what loading reports, what Save writes, and what it leaves
 * beside the file. The usual path is to plant bytes or links, make a Profile, change it in memory,
 * Save, and then compare the raw file, a second Profile or the directory's names. The file is read
 * only by the constructor, so planting has to come first. Tests that need another user, a size
 * limit or a sudden kill fork a child, and the parent judges it by its exit status or by the file
 * it leaves.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/profile/Profile.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test lets Names() be compared with an exact set, so a forgotten
// temporary shows up as an extra name.
class ProfileTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string, and dir can
        // be copied only after the call.
        std::string tmpl = (fs::temp_directory_path() / "tx-profile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/trawlex.ini";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stream is a temporary that truncates the file and closes it at the end of the statement,
    // so the bytes are there for a Profile made next.
    void WriteRaw(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Follows links, and a file that cannot be opened reads as an empty string.
    std::string ReadRaw() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Only the top level is listed, without "." and "..", and a link appears under its own name.
    // The set makes the directory's order irrelevant.
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
        return names;
    }

    std::string dir, path;
};

TEST_F(ProfileTest, DefaultPathFollowsTheEnvironment) {
    const char* oldHome = std::getenv("HOME");
    // Copied, because the setenv calls below may invalidate the pointer getenv returned.
    const std::string home = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
    EXPECT_EQ(Profile::DefaultPath(), "/cfg/home/trawlex.ini");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
    EXPECT_EQ(Profile::DefaultPath(), "/home/u/.config/trawlex.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Profile::DefaultPath(), "/home/u/.config/trawlex.ini");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ProfileTest, SavedWholeAndReadBack) {
    // Neither new nor sub exists yet, so Save has to make both.
    const std::string file = dir + "/new/sub/trawlex.ini";
    Profile p(file);
    EXPECT_EQ(p.Error(), "");
    EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 1), 1);
    EXPECT_EQ(p.GetProfileString("TX", "DIR_0", "def"), "def");
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 0));
    ASSERT_TRUE(p.WriteProfileString("TX", "DIR_0", "  /a b/  "));
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_S", -7));
    EXPECT_FALSE(p.WriteProfileString("TX", "SEARCH_0", "a\nb"));
    EXPECT_FALSE(fs::exists(file)) << "nothing reaches the file before Save";
    ASSERT_TRUE(p.Save()) << p.Error();
    const Profile back(file);
    // The default 1 differs from the stored 0, so a lost key cannot pass for a saved one.
    EXPECT_EQ(back.GetProfileInt("tx", "opt_i", 1), 0);
    EXPECT_EQ(back.GetProfileString("TX", "dir_0"), "  /a b/  ");
    EXPECT_EQ(back.GetProfileInt("TX", "OPT_S", 0), -7);

    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Other sections and lines stay where they were; new keys join their section.
    WriteRaw("; mine\n[Frame]\nX=1\n[TX]\nOPT_I=1\n\n[Other]\nY=2\n");
    Profile q(path);
    ASSERT_TRUE(q.WriteProfileInt("TX", "OPT_I", 0));
    ASSERT_TRUE(q.WriteProfileInt("TX", "OPT_S", 1));
    ASSERT_TRUE(q.Save());
    EXPECT_EQ(ReadRaw(), "; mine\n[Frame]\nX=1\n[TX]\nOPT_I=0\nOPT_S=1\n\n[Other]\nY=2\n");
}

TEST_F(ProfileTest, IntegersParseLikeTheClassicReader) {
    // Leading blanks and one sign are accepted, then digits up to the first other character:
    // "12abc" gives 12 and "0x10" stops at the x with 0. Without a digit right after the sign the
    // default 99 comes back, as for " + 1". Large numbers wrap to 32 bits: 4294967297 is 2^32 + 1
    // and gives 1.
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {
        {"1", 1},          {"  42", 42},
        {"\t-3", -3},      {"+8", 8},
        {"12abc", 12},     {"7 8", 7},
        {"0x10", 0},       {"abc", 99},
        {"", 99},          {"-", 99},
        {" + 1", 99},      {"2147483647", 2147483647},
        {"4294967297", 1}, {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        WriteRaw(std::string("[TX]\nV=") + c.text + "\n");
        EXPECT_EQ(Profile(path).GetProfileInt("TX", "V", 99), c.want) << '"' << c.text << '"';
    }
}

// A profile that is there but cannot be read gives the defaults, says why,
// and is left alone by the save.
TEST_F(ProfileTest, UnreadableProfilesSayWhyAndAreNotClobbered) {
    // plant puts the obstacle at path when the loop reaches the case, and reason is the exact text
    // Error() must give, both after loading and after the refused Save.
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"a directory", [&] { fs::create_directory(path); }, "a directory, not a file"},
        {"over 16 MiB",
         [&] {
             WriteRaw("[TX]\nOPT_I=0\n");
             // Grows the file with zero bytes to one byte past the limit. The valid OPT_I=0 at its
             // start would give 0 instead of the default 5 if the head were read after all.
             fs::resize_file(path, (16u << 20) + 1);
         },
         "larger than 16 MiB"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"a link loop", [&] { fs::create_symlink("trawlex.ini", path); },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.plant();
        // symlink_status looks at the link itself, so the loop has a type to compare, where
        // following it would fail.
        const auto before = fs::symlink_status(path).type();
        Profile p(path);
        EXPECT_EQ(p.Error(), c.reason);
        EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 5), 5);
        // The change in memory still succeeds; it is Save that refuses.
        ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 1));
        EXPECT_FALSE(p.Save());
        EXPECT_EQ(p.Error(), c.reason);
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        EXPECT_EQ(Names(), std::set<std::string>{"trawlex.ini"});
    }

    // Bytes that are no INI at all are a profile like any other.
    fs::remove_all(path);
    // The length is given because the text starts with a NUL, at which a plain C string would end
    // and leave nothing.
    WriteRaw(std::string("\x00\xff[TX\nOPT_I\n=\n", 14));
    Profile p(path);
    EXPECT_EQ(p.Error(), "");
    EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 5), 5);
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 1));
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(Profile(path).GetProfileInt("TX", "OPT_I", 5), 1);
}

// Permissions bind only an ordinary user (the tests run as root): a profile
// nobody else may read, and a directory nobody may write.
TEST_F(ProfileTest, PermissionsAreSaidAsAnOrdinaryUserMeetsThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    WriteRaw("[TX]\nOPT_I=0\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // mkdtemp makes the directory 0700. With 0755 another user can reach the profile but cannot
    // create a temporary beside it.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string before = ReadRaw();
    // Runs one load and save as user 65534 in a child, since the test process has to stay root.
    // The result is 0 when all went as expected, 10 to 14 for the step that did not, and -1 when
    // the child did not exit normally.
    auto asNobody = [&](bool readable) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The user id goes last: once root is given up, the groups can no longer be changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            // Made after the switch, so that the file is opened with the ordinary user's rights.
            Profile p(path);
            if (readable) {
                if (p.Error() != "" || p.GetProfileInt("TX", "OPT_I", 5) != 0) ::_exit(11);
                p.WriteProfileInt("TX", "OPT_I", 1);
                ::_exit(!p.Save() && p.Error() == "Permission denied" ? 0 : 12);
            }
            if (p.Error() != "Permission denied" || p.GetProfileInt("TX", "OPT_I", 5) != 5)
                ::_exit(13);
            ::_exit(!p.Save() ? 0 : 14);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(asNobody(false), 0) << "unreadable profile";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(asNobody(true), 0) << "read-only directory";
    EXPECT_EQ(ReadRaw(), before);
    EXPECT_EQ(Names(), std::set<std::string>{"trawlex.ini"});
}

TEST_F(ProfileTest, FailedWriteKeepsTheOldFileWhole) {
    WriteRaw("[Frame]\nX=1\n[TX]\nOPT_I=0\n");
    // A write that cannot finish (the file-size limit stops it halfway, which
    // binds root too) keeps the old file whole and leaves nothing beside it.
    const std::string before = ReadRaw();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The old profile has 25 bytes and the new one over 4096, so the limit of 64 falls inside
        // the write. With SIGXFSZ ignored the write fails with an error instead of the signal
        // ending the child. The limit holds for the child alone.
        const rlimit small{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &small);
        Profile p(path);
        p.WriteProfileString("TX", "SEARCH_0", std::string(4096, 'x'));
        ::_exit(!p.Save() && p.Error() == "File too large" ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write claimed success";
    EXPECT_EQ(ReadRaw(), before);
    EXPECT_EQ(Names(), std::set<std::string>{"trawlex.ini"});
}

// Dotfile managers link the profile to a file of theirs: the save replaces
// that file, through any chain of links, and the links stay.
TEST_F(ProfileTest, SaveThroughLinksReplacesTheTargetAndKeepsTheLinks) {
    fs::create_directories(dir + "/dotfiles/cfg");
    std::ofstream(dir + "/dotfiles/cfg/tx.ini") << "[Other]\nY=2\n[TX]\nOPT_I=0\n";
    fs::create_symlink("dotfiles/cfg/tx.ini", dir + "/middle.ini");  // relative
    fs::create_symlink(dir + "/middle.ini", path);                   // absolute
    Profile p(path);
    EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 5), 0);
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 1));
    ASSERT_TRUE(p.Save()) << p.Error();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_symlink(dir + "/middle.ini"));
    // ReadRaw follows both links, so this is the content of tx.ini, with the section it held
    // before kept.
    EXPECT_EQ(ReadRaw(), "[Other]\nY=2\n[TX]\nOPT_I=1\n");
    EXPECT_EQ(Names(), (std::set<std::string>{"dotfiles", "middle.ini", "trawlex.ini"}));
    EXPECT_EQ(fs::status(dir + "/dotfiles/cfg/tx.ini").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);

    // A link whose target is not there yet: the target is made.
    fs::remove(dir + "/dotfiles/cfg/tx.ini");
    // A dangling link loads like a missing file, as an empty profile, so Save is not refused.
    Profile fresh(path);
    ASSERT_TRUE(fresh.WriteProfileInt("TX", "OPT_S", 0));
    ASSERT_TRUE(fresh.Save()) << fresh.Error();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(ReadRaw(), "[TX]\nOPT_S=0\n");
}

TEST_F(ProfileTest, StaleTemporariesAreRemovedAtTheNextSave) {
    // Access and modification time one second after the epoch, far beyond the minute a temporary
    // is spared.
    const timespec old[2] = {{1, 0}, {1, 0}};
    // The time is set last, because writing the file would make it new again.
    auto plant = [&](const std::string& name, mode_t mode, bool isOld) {
        std::ofstream(dir + "/" + name) << "[TX]\nOPT_I=";
        ASSERT_EQ(::chmod((dir + "/" + name).c_str(), mode), 0);
        if (isOld) {
            ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), old, 0), 0);
        }
    };
    // Of the five names only this one meets every condition. The others each miss one: Zz9Yy8 is
    // too new, bak has not the six-character ending, Q1w2E3 has mode 0644, and other.ini belongs
    // to a different file.
    plant("trawlex.ini.a1B2c3", 0600, true);   // a killed save's: goes
    plant("trawlex.ini.Zz9Yy8", 0600, false);  // may be another copy's save now
    plant("trawlex.ini.bak", 0600, true);      // the user's
    plant("trawlex.ini.Q1w2E3", 0644, true);   // not made by a save
    plant("other.ini.a1B2c3", 0600, true);
    Profile p(path);
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 1));
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(Names(),
              (std::set<std::string>{"trawlex.ini", "trawlex.ini.Zz9Yy8", "trawlex.ini.bak",
                                     "trawlex.ini.Q1w2E3", "other.ini.a1B2c3"}));
}

// Two sessions save in turn, each every key with its own values, and are
// killed at random moments: the file always holds one whole session, and
// what a killed save left beside it is gone after the next save.
TEST_F(ProfileTest, KillDuringSaveNeverMixesTwoSessions) {
    WriteRaw("[Frame]\nX=1\n");
    const std::vector<std::string> keys = {"OPT_I", "OPT_S", "OPT_V",  "OPT_C", "OPT_L",
                                           "OPT_H", "OPT_N", "SUBDIR", "ONTOP", "DIR_0",
                                           "DIR_1", "DIR_2", "DIR_3",  "DIR_4", "SEARCH_0"};
    // The fixed seed repeats the same delays of 0 to 2999 microseconds, though where in a save
    // each kill lands still depends on scheduling.
    std::srand(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The loop has no exit, so the child never gets back into the test code and ends only
            // by the kill.
            for (unsigned n = 0;; ++n) {
                const std::string session = (n % 2) ? "a" : "b";
                // Made anew each time, so every session starts from the file the last save left.
                Profile p(path);
                // The value names its session and its key, such as "bOPT_I", so a mix of sessions
                // or a swapped key is seen.
                for (const std::string& k : keys) p.WriteProfileString("TX", k, session + k);
                p.Save();
            }
        }
        ::usleep(static_cast<useconds_t>(std::rand() % 3000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        // Loaded after waitpid, when no child is left that could still be saving.
        const Profile p(path);
        ASSERT_EQ(p.Error(), "");
        EXPECT_EQ(p.GetProfileString("Frame", "X"), "1");
        const std::string first = p.GetProfileString("TX", keys[0]);
        if (first.empty()) continue;  // killed before the first save
        const std::string session = first.substr(0, 1);
        for (const std::string& k : keys) {
            ASSERT_EQ(p.GetProfileString("TX", k), session + k) << "round " << round;
        }
    }
    // Whatever a kill left beside the file goes once it is old.
    const timespec old[2] = {{1, 0}, {1, 0}};
    // The last kill was moments ago, and Save spares temporaries under a minute old, so they are
    // aged by hand.
    for (const std::string& n : Names()) {
        if (n != "trawlex.ini") ::utimensat(AT_FDCWD, (dir + "/" + n).c_str(), old, 0);
    }
    Profile p(path);
    // Nothing was changed, yet Save still has to clear the old temporaries.
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(Names(), std::set<std::string>{"trawlex.ini"});
}

}  // namespace
