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
#include <functional>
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

std::vector<std::string> SortedRecords(const std::string& text, char end) {
    std::vector<std::string> records;
    std::string record;
    std::istringstream in(text);
    while (std::getline(in, record, end)) records.push_back(record);
    std::sort(records.begin(), records.end());
    return records;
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
        // The test's own settings win over the defaults above.
        for (const std::string& mine : m_env) {
            const std::string name = mine.substr(0, mine.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(mine);
        }
        return env;
    }

    // Starts `argv` in `cwd` with stdout on `outFd` (closed when -1) and stderr
    // on `errFd`; with `ignorePipe` SIGPIPE is ignored, as `trap "" PIPE` does.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int outFd, int errFd,
                bool ignorePipe = false) const {
        std::vector<std::string> env = Environment();
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (outFd >= 0) {
                ::dup2(outFd, STDOUT_FILENO);
            } else {
                ::close(STDOUT_FILENO);
            }
            ::dup2(errFd, STDERR_FILENO);
            if (m_stdin >= 0) ::dup2(m_stdin, STDIN_FILENO);
            ::signal(SIGPIPE, ignorePipe ? SIG_IGN : SIG_DFL);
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
        return RunIn(argv, cwd, std::move(outPath));
    }

    // Runs `argv` (any program) in the tree's root and reads what it printed.
    Result Run(const std::vector<std::string>& argv) { return RunIn(argv, m_root); }

    // Runs `argv` in `cwd` and reads what it printed; with `outPath` standard
    // output is appended to that file.
    Result RunIn(const std::vector<std::string>& argv, const std::string& cwd,
                 std::string outPath = {}) {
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

    // Runs trawlex-cli in the tree's root with standard output on `outFd`, as
    // given; only its standard error is read back.
    Result CliTo(int outFd, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TX_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string errPath = m_tmp.Path() + "/stderr";
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Result r;
        r.status = WaitFor(Spawn(argv, m_root, outFd, errFd));
        ::close(errFd);
        r.err = ReadFile(errPath);
        return r;
    }

    // Runs trawlex-cli in the tree's root with standard output on a terminal
    // (raw, so it hands on the bytes as written).
    Result CliOnTerminal(const std::vector<std::string>& args) {
        Result r;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        if (master < 0) return r;
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
        termios mode{};
        EXPECT_EQ(::tcgetattr(slave, &mode), 0);
        ::cfmakeraw(&mode);
        EXPECT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
        const std::string errPath = m_tmp.Path() + "/stderr";
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<std::string> argv = {TX_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = Spawn(argv, m_root, slave, errFd);
        ::close(errFd);
        r.status = WaitFor(pid);
        ::close(slave);
        // The report is far smaller than the terminal's buffer, so it is all
        // there once the program has ended.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
        ::close(master);
        r.err = ReadFile(errPath);
        return r;
    }

    std::string R(const std::string& rel) const { return m_root + "/" + rel; }

    TempDir m_tmp;
    // Added to the environment of every run ("NAME=value").
    std::vector<std::string> m_env;
    // Standard input of every run, when set; the test's own otherwise.
    int m_stdin = -1;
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
        // -m: at most so many rows a file, counted per file.
        {{"-m", "1", "-r", "*.c", "hit"}, {"a.c:1:int hit;", "sub/a.c:2:hit"}},
        {{"--max-count=2", "-c", "-i", "a.c", "hit"}, {"a.c:2"}},
        {{"-m1", "-v", "a.c", "hit"}, {"a.c:2:nothing"}},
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
        // Two DIRSPECs, neither of which holds "extra"; the second names no file.
        {{"*.c", "hit", "extra"}, 2, "trawlex-cli: hit: No such file or directory\n"},
        {{"-e", "hit"}, 2, "trawlex-cli: a DIRSPEC is needed"},
        // Several patterns: a line with any of them.
        {{"-e", "absent", "-e", "hit", "*.c"}, 0, ""},
        {{"-F", "-e", "hit", "-e", "", "*.c"}, 2, "trawlex-cli: DIRSPEC and STRING must not be"},
        {{"-f", "nofile", "*.c"}, 2, "trawlex-cli: nofile: No such file or directory\n"},
        // A bad expression is said before anything is searched.
        {{"-E", "*.c", "(abc|de"},
         2,
         "trawlex-cli: invalid regular expression: missing ) at byte 7\n"},
        {{"-E", "*.c", "(hit)\\1"},
         2,
         "trawlex-cli: invalid regular expression: back-references are not supported at byte "
         "6\n"},
        {{"-E", "*.c", "hit\\n"},
         2,
         "trawlex-cli: invalid regular expression: a line feed can never match (no line holds "
         "one) at byte 4\n"},
        {{"-E", "-e", "ok", "-e", "[x", "*.c"},
         2,
         "trawlex-cli: invalid regular expression: missing ] at byte 2 in pattern 2\n"},
        {{"-E", "*.c", "(\\w{100}){100}"}, 2, "trawlex-cli: invalid regular expression: "},
        // An empty expression marks every line, as grep -E '' does.
        {{"-E", "*.c", ""}, 0, ""},
        {{"*.c", "-e"}, 2, "trawlex-cli: option '-e' needs a value"},
        {{"-m", "x", "*.c", "hit"}, 2, "trawlex-cli: bad row count 'x'"},
        {{"-j", "99999", "*.c", "hit"},
         2,
         "trawlex-cli: bad thread count '99999' (a whole number from 1 to 4096)"},
        {{"--color=sometimes", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"--layout=X", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"--bogus", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"-K", "*.c", "hit"}, 2, "trawlex-cli: unknown option '-K'"},
        {{"", "hit"}, 2, "trawlex-cli: "},
        {{"*.c", ""}, 2, "trawlex-cli: "},
        {{"-j", "0", "*.c", "hit"}, 2, "trawlex-cli: bad thread count '0'"},
        {{"--threads=junk", "*.c", "hit"}, 2, "trawlex-cli: bad thread count 'junk'"},
        {{"-j-2", "*.c", "hit"}, 2, "trawlex-cli: "},
        {{"-j", "3", "*.c", "hit"}, 0, ""},
        {{"-q", "*.c", "hit"}, 0, ""},
        {{"--quiet", "*.c", "absent"}, 1, ""},
        // -q ends at the first row: what could not be read after it is no failure.
        {{"-q", "*.c", "nodir/*.c", "hit"}, 0, ""},
        // Reported problems are boxes on standard error, and the rows still come.
        {{"nodir/*.c", "hit"}, 2, "trawlex-cli: nodir: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += "'" + a + "' ";
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << joined;
        if (c.status == 2 || c.args[0] == "-q" || c.args[0] == "--quiet") {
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

// What the walk enters and reads: dot directories with --hidden only, and
// neither the excluded files nor the excluded directories.
TEST_F(CliTest, HiddenAndExcludedEntries) {
    for (const char* d : {".git", "node_modules", "src", "src/.cache"}) {
        ASSERT_EQ(::mkdir(R(d).c_str(), 0755), 0);
    }
    for (const char* f :
         {"a.c", "a.o", ".git/x.c", "node_modules/y.c", "src/z.c", "src/.cache/w.c", ".env"}) {
        WriteFile(R(f), "hit\n");
    }
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-r", "-l", "./", "hit"}, "./.env\n./a.c\n./a.o\n./node_modules/y.c\n./src/z.c\n"},
        {{"-r", "-l", "--hidden", "./", "hit"},
         "./.env\n./.git/x.c\n./a.c\n./a.o\n./node_modules/y.c\n./src/.cache/w.c\n./src/z.c\n"},
        {{"-r", "-l", "--exclude=*.o", "--exclude", ".*", "--exclude-dir=node_modules", "./",
          "hit"},
         "./a.c\n./src/z.c\n"},
        {{"-r", "-l", "--hidden", "--exclude-dir=.git", "--exclude-dir=s?c", "./", "hit"},
         "./.env\n./a.c\n./a.o\n./node_modules/y.c\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[2] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
    }
}

// Several DIRSPECs are searched in the order given, each as alone; with -e
// every operand is one, and STRING may begin with '-'.
TEST_F(CliTest, SeveralDirSpecsInTheOrderGiven) {
    MakeSourceTree(m_root);
    WriteFile(R("dash.txt"), "a -x b\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"sub/*.c", "*.h", "hit"}, "sub/a.c:2:hit\nb.h:1:hit in a header\n"},
        {{"-c", "*.h", "sub/*.c", "hit"}, "b.h:1\nsub/a.c:1\n"},
        {{"-e", "-x", "*.txt"}, "dash.txt:1:a -x b\n"},
        {{"--regexp=hit", "b.h", "sub/"}, "b.h:1:hit in a header\nsub/a.c:2:hit\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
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
        const Result r = CliOnTerminal(args);
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.out, c.out) << label;
    }
}

// A name's control bytes show escaped on a terminal and raw elsewhere; with
// -z every path ends with a NUL, raw, in every layout.
TEST_F(CliTest, OddNamesAndNulAfterPaths) {
    const std::string nl = "new\nline.txt";
    const std::string esc = "esc\x1b.txt";
    WriteFile(R(nl), "hit\n");
    WriteFile(R(esc), "hit\n");
    const std::string z(1, '\0');
    struct Case {
        std::vector<std::string> args;
        bool terminal;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-l", "*.txt", "hit"}, false, esc + "\n" + nl + "\n"},
        {{"-l", "*.txt", "hit"}, true, "esc\\x1b.txt\nnew\\nline.txt\n"},
        {{"*.txt", "hit"}, true, "esc\\x1b.txt:1:hit\nnew\\nline.txt:1:hit\n"},
        {{"-lZ", "*.txt", "hit"}, false, esc + z + nl + z},
        {{"--null", "-l", "*.txt", "hit"}, true, esc + z + nl + z},
        {{"-Z", "*.txt", "hit"}, false, esc + z + "1:hit\n" + nl + z + "1:hit\n"},
        {{"-Z", "-c", "*.txt", "hit"}, false, esc + z + "1\n" + nl + z + "1\n"},
        {{"-Z", "--layout=H", "*.txt", "hit"}, false, "hit\nhit\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--color=never"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = c.terminal ? CliOnTerminal(args) : Cli(args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0] << (c.terminal ? " (terminal)" : "");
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
    // Broken too: a link to itself, and two links to each other.
    ASSERT_EQ(::symlink("self.txt", R("self.txt").c_str()), 0);
    ASSERT_EQ(::symlink("ping.txt", R("pong.txt").c_str()), 0);
    ASSERT_EQ(::symlink("pong.txt", R("ping.txt").c_str()), 0);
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
    // Not searched, so the search failed, as grep says.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "trawlex-cli: sub/report.txt: input file is also the output\n");
    EXPECT_EQ(SortedLines(r.out),
              (std::vector<std::string>{"a.txt:1:hit one", "hit before", "sub/b.txt:1:hit two"}));
}

// Every failure is said and makes the exit 2: a read that fails (EIO from this
// process's memory file), a pseudo file that reads on without end, a file too
// big to search, a report that cannot be written.
TEST_F(CliTest, EveryFailureIsSaidWithExit2) {
    if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self here";
    const Result eio = Cli({"/proc/self/mem", "zzz"});
    EXPECT_EQ(eio.status, 2);
    EXPECT_EQ(eio.err, "trawlex-cli: /proc/self/mem: Input/output error\n");
    const Result endless = Cli({"/proc/self/pagemap", "zzz-not-there"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_EQ(endless.err, "trawlex-cli: /proc/self/pagemap: too long to read\n");

    WriteFile(R("a.txt"), "hit\n");
    if (const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC); full >= 0) {
        const Result r = CliTo(full, {"*.txt", "hit"});
        ::close(full);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trawlex-cli: write error: No space left on device\n");
    }

    const int fd = ::open(R("big.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{1} << 32) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse file of 4 GiB here";
    const std::string said = "trawlex-cli: big.bin: 4 GiB or more, not searched\n";
    WriteFile(R("note.log"), "ERROR: File Too Big\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        // Its row stays, as in the window.
        {{"*.bin", "hit"}, 2, "big.bin:0:ERROR: File Too Big\n", said},
        // Not a file that matched.
        {{"-l", "*.*", "hit"}, 2, "a.txt\n", said},
        // Passed over as asked: neither a row nor a failure.
        {{"--suppress-too-big", "-l", "*.*", "hit"}, 0, "a.txt\n", ""},
        {{"--suppress-too-big", "*.bin", "hit"}, 1, "", ""},
        // A line that reads like that row is a line like any other.
        {{"*.log", "Too Big"}, 0, "note.log:1:ERROR: File Too Big\n", ""},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
    }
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

// Under a low limit on descriptors every row is still found, on any number of
// threads: the handles kept only for speed give way, a directory whose handle
// does not fit is opened again by path when its entries need it, and a
// directory or piece a worker cannot open again goes back to the worker that
// holds it.
TEST_F(CliTest, LowDescriptorLimitsFindEveryRow) {
    // Four levels of four directories each, a few files in every one: many
    // directories listed at once, as in a source tree.
    std::function<void(const std::string&, int)> make = [&](const std::string& dir, int depth) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < 3; ++f) {
            WriteFile(dir + "/f" + std::to_string(f), f == 1 ? "x\nhit\n" : "none\n");
        }
        if (depth == 0) return;
        for (int d = 0; d < 4; ++d) make(dir + "/d" + std::to_string(d), depth - 1);
    };
    make(R("t"), 4);
    // Deeper than the limit leaves handles for: every level above the one
    // being read still has entries to come.
    std::string deep = R("deep");
    for (int level = 0; level < 24; ++level) {
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
        WriteFile(deep + "/a", "hit " + std::to_string(level) + "\n");
        WriteFile(deep + "/z", "hit\n");
        deep += "/l" + std::to_string(level);
    }
    ASSERT_EQ(::mkdir(R("d0").c_str(), 0755), 0);
    // Cut into pieces on several threads.
    std::string big;
    while (big.size() < (size_t{17} << 20)) big += big.size() % 7 == 0 ? "a hit\n" : "other\n";
    WriteFile(R("d0/big.txt"), big);
    const Result one = Cli({"-r", "-c", "-j1", "./", "hit"});
    ASSERT_EQ(one.status, 0) << one.err;
    for (int limit : {16, 24, 32, 64}) {
        const std::vector<std::string> limited = {
            "/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\""};
        for (const char* j : {"-j1", "-j2", "-j4", "-j16"}) {
            const Result got = Cli({"-r", "-c", j, "./", "hit"}, {}, limited);
            EXPECT_EQ(got.status, 0) << limit << " " << j << ": " << got.err;
            EXPECT_TRUE(got.out == one.out) << limit << " " << j;
        }
    }
}

// A file big enough to be read in pieces by several workers, each writing its
// rows out itself and leaving the line numbers to be put in once the pieces
// before are counted: the bytes are one thread's, whatever changes them (bare
// names or paths, -z, colour, the text-only layout), and a name with a line
// feed in it too.
TEST_F(CliTest, RowsWrittenOnTheWorkersAreOneThreadsBytes) {
    std::string big;
    big.reserve(size_t{17} << 20);
    for (int l = 0; big.size() < (size_t{17} << 20); ++l) {
        big += l % 3 == 0   ? "a hit and a hit again\n"
               : l % 3 == 1 ? "\n"
                            : "miss " + std::to_string(l) + "\n";
    }
    WriteFile(R("big\nname.txt"), big);
    WriteFile(R("small.txt"), "hit\nno\nhit\n");
    const std::vector<std::vector<std::string>> mixes = {
        {}, {"-p"}, {"-Z"}, {"--color=always"}, {"--layout=H"}, {"-v", "-p"}};
    for (const auto& mix : mixes) {
        std::vector<std::string> args = mix;
        args.insert(args.end(), {"-j1", "*.txt", "hit"});
        const Result one = Cli(args);
        ASSERT_EQ(one.status, 0) << one.err;
        for (const char* j : {"-j2", "-j5", "-j16"}) {
            args[mix.size()] = j;
            const Result many = Cli(args);
            EXPECT_EQ(many.status, 0);
            EXPECT_TRUE(many.out == one.out) << testing::PrintToString(mix) << " " << j;
        }
    }
    // The numbers go on past the first piece's lines.
    const Result rows = Cli({"-j4", "*.txt", "hit"});
    // Each of its rows holds two line feeds, one in its name; small.txt's one.
    const auto feeds = static_cast<size_t>(std::count(rows.out.begin(), rows.out.end(), '\n'));
    const size_t hits = (feeds - 2) / 2;
    const std::string last = "big\nname.txt:" + std::to_string(hits * 3 - 2) + ":a hit";
    EXPECT_NE(rows.out.find(last), std::string::npos);
}

// Neither a line without end nor a huge file of zero bytes holds SIGINT off.
TEST_F(CliTest, InterruptStopsASearchInsideALineWithoutEnd) {
    const std::string zeros = R("zeros.bin");
    const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{4000} << 20) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse file of 4000 MiB here";
    struct Run {
        const char* j;
        std::vector<std::string> how;
    };
    // -v reads line by line; with or without it, the scan is in one line; an
    // expression with no literal to look for first runs over all of it.
    for (const Run& run :
         {Run{"-j1", {"-v"}}, Run{"-j4", {"-v"}}, Run{"-j1", {"-E"}}, Run{"-j4", {"-E", "-v"}}}) {
        const char* j = run.j;
        const std::string errPath = m_tmp.Path() + "/stderr";
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int outFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> argv = {TX_CLI_PATH, j};
        argv.insert(argv.end(), run.how.begin(), run.how.end());
        argv.push_back("*.bin");
        argv.push_back(run.how[0] == "-E" ? "(\\w+\\s)+x$" : "needle");
        const pid_t pid = Spawn(argv, m_root, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        EXPECT_EQ(WaitFor(pid), 130) << j;
    }
}

// The private object directories in the runtime directory.
std::vector<std::string> PrivateDirs(const std::string& run) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(run.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.find("trawlex-") != std::string::npos) names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// A closed standard output is no place for the report: a write error, and no
// file of the search takes its number.
TEST_F(CliTest, ClosedStandardOutputIsAWriteError) {
    WriteFile(R("a.txt"), "hit\n");
    const std::string errPath = m_tmp.Path() + "/stderr";
    for (const char* search : {"hit", "absent"}) {
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int status = WaitFor(Spawn({TX_CLI_PATH, "*.txt", search}, m_root, -1, errFd));
        ::close(errFd);
        if (std::string(search) == "hit") {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(ReadFile(errPath), "trawlex-cli: write error: Bad file descriptor\n");
        } else {
            EXPECT_EQ(status, 1);  // nothing to write
            EXPECT_EQ(ReadFile(errPath), "");
        }
    }
    EXPECT_EQ(PrivateDirs(m_run), std::vector<std::string>{});
}

// A report that nobody reads: every signal that ends a run ends it while a
// write waits on the full pipe, the run dies by that signal with its private
// directory gone, and the report in the pipe ends at a row. A reader that goes
// away ends it as well: by SIGPIPE, or with exit 2 when SIGPIPE is ignored.
TEST_F(CliTest, SignalsAndABrokenPipeEndTheRunAndLeaveNothing) {
    std::string text;
    for (int i = 0; i < 400000; ++i) text += "hit number " + std::to_string(i) + "\n";
    WriteFile(R("big.txt"), text);
    const std::string errPath = m_tmp.Path() + "/stderr";
    struct Case {
        int signal;  // sent once the pipe is full; 0: the reader goes away
        bool ignorePipe;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {SIGINT, false, 128 + SIGINT, ""},
        {SIGTERM, false, 128 + SIGTERM, ""},
        {SIGHUP, false, 128 + SIGHUP, ""},
        {0, false, 128 + SIGPIPE, ""},
        {0, true, 2, "trawlex-cli: write error: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) +
                     (c.ignorePipe ? ", SIGPIPE ignored" : ""));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid =
            Spawn({TX_CLI_PATH, "-j2", "*.txt", "hit"}, m_root, fds[1], errFd, c.ignorePipe);
        ::close(fds[1]);
        ::close(errFd);
        // The pipe fills: the run waits on it.
        pollfd pfd{fds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 120000), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.signal != 0) {
            ASSERT_EQ(::kill(pid, c.signal), 0);
            // Nothing is read until the run has ended: a write that waited on
            // the pipe would have held it forever.
            EXPECT_EQ(WaitFor(pid), c.status);
            std::string out;
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), '\n');
            EXPECT_LT(out.size(), text.size());
        } else {
            ::close(fds[0]);
            fds[0] = -1;
            EXPECT_EQ(WaitFor(pid), c.status);
        }
        if (fds[0] >= 0) ::close(fds[0]);
        EXPECT_EQ(ReadFile(errPath), c.err);
        EXPECT_EQ(PrivateDirs(m_run), std::vector<std::string>{});
    }
}

// "-" is standard input, one file named "(standard input)" among the other
// DIRSPECs; one that never ends still ends the run when its reader goes away
// or a signal comes.
TEST_F(CliTest, StandardInputIsOneFile) {
    WriteFile(R("a.txt"), "hit\n");
    WriteFile(R("in.txt"), "one hit\nnone\nhit two\n");
    m_stdin = ::open(R("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const Result r = Cli({"-", "a.txt", "hit"});
    ::close(m_stdin);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "(standard input):1:one hit\n(standard input):3:hit two\na.txt:1:hit\n");

    // The feeder's writes fail once the run is gone; that must not end the test.
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGPIPE, SIGINT}) {
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        m_stdin = in[0];
        const std::string errPath = m_tmp.Path() + "/stderr";
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = Spawn({TX_CLI_PATH, "-", "hit"}, m_root, out[1], errFd);
        ::close(errFd);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = -1;
        // Rows come (more than the output buffer holds) while standard input
        // stays open; fed on a thread of its own, since the run stops reading
        // while its output waits.
        std::string feed;
        for (int i = 0; i < 100000; ++i) feed += "hit\n";
        std::thread feeder([&] {
            for (size_t done = 0; done < feed.size();) {
                const ssize_t n = ::write(in[1], feed.data() + done, feed.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        });
        pollfd pfd{out[0], POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 120000), 1);
        if (signal == SIGPIPE) {
            ::close(out[0]);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(::kill(pid, SIGINT), 0);
        }
        EXPECT_EQ(WaitFor(pid), 128 + signal);
        // The run was the pipe's only reader: a write still under way fails.
        feeder.join();
        ::close(in[1]);
        if (signal != SIGPIPE) ::close(out[0]);
        EXPECT_EQ(PrivateDirs(m_run), std::vector<std::string>{});
    }
    ::signal(SIGPIPE, oldPipe);
}

// Context lines as grep prints them, and JSON objects, one a line.
TEST_F(CliTest, ContextAndJson) {
    WriteFile(R("a.txt"), "1\n2 hit\n3\n4\n5\n6\n7 hit\n8\n9 hit\n10\n");
    WriteFile(R("b.txt"), "hit\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-A1", "a.txt", "hit"},
         "a.txt:2:2 hit\na.txt-3-3\n--\na.txt:7:7 hit\na.txt-8-8\n"
         "a.txt:9:9 hit\na.txt-10-10\n"},
        {{"-B", "1", "--layout=H", "a.txt", "hit"}, "1\n2 hit\n--\n6\n7 hit\n8\n9 hit\n"},
        {{"--context=4", "*.txt", "hit"},
         "a.txt-1-1\na.txt:2:2 hit\na.txt-3-3\na.txt-4-4\na.txt-5-5\na.txt-6-6\na.txt:7:7 hit\n"
         "a.txt-8-8\na.txt:9:9 hit\na.txt-10-10\n--\nb.txt:1:hit\n"},
        // Counted as before: only the lines found.
        {{"-C1", "-c", "a.txt", "hit"}, "a.txt:3\n"},
        {{"--json", "-l", "b.txt", "hit"},
         "{\"type\":\"begin\",\"data\":{\"path\":{\"text\":\"b.txt\"}}}\n"
         "{\"type\":\"match\",\"data\":{\"path\":{\"text\":\"b.txt\"},\"lines\":{\"text\":"
         "\"hit\\n\"},"
         "\"line_number\":1,\"submatches\":[{\"match\":{\"text\":\"hit\"},\"start\":0,\"end\":3}]}}"
         "\n"
         "{\"type\":\"end\",\"data\":{\"path\":{\"text\":\"b.txt\"},\"stats\":{\"matched_lines\":1}"
         "}}\n"
         "{\"type\":\"summary\",\"data\":{\"stats\":{\"elapsed\":{\"secs\":0,"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        // The summary's time is the run's own.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[0];
    }
    const Result summary = Cli({"--json", "*.txt", "hit"});
    EXPECT_NE(summary.out.find(",\"searches\":2,\"searches_with_match\":2,\"bytes_searched\":37,"
                               "\"matched_lines\":4}}}\n"),
              std::string::npos)
        << summary.out;

    // Text that is not UTF-8 is base64, and a quote or a control byte escaped.
    WriteFile(R("odd.txt"), "caf\xe9 hit\n\"hit\"\t\x01\n");
    const Result odd = Cli({"--json", "-A1", "odd.txt", "hit"});
    EXPECT_NE(odd.out.find("\"lines\":{\"bytes\":\"Y2Fm6SBoaXQK\"}"), std::string::npos) << odd.out;
    EXPECT_NE(odd.out.find("\"lines\":{\"text\":\"\\\"hit\\\"\\t\\u0001\\n\"}"), std::string::npos)
        << odd.out;
    EXPECT_NE(odd.out.find("\"searches_with_match\":1,\"bytes_searched\":17,\"matched_lines\":2"),
              std::string::npos)
        << odd.out;
}

// A file big enough to be read in pieces prints the context lines, the group
// separators and the numbers of one thread on any thread count: rows at the
// pieces' seams, lines longer than a piece, a stretch of rows close together,
// inverted, JSON, and the next file's separator.
TEST_F(CliTest, ContextOfAFileInPiecesIsOneThreads) {
    constexpr size_t kPiece = size_t{1} << 20;
    std::string big;
    big.reserve(18 * kPiece);
    for (size_t l = 0; big.size() < 17 * kPiece; ++l) {
        const size_t toSeam = kPiece - big.size() % kPiece;
        if (toSeam < 40) {
            // A row whose line feed is a piece's last byte, and one that starts the next.
            big += std::string(toSeam - 5, 's') + " hit\n" + "hit after the seam\n";
        } else if (l % 997 == 0) {
            big += "a hit " + std::to_string(l) + "\n";
        } else if (l == 50000 || l == 150000) {
            big += std::string(kPiece + kPiece / 2, 'w') + (l == 50000 ? " hit\n" : "\n");
        } else if (l > 300000 && l < 300040) {
            big += l % 2 == 0 ? "hit\n" : "-\n";
        } else {
            big += "line " + std::to_string(l) + "\n";
        }
    }
    WriteFile(R("big.txt"), big);
    WriteFile(R("small.txt"), "hit\n");
    const std::vector<std::vector<std::string>> mixes = {
        {"-C2"}, {"-A3"}, {"-B5", "--layout=H"}, {"-C1", "-v"}, {"--json", "-C2"}};
    // JSON's summary says the run's own time.
    auto rows = [](std::string out) { return out.substr(0, out.find("{\"type\":\"summary\"")); };
    for (const auto& mix : mixes) {
        std::vector<std::string> args = mix;
        args.insert(args.end(), {"-j1", "*.txt", "hit"});
        const Result one = Cli(args);
        ASSERT_EQ(one.status, 0) << one.err;
        for (const char* j : {"-j2", "-j4", "-j8", "-j16"}) {
            args[mix.size()] = j;
            const Result many = Cli(args);
            EXPECT_EQ(many.status, 0);
            EXPECT_TRUE(rows(many.out) == rows(one.out)) << testing::PrintToString(mix) << " " << j;
        }
    }
}

// Rows print whole lines, in every layout, in context lines and in JSON, whose
// spans and bytes are the line's own; --cut prints the first bytes of each, as
// the window's Copy and Save do at 255.
TEST_F(CliTest, WholeLines) {
    const std::string longLine = std::string(1000, 'a') + "hit" + std::string(500, 'b');
    WriteFile(R("long.txt"), "before\n" + longLine + "\nafter\nlast hit");
    const std::string ctx = std::string(300, 'c');
    WriteFile(R("ctx.txt"), ctx + "\nhit\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"long.txt", "hit"}, "long.txt:2:" + longLine + "\nlong.txt:4:last hit\n"},
        {{"--layout=H", "long.txt", "hit"}, longLine + "\nlast hit\n"},
        {{"--cut=255", "long.txt", "hit"},
         "long.txt:2:" + longLine.substr(0, 255) + "\nlong.txt:4:last hit\n"},
        {{"--cut=4", "-c", "long.txt", "hit"}, "long.txt:2\n"},
        {{"-B1", "ctx.txt", "hit"}, "ctx.txt-1-" + ctx + "\nctx.txt:2:hit\n"},
        {{"--cut=10", "-B1", "ctx.txt", "hit"},
         "ctx.txt-1-" + ctx.substr(0, 10) + "\nctx.txt:2:hit\n"},
    };
    for (const Case& c : cases) {
        for (const char* j : {"-j1", "-j4"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), j);
            const Result r = Cli(args);
            EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
            EXPECT_EQ(r.out, c.out) << c.args[0] << " " << j;
        }
    }
    m_stdin = ::open(R("long.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const Result piped = Cli({"-", "hit"});
    ::close(m_stdin);
    m_stdin = -1;
    EXPECT_EQ(piped.out, "(standard input):2:" + longLine + "\n(standard input):4:last hit\n");

    // JSON: the whole line, its hit's place in it, and no line feed where the
    // file has none.
    const Result json = Cli({"--json", "long.txt", "hit"});
    EXPECT_NE(
        json.out.find("\"lines\":{\"text\":\"" + longLine +
                      "\\n\"},\"line_number\":2,\"submatches\":[{\"match\":{\"text\":\"hit\"},"
                      "\"start\":1000,\"end\":1003}]"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"lines\":{\"text\":\"last hit\"},\"line_number\":4"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(Cli({"--cut=0", "long.txt", "hit"}).status, 2);

    // Lines that run over several reads, marked or not, the last one without a
    // line feed: from a file and through a pipe, for a string and an expression.
    const std::string over = std::string(70000, 'a') + "hit" + std::string(130000, 'b');
    const std::string unmarked(150000, 'u');
    const std::string last = std::string(100000, 'c') + "hit";
    WriteFile(R("over.txt"), unmarked + "\n" + over + "\n" + unmarked + "\n" + last);
    const std::string whole = over + "\n" + last + "\n";
    for (const char* pattern : {"hit", "h.t"}) {
        for (const char* j : {"-j1", "-j4"}) {
            const Result r = Cli({j, "-E", "--layout=H", "over.txt", pattern});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == whole) << pattern << " " << j << " " << r.out.size();
        }
        m_stdin = ::open(R("over.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const Result fromPipe = Cli({"-E", "--layout=H", "-", pattern});
        ::close(m_stdin);
        m_stdin = -1;
        EXPECT_TRUE(fromPipe.out == whole) << pattern << " " << fromPipe.out.size();
    }
}

// The options side by side with GNU grep's on one small tree: the same lines
// (in any order where grep takes a directory's entries as the disk gives
// them) and the same exit status.
TEST_F(CliTest, OptionsPrintWhatGrepPrints) {
    std::string grep;
    for (const char* p : {"/usr/bin/grep", "/bin/grep"}) {
        if (::access(p, X_OK) == 0) grep = p;
    }
    if (grep.empty()) GTEST_SKIP() << "no grep here";
    for (const char* d : {"sub", ".hid", "skip"}) ASSERT_EQ(::mkdir(R(d).c_str(), 0755), 0);
    WriteFile(R("a.txt"), "one hit\nHIT two\nthird\nhits four\n-x dash\nhit_5 hit\n");
    WriteFile(R("b.c"), "int hit = 1;\n\nno\nwhite hit\n");
    WriteFile(R("sub/c.txt"), "x\nsubhit\nhit\n");
    WriteFile(R(".hid/d.txt"), "hit hidden\n");
    WriteFile(R("skip/e.txt"), "hit skipped\n");
    WriteFile(R("in.txt"), "piped hit\nnothing\n");
    m_env = {"LC_ALL=C"};
    struct Case {
        std::vector<std::string> ours, theirs;
        bool sorted = true;
    };
    const std::vector<Case> cases = {
        {{"-r", "--hidden", "./", "hit"}, {"-r", "-n", "hit", "."}},
        {{"-r", "--hidden", "-i", "./", "hit"}, {"-r", "-n", "-i", "hit", "."}},
        {{"-r", "--hidden", "-v", "./", "hit"}, {"-r", "-n", "-v", "hit", "."}},
        {{"-r", "--hidden", "-w", "./", "hit"}, {"-r", "-n", "-w", "hit", "."}},
        {{"-r", "--hidden", "-w", "-i", "-v", "./", "hit"}, {"-r", "-n", "-wiv", "hit", "."}},
        {{"-r", "--hidden", "-l", "./", "hit"}, {"-r", "-l", "hit", "."}},
        {{"-r", "--hidden", "-lZ", "./", "hit"}, {"-r", "-lZ", "hit", "."}},
        {{"-r", "--hidden", "--layout=H", "./", "hit"}, {"-r", "-h", "hit", "."}},
        {{"-r", "--hidden", "-m", "1", "./", "hit"}, {"-r", "-n", "-m", "1", "hit", "."}},
        {{"-r", "-l", "./", "hit"}, {"-r", "-l", "--exclude-dir=.hid", "hit", "."}},
        {{"-r", "--hidden", "--exclude=*.c", "--exclude-dir=skip", "./", "hit"},
         {"-r", "-n", "--exclude=*.c", "--exclude-dir=skip", "hit", "."}},
        {{"-e", "-x", "a.txt", "b.c"}, {"-n", "-H", "-e", "-x", "a.txt", "b.c"}},
        {{"-c", "-i", "a.txt", "b.c", "hit"}, {"-c", "-H", "-i", "hit", "a.txt", "b.c"}},
        {{"a.txt", "b.c", "absent"}, {"-n", "-H", "absent", "a.txt", "b.c"}},
        {{"-q", "a.txt", "hit"}, {"-q", "hit", "a.txt"}},
        {{"-q", "a.txt", "absent"}, {"-q", "absent", "a.txt"}},
        {{"-A1", "a.txt", "hit"}, {"-n", "-H", "-A1", "hit", "a.txt"}, false},
        {{"-B2", "-i", "a.txt", "HIT"}, {"-n", "-H", "-B2", "-i", "HIT", "a.txt"}, false},
        {{"-C1", "--layout=H", "b.c", "hit"}, {"-h", "-C1", "hit", "b.c"}, false},
        {{"-C1", "-v", "b.c", "hit"}, {"-n", "-H", "-C1", "-v", "hit", "b.c"}, false},
        {{"-m1", "-A3", "a.txt", "hit"}, {"-n", "-H", "-m1", "-A3", "hit", "a.txt"}, false},
        {{"-m2", "-C1", "-i", "a.txt", "hit"},
         {"-n", "-H", "-m2", "-C1", "-i", "hit", "a.txt"},
         false},
        {{"-", "hit"}, {"-n", "-H", "hit", "-"}, false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.ours) label += a + " ";
        m_stdin = ::open(R("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const Result ours = Cli(c.ours);
        ::close(m_stdin);
        std::vector<std::string> argv = {grep};
        argv.insert(argv.end(), c.theirs.begin(), c.theirs.end());
        m_stdin = ::open(R("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const Result theirs = Run(argv);
        ::close(m_stdin);
        m_stdin = -1;
        EXPECT_EQ(ours.status, theirs.status) << label << ours.err;
        if (c.sorted) {
            // NUL-ended names (-z) are records as lines are.
            const char end = label.find("-lZ") != std::string::npos ? '\0' : '\n';
            EXPECT_EQ(SortedRecords(ours.out, end), SortedRecords(theirs.out, end)) << label;
        } else {
            EXPECT_EQ(ours.out, theirs.out) << label;
        }
    }
}

// grep's letters and a grep user's operands, side by side with GNU grep on one
// tree: the exit status and the bytes of standard output (grep gets -n -H
// where our default layout is compared), and what standard error begins with.
TEST_F(CliTest, GrepHabitsAgreeWithGrep) {
    std::string grep;
    for (const char* p : {"/usr/bin/grep", "/bin/grep"}) {
        if (::access(p, X_OK) == 0) grep = p;
    }
    if (grep.empty()) GTEST_SKIP() << "no grep here";
    for (const char* d : {"src", "src/sub", "src/node_modules", "src/sub/deep"}) {
        ASSERT_EQ(::mkdir(R(d).c_str(), 0755), 0);
    }
    WriteFile(R("src/a.c"), "foo one\nbar\nfoo\n");
    WriteFile(R("src/sub/b.c"), "foo two\n");
    WriteFile(R("src/sub/deep/c.c"), "foo deep\n");
    WriteFile(R("src/node_modules/m.js"), "foo module\n");
    WriteFile(R("src/.env"), "KEY=foo\n");
    WriteFile(R("src/.runkit_example.js"), "foo runkit\n");
    WriteFile(R("x.txt"), "foo\nfoox\nFOO\n");
    WriteFile(R("z.bin"), std::string("a foo\nb\0c\nfoo d\0e\0", 18));
    ASSERT_EQ(::symlink("sub", R("src/link").c_str()), 0);
    ASSERT_EQ(::symlink("..", R("src/sub/deep/up").c_str()), 0);
    m_env = {"LC_ALL=C"};
    struct Case {
        std::vector<std::string> ours, theirs;
        std::string errStart;  // of ours
        bool sorted = false;
    };
    const std::string noSuch = "trawlex-cli: src/subb: No such file or directory\n";
    const std::vector<Case> cases = {
        // A wrong path is said and fails; the other operands are still searched.
        {{"-r", "src/subb", "foo"}, {"-r", "-n", "foo", "src/subb"}, noSuch},
        {{"-r", "src/subb", "x.txt", "foo"},
         {"-r", "-n", "-H", "foo", "src/subb", "x.txt"},
         noSuch},
        {{"nodir/", "foo"}, {"-n", "-H", "foo", "nodir/"}, "trawlex-cli: nodir: No such file"},
        {{"-s", "src/subb", "foo"}, {"-s", "foo", "src/subb"}, ""},
        // grep's order: the pattern names no file, and STRING is a directory.
        {{"-r", "foo", "."},
         {"-r", "foo", "nothing-here"},
         "trawlex-cli: foo: No such file or directory\ntrawlex-cli: note: STRING '.' is a "
         "directory"},
        // A file operand is that file, not a pattern.
        {{"src/a.c", "foo"}, {"-n", "-H", "foo", "src/a.c"}, ""},
        {{"/dev/null", "foo"}, {"-n", "-H", "foo", "/dev/null"}, ""},
        // Letters.
        {{"-rn", "src/", "foo"}, {"-rn", "foo", "src/"}, "", true},
        {{"-h", "-r", "src/", "foo"}, {"-h", "-n", "-r", "foo", "src/"}, "", true},
        {{"-H", "--layout=H", "x.txt", "foo"}, {"-H", "foo", "x.txt"}, ""},
        {{"-h", "-c", "x.txt", "foo"}, {"-h", "-c", "foo", "x.txt"}, ""},
        {{"-c", "-h", "-l", "x.txt", "foo"}, {"-c", "-h", "-l", "foo", "x.txt"}, ""},
        {{"-x", "x.txt", "foo"}, {"-x", "-n", "-H", "foo", "x.txt"}, ""},
        {{"-x", "-i", "x.txt", "foo"}, {"-x", "-i", "-n", "-H", "foo", "x.txt"}, ""},
        {{"-x", "-v", "x.txt", "foo"}, {"-x", "-v", "-n", "-H", "foo", "x.txt"}, ""},
        {{"-x", "x.txt", "fo"}, {"-x", "-n", "-H", "fo", "x.txt"}, ""},
        {{"-L", "-r", "src/", "bar"}, {"-L", "-r", "bar", "src/"}, "", true},
        {{"-LZ", "-r", "src/", "bar"}, {"-LZ", "-r", "bar", "src/"}, "", true},
        {{"-R", "src/", "foo"}, {"-R", "-n", "foo", "src/"}, "", true},
        {{"-r", "src/", "foo"}, {"-r", "-n", "foo", "src/"}, "", true},
        {{"--colour=never", "x.txt", "foo"}, {"--colour=never", "-n", "-H", "foo", "x.txt"}, ""},
        {{"-s", "-r", "src/", "foo"}, {"-s", "-r", "-n", "foo", "src/"}, "", true},
        // -z: NUL-ended lines in and out; the rows of C and L end as ever.
        {{"-z", "z.bin", "x.txt", "foo"}, {"-z", "-n", "-H", "foo", "z.bin", "x.txt"}, ""},
        {{"-z", "-v", "z.bin", "foo"}, {"-z", "-v", "-n", "-H", "foo", "z.bin"}, ""},
        {{"-z", "-C1", "z.bin", "foo"}, {"-z", "-C1", "-n", "-H", "foo", "z.bin"}, ""},
        {{"-z", "-c", "z.bin", "foo"}, {"-z", "-c", "-H", "foo", "z.bin"}, ""},
        {{"-z", "-x", "--layout=H", "z.bin", "e"}, {"-z", "-x", "e", "z.bin"}, ""},
        // Globs: a name that begins with '.' is a name like any; a trailing
        // '/' on a directory's glob is taken.
        {{"-r", "--exclude=*.env", "--exclude=*.js", "src/", "foo"},
         {"-r", "-n", "--exclude=*.env", "--exclude=*.js", "foo", "src/"},
         "",
         true},
        {{"-r", "--exclude-dir=node_modules/", "src/", "foo"},
         {"-r", "-n", "--exclude-dir=node_modules", "foo", "src/"},
         "",
         true},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.ours) label += a + " ";
        const Result ours = Cli(c.ours);
        std::vector<std::string> argv = {grep};
        argv.insert(argv.end(), c.theirs.begin(), c.theirs.end());
        const Result theirs = Run(argv);
        EXPECT_EQ(ours.status, theirs.status) << label << ours.err;
        if (c.sorted) {
            const char end = label.find("Z") != std::string::npos ? '\0' : '\n';
            EXPECT_EQ(SortedRecords(ours.out, end), SortedRecords(theirs.out, end)) << label;
        } else {
            EXPECT_EQ(ours.out, theirs.out) << label;
        }
        EXPECT_EQ(ours.err.substr(0, c.errStart.size()), c.errStart) << label;
        if (c.errStart.empty()) {
            EXPECT_EQ(ours.err, "") << label;
        }
    }

    // Ours alone: a pattern that passed no file is named, and is no failure;
    // --max-depth bounds the levels, 1 being the directory's own files.
    const Result none = Cli({"src/*.h", "foo"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "trawlex-cli: no file matched *.h in src\n");
    const Result depth = Cli({"-r", "--max-depth=2", "--bare", "src/", "foo"});
    EXPECT_EQ(SortedLines(depth.out),
              (std::vector<std::string>{".env:1:KEY=foo", ".runkit_example.js:1:foo runkit",
                                        "a.c:1:foo one", "a.c:3:foo", "b.c:1:foo two",
                                        "m.js:1:foo module"}));
    EXPECT_EQ(Cli({"-r", "--max-depth=0", "src/", "foo"}).out, "");
    // -L exits 0 when it listed a file, as every layout does when it printed
    // a row (grep's -L exits 0 when some line matched).
    const Result listed = Cli({"-L", "x.txt", "foo"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "");
    // -R: rows at every thread count the same.
    const std::string one = Cli({"-R", "-j1", "src/", "foo"}).out;
    EXPECT_EQ(Cli({"-R", "-j4", "src/", "foo"}).out, one);
}

// A file named on the command line is read whatever it is; a walk still
// passes FIFOs by.
TEST_F(CliTest, NamedFilesAreReadWhateverTheyAre) {
    ASSERT_EQ(::mkfifo(R("fifo").c_str(), 0644), 0);
    WriteFile(R("in.txt"), "piped hit\n");
    // A FIFO whose writer comes later: the read waits for it.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int fd = ::open(R("fifo").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::string text = "no\nfifo hit\n";
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    });
    const Result fifo = Cli({"fifo", "hit"});
    writer.join();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(fifo.out, "fifo:2:fifo hit\n");
    // Walked, it is no file to read.
    const Result walked = Cli({"./", "hit"});
    EXPECT_EQ(walked.status, 0) << walked.err;
    EXPECT_EQ(walked.out, "./in.txt:1:piped hit\n");

    // /dev/stdin, as a process substitution's /dev/fd/N is: a pipe.
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const std::string text = "one hit\nnone\n";
    ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);
    m_stdin = in[0];
    const Result dev = Cli({"/dev/stdin", "hit"});
    ::close(in[0]);
    EXPECT_EQ(dev.status, 0) << dev.err;
    EXPECT_EQ(dev.out, "/dev/stdin:1:one hit\n");

    // Standard input that is a directory is said.
    m_stdin = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Result dir = Cli({"-", "hit"});
    ::close(m_stdin);
    m_stdin = -1;
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.out, "");
    EXPECT_EQ(dir.err, "trawlex-cli: (standard input): Is a directory\n");
}

// A row shows as soon as it is found: on a terminal, and with --line-buffered
// to a pipe, while the file it is in has not ended (`tail -f log | ...`).
TEST_F(CliTest, RowsShowBeforeTheirFileEnds) {
    for (const bool terminal : {true, false}) {
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        int master = -1, outWrite = -1, outRead = -1;
        if (terminal) {
            master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(master, 0);
            ASSERT_EQ(::grantpt(master), 0);
            ASSERT_EQ(::unlockpt(master), 0);
            outWrite = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(outWrite, 0);
            termios mode{};
            ASSERT_EQ(::tcgetattr(outWrite, &mode), 0);
            ::cfmakeraw(&mode);
            ASSERT_EQ(::tcsetattr(outWrite, TCSANOW, &mode), 0);
            outRead = master;
        } else {
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            outRead = out[0];
            outWrite = out[1];
        }
        m_stdin = in[0];
        const int errFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> argv = {TX_CLI_PATH, "--color=never"};
        if (!terminal) argv.push_back("--line-buffered");
        argv.insert(argv.end(), {"-", "needle"});
        const pid_t pid = Spawn(argv, m_root, outWrite, errFd);
        ::close(errFd);
        ::close(in[0]);
        ::close(outWrite);
        m_stdin = -1;
        // Each row arrives while standard input stays open.
        for (const char* line : {"a needle\n", "none\n", "b needle\n"}) {
            ASSERT_EQ(::write(in[1], line, std::strlen(line)),
                      static_cast<ssize_t>(std::strlen(line)));
        }
        std::string got;
        const std::string want = "(standard input):1:a needle\n(standard input):3:b needle\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{outRead, POLLIN, 0};
            if (::poll(&pfd, 1, 100) != 1) continue;
            char buf[256];
            const ssize_t n = ::read(outRead, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, want) << (terminal ? "terminal" : "--line-buffered");
        ::close(in[1]);
        EXPECT_EQ(WaitFor(pid), 0);
        ::close(outRead);
    }
}

// -o -b: each hit's byte offset in its file, as grep -o -b prints it, for
// lines read whole, lines across reads, CR line ends, a last line without a
// line feed, and a file read in pieces by several threads.
TEST_F(CliTest, OnlyMatchingByteOffsetsAreGreps) {
    std::string grep;
    for (const char* p : {"/usr/bin/grep", "/bin/grep"}) {
        if (::access(p, X_OK) == 0) grep = p;
    }
    if (grep.empty()) GTEST_SKIP() << "no grep here";
    WriteFile(R("small.txt"), "a hit, hit\r\nnothing\n\nHIThit\nlast hit");
    std::string wide(3 << 20, 'x');
    for (size_t at = 1000; at < wide.size(); at += 700001) wide.replace(at, 3, "hit");
    WriteFile(R("wide.txt"), "hit\n" + wide + "\nhit at the end\n");
    // 17 MiB: cut in pieces, with lines that run over the pieces' ends.
    std::string big;
    for (int l = 0; big.size() < (size_t{17} << 20); ++l) {
        big += l % 11 == 0 ? "some hit here\n" : "other line\n";
        if (l % 50000 == 0) big += std::string(1500000, 'y') + "hit\n";
    }
    WriteFile(R("big.txt"), big);
    m_env = {"LC_ALL=C"};
    for (const char* file : {"small.txt", "wide.txt", "big.txt"}) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"-i"}, {"-w"}, {"-E"}}) {
            std::vector<std::string> theirs = {grep, "-o", "-b", "-n", "-H"};
            theirs.insert(theirs.end(), options.begin(), options.end());
            theirs.insert(theirs.end(), {"hit", file});
            const Result want = Run(theirs);
            for (const char* j : {"-j1", "-j4"}) {
                std::vector<std::string> ours = {"-o", "-b", j};
                ours.insert(ours.end(), options.begin(), options.end());
                ours.insert(ours.end(), {file, "hit"});
                const Result got = Cli(ours);
                EXPECT_EQ(got.status, want.status) << file << " " << j << got.err;
                EXPECT_TRUE(got.out == want.out)
                    << file << " " << j << " " << (options.empty() ? "" : options[0]);
            }
        }
    }
    const Result alone = Cli({"-b", "small.txt", "hit"});
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("trawlex-cli: -b works only with -o"), std::string::npos);
}

// Regular expressions mark the lines grep -E marks (the POSIX part) and the
// lines ripgrep marks in its bytes mode (the rest), with the same exit status.
TEST_F(CliTest, RegularExpressionsMarkWhatGrepAndRipgrepMark) {
    std::string grep, rg;
    for (const char* p : {"/usr/bin/grep", "/bin/grep"}) {
        if (::access(p, X_OK) == 0) grep = p;
    }
    if (::access("/usr/bin/rg", X_OK) == 0) rg = "/usr/bin/rg";
    if (grep.empty()) GTEST_SKIP() << "no grep here";
    ASSERT_EQ(::mkdir(R("sub").c_str(), 0755), 0);
    WriteFile(R("a.txt"),
              "one hit\nHIT two\nthird\nhits four\nhit_5 hit\nsetName(x)\n  getName()\n"
              "static int main(void)\nstatic  int  f(int a)\nint static\n\nend");
    WriteFile(R("b.c"), "PM_RESUME x\nA_PM_RESUME\nERR_SYS, LINK_REQ_RST\nabcde fghij klmno\n");
    WriteFile(R("sub/latin.txt"), "caf\xe9 au lait\ncaf\xc3\xa9 cr\xc3\xa8me\nna\xefve\n");
    WriteFile(R("pats"), "two\n^end\nh[aeiou]ts\n");
    m_env = {"LC_ALL=C"};
    struct Case {
        std::vector<std::string> ours, theirs;  // their options, before the pattern
        std::string pattern;
    };
    const std::vector<Case> posix = {
        {{}, {}, "hit|two"},
        {{}, {}, "^hit"},
        {{}, {}, "t$"},
        {{}, {}, "h.t"},
        {{}, {}, "[0-9]+"},
        {{}, {}, "(get|set)Name"},
        {{}, {}, "^static[[:space:]]+int"},
        {{}, {}, "[[:upper:]]+_RESUME"},
        {{}, {}, "ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT"},
        {{}, {}, "x{2}"},
        {{}, {}, "absent|nothing"},
        {{}, {}, ""},
        {{}, {}, "^"},
        {{}, {}, "$"},
        {{}, {}, "^$"},
        {{}, {}, "\\<hit\\>"},
        {{"-i"}, {"-i"}, "hit|pm_resume"},
        {{"-w"}, {"-w"}, "hit"},
        {{"-w"}, {"-w"}, "h[a-z]*"},
        {{"-w", "-i"}, {"-w", "-i"}, "hits?"},
        {{"-v"}, {"-v"}, "h.t"},
        {{"-v"}, {"-v"}, ""},
        {{"-c"}, {"-c"}, "i"},
        {{"-l"}, {"-l"}, "RESUME$"},
        {{"-m", "1"}, {"-m", "1"}, "hit"},
        {{"-e", "two", "-e"}, {"-e", "two", "-e"}, "^end"},
        {{"-f", "pats"}, {"-f", "pats"}, ""},
        {{"-q"}, {"-q"}, "h.t"},
        {{"-q"}, {"-q"}, "absent"},
        {{"-A1"}, {"-A1"}, "^third"},
        {{"-C1", "-v"}, {"-C1", "-v"}, "[a-z]"},
        {{"-F"}, {"-F"}, "h.t"},
        {{"-o"}, {"-o"}, "[A-Z]+_RESUME|h.t"},
        {{"-o", "-i", "-w"}, {"-o", "-i", "-w"}, "hits?"},
        {{"--layout=H", "-o"}, {"-h", "-o"}, "[a-z]+Name"},
        {{"-o", "-b"}, {"-o", "-b"}, "h.t|RES"},
    };
    auto run = [&](const std::vector<std::string>& ours, const std::vector<std::string>& argv,
                   const std::string& label) {
        const Result a = Cli(ours);
        const Result b = Run(argv);
        EXPECT_EQ(a.status, b.status) << label << a.err;
        // Sorted: the files come in another order (context's "--" lines too).
        EXPECT_EQ(SortedLines(a.out), SortedLines(b.out)) << label;
    };
    for (const Case& c : posix) {
        const std::string first = c.ours.empty() ? "" : c.ours[0];
        std::vector<std::string> ours = {"-E", "-r"};
        ours.insert(ours.end(), c.ours.begin(), c.ours.end());
        std::vector<std::string> theirs = {grep, first == "-F" ? "-F" : "-E", "-r"};
        if (first != "-l" && first != "-c" && first != "-q" && first != "--layout=H") {
            theirs.push_back("-n");
        }
        theirs.insert(theirs.end(), c.theirs.begin(), c.theirs.end());
        if (first == "-F") theirs.pop_back();
        if (first == "-f") {
            ours.push_back("./");
        } else if (!c.ours.empty() && c.ours.back() == "-e") {
            // -e PATTERN, and every operand a DIRSPEC.
            ours.push_back(c.pattern);
            ours.push_back("./");
            theirs.push_back(c.pattern);
        } else {
            ours.push_back("./");
            ours.push_back(c.pattern);
            theirs.push_back("-e");
            theirs.push_back(c.pattern);
        }
        theirs.push_back(".");
        std::string label = "grep:";
        for (const auto& a : ours) label += " " + a;
        run(ours, theirs, label);
    }
    // --json: each match's bytes and span in the line, as ripgrep's submatches.
    const Result json = Cli({"-E", "--json", "b.c", "R[A-Z_, ]+T"});
    EXPECT_NE(json.out.find("\"submatches\":[{\"match\":{\"text\":\"RR_SYS, LINK_REQ_RST\"},"
                            "\"start\":1,\"end\":21}]"),
              std::string::npos)
        << json.out;
    if (rg.empty()) return;
    // Past POSIX: ripgrep in its bytes mode, every file read as text.
    const std::vector<Case> beyond = {
        {{}, {}, "\\d+"},
        {{}, {}, "\\bhit\\b"},
        {{}, {}, "\\s+int\\s+"},
        {{}, {}, "(?i)hit"},
        {{}, {}, "h\\w+"},
        {{}, {}, "\\w{5}\\s+\\w{5}\\s+\\w{5}"},
        {{}, {}, "hit(?:s)?\\b"},
        {{}, {}, "(?P<name>set|get)Name"},
        {{}, {}, "x+?\\)"},
        {{"-w"}, {"-w"}, "h\\w*"},
        {{"-i", "-w"}, {"-i", "-w"}, "HITS?"},
        {{}, {}, "caf.\\s"},
        {{}, {}, "caf..\\s"},
        {{}, {}, "\\xe9"},
        {{}, {}, "[\\x80-\\xff]+"},
        {{"-v"}, {"-v"}, "\\w"},
    };
    for (const Case& c : beyond) {
        std::vector<std::string> ours = {"-E", "-r"};
        ours.insert(ours.end(), c.ours.begin(), c.ours.end());
        ours.push_back("./");
        ours.push_back(c.pattern);
        std::vector<std::string> theirs = {rg, "-uuu", "-a", "-n", "--no-heading", "-H", "-j1"};
        theirs.insert(theirs.end(), c.theirs.begin(), c.theirs.end());
        theirs.push_back("-e");
        theirs.push_back("(?-u)" + c.pattern);
        theirs.push_back(".");
        std::string label = "rg:";
        for (const auto& a : ours) label += " " + a;
        run(ours, theirs, label);
    }
}

// What a run left behind when it was killed outright (its owner lock is free)
// goes at the next start; a runtime directory that cannot be used is passed
// over for the cache directory.
TEST_F(CliTest, LitterIsSweptAndAnUnusableRuntimeDirectoryFallsBack) {
    WriteFile(R("a.txt"), "hit\n");
    const std::string stale = m_run + "/trawlex-private-" + std::to_string(::getuid()) + "-AbCdEf";
    ASSERT_EQ(::mkdir(stale.c_str(), 0700), 0);
    WriteFile(stale + "/owner.lock", "");
    WriteFile(stale + "/CANCEL_SEARCH.event", "");
    const Result r = Cli({"*.txt", "hit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PrivateDirs(m_run), std::vector<std::string>{});

    const std::string cache = m_tmp.Path() + "/cache";
    const std::string notADir = m_tmp.Path() + "/file";
    WriteFile(notADir, "");
    std::vector<std::string> unusable = {m_tmp.Path() + "/missing", notADir};
    if (::geteuid() == 0) {
        const std::string theirs = m_tmp.Path() + "/theirs";
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        unusable.push_back(theirs);
    }
    for (const std::string& runtime : unusable) {
        m_env = {"XDG_RUNTIME_DIR=" + runtime, "XDG_CACHE_HOME=" + cache};
        const Result fell = Cli({"*.txt", "hit"});
        EXPECT_EQ(fell.status, 0) << runtime << ": " << fell.err;
        EXPECT_EQ(fell.out, "a.txt:1:hit\n");
        struct stat st;
        ASSERT_EQ(::stat((cache + "/trawlex").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(PrivateDirs(cache + "/trawlex"), std::vector<std::string>{});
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

// The rows found before a signal are written before the run dies by it, to a
// file as to a pipe that is read: here the first line's row, while the next
// line has no end yet.
TEST_F(CliTest, SignalWritesTheRowsFound) {
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool toFile : {true, false}) {
            int in[2], out[2] = {-1, -1};
            ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
            const std::string outPath = m_tmp.Path() + "/out";
            int outFd = -1;
            if (toFile) {
                outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            } else {
                ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
                outFd = out[1];
            }
            const std::string text = "first hit\n" + std::string(30000, 'x');
            ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
            m_stdin = in[0];
            const int errFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            const pid_t pid = Spawn({TX_CLI_PATH, "-", "hit"}, m_root, outFd, errFd);
            ::close(errFd);
            ::close(in[0]);
            ::close(outFd);
            m_stdin = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_EQ(::kill(pid, signal), 0);
            const auto sent = std::chrono::steady_clock::now();
            EXPECT_EQ(WaitFor(pid), 128 + signal);
            // Generous beside the 100 ms the run takes, for a busy machine.
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
            std::string got;
            if (toFile) {
                got = ReadFile(outPath);
            } else {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(out[0], buf, sizeof buf)) > 0)
                    got.append(buf, static_cast<size_t>(n));
                ::close(out[0]);
            }
            ::close(in[1]);
            EXPECT_EQ(got, "(standard input):1:first hit\n")
                << signal << (toFile ? " file" : " pipe");
        }
    }
    ::signal(SIGPIPE, oldPipe);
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

TEST_F(CliTest, ReplacePrintsTheRowsReplacedAndWritesNoFile) {
    const std::string text = "a foo b foo\r\nfoo=bar\nnone\n";
    WriteFile(R("r.txt"), text);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--replace=X", "r.txt", "foo"}, "r.txt:1:a X b X\r\nr.txt:2:X=bar\n"},
        {{"--layout=H", "--replace=", "r.txt", "foo"}, "a  b \r\n=bar\n"},
        {{"-E", "--replace=$2=$1 $$", "r.txt", "(\\w+)=(\\w+)"}, "r.txt:2:bar=foo $\n"},
        {{"-v", "--replace=X", "r.txt", "foo"}, "r.txt:3:none\n"},
        {{"-A1", "--replace=X", "r.txt", "bar"}, "r.txt:2:foo=X\nr.txt-3-none\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    std::ifstream in(R("r.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}
