// The walk's filters end to end. --ignore-files against git itself: each case builds a real work
// tree with `git init`, and the files trawlex-cli lists (with --hidden) must be those that `git
// check-ignore --no-index` does not name, at one thread and at many. HOME, XDG_CONFIG_HOME and
// GIT_CONFIG_NOSYSTEM are the test's, so neither git nor the search reads the user's configuration.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What every searched file holds, and no rule does.
constexpr const char* kNeedle = "needle";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> Records(const std::string& text, char end) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t stop = text.find(end, from);
        if (stop == std::string::npos) stop = text.size();
        out.push_back(text.substr(from, stop - from));
        from = stop + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

class WalkFiltersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tx-ignore-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_base = tmpl;
        m_home = m_base + "/home";
        fs::create_directories(m_home);
        fs::create_directories(m_base + "/xdg");
        fs::create_directories(m_base + "/run");
        ::chmod((m_base + "/run").c_str(), 0700);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_base + "/xdg").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_base + "/run").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::unsetenv("GIT_DIR");
        ::unsetenv("GIT_WORK_TREE");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    // Runs `command` under sh; its standard output.
    std::string Shell(const std::string& command, int* status = nullptr) {
        const std::string out = m_base + "/out";
        const int rc = std::system((command + " > '" + out + "' 2> '" + m_base + "/err'").c_str());
        if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return ReadAll(out);
    }

    void GitInit(const std::string& dir) {
        fs::create_directories(dir);
        int status = -1;
        Shell("git init -q '" + dir + "'", &status);
        ASSERT_EQ(status, 0) << ReadAll(m_base + "/err");
    }

    // The paths (below `repo`) that git leaves out.
    std::vector<std::string> GitIgnored(const std::string& repo,
                                        const std::vector<std::string>& paths) {
        std::string list;
        for (const std::string& p : paths) list += p + '\0';
        Write(m_base + "/list", list);
        int status = -1;
        const std::string out = Shell(
            "cd '" + repo + "' && git check-ignore --no-index -z --stdin < '" + m_base + "/list'",
            &status);
        EXPECT_TRUE(status == 0 || status == 1) << ReadAll(m_base + "/err");
        return Records(out, '\0');
    }

    // What trawlex-cli lists below `root`, by path below it.
    std::vector<std::string> Listed(const std::string& root, const std::string& extra, int threads,
                                    std::string* err = nullptr) {
        const std::string out =
            Shell(std::string("'") + TX_CLI_PATH + "' -r --hidden --ignore-files -l -Z -j" +
                  std::to_string(threads) + " " + extra + " '" + root + "/' " + kNeedle);
        if (err != nullptr) *err = ReadAll(m_base + "/err");
        std::vector<std::string> paths = Records(out, '\0');
        for (std::string& p : paths) p.erase(0, root.size() + 1);
        return paths;
    }

    std::string m_base;
    std::string m_home;
};

struct Case {
    const char* what;
    // Ignore files (and other files) as path below the work tree -> bytes.
    std::map<std::string, std::string> rules;
    // Files holding the needle, below the work tree.
    std::vector<std::string> files;
    // Work trees nested in it, each with its own `git init`.
    std::vector<std::string> nested = {};
};

// One table: each case its own work tree, git's verdict the expected one.
TEST_F(WalkFiltersTest, LeavesOutWhatGitLeavesOut) {
    const std::vector<Case> cases = {
        {"names, negation, directories only",
         {{".gitignore", "*.o\n!keep.o\nbuild/\n# comment\n\nlog\n"}},
         {"a.o", "keep.o", "sub/b.o", "build/x.c", "sub/build/y.c", "src/build", "log", "sub/log/z",
          "c.c"}},
        {"anchoring by a leading or inner slash",
         {{".gitignore", "/top.txt\ndoc/gen\nsub/\n/only/here/\n"}},
         {"top.txt", "a/top.txt", "doc/gen", "a/doc/gen", "x/sub/f", "only/here/f", "a/only/here/f",
          "doc/other"}},
        {"double stars",
         {{".gitignore", "**/logs\nout/**\na/**/z.txt\n**/*.tmp\nmid**dle\n"}},
         {"logs/f", "x/y/logs/f", "out/f", "out/d/f", "a/z.txt", "a/b/c/z.txt", "b/a/z.txt",
          "t.tmp", "d/e/t.tmp", "midxdle", "mid/dle"}},
        {"escapes, comments and spaces",
         {{".gitignore", "\\#hash\n\\!bang\nsp\\ \ntrail   \n\\*star\nta\\ il\\  \n tab\t\n"}},
         {"#hash", "!bang", "sp ", "sp", "trail", "trail   ", "*star", "xstar", "ta il ", " tab\t",
          " tab"}},
        {"sets",
         {{".gitignore", "[abc].c\n[!a]*.d\n[a-c]?.e\n[[:digit:]]*.f\n[x\n[]]z\n"}},
         {"a.c", "d.c", "a1.d", "b1.d", "b1.e", "d1.e", "9.f", "x.f", "[x", "]z", "x"}},
        {"a list of what to keep, and single stars in paths",
         {{".gitignore", "/*\n!/src/\n/src/*\n!/src/*.c\nfoo/*/bar\na*/b\n"},
          {"src/.gitignore", "!sub/\n"}},
         {"a.c", "src/b.c", "src/b.h", "src/sub/c.c", "src/foo/x/bar", "src/foo/x/y/bar",
          "src/ab/b", "src/a/x/b"}},
        {"no re-include below an ignored directory",
         {{".gitignore", "dir/\n!dir/keep.txt\nall/*\n!all/keep.txt\n"}},
         {"dir/keep.txt", "dir/x", "all/keep.txt", "all/x", "all/sub/keep.txt"}},
        {"nested .gitignore files bind below themselves",
         {{".gitignore", "*.o\n/y.txt\n"},
          {"sub/.gitignore", "!*.o\n/y.txt\nx.txt\n"},
          {"sub/deeper/.gitignore", "*.c\n"}},
         {"a.o", "y.txt", "x.txt", "sub/a.o", "sub/y.txt", "sub/x.txt", "sub/in/y.txt",
          "sub/in/x.txt", "sub/deeper/a.c", "sub/a.c", "b.c"}},
        {"info/exclude and the global excludes file",
         {{".git/info/exclude", "*.ex\n"},
          {"../home/.gitconfig", "[core]\n\texcludesFile = ~/gi\n"},
          {"../home/gi", "*.gl\n"},
          {".gitignore", "!keep.gl\n"}},
         {"a.ex", "b.gl", "keep.gl", "sub/c.gl", "d.txt"}},
        {"line ends, byte-order mark and other bytes",
         {{".gitignore",
           "\xEF\xBB\xBF"
           "first\r\ncr\r\n\xff*.bin\nback\\\n\\\n"}},
         {"first", "cr",
          "\xff"
          "a.bin",
          "a.bin", "back\\", "back", "\\"}},
        {"a nested work tree has rules of its own",
         {{".gitignore", "*.in\n"}, {"inner/.gitignore", "*.out\n"}},
         {"a.in", "a.out", "inner/b.in", "inner/b.out", "inner/c"},
         {"inner"}},
    };
    const std::string trees = m_base + "/trees";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = trees + "/" + std::to_string(n++);
        GitInit(root);
        for (const std::string& inner : c.nested) GitInit(root + "/" + inner);
        fs::remove(m_home + "/.gitconfig");
        fs::remove(m_home + "/gi");
        for (const auto& [path, bytes] : c.rules) Write(root + "/" + path, bytes);
        for (const std::string& f : c.files) Write(root + "/" + f, std::string(kNeedle) + "\n");

        // Each path goes to the innermost work tree that holds it.
        std::map<std::string, std::vector<std::string>> byRepo;
        for (const std::string& f : c.files) {
            std::string repo;
            for (const std::string& inner : c.nested) {
                if (f.rfind(inner + "/", 0) == 0 && inner.size() > repo.size()) repo = inner;
            }
            byRepo[repo].push_back(repo.empty() ? f : f.substr(repo.size() + 1));
        }
        std::vector<std::string> ignored;
        for (const auto& [repo, paths] : byRepo) {
            for (const std::string& p :
                 GitIgnored(repo.empty() ? root : root + "/" + repo, paths)) {
                ignored.push_back(repo.empty() ? p : repo + "/" + p);
            }
        }
        std::vector<std::string> expected;
        for (const std::string& f : c.files) {
            if (std::find(ignored.begin(), ignored.end(), f) == ignored.end()) {
                expected.push_back(f);
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listed(root, "", 1), expected);
        EXPECT_EQ(Listed(root, "", 6), expected);
    }
}

// Without git's store around them, .gitignore files do not count; .ignore
// files do, everywhere, before the .gitignore of their own directory. Git's
// store is never searched, and a file the spec names is searched whatever
// a rule says.
TEST_F(WalkFiltersTest, IgnoreFilesOutsideGitAndNamedFiles) {
    const std::string plain = m_base + "/plain";
    Write(plain + "/.gitignore", "*.log\n");
    Write(plain + "/.ignore", "*.tmp\n");
    for (const char* f : {"a.log", "a.tmp", "sub/b.tmp", "c.txt"}) {
        Write(plain + "/" + f, std::string(kNeedle) + "\n");
    }
    EXPECT_EQ(Listed(plain, "", 2), (std::vector<std::string>{"a.log", "c.txt"}));

    const std::string repo = m_base + "/repo";
    GitInit(repo);
    Write(repo + "/.gitignore", "*.log\n*.tmp\n");
    Write(repo + "/.ignore", "!keep.log\n");
    Write(repo + "/sub/.ignore", "*.c\n");
    Write(repo + "/.git/needle.txt", std::string(kNeedle) + "\n");
    for (const char* f : {"a.log", "keep.log", "sub/x.c", "x.c", "sub/keep.log"}) {
        Write(repo + "/" + f, std::string(kNeedle) + "\n");
    }
    EXPECT_EQ(Listed(repo, "", 3), (std::vector<std::string>{"keep.log", "sub/keep.log", "x.c"}));

    // Named outright: searched; through a wildcard: left out.
    EXPECT_EQ(Shell(std::string("'") + TX_CLI_PATH + "' --ignore-files -l '" + repo + "/a.log' " +
                    kNeedle),
              repo + "/a.log\n");
    EXPECT_EQ(Shell(std::string("'") + TX_CLI_PATH + "' --ignore-files -l '" + repo + "/a.lo?' " +
                    kNeedle),
              "");
    // Off by default: every file, git's store still behind --hidden alone.
    EXPECT_EQ(Shell(std::string("'") + TX_CLI_PATH + "' -r -l '" + repo + "/' " + kNeedle),
              repo + "/a.log\n" + repo + "/keep.log\n" + repo + "/sub/keep.log\n" + repo +
                  "/sub/x.c\n" + repo + "/x.c\n");
}

// --debug-ignore names each entry left out with its rule's file and line, and
// --verbose counts them, a directory once; an ignore file that cannot be read
// is said and the walk goes on.
TEST_F(WalkFiltersTest, SaysWhyAndCountsAndGoesOnPastBadFiles) {
    const std::string repo = m_base + "/repo";
    GitInit(repo);
    Write(repo + "/.gitignore", "# build output\nnode_modules/\n*.o\n");
    for (const char* f : {"node_modules/a/b.js", "node_modules/c.js", "x.o", "x.c"}) {
        Write(repo + "/" + f, std::string(kNeedle) + "\n");
    }
    std::string err;
    EXPECT_EQ(Listed(repo, "--debug-ignore --verbose", 4, &err), (std::vector<std::string>{"x.c"}));
    const std::string shown = fs::canonical(repo).string();
    EXPECT_NE(err.find("trawlex-cli: " + repo + "/node_modules: ignored by " + shown +
                       "/.gitignore:2: node_modules/\n"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("trawlex-cli: " + repo + "/x.o: ignored by " + shown + "/.gitignore:3: *.o\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("\n2 ignored\n"), std::string::npos) << err;

    // A directory in the place of .ignore is no rule file.
    fs::create_directories(repo + "/sub/.ignore");
    Write(repo + "/sub/f.c", std::string(kNeedle) + "\n");
    EXPECT_EQ(Listed(repo, "", 2), (std::vector<std::string>{"sub/f.c", "x.c"}));
    // One that cannot be read is named (root reads any: the engine's tests
    // make the read fail there).
    if (::geteuid() != 0) {
        Write(repo + "/sub/.gitignore", "*.c\n");
        ::chmod((repo + "/sub/.gitignore").c_str(), 0);
        EXPECT_EQ(Listed(repo, "", 2, &err), (std::vector<std::string>{"sub/f.c", "x.c"}));
        EXPECT_NE(err.find(repo + "/sub/.gitignore: Permission denied"), std::string::npos) << err;
    }
}

// Rule files no one writes by hand: huge, with huge rules, with bytes that
// are not text. Read, matched, no crash.
TEST_F(WalkFiltersTest, HugeAndOddRuleFiles) {
    const std::string repo = m_base + "/repo";
    GitInit(repo);
    std::string rules;
    for (int i = 0; i < 100000; ++i) rules += "generated-" + std::to_string(i) + ".dat\n";
    std::string stars;
    while (stars.size() < 4096) stars += "a*";
    rules += stars + "\n" + std::string(4096, 'a') + "\n";
    static constexpr char kOdd[] = "\x80\xfe\xff\n\\\n[\n!\n/\n**\x00zz\n";
    rules.append(kOdd, sizeof kOdd - 1);
    rules += "last.dat\n";
    Write(repo + "/.gitignore", rules);
    for (const char* f : {"generated-99999.dat", "generated-100000.dat", "last.dat", "x.c"}) {
        Write(repo + "/" + f, std::string(kNeedle) + "\n");
    }
    EXPECT_EQ(Listed(repo, "", 2), (std::vector<std::string>{"generated-100000.dat", "x.c"}));
}

// --include, --exclude, --exclude-dir and the file types share one dialect;
// the spec's pattern takes several parts, each by its own rules.
TEST_F(WalkFiltersTest, GlobsTypesAndSeveralPatterns) {
    const std::string t = m_base + "/t";
    for (const char* f : {"a.c", "a.h", "A.C", "b.py", "src/c.c", "src/gen/d.c", "gen/e.c",
                          ".hidden.c", "Makefile", "x;y"}) {
        Write(t + "/" + f, std::string(kNeedle) + "\n");
    }
    auto list = [&](const std::string& args) {
        return Shell(std::string("'") + TX_CLI_PATH + "' -r -l " + args + " " + kNeedle);
    };
    const std::string d = "'" + t + "/'";
    struct Case {
        std::string args;
        std::string out;  // paths below t, one a line
    };
    const std::vector<Case> cases = {
        {"--include='*.c' " + d, ".hidden.c a.c gen/e.c src/c.c src/gen/d.c"},
        {"--include='*.c' --include=Makefile --exclude-dir=gen " + d,
         ".hidden.c Makefile a.c src/c.c"},
        {"--include='*.c' --exclude-dir=src/gen/ --exclude='.*' " + d, "a.c gen/e.c src/c.c"},
        {"--include='/*.[ch]' " + d, ".hidden.c a.c a.h"},
        {"-t c -T py --exclude='**/gen/*' " + d, ".hidden.c a.c a.h src/c.c"},
        {"-t make -t py " + d, "Makefile b.py"},
        {"'" + t + "/*.c;*.h'", "A.C a.c a.h gen/e.c src/c.c src/gen/d.c"},
        {"'" + t + "/x?y;b.*'", "b.py x;y"},
    };
    for (const Case& c : cases) {
        std::string expected;
        std::istringstream words(c.out);
        for (std::string w; words >> w;) expected += t + "/" + w + "\n";
        EXPECT_EQ(list(c.args), expected) << c.args;
    }
    int status = -1;
    Shell(std::string("'") + TX_CLI_PATH + "' -t nosuch " + d + " x", &status);
    EXPECT_EQ(status, 2);
    const std::string types = Shell(std::string("'") + TX_CLI_PATH + "' --type-list", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(types.find("\nrust: *.rs\n"), std::string::npos) << types;
}

}  // namespace
