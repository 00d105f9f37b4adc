// trawlex-cli end to end: each test builds a small tree in a temporary
// directory, runs the program on it and reads what it printed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Removes a tree of any depth: relative to descriptors, so paths longer than
// PATH_MAX go too.
void RemoveTreeAt(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    ::fchmod(fd, 0700);
    if (DIR* dir = ::fdopendir(fd)) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        for (const std::string& n : names) RemoveTreeAt(::dirfd(dir), n.c_str());
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/tx-cli-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (made != nullptr) m_path = made;
    }
    ~TempDir() {
        if (!m_path.empty()) RemoveTreeAt(AT_FDCWD, m_path.c_str());
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Result {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_root = m_tmp.Path() + "/root";
        m_run = m_tmp.Path() + "/run";
        ASSERT_EQ(::mkdir(m_root.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_run.c_str(), 0700), 0);
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) == 0) continue;
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) == 0) continue;
            // The colour choice of the shell that runs the tests is not the test's.
            if (std::strncmp(*e, "NO_COLOR=", 9) == 0) continue;
            if (std::strncmp(*e, "TERM=", 5) == 0) continue;
            env.emplace_back(*e);
        }
        env.push_back("XDG_RUNTIME_DIR=" + m_run);
        env.push_back("XDG_CONFIG_HOME=" + m_tmp.Path());
        env.insert(env.end(), m_env.begin(), m_env.end());
        return env;
    }

    // Starts `argv` in `cwd` with stdout on `outFd` and stderr on `errFd`.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int outFd,
                int errFd) const {
        std::vector<std::string> env = Environment();
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(outFd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        return pid;
    }

    static int WaitFor(pid_t pid) {
        // Generous: a hang fails the test instead of the whole run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int st = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &st, 0);
                ADD_FAILURE() << "trawlex-cli did not end";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    // Runs trawlex-cli with `args` in `cwd` (the tree's root unless given).
    // With `outPath` the report is appended to that file, as ">>" would.
    Result Cli(std::vector<std::string> args, std::string cwd = {},
               const std::vector<std::string>& prefix = {}, std::string outPath = {}) {
        if (cwd.empty()) cwd = m_root;
        std::vector<std::string> argv = prefix;
        argv.push_back(TX_CLI_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string errPath = m_tmp.Path() + "/stderr";
        const bool ownOut = outPath.empty();
        if (ownOut) outPath = m_tmp.Path() + "/stdout";
        const int outFd = ::open(
            outPath.c_str(), O_WRONLY | O_CREAT | (ownOut ? O_TRUNC : O_APPEND) | O_CLOEXEC, 0644);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Result r;
        const pid_t pid = Spawn(argv, cwd, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
        r.status = WaitFor(pid);
        r.out = ReadFile(outPath);
        r.err = ReadFile(errPath);
        return r;
    }

    std::string R(const std::string& rel) const { return m_root + "/" + rel; }

    TempDir m_tmp;
    // Added to the environment of every run ("NAME=value").
    std::vector<std::string> m_env;
    std::string m_root;
    std::string m_run;
};

// A small tree with a name that repeats in a subdirectory.
void MakeSourceTree(const std::string& root) {
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    WriteFile(root + "/a.c", "int hit;\nnothing\nHIT again\nhit hit\n");
    WriteFile(root + "/b.h", "hit in a header\n");
    WriteFile(root + "/sub/a.c", "x\nhit\n");
}

TEST_F(CliTest, PrintsTheVisibleCellsOfEachLayout) {
    MakeSourceTree(m_root);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // sorted
    };
    const std::vector<Case> cases = {
        {{"*.c", "hit"}, {"a.c:1:int hit;", "a.c:4:hit hit"}},
        // Files are shown as walked, -p or not; --bare shows the bare name.
        {{"--layout=N", "-r", "*.c", "hit"}, {"a.c:1:int hit;", "a.c:4:hit hit", "sub/a.c:2:hit"}},
        {{"-r", "--bare", "*.c", "hit"}, {"a.c:1:int hit;", "a.c:2:hit", "a.c:4:hit hit"}},
        {{"-r", "--bare", "-p", "*.c", "hit"},
         {"a.c:1:int hit;", "a.c:4:hit hit", "sub/a.c:2:hit"}},
        {{"-r", "-p", m_root + "/*.c", "hit"},
         {m_root + "/a.c:1:int hit;", m_root + "/a.c:4:hit hit", m_root + "/sub/a.c:2:hit"}},
        {{"-r", "-p", "--layout=C", "*.c", "hit"}, {"a.c:2", "sub/a.c:1"}},
        {{"-r", "-c", "*.c", "hit"}, {"a.c:2", "sub/a.c:1"}},
        // Bare names: the two files keep their own rows, each under its name.
        {{"-r", "--bare", "--layout=C", "*.c", "hit"}, {"a.c:1", "a.c:2"}},
        {{"-r", "-p", "--layout=L", "*.*", "header"}, {"b.h"}},
        {{"-r", "-l", "*.c", "again"}, {"a.c"}},
        // The last layout given holds.
        {{"-c", "--layout=N", "-l", "*.c", "again"}, {"a.c"}},
        {{"-r", "--layout=H", "-i", "*.c", "HIT"}, {"HIT again", "hit", "hit hit", "int hit;"}},
        {{"--layout=N", "-v", "a.c", "hit"}, {"a.c:2:nothing", "a.c:3:HIT again"}},
        {{"-p", "sub/*.c", "hit"}, {"sub/a.c:2:hit"}},
        {{"-w", "-i", "*.c", "HIT"}, {"a.c:1:int hit;", "a.c:3:HIT again", "a.c:4:hit hit"}},
        {{"--word-regexp", "-v", "*.c", "int"},
         {"a.c:2:nothing", "a.c:3:HIT again", "a.c:4:hit hit"}},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, 0) << joined << r.err;
        EXPECT_EQ(SortedLines(r.out), c.lines) << joined;
        EXPECT_EQ(r.err, "") << joined;
    }
}

TEST_F(CliTest, ADirectorySpecSearchesEveryFileInIt) {
    ASSERT_EQ(::mkdir(R("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(R("d/sub").c_str(), 0755), 0);
    WriteFile(R("d/Makefile"), "hit\n");
    WriteFile(R("d/a.b.c"), "hit\n");
    WriteFile(R("d/x.txt"), "hit\n");
    WriteFile(R("d/sub/y"), "hit\n");
    const std::vector<std::string> top = {"d/Makefile", "d/a.b.c", "d/x.txt"};
    const std::vector<std::string> all = {"d/Makefile", "d/a.b.c", "d/sub/y", "d/x.txt"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // sorted
    };
    const std::vector<Case> cases = {
        {{"-l", "d", "hit"}, top},
        {{"-l", "d/", "hit"}, top},
        {{"-l", "-r", "d", "hit"}, all},
        {{"-l", "-r", "d/", "hit"}, all},
        {{"-l", m_root + "/d", "hit"},
         {m_root + "/d/Makefile", m_root + "/d/a.b.c", m_root + "/d/x.txt"}},
        // A pattern keeps its rules: one dot, something after it.
        {{"-l", "-r", "d/*.*", "hit"}, {"d/x.txt"}},
        // A name that is no directory is a pattern still.
        {{"-l", "d/Makefile", "hit"}, {"d/Makefile"}},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[c.args.size() - 2] << r.err;
        EXPECT_EQ(SortedLines(r.out), c.lines) << c.args[c.args.size() - 2];
    }
}

TEST_F(CliTest, RowsOfOneFileComeInLineOrder) {
    std::string text;
    for (int i = 1; i <= 2000; ++i) text += "hit " + std::to_string(i) + "\n";
    WriteFile(R("many.txt"), text);
    const Result r = Cli({"*.txt", "hit"});
    ASSERT_EQ(r.status, 0);
    std::string expected;
    for (int i = 1; i <= 2000; ++i) {
        expected += "many.txt:" + std::to_string(i) + ":hit " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, ExitStatusAndUsage) {
    MakeSourceTree(m_root);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    const std::vector<Case> cases = {
        {{"*.c", "hit"}, 0, ""},
        {{"*.c", "absent"}, 1, ""},
        {{}, 2, "trawlex-cli: "},
        {{"*.c"}, 2, "trawlex-cli: "},
        {{"*.c", "hit", "extra"}, 2, "trawlex-cli: 3 operands"},
        {{"--color=sometimes", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"--layout=X", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"--bogus", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"-x", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"", "hit"}, 2, "trawlex-cli: "},
        {{"*.c", ""}, 2, "trawlex-cli: "},
        {{"-j", "0", "*.c", "hit"}, 2, "trawlex-cli: bad thread count '0'"},
        {{"--threads=junk", "*.c", "hit"}, 2, "trawlex-cli: bad thread count 'junk'"},
        {{"-j-2", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"-j", "3", "*.c", "hit"}, 0, ""},
        // Reported problems are boxes on standard error, and the rows still come.
        {{"nodir/*.c", "hit"}, 2, "trawlex-cli: nodir: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += "'" + a + "' ";
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << joined;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << joined;
        }
    }

    const Result help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: trawlex-cli", 0), 0u);

    const Result version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
#ifdef TX_CLI_HAS_VERSION
    EXPECT_EQ(version.out, "trawlex-cli 1.2.0.0\n");
#else
    EXPECT_EQ(version.out, "trawlex-cli ?\n");
#endif
}

TEST_F(CliTest, ASpecTheShellExpandedIsAskedToBeQuoted) {
    // What `trawlex-cli -r inc/*.h size_t` reaches us as, unquoted.
    const Result r = Cli({"-r", "inc/a.h", "inc/b.h", "inc/c.h", "size_t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("trawlex-cli: 4 operands", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("quote"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" -r '/usr/include/*.h' size_t\n"), std::string::npos) << r.err;
}

TEST_F(CliTest, ColourMarksThePathTheNumberAndEachOccurrence) {
    ASSERT_EQ(::mkdir(R("d").c_str(), 0755), 0);
    WriteFile(R("d/a.txt"), "Hit, hit and HIThit\nnone\nhi\n");
    const std::string path = "\33[35md/a.txt\33[m";
    const std::string sep = "\33[36m:\33[m";
    const std::string num = "\33[32m1\33[m";
    const std::string hit = "\33[1;31mhit\33[m";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"d/*.txt", "hit"}, path + sep + num + sep + "Hit, " + hit + " and HIT" + hit + "\n"},
        // Folded: each occurrence keeps its own letters.
        {{"-i", "--layout=H", "d/*.txt", "hit"},
         "\33[1;31mHit\33[m, " + hit + " and \33[1;31mHIT\33[m" + hit + "\n"},
        {{"-c", "d/*.txt", "hit"}, path + sep + "1\n"},
        {{"-l", "d/*.txt", "hit"}, path + "\n"},
        // The lines without the string have nothing to mark.
        {{"-v", "--layout=H", "d/*.txt", "hit"}, "none\nhi\n"},
        // Whole words only: "HIThit" is none.
        {{"-w", "-i", "--layout=H", "d/*.txt", "hit"},
         "\33[1;31mHit\33[m, " + hit + " and HIThit\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--color=always"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << args[1] << r.err;
        EXPECT_EQ(r.out, c.out) << args[1];
    }
}

TEST_F(CliTest, ColourFollowsTheTerminalAndNoColor) {
    WriteFile(R("a.txt"), "hit\n");
    const std::string plain = "a.txt:1:hit\n";
    const std::string coloured =
        "\33[35ma.txt\33[m\33[36m:\33[m\33[32m1\33[m\33[36m:\33[m\33[1;31mhit\33[m\n";
    struct Case {
        std::vector<std::string> options;
        bool terminal;
        std::vector<std::string> env;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{}, true, {}, coloured},
        {{"--color"}, true, {}, coloured},
        {{"--color=auto"}, false, {}, plain},
        {{}, true, {"NO_COLOR=1"}, plain},
        // An empty NO_COLOR is as good as none.
        {{}, true, {"NO_COLOR="}, coloured},
        {{}, true, {"TERM=dumb"}, plain},
        {{"--color=never"}, true, {}, plain},
        {{"--color=always"}, false, {"NO_COLOR=1"}, coloured},
        {{"--color=always", "--color=never"}, false, {}, plain},
    };
    for (const Case& c : cases) {
        m_env = c.env;
        std::vector<std::string> args = c.options;
        args.push_back("*.txt");
        args.push_back("hit");
        std::string label;
        for (const auto& a : args) label += a + " ";
        for (const auto& e : c.env) label += e + " ";
        label += c.terminal ? "(terminal)" : "(file)";
        if (!c.terminal) {
            const Result r = Cli(args);
            EXPECT_EQ(r.status, 0) << label << r.err;
            EXPECT_EQ(r.out, c.out) << label;
            continue;
        }
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        // Raw, so the terminal hands on the bytes as written.
        termios mode{};
        ASSERT_EQ(::tcgetattr(slave, &mode), 0);
        ::cfmakeraw(&mode);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
        const int errFd = ::open((m_tmp.Path() + "/stderr").c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<std::string> argv = {TX_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = Spawn(argv, m_root, slave, errFd);
        ::close(errFd);
        EXPECT_EQ(WaitFor(pid), 0) << label;
        ::close(slave);
        // The report is far smaller than the terminal's buffer, so it is all
        // there once the program has ended.
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        ::close(master);
        EXPECT_EQ(out, c.out) << label;
    }
}

TEST_F(CliTest, VerbosePrintsTheElapsedTime) {
    MakeSourceTree(m_root);
    const Result r = Cli({"--verbose", "*.c", "hit"});
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.err.size(), 9u);
    EXPECT_EQ(r.err.substr(r.err.size() - 9), " Seconds\n") << r.err;
    const std::string number = r.err.substr(0, r.err.size() - 9);
    EXPECT_FALSE(number.empty());
    EXPECT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << r.err;
}

TEST_F(CliTest, HostileEntriesNeitherBlockNorConfuse) {
    const std::string dash = "-n.txt";
    const std::string newline = "new\nline.txt";
    const std::string invalid = "bad\xff\xfe.txt";
    WriteFile(R(dash), "hit\n");
    WriteFile(R(newline), "hit\n");
    WriteFile(R(invalid), "hit\n");
    ASSERT_EQ(::mkfifo(R("fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(".", R("loop").c_str()), 0);
    ASSERT_EQ(::symlink("loop", R("loop.txt").c_str()), 0);
    ASSERT_EQ(::symlink("missing", R("broken.txt").c_str()), 0);
    ASSERT_EQ(::symlink(dash.c_str(), R("link.txt").c_str()), 0);
    // A device node, where the system lets us make one.
    ::mknod(R("null.txt").c_str(), S_IFCHR | 0666, makedev(1, 3));

    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = R("sock.txt");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sock, 1), 0);

    const Result r = Cli({"-r", "-p", "--layout=L", "--", "*.txt", "hit"});
    ::close(sock);
    EXPECT_EQ(r.status, 0) << r.err;
    // Not files to read, so not refused ones: no word, and no failure.
    EXPECT_EQ(r.err, "");
    // Each regular file once; the link to a file is read; nothing through the
    // loop, and the FIFO, socket and device give nothing.
    std::vector<std::string> expected = {dash, invalid, "link.txt", newline};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got;
    for (const std::string& row : {dash, invalid, std::string("link.txt"), newline}) {
        if (r.out.find(row + "\n") != std::string::npos) got.push_back(row);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << r.out;
    EXPECT_EQ(r.out.size(), dash.size() + invalid.size() + 8 + newline.size() + 4) << r.out;

    // A leading dash after "--" is a spec and a string, not an option.
    WriteFile(R("opts.txt"), "say -v here\n");
    const Result d = Cli({"--", "opts.txt", "-v"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "opts.txt:1:say -v here\n");
}

TEST_F(CliTest, WalksATreeDeeperThanPathMax) {
    const std::string part(200, 'd');
    int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int levels = 30;  // 30 * 201 bytes: well past PATH_MAX
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "x\nfound it\n", 11), 11);
    ::close(file);
    ::close(fd);

    const Result r = Cli({"-r", "-p", "*.txt", "found"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string path;
    for (int i = 0; i < levels; ++i) path += part + "/";
    EXPECT_EQ(r.out, path + "deep.txt:2:found it\n");
    EXPECT_GT(path.size(), static_cast<size_t>(PATH_MAX));
}

TEST_F(CliTest, DoesNotReadItsOwnReportInTheTree) {
    WriteFile(R("a.txt"), "hit one\n");
    ASSERT_EQ(::mkdir(R("sub").c_str(), 0755), 0);
    WriteFile(R("sub/b.txt"), "hit two\n");
    // The report file matches already, whenever the walk comes to it.
    const std::string report = R("sub/report.txt");
    WriteFile(report, "hit before\n");
    const Result r = Cli({"-r", "-p", "*.txt", "hit"}, {}, {}, report);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "trawlex-cli: sub/report.txt: input file is also the output\n");
    EXPECT_EQ(SortedLines(r.out),
              (std::vector<std::string>{"a.txt:1:hit one", "hit before", "sub/b.txt:1:hit two"}));
}

TEST_F(CliTest, ReportsWhatItCannotReadAndGoesOn) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    }
    ASSERT_EQ(::chmod(m_tmp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(m_run.c_str(), 65534, 65534), 0);
    WriteFile(R("a.txt"), "hit\n");
    ASSERT_EQ(::mkdir(R("closed").c_str(), 0755), 0);
    WriteFile(R("closed/b.txt"), "hit\n");
    ASSERT_EQ(::chmod(R("closed").c_str(), 0), 0);  // cannot be entered
    ASSERT_EQ(::mkdir(R("blind").c_str(), 0755), 0);
    WriteFile(R("blind/c.txt"), "hit\n");
    ASSERT_EQ(::chmod(R("blind").c_str(), 0311), 0);  // entered, not listed
    WriteFile(R("z.txt"), "hit\n");
    WriteFile(R("secret.txt"), "hit\n");
    ASSERT_EQ(::chmod(R("secret.txt").c_str(), 0), 0);  // listed, not read
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};

    const Result r = Cli({"-r", "*.txt", "hit"}, {}, asNobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "a.txt:1:hit\nz.txt:1:hit\n");
    EXPECT_EQ(SortedLines(r.err),
              (std::vector<std::string>{"trawlex-cli: blind: Permission denied",
                                        "trawlex-cli: closed: Permission denied",
                                        "trawlex-cli: secret.txt: Permission denied"}));

    // A refused file alone is a failed search too, rows or not.
    const Result file = Cli({"*.txt", "hit"}, {}, asNobody);
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.out, "a.txt:1:hit\nz.txt:1:hit\n");
    EXPECT_EQ(file.err, "trawlex-cli: secret.txt: Permission denied\n");

    // Silenced, the rows and the exit status stay.
    const Result quiet = Cli({"--no-messages", "-r", "*.txt", "hit"}, {}, asNobody);
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "a.txt:1:hit\nz.txt:1:hit\n");
    EXPECT_EQ(quiet.err, "");
}

// Every thread count prints byte for byte what one thread prints, in every
// layout: each directory's entries in byte order of their names, depth first,
// lines ascending.
TEST_F(CliTest, AnyThreadCountPrintsWhatOneThreadPrints) {
    for (int d = 0; d < 6; ++d) {
        const std::string dir = R("d" + std::to_string(5 - d));
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < 40; ++f) {
            std::string text;
            for (int l = 0; l < 50 + 37 * f; ++l)
                text += (l * 7 + f) % 5 == 0 ? "a hit\n" : "miss\n";
            WriteFile(dir + "/F" + std::to_string(f) + (f % 3 == 0 ? ".c" : ".txt"), text);
        }
    }
    // A file big enough to be mapped, and one cut into chunks of rows.
    std::string big;
    for (int l = 0; l < 300000; ++l) big += l % 9 == 0 ? "hit line\n" : "other line here\n";
    WriteFile(R("big.txt"), big);
    for (const char* layout : {"--layout=N", "--layout=C", "--layout=H", "--layout=L"}) {
        for (const char* v : {"-i", "-v"}) {
            const Result one = Cli({"-r", "-p", layout, v, "-j1", "./", "HIT"});
            ASSERT_EQ(one.status, 0) << one.err;
            for (const char* j : {"-j2", "-j3", "-j8"}) {
                const Result many = Cli({"-r", "-p", layout, v, j, "./", "HIT"});
                EXPECT_EQ(many.status, 0);
                EXPECT_TRUE(many.out == one.out) << layout << " " << v << " " << j;
            }
        }
    }
    const Result one = Cli({"-r", "-p", "-j1", "./", "hit"});
    EXPECT_EQ(one.out.rfind("./big.txt:1:hit line\n./big.txt:10:hit line\n", 0), 0u);
    // Byte order: "F12" before "F2", "d0" (made last) before "d5".
    EXPECT_LT(one.out.find("./big.txt:"), one.out.find("./d0/F0.c:"));
    EXPECT_LT(one.out.find("./d0/F12.c:"), one.out.find("./d0/F2.txt:"));
    EXPECT_LT(one.out.find("./d0/"), one.out.find("./d5/"));
}

// Neither a line without end nor a huge file of zero bytes holds SIGINT off.
TEST_F(CliTest, InterruptStopsASearchInsideALineWithoutEnd) {
    const std::string zeros = R("zeros.bin");
    const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{4000} << 20) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse file of 4000 MiB here";
    for (const char* j : {"-j1", "-j4"}) {
        const std::string errPath = m_tmp.Path() + "/stderr";
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int outFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // -v reads line by line; with or without it, the scan is in one line.
        const pid_t pid = Spawn({TX_CLI_PATH, j, "-v", "*.bin", "needle"}, m_root, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        EXPECT_EQ(WaitFor(pid), 130) << j;
    }
}

TEST_F(CliTest, InterruptStopsTheSearchAndKeepsItsRows) {
    // Enough rows to fill the output buffer several times over: the report
    // starts to arrive while the file is still being read.
    std::string text;
    const int total = 400000;
    text.reserve(total * 4);
    for (int i = 0; i < total; ++i) text += "hit\n";
    WriteFile(R("big.txt"), text);

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string errPath = m_tmp.Path() + "/stderr";
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = Spawn({TX_CLI_PATH, "*.txt", "hit"}, m_root, pipeFds[1], errFd);
    ::close(pipeFds[1]);
    ::close(errFd);

    // The first bytes of the report: the search runs, and while this side
    // reads nothing it waits on the full pipe, so it cannot end first.
    std::string out;
    char buf[65536];
    pollfd pfd{pipeFds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 120000), 1);
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    out.append(buf, static_cast<size_t>(n));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    EXPECT_EQ(WaitFor(pid), 130);

    // A prefix of the whole report, ending at a row.
    const size_t rows = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, static_cast<size_t>(total));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.rfind("big.txt:1:hit\n", 0), 0u);
    const std::string last = "big.txt:" + std::to_string(rows) + ":hit\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(ReadFile(errPath), "");
}

// In the C layout a file's count is final only when the file has been read to
// its end: a file cut short by the interrupt gets no row, so what is printed
// is what the whole search prints, up to a row.
TEST_F(CliTest, InterruptGivesNoCountRowForAFileCutShort) {
    std::string text;
    const int total = 8 << 20;
    text.reserve(static_cast<size_t>(total) * 4);
    for (int i = 0; i < total; ++i) text += "hit\n";
    WriteFile(R("a.txt"), "hit\n");
    WriteFile(R("big.txt"), text);
    const std::string whole = "a.txt:1\nbig.txt:" + std::to_string(total) + "\n";
    for (const char* j : {"-j1", "-j4"}) {
        const std::string outPath = m_tmp.Path() + "/out";
        const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = Spawn({TX_CLI_PATH, j, "-c", "*.txt", "hit"}, m_root, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, SIGINT);
        const int status = WaitFor(pid);
        const std::string out = ReadFile(outPath);
        if (status == 0) {
            EXPECT_EQ(out, whole) << j;  // ended before the interrupt came
        } else {
            EXPECT_EQ(status, 130) << j;
            EXPECT_TRUE(out.empty() || out == "a.txt:1\n" || out == whole) << j << ": " << out;
        }
    }
}

}  // namespace
