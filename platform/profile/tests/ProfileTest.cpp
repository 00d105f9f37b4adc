#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/profile/Profile.h"

namespace {

namespace fs = std::filesystem;

class ProfileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tx-profile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/trawlex.ini";
    }
    void TearDown() override { fs::remove_all(dir); }

    void WriteRaw(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string ReadRaw() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
        return names;
    }

    std::string dir, path;
};

TEST_F(ProfileTest, DefaultPathFollowsTheEnvironment) {
    const char* oldHome = std::getenv("HOME");
    const std::string home = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
    EXPECT_EQ(Profile::DefaultPath(), "/cfg/home/trawlex.ini");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Profile::DefaultPath(), "/home/u/.config/trawlex.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Profile::DefaultPath(), "/home/u/.config/trawlex.ini");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ProfileTest, WritesReadBackAndCreateTheDirectory) {
    Profile p(dir + "/new/sub/trawlex.ini");
    EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 1), 1);
    EXPECT_EQ(p.GetProfileString("TX", "DIR_0", "def"), "def");
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 0));
    ASSERT_TRUE(p.WriteProfileString("TX", "DIR_0", "  /a b/  "));
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_S", -7));
    EXPECT_EQ(Profile(p.Path()).GetProfileInt("tx", "opt_i", 1), 0);
    EXPECT_EQ(Profile(p.Path()).GetProfileString("TX", "dir_0"), "  /a b/  ");
    EXPECT_EQ(Profile(p.Path()).GetProfileInt("TX", "OPT_S", 0), -7);
    EXPECT_FALSE(p.WriteProfileString("TX", "SEARCH_0", "a\nb"));

    struct stat st;
    ASSERT_EQ(::stat(p.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ProfileTest, IntegersParseLikeTheClassicReader) {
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
    Profile p(path);
    for (const Case& c : cases) {
        WriteRaw(std::string("[TX]\nV=") + c.text + "\n");
        EXPECT_EQ(p.GetProfileInt("TX", "V", 99), c.want) << '"' << c.text << '"';
    }
}

TEST_F(ProfileTest, BrokenProfilesGiveDefaultsAndAreNotClobbered) {
    Profile p(path);
    WriteRaw(std::string("\x00\xff[TX\nOPT_I\n=\n", 14));
    EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 5), 5);
    ASSERT_TRUE(p.WriteProfileInt("TX", "OPT_I", 1));
    EXPECT_EQ(p.GetProfileInt("TX", "OPT_I", 5), 1);

    // A directory where the file should be: defaults, and no write.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(p.GetProfileString("TX", "DIR_0", "d"), "d");
    EXPECT_FALSE(p.WriteProfileString("TX", "DIR_0", "x"));
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(ProfileTest, ReplaceLeavesOnlyTheOldOrTheNewFile) {
    WriteRaw("[Frame]\nX=1\n[TX]\nOPT_I=0\n");
    Profile p(path);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(p.WriteProfileInt("TX", "DIR_" + std::to_string(i), i));
    EXPECT_EQ(Names(), std::set<std::string>{"trawlex.ini"});
    EXPECT_EQ(p.GetProfileString("Frame", "X"), "1");
    EXPECT_EQ(p.GetProfileInt("TX", "DIR_19", -1), 19);

    // A write that cannot finish (the file-size limit stops it halfway, which
    // binds root too) keeps the old file whole and leaves nothing beside it.
    const std::string before = ReadRaw();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(p.WriteProfileString("TX", "SEARCH_0", std::string(4096, 'x')) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write claimed success";
    EXPECT_EQ(ReadRaw(), before);
    EXPECT_EQ(Names(), std::set<std::string>{"trawlex.ini"});
}

}  // namespace
