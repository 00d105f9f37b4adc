// The walk, the scan and the order together: what a search hands its sink for
// a tree on disk, on one thread and on several.
#include "engine/Pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RecordingSink.h"
#include "WalkTestSupport.h"
#include "Watchdog.h"
#include "engine/LineReader.h"
#include "platform/DirCursor.h"

namespace {

using walktest::TempTree;

struct Walk {
    RecordingSink sink;
    FakeFileSystem fs;
    int threads = 1;
    size_t rowCap = 0;
    size_t filesAhead = 0;
    int32_t readSize = kReadSize;
    uint64_t pieceSize = 0;
    // A regular expression to search for in place of the string.
    std::shared_ptr<const RegexMatcher> regex;

    // Walks `spec` with the search's directory at `from`.
    void Run(const std::string& spec, const std::string& search, const std::string& from) {
        tx::os::DirCursor cwd;
        ASSERT_TRUE(tx::os::DirCursor::ProcessCurrent().Enter(from, tx::os::FollowLinks::Yes, cwd));
        WalkParams params;
        params.dirSpec = spec;
        params.search = search;
        params.regex = regex;
        params.threads = threads;
        params.fs = &fs;
        params.cwd = &cwd;
        params.readSize = readSize;
        params.pieceSize = pieceSize;
        if (rowCap > 0) params.rowCap = rowCap;
        if (filesAhead > 0) params.filesAhead = filesAhead;
        Pipeline(params, sink).Run();
    }

    // The files that gave rows, in the order they came, each once.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const std::string& row : sink.Rows()) {
            std::string path = row.substr(4, row.find(':') - 4);
            if (out.empty() || out.back() != path) out.push_back(path);
        }
        return out;
    }
    // The log without the progress positions, which may be dropped when
    // another thread is handing rows over.
    std::vector<std::string> Transcript() const { return sink.Log(); }
};

class PipelineTest : public ::testing::Test {
  protected:
    TempTree m_tree;
};

TEST_F(PipelineTest, FiltersNamesAndDescendsAsTheOptionsSay) {
    for (const char* f : {"a.txt", "b.c", "MAKEFILE", "x.y.z", "d.txt/in.txt", "d.txt/src",
                          ".dot/in.txt", "src/a.txt"}) {
        const std::string rel = f;
        if (rel.find('/') != std::string::npos) m_tree.Dir(rel.substr(0, rel.find('/')));
        m_tree.Write(rel, "hit\n");
    }
    const std::string r = m_tree.Root() + "/";
    struct Case {
        std::string spec;
        bool subdir;
        std::vector<std::string> rel;  // in the order of the walk
    };
    const std::vector<Case> cases = {
        {r + "*.txt", false, {"a.txt"}},
        {r + "*.txt", true, {"a.txt", "d.txt/in.txt", "src/a.txt"}},
        {r + "A.TXT", false, {"a.txt"}},
        {r + "*", true, {"MAKEFILE", "d.txt/src"}},
        {r + "*.*.*", false, {"x.y.z"}},
        // Directories are never tested against the pattern: "in.txt" passes
        // only files of that name, and never below a dot directory.
        {r + "in.txt", true, {"d.txt/in.txt"}},
        {r + "IN.TXT", false, {}},
        // "?" lets "." through, which yields nothing.
        {r + "?", true, {}},
        // A spec that ends in '/' or names a directory: every file in it, and
        // below with SUBDIR, whatever the names' dots; still no dot directory.
        {r, false, {"MAKEFILE", "a.txt", "b.c", "x.y.z"}},
        {r, true, {"MAKEFILE", "a.txt", "b.c", "d.txt/in.txt", "d.txt/src", "src/a.txt", "x.y.z"}},
        {m_tree.Root(), false, {"MAKEFILE", "a.txt", "b.c", "x.y.z"}},
        {r + "d.txt", false, {"d.txt/in.txt", "d.txt/src"}},
        {r + "src", false, {"src/a.txt"}},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            Walk walk;
            walk.threads = threads;
            walk.sink.Set(SearchOption::SubDirs, c.subdir);
            walk.Run(c.spec, "hit", m_tree.Base());
            std::vector<std::string> expected;
            for (const auto& rel : c.rel) expected.push_back(r + rel);
            EXPECT_EQ(walk.Files(), expected) << c.spec << " subdir " << c.subdir;
            EXPECT_TRUE(walk.sink.LogOf("box").empty());
            EXPECT_TRUE(walk.sink.LogOf("refused").empty()) << c.spec;
            for (const std::string& call : walk.fs.Calls()) {
                EXPECT_EQ(call.find("/.dot"), std::string::npos) << call;
            }
        }
    }
}

// Ignore rules are read with each directory's listing: what they leave out is
// told to the sink where the order comes to the directory, a directory once;
// a rule file that cannot be read is refused in its place and the walk goes
// on with the rules above it.
TEST_F(PipelineTest, IgnoreRulesLeaveOutAndUnreadableRuleFilesAreRefused) {
    m_tree.Dir(".git");
    m_tree.Dir("build/deep");
    m_tree.Dir("sub");
    m_tree.Write(".gitignore", "build/\n*.o\n");
    m_tree.Write("sub/.gitignore", "*.c\n");
    for (const char* f : {"a.c", "a.o", "build/deep/x.c", "sub/b.c", "sub/b.o", "sub/keep.txt"}) {
        m_tree.Write(f, "hit\n");
    }
    const std::string r = m_tree.Root() + "/";
    WalkFilter filter;
    filter.ignoreFiles = true;
    filter.explainIgnored = true;
    struct Case {
        std::string spec;
        std::vector<std::string> files;
        std::vector<std::string> ignored;
    };
    // The unreadable .gitignore is refused once: by its scan when it is
    // searched, else where its directory's rules are read.
    const std::vector<Case> cases = {
        {r,
         {r + "a.c", r + "sub/b.c", r + "sub/keep.txt"},
         {"ignored " + r + " 2 a.o<*.o@2 build<build/@1", "ignored " + r + "sub/ 1 b.o<*.o@2"}},
        {r + "*.c", {r + "a.c", r + "sub/b.c"}, {"ignored " + r + " 1 build<build/@1"}},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 3}) {
            Walk walk;
            walk.threads = threads;
            walk.fs.FailOpen(m_tree.Root() + "/sub/.gitignore", EACCES);
            walk.sink.walking = &filter;
            walk.sink.Set(SearchOption::SubDirs, true);
            walk.Run(c.spec, "hit", m_tree.Base());
            EXPECT_EQ(walk.Files(), c.files) << c.spec;
            EXPECT_EQ(walk.sink.LogOf("ignored"), c.ignored) << c.spec;
            EXPECT_EQ(walk.sink.LogOf("refused"),
                      (std::vector<std::string>{"refused " + r + "sub/.gitignore " +
                                                std::to_string(EACCES)}))
                << c.spec;
        }
    }
}

TEST_F(PipelineTest, RowsBelongToTheFileAsWalked) {
    m_tree.Dir("sub");
    m_tree.Write("a.txt", "hit\nhit\n");
    m_tree.Write("sub/a.txt", "hit\n");
    struct Case {
        std::string spec, from;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"root/*.txt",
         m_tree.Base(),
         {"row root/a.txt:1:1:hit", "row root/a.txt:2:2:hit", "row root/sub/a.txt:1:1:hit"}},
        {"*.txt",
         m_tree.Root(),
         {"row a.txt:1:1:hit", "row a.txt:2:2:hit", "row sub/a.txt:1:1:hit"}},
        {"./sub/*.txt", m_tree.Root(), {"row ./sub/a.txt:1:1:hit"}},
        {"sub", m_tree.Root(), {"row sub/a.txt:1:1:hit"}},
    };
    for (const Case& c : cases) {
        Walk walk;
        walk.sink.Set(SearchOption::SubDirs, true);
        walk.Run(c.spec, "hit", c.from);
        EXPECT_EQ(walk.sink.Rows(), c.rows) << c.spec;
    }
}

// One file after the other: each shows in the status line while it is read,
// numbers its lines from 1 and counts its rows from 1.
TEST_F(PipelineTest, FilesAreReadOneAfterTheOtherInNameOrder) {
    m_tree.Write("b.txt", "hit\n");
    m_tree.Write("a.txt", "x\nhit\nx\nx\nhit\nx\nx\nx\nhit");
    const std::string r = m_tree.Root();
    for (int threads : {1, 3}) {
        Walk walk;
        walk.threads = threads;
        walk.Run(r + "/*.txt", "hit", m_tree.Base());
        EXPECT_EQ(
            walk.Transcript(),
            (std::vector<std::string>{
                "status " + r, "status a.txt", "range 0-100", "file " + r + "/a.txt",
                "row " + r + "/a.txt:2:1:hit", "row " + r + "/a.txt:5:2:hit",
                "row " + r + "/a.txt:9:3:hit", "end " + r + "/a.txt 3", "status ", "status b.txt",
                "range 0-100", "file " + r + "/b.txt", "row " + r + "/b.txt:1:1:hit",
                "end " + r + "/b.txt 1", "status ", "status "}));
        EXPECT_EQ(walk.sink.ProgressPositions().back(), 0);
    }
}

// Files that give no row, whatever S holds: the status line shows the name for
// a moment, the bar ends at 0, and a file that could not be read is said.
TEST_F(PipelineTest, FilesThatCannotBeReadAreRefusedInTheirPlace) {
    m_tree.Write("a.txt", "hit\n");
    m_tree.Write("gone.txt", "hit\n");
    m_tree.Write("empty.txt", "");
    ASSERT_EQ(mkfifo(m_tree.At("fifo.txt").c_str(), 0600), 0);
    const std::string r = m_tree.Root();
    Walk walk;
    walk.fs.FailOpen(r + "/gone.txt", ENOENT);
    walk.Run(r + "/*.txt", "hit", m_tree.Base());
    EXPECT_EQ(walk.sink.LogOf("refused"),
              (std::vector<std::string>{"refused " + r + "/fifo.txt " + std::to_string(ENXIO),
                                        "refused " + r + "/gone.txt " + std::to_string(ENOENT)}));
    EXPECT_EQ(walk.sink.Rows(), std::vector<std::string>{"row " + r + "/a.txt:1:1:hit"});
    EXPECT_EQ(walk.sink.LogOf("status").size(),
              10u);  // the directory, 4 files, their ends, the end
    EXPECT_EQ(walk.sink.ProgressPositions().back(), 0);
}

// A read that fails is no end of file: the file is named with the error after
// the rows it gave, before its end, and the search goes on. A pseudo file of
// size 0 that reads on is read to the cap and named with EFBIG.
TEST_F(PipelineTest, ReadErrorsAreNamedAndTheSearchGoesOn) {
    for (const char* f : {"a.txt", "eio.txt", "endless.txt", "z.txt"}) m_tree.Write(f, "hit\n");
    const std::string r = m_tree.Root();
    for (int threads : {1, 4}) {
        Walk walk;
        walk.threads = threads;
        if (!walk.fs.ReadAs(r + "/eio.txt", "mem") ||
            !walk.fs.ReadAs(r + "/endless.txt", "pagemap")) {
            GTEST_SKIP() << "no /proc/self here";
        }
        walk.Run(r + "/*.txt", "hit", m_tree.Base());
        EXPECT_EQ(walk.sink.Rows(), (std::vector<std::string>{"row " + r + "/a.txt:1:1:hit",
                                                              "row " + r + "/z.txt:1:1:hit"}));
        std::vector<std::string> ends;
        for (const std::string& line : walk.sink.Log()) {
            if (line.rfind("refused", 0) == 0 || line.rfind("end ", 0) == 0) ends.push_back(line);
        }
        EXPECT_EQ(ends, (std::vector<std::string>{
                            "end " + r + "/a.txt 1",
                            "refused " + r + "/eio.txt " + std::to_string(EIO),
                            "end " + r + "/eio.txt 0",
                            "refused " + r + "/endless.txt " + std::to_string(EFBIG),
                            "end " + r + "/endless.txt 0",
                            "end " + r + "/z.txt 1",
                        }))
            << threads << " threads";
    }
}

// A file's first read is made before its size is known: the bytes it brought
// are searched once, whether they are the whole file or its first chunk.
TEST_F(PipelineTest, FilesAroundTheReadSizeAreReadOnce) {
    const size_t sizes[] = {4, kReadSize - 1, kReadSize, kReadSize + 1, 3 * kReadSize + 5};
    std::vector<std::string> want;
    const std::string r = m_tree.Root();
    for (size_t size : sizes) {
        // Lines of 64 bytes (the first one longer), and "hit" on the last.
        std::string text(size - 4, 'x');
        int64_t lines = 0;
        for (size_t end = text.size(); end >= 64; end -= 64, ++lines) text[end - 1] = '\n';
        if (!text.empty()) text.back() = '\n';
        text += "hit\n";
        ASSERT_EQ(text.size(), size);
        const std::string name = "f" + std::to_string(size) + ".txt";
        m_tree.Write(name, text);
        want.push_back("row " + r + "/" + name + ":" + std::to_string(lines + 1) + ":1:hit");
    }
    std::sort(want.begin(), want.end());
    for (int threads : {1, 4}) {
        Walk walk;
        walk.threads = threads;
        walk.Run(r + "/*.txt", "hit", m_tree.Base());
        EXPECT_EQ(walk.sink.Rows(), want) << threads << " threads";
        EXPECT_TRUE(walk.sink.LogOf("refused").empty()) << threads << " threads";
    }
}

TEST_F(PipelineTest, FileOf4GiBOrMoreIsRefusedWithARow) {
    const std::string big = m_tree.At("big.bin");
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, (off_t{1} << 32) + 5) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "the file system refuses a 4 GiB sparse file";
    ASSERT_EQ(symlink("big.bin", m_tree.At("link.bin").c_str()), 0);
    for (bool suppress : {false, true}) {
        Walk walk;
        walk.sink.Set(SearchOption::SuppressTooBig, suppress);
        walk.Run("*.bin", "hit", m_tree.Root());
        // Neither the status line nor the bar moves for them.
        std::vector<std::string> want = {"status " + m_tree.Root()};
        if (!suppress) {
            want.push_back("row big.bin:0:0:ERROR: File Too Big");
            want.push_back("row link.bin:0:0:ERROR: File Too Big");
        }
        want.push_back("status ");
        EXPECT_EQ(walk.Transcript(), want);
        for (const RowRecord& row : walk.sink.Facts()) EXPECT_EQ(row.kind, RowKind::TooBig);
    }
}

// A directory that cannot be entered or listed shows its box at its place in
// the order, after the rows before it and before those after it, and is named
// to the sink by its walked path. A subdirectory refused for its permissions
// (b) or gone since it was listed (h) is named without a box; the spec's own
// directory keeps its box for any reason.
TEST_F(PipelineTest, WhatCannotBeListedShowsItsBoxInOrder) {
    for (const char* d : {"b", "d", "f", "h"}) m_tree.Dir(d);
    for (const char* f : {"a.txt", "b/x.txt", "c.txt", "d/x.txt", "e.txt", "f/x.txt", "g.txt"}) {
        m_tree.Write(f, "hit\n");
    }
    const std::string r = m_tree.Root();
    std::vector<std::string> first;
    for (int threads : {1, 2, 8}) {
        Walk walk;
        walk.threads = threads;
        walk.sink.Set(SearchOption::SubDirs, true);
        walk.fs.FailEnter("b", EACCES);
        walk.fs.FailList(r + "/d", EIO);
        walk.fs.BreakList(r + "/f", 0, EIO);
        walk.fs.FailEnter("h", ENOENT);
        walk.fs.FailEnter(m_tree.At("none/"), ENOENT);
        walk.Run(r + "/*.txt", "hit", m_tree.Base());
        std::vector<std::string> got;
        for (const std::string& line : walk.Transcript()) {
            if (line.rfind("row ", 0) == 0 || line.rfind("box ", 0) == 0 ||
                line.rfind("refused ", 0) == 0) {
                got.push_back(line);
            }
        }
        EXPECT_EQ(got, (std::vector<std::string>{
                           "row " + r + "/a.txt:1:1:hit",
                           "refused dir " + r + "/b/ 13",
                           "row " + r + "/c.txt:1:1:hit",
                           "box FindFirstFile: Error #5 d/*.txt [16]",
                           "refused dir " + r + "/d/ 5",
                           "row " + r + "/e.txt:1:1:hit",
                           "box FindNextFile: Error #5 [16]",
                           "refused dir " + r + "/f/ 5",
                           "row " + r + "/g.txt:1:1:hit",
                           "refused dir " + r + "/h/ 2",
                       }))
            << threads << " threads";
        // The command line says these in its own words, by their purpose.
        EXPECT_EQ(walk.sink.Purposes(),
                  (std::vector<tx::os::BoxPurpose>{tx::os::BoxPurpose::DirectoryNotListed,
                                                   tx::os::BoxPurpose::ListingBrokeOff}));
        if (threads == 1) first = walk.Transcript();
        EXPECT_EQ(walk.Transcript(), first) << threads << " threads";

        // A directory part that cannot be entered lists nothing in its place.
        Walk none;
        none.threads = threads;
        none.Run(m_tree.At("none/*.txt"), "hit", m_tree.Base());
        EXPECT_EQ(none.Transcript(),
                  (std::vector<std::string>{
                      "status ", "box FindFirstFile: Error #2 " + m_tree.At("none/*.txt") + " [16]",
                      "refused dir " + m_tree.At("none/") + " 2"}));
    }
}

TEST_F(PipelineTest, CancelStopsEveryLevelAfterTheEntryInHand) {
    m_tree.Dir("a/b/c");
    for (const char* dir : {"", "a/", "a/b/", "a/b/c/"}) {
        for (int i = 0; i < 5; ++i) {
            m_tree.Write(std::string(dir) + "f" + std::to_string(i) + ".txt", "hit\n");
        }
    }
    Walk walk;
    walk.sink.Set(SearchOption::SubDirs, true);
    std::atomic<bool> cancel{false};
    walk.sink.cancelWhen = [&] { return cancel.load(); };
    // Entries sort before files here ("c" < "f0.txt"): a/b/c's five files come
    // first, and the cancel is asked for as the row of a/b's first file comes.
    walk.sink.onRow = [&] {
        if (walk.sink.Rows().size() == 5) cancel = true;
    };
    walk.Run(m_tree.Root() + "/*.txt", "hit", m_tree.Base());
    ASSERT_TRUE(cancel);
    // The file in hand is read to its end; nothing after it at any level, and
    // every level empties the status line on its way out.
    const auto rows = walk.sink.Rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.back(), "row " + m_tree.At("a/b/f0.txt") + ":1:1:hit");
    const auto log = walk.Transcript();
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
              (std::vector<std::string>{"end " + m_tree.At("a/b/f0.txt") + " 1", "status ",
                                        "status ", "status ", "status "}));
}

// A file of more than one read is read live at the head of the order; a
// cancel asked for as its first rows come stops it at its next cancel point.
TEST_F(PipelineTest, CancelDuringAFileStopsItAtLine5000) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "hit\n";
    m_tree.Write("big.txt", big);
    for (int i = 0; i < 5; ++i) m_tree.Write("small" + std::to_string(i) + ".txt", "hit\n");
    Walk walk;
    std::atomic<bool> cancel{false};
    walk.sink.cancelWhen = [&] { return cancel.load(); };
    walk.sink.onRow = [&] { cancel = true; };
    walk.Run("*.txt", "hit", m_tree.Root());
    const auto rows = walk.sink.Rows();
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows.back(), "row big.txt:5000:5000:hit");
}

// A sink that needs only each file's first marked line stops its scan there.
TEST_F(PipelineTest, FirstRowEnoughStopsEachFileAtItsFirstRow) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "x\nhit\n";
    m_tree.Write("a.txt", many);
    m_tree.Write("b.txt", "x\nx\nhit\nhit\n");
    for (int threads : {1, 4}) {
        Walk walk;
        walk.threads = threads;
        walk.sink.stopAtFirstRow = true;
        walk.Run("*.txt", "hit", m_tree.Root());
        EXPECT_EQ(walk.sink.Rows(),
                  (std::vector<std::string>{"row a.txt:2:1:hit", "row b.txt:3:1:hit"}));
        EXPECT_EQ(walk.sink.LogOf("end "),
                  (std::vector<std::string>{"end a.txt 1", "end b.txt 1"}));
    }
}

// A random tree: names of letters, digits and dots, files whose sizes fall
// around the read size, lines with and without the string in both cases.
void RandomTree(const TempTree& tree, std::mt19937& rng, const std::string& dir, int depth) {
    const char* kNameBytes = "abcABC019._-";
    auto name = [&] {
        std::string n;
        const int len = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < len; ++i) n += kNameBytes[rng() % 12];
        return n == "." || n == ".." ? n + "x" : n;
    };
    const int entries = 2 + static_cast<int>(rng() % 6);
    for (int e = 0; e < entries; ++e) {
        const std::string rel = dir + name();
        if (std::filesystem::exists(tree.At(rel))) continue;
        if (depth < 3 && rng() % 4 == 0) {
            tree.Dir(rel);
            RandomTree(tree, rng, rel + "/", depth + 1);
            continue;
        }
        const size_t size = rng() % 3 == 0 ? kReadSize - 200 + rng() % 400 : rng() % 3000;
        std::string data;
        while (data.size() < size) {
            switch (rng() % 5) {
                case 0:
                    data += "a Hit here\n";
                    break;
                case 1:
                    data += "hit\n";
                    break;
                case 2:
                    data += std::string(rng() % 300, 'x') + "\n";
                    break;
                case 3:
                    data += "\n";
                    break;
                default:
                    data += "hi";
                    break;
            }
        }
        tree.Write(rel, data);
    }
}

TEST_F(PipelineTest, RandomTreesGiveTheSameTranscriptOnAnyThreadCount) {
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        TempTree tree;
        RandomTree(tree, rng, "", 0);
        const bool ignoreCase = round % 2 == 1;
        const bool invert = round % 3 == 2;
        std::vector<std::string> one;
        for (int threads : {1, 2, 3, 8}) {
            // A tiny cap as well: workers then wait for the head at every chunk.
            for (size_t cap : {size_t{0}, size_t{1}}) {
                Walk walk;
                walk.threads = threads;
                walk.rowCap = cap;
                walk.sink.Set(SearchOption::SubDirs, true);
                walk.sink.Set(SearchOption::IgnoreCase, ignoreCase);
                walk.sink.Set(SearchOption::Invert, invert);
                walk.Run(tree.Root() + "/", "hit", tree.Base());
                if (one.empty()) {
                    one = walk.Transcript();
                    ASSERT_FALSE(walk.sink.Rows().empty());
                    continue;
                }
                ASSERT_EQ(walk.Transcript(), one)
                    << "round " << round << ", " << threads << " threads, cap " << cap;
            }
        }
    }
}

// A big file is read in pieces by several workers: line numbers and counts
// run on across the cuts, a line cut in two is matched whole, once, and a
// line longer than a piece is one line.
TEST_F(PipelineTest, BigFileInPiecesGivesTheRowsOfOneThread) {
    constexpr size_t kPiece = size_t{8} << 20;
    std::string data;
    auto fill = [&](size_t upTo) {
        for (size_t l = 0; data.size() < upTo; ++l) {
            data += l % 1000 == 0 ? "a hit line\n" : "other text\n";
        }
    };
    fill(kPiece - 5);
    data.resize(kPiece - 5);
    data += "hi\n";     // ends 2 bytes before the cut
    data += "ahit\nx";  // the string crosses the cut; line goes on
    fill(2 * kPiece - 1);
    data.resize(2 * kPiece - 1);
    data += "\n";  // the next line starts at the cut exactly
    data += "hit first\n";
    data +=
        std::string(kPiece + 100, 'z') + "hit" + std::string(50, 'z') + "\n";  // over a whole piece
    fill(4 * kPiece + 12345);
    data += "last hit";  // no line feed at the end
    m_tree.Write("big.txt", data);
    m_tree.Write("small.txt", "hit\n");
    // The lines that hold the string, counted here without the reader.
    int64_t marked = 0;
    for (size_t at = 0; at < data.size();) {
        size_t lf = data.find('\n', at);
        if (lf == std::string::npos) lf = data.size();
        if (data.substr(at, lf - at).find("hit") != std::string::npos) ++marked;
        at = lf + 1;
    }
    struct Config {
        int threads;
        size_t cap;
        bool invert;
    };
    std::vector<std::string> one;
    for (const Config& c : {Config{1, 0, false}, Config{3, 0, false}, Config{8, 1, false},
                            Config{1, 0, true}, Config{8, 0, true}}) {
        Walk walk;
        walk.threads = c.threads;
        walk.rowCap = c.cap;
        walk.sink.Set(SearchOption::Invert, c.invert);
        walk.Run("*.txt", "hit", m_tree.Root());
        if (c.threads == 1) {
            one = walk.Transcript();
            if (!c.invert) {
                EXPECT_NE(
                    std::find(one.begin(), one.end(), "end big.txt " + std::to_string(marked)),
                    one.end());
                EXPECT_NE(std::find_if(one.begin(), one.end(),
                                       [](const std::string& l) {
                                           return l.find(":ahit") != std::string::npos;
                                       }),
                          one.end());
            }
            continue;
        }
        ASSERT_EQ(walk.Transcript(), one) << c.threads << " threads, V " << c.invert;
    }
}

// Regular expressions give the rows of one thread on any thread count, in
// random trees and in a big file read in pieces (a line cut by a piece's end
// is matched whole, by one reader).
TEST_F(PipelineTest, RegexRowsAreTheSameOnEveryThreadCount) {
    constexpr size_t kPiece = size_t{256} << 10;
    std::mt19937 rng(23);
    TempTree tree;
    RandomTree(tree, rng, "", 0);
    std::string big;
    for (size_t l = 0; big.size() < 20 * kPiece; ++l) {
        if (l % 9973 == 0) big += std::string(kPiece + 3, 'x') + " Hit\n";
        big += l % 10 == 0 ? "a hit line " + std::to_string(l) + "\n"
                           : "other text of a common line, of no interest at all\n";
    }
    big += "last hit";
    tree.Write("big.txt", big);
    struct Config {
        const char* pattern;
        bool invert;
        bool word;
    };
    for (const Config& c :
         {Config{"^(a |)[Hh]it", false, false}, Config{"[0-9]+7$|x Hit$", false, false},
          Config{"\\w+ \\w+ \\w+", false, true}, Config{"line|Hit", true, false},
          Config{"", false, false}}) {
        PatternError error;
        auto regex = RegexMatcher::Compile({c.pattern}, false, error);
        ASSERT_TRUE(regex) << error.Text();
        std::vector<std::string> one;
        for (int threads : {1, 2, 4, 8, 16}) {
            Walk walk;
            walk.threads = threads;
            walk.pieceSize = kPiece;
            walk.regex = regex;
            walk.sink.Set(SearchOption::SubDirs, true);
            walk.sink.Set(SearchOption::Invert, c.invert);
            walk.sink.Set(SearchOption::WholeWord, c.word);
            walk.Run(tree.Root() + "/", c.pattern, tree.Base());
            if (one.empty()) {
                one = walk.Transcript();
                ASSERT_FALSE(walk.sink.Rows().empty()) << c.pattern;
                continue;
            }
            ASSERT_EQ(walk.Transcript(), one) << c.pattern << ", " << threads << " threads";
        }
    }
}

// When only counts are shown, each file gives one row that carries its
// count (each piece of a big file one, with the count so far), and the counts are those of the
// rows: plain and inverted (which counts the plain marks and takes them from the lines), whole
// words, a big file in pieces, a last line without a line feed, an empty file.
TEST_F(PipelineTest, CountsOnlyGiveOneRowAFileWithTheCountOfItsRows) {
    // Long lines keep the plain runs' rows few enough for the sanitizer builds.
    const std::string pad(500, 'y');
    std::string big;
    for (size_t l = 0; big.size() < (size_t{17} << 20); ++l) {
        big += l % 7 == 0 ? "a hit " + pad + "\n" : l % 5 == 0 ? "\n" : "xhitx" + pad + "\n";
    }
    big += "hit";
    m_tree.Write("big.txt", big);
    m_tree.Write("a.txt", "hit\n\nno\nhit hit\nlast hit");
    m_tree.Write("b.txt", "none\n\n");
    m_tree.Write("c.txt", "");
    m_tree.Write("d.txt", "hit");
    struct Config {
        int threads;
        bool invert;
        bool word;
    };
    for (const Config& c : {Config{1, false, false}, Config{1, true, false}, Config{8, true, false},
                            Config{8, false, true}, Config{1, true, true}, Config{8, true, true}}) {
        // File -> count, from the ends; and from the rows, the last count seen.
        auto run = [&](bool countsOnly, std::map<std::string, std::string>& rowCounts) {
            Walk walk;
            walk.threads = c.threads;
            walk.sink.countsOnly = countsOnly;
            walk.sink.Set(SearchOption::Invert, c.invert);
            walk.sink.Set(SearchOption::WholeWord, c.word);
            walk.Run("*.txt", "hit", m_tree.Root());
            std::vector<std::string> ends;
            size_t rows = 0;
            for (const std::string& line : walk.Transcript()) {
                if (line.rfind("end ", 0) == 0) ends.push_back(line);
                if (line.rfind("row ", 0) != 0) continue;
                ++rows;
                const size_t name = line.find(':');
                const size_t count = line.find(':', name + 1) + 1;
                rowCounts[line.substr(4, name - 4)] =
                    line.substr(count, line.find(':', count) - count);
            }
            // Pieces of a big file read apart give a row each.
            if (countsOnly && c.threads == 1) {
                EXPECT_EQ(rows, rowCounts.size()) << "more than one row a file";
            }
            return ends;
        };
        std::map<std::string, std::string> plain;
        std::map<std::string, std::string> counted;
        const std::vector<std::string> ends = run(false, plain);
        ASSERT_EQ(run(true, counted), ends)
            << c.threads << " threads, V " << c.invert << ", W " << c.word;
        EXPECT_EQ(counted, plain) << c.threads << " threads, V " << c.invert << ", W " << c.word;
        EXPECT_EQ(plain.count("c.txt"), 0U);
    }
}

TEST_F(PipelineTest, CancelAtARandomMomentKeepsAPrefixOfTheRows) {
    std::mt19937 rng(11);
    RandomTree(m_tree, rng, "", 0);
    for (int i = 0; i < 4; ++i) {
        m_tree.Write("big" + std::to_string(i),
                     std::string(30000, '\n') + "hit\n" + std::string(30000, '\n') + "hit\n");
    }
    Walk whole;
    whole.sink.Set(SearchOption::SubDirs, true);
    whole.Run(m_tree.Root() + "/", "hit", m_tree.Base());
    const auto all = whole.sink.Rows();
    ASSERT_GT(all.size(), 10u);
    for (int round = 0; round < 30; ++round) {
        Walk walk;
        walk.threads = 1 + round % 8;
        walk.sink.Set(SearchOption::SubDirs, true);
        std::atomic<int> asked{0};
        const int at = static_cast<int>(rng() % 40);
        walk.sink.cancelWhen = [&] { return asked.fetch_add(1) >= at; };
        walk.Run(m_tree.Root() + "/", "hit", m_tree.Base());
        const auto rows = walk.sink.Rows();
        ASSERT_LE(rows.size(), all.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin()))
            << "round " << round << ": " << rows.size() << " rows";
    }
}

// Many tiny tasks through the workers' queues and the order, with caps of one
// row byte and one file ahead, on 1 to 16 threads, a third of the rounds
// cancelled at a random moment: the transcript is that of one thread, or its
// rows a prefix of that one's when cancelled, and every search ends.
TEST_F(PipelineTest, ManyTinyTasksUnderCapsOfOneEndInTheOrderOfOneThread) {
    std::mt19937 rng(23);
    for (int d = 0; d < 30; ++d) {
        std::string dir = "d" + std::to_string(d % 7);
        for (int level = 0; level < d % 4; ++level) dir += "/s" + std::to_string(level);
        m_tree.Dir(dir);
        const int files = static_cast<int>(rng() % 25);
        for (int f = 0; f < files; ++f) {
            std::string data;
            for (int l = static_cast<int>(rng() % 4); l > 0; --l)
                data += rng() % 2 ? "hit\n" : "x\n";
            m_tree.Write(dir + "/f" + std::to_string(f), data);
        }
    }
    Walk one;
    one.sink.Set(SearchOption::SubDirs, true);
    one.Run(m_tree.Root() + "/", "hit", m_tree.Base());
    const auto all = one.sink.Rows();
    ASSERT_GT(all.size(), 50u);

    for (int round = 0; round < 48; ++round) {
        Walk walk;
        walk.threads = 1 + static_cast<int>(rng() % 16);
        walk.rowCap = rng() % 2 ? 1 : 0;
        walk.filesAhead = rng() % 2 ? 1 : 0;
        walk.sink.Set(SearchOption::SubDirs, true);
        const bool cancel = round % 3 == 2;
        std::atomic<int> asked{0};
        const int at = static_cast<int>(rng() % 300);
        if (cancel) walk.sink.cancelWhen = [&] { return asked.fetch_add(1) >= at; };
        walk.Run(m_tree.Root() + "/", "hit", m_tree.Base());
        const std::string what =
            "round " + std::to_string(round) + ", " + std::to_string(walk.threads) +
            " threads, caps " + std::to_string(walk.rowCap) + "/" + std::to_string(walk.filesAhead);
        if (!cancel) {
            ASSERT_EQ(walk.Transcript(), one.Transcript()) << what;
            continue;
        }
        const auto rows = walk.sink.Rows();
        ASSERT_LE(rows.size(), all.size()) << what;
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin())) << what;
    }
}

// Long lines over many small pieces, read with the help of the pieces they
// cover: the string inside a piece, across a cut, in a line's first bytes, in
// capitals, beside word bytes; long lines that end in a piece full of short
// lines, one after another, and the file's last line without a line feed.
// Every thread count, every option and counts only give the rows of one thread.
TEST_F(PipelineTest, LongLinesOverSmallPiecesGiveTheRowsOfOneThread) {
    constexpr size_t kPiece = 4096;
    std::string filler;
    while (filler.size() < 400 * kPiece) filler += "lore ";
    std::string data;
    auto shortLines = [&](int count) {
        for (int k = 0; k < count; ++k) data += k % 7 == 3 ? "a needle line\n" : "plain line\n";
    };
    // A long line of `pieces` pieces, the strings put at offsets from its start.
    auto longLine = [&](size_t pieces, std::vector<std::pair<size_t, std::string>> puts) {
        std::string line = filler.substr(0, pieces * kPiece + 777);
        for (const auto& [at, put] : puts) line.replace(at, put.size(), put);
        data += line + "\n";
    };
    shortLines(100);
    longLine(50, {});
    longLine(60, {{100, " needle "}});
    shortLines(3);
    data += "\n\n";
    longLine(40, {{20 * kPiece + 900, " NEEDLE "}});
    longLine(30, {{0, "a"}});  // the cut falls wherever it falls
    // The string across a cut of the file's pieces, then beside word bytes.
    for (const char* put : {"needle ", "xneedle ", " needlex"}) {
        const size_t cut = (data.size() / kPiece + 25) * kPiece;
        longLine(40, {{cut - data.size() - 3, put}});
    }
    // The string in a line's first bytes, its line feed a piece's last byte,
    // and a long line after it, the string in it too.
    const size_t cut = (data.size() / kPiece + 20) * kPiece;
    data += "needle " + filler.substr(0, cut - data.size() - 8) + "\n";
    longLine(3, {{kPiece, " needle "}});
    data += std::string(500 * 1024, '\0') + "\n";  // zeros, no string
    shortLines(2000);
    longLine(35, {{300, " needle "}, {34 * kPiece, " needle "}});
    data += filler.substr(0, 30 * kPiece) + " needle";  // no line feed at its end
    m_tree.Write("big.txt", data);
    struct Mode {
        bool ignoreCase, word, invert, counts;
        const char* search = "needle";
    };
    // The empty string is in every line that has a byte.
    for (const Mode& m : {Mode{false, false, false, false}, Mode{true, false, false, false},
                          Mode{false, true, false, false}, Mode{true, true, false, false},
                          Mode{false, false, true, false}, Mode{false, false, false, true},
                          Mode{false, false, true, true}, Mode{false, false, false, false, ""},
                          Mode{false, false, true, false, ""}}) {
        auto run = [&](int threads) {
            Walk walk;
            walk.threads = threads;
            walk.readSize = 512;
            walk.pieceSize = kPiece;
            walk.sink.countsOnly = m.counts;
            walk.sink.Set(SearchOption::IgnoreCase, m.ignoreCase);
            walk.sink.Set(SearchOption::WholeWord, m.word);
            walk.sink.Set(SearchOption::Invert, m.invert);
            walk.Run("big.txt", m.search, m_tree.Root());
            // Counts only: each piece gives a row of the count so far, and
            // the file's count is what is compared.
            std::vector<std::string> log = walk.Transcript();
            if (m.counts) std::erase_if(log, [](const std::string& l) { return l[0] == 'r'; });
            return log;
        };
        const std::vector<std::string> one = run(1);
        ASSERT_EQ(std::count(one.begin(), one.end(), "end big.txt 0"), 0);
        for (int round = 0; round < 3; ++round) {
            for (int threads : {2, 3, 8, 16}) {
                ASSERT_EQ(run(threads), one)
                    << threads << " threads, round " << round << ", I " << m.ignoreCase << ", W "
                    << m.word << ", V " << m.invert << ", counts " << m.counts << ", '" << m.search
                    << "'";
            }
        }
    }
}

// Lines of a few regex windows each over many small pieces, searched for an
// expression with literals, give the rows of one thread on any thread count:
// the hit (its place and its length, which a window's end may cut) the same
// wherever the line's reader passes over what the pieces' workers vouch for.
TEST_F(PipelineTest, RegexLongLinesOverSmallPiecesGiveTheRowsOfOneThread) {
    constexpr size_t kPiece = 64 << 10;
    const size_t length = 2 * kRegexWindow + 4321;
    std::string filler;
    while (filler.size() < length) filler += "lore ipsum ";
    std::string data;
    auto shortLines = [&](int count) {
        for (int k = 0; k < count; ++k) data += k % 7 == 3 ? "a KEY=1 line\n" : "plain line\n";
    };
    auto longLine = [&](std::vector<std::pair<size_t, std::string>> puts) {
        std::string line = filler.substr(0, length);
        for (const auto& [at, put] : puts) line.replace(at, put.size(), put);
        data += line + "\n";
    };
    shortLines(50);
    longLine({{length - 6, "KEY=12"}});  // at its end
    longLine({{length / 2, " KEY=7 "}});
    // Across a cut of the file's pieces.
    longLine({{(data.size() / kPiece + 17) * kPiece - 2 - data.size(), "KEY=345 "}});
    longLine({{100 << 10, "KEY=x"}, {kRegexWindow + 9, "KEY= "}});  // literals, no hit
    longLine({{length / 3, "xKEY=5"}, {2 * length / 3, " KEY=6 "}});
    shortLines(20);
    longLine({{length / 2 + 5, " key=0 "}});
    longLine({});
    data += "last KEY=2";
    m_tree.Write("big.txt", data);
    struct Mode {
        const char* pattern;
        bool ignoreCase, word, invert;
    };
    for (const Mode& m :
         {Mode{"KEY=\\d+", false, false, false}, Mode{"key=\\d+", true, false, false},
          Mode{"KEY=\\d+", false, true, false}, Mode{"KEY=\\d+", false, false, true},
          Mode{"KEY=[0-9a-z ]*", false, false, false}, Mode{"ZZZ|KEY=\\d", false, false, false}}) {
        PatternError error;
        auto regex = RegexMatcher::Compile({m.pattern}, false, error);
        ASSERT_TRUE(regex) << error.Text();
        std::vector<std::string> one;
        for (int threads : {1, 2, 4, 8, 16}) {
            Walk walk;
            walk.threads = threads;
            // Reads that do not divide a piece: one thread's fall elsewhere in a line.
            walk.readSize = 3000;
            walk.pieceSize = kPiece;
            walk.regex = regex;
            walk.sink.Set(SearchOption::IgnoreCase, m.ignoreCase);
            walk.sink.Set(SearchOption::WholeWord, m.word);
            walk.sink.Set(SearchOption::Invert, m.invert);
            walk.Run("big.txt", m.pattern, m_tree.Root());
            std::vector<std::string> got = walk.Transcript();
            for (const RowRecord& row : walk.sink.Facts()) {
                got.push_back(std::to_string(row.line) + " at " + std::to_string(row.at) + ", " +
                              std::to_string(row.bytes) + " bytes, hit " +
                              std::to_string(row.hitAt) + "+" + std::to_string(row.hitLength));
            }
            if (threads == 1) {
                one = got;
                ASSERT_GT(walk.sink.Rows().size(), m.invert ? 60u : 6u) << m.pattern;
                continue;
            }
            ASSERT_EQ(got, one) << m.pattern << ", " << threads << " threads, I " << m.ignoreCase
                                << ", W " << m.word << ", V " << m.invert;
        }
    }
}

// Lines of context around the rows of a big file read in pieces are those of
// one reader of the whole file: each line once, numbered as in the file,
// whether a row's lines before or after it lie in the pieces beside its own
// (or beyond them: more lines than a piece holds), a row in another's context
// stays a row, inverted, binary lines, lines longer than a piece, and context
// that reaches the file's start or its end without a line feed.
TEST_F(PipelineTest, ContextOfAFileInPiecesIsThatOfOneReader) {
    constexpr size_t kPiece = 4096;
    // Rows at the first and the last line of pieces, lines that run over a
    // cut, and a stretch of a row every few lines.
    std::string seams = "needle at the start\n";
    for (size_t k = 0; seams.size() < 40 * kPiece; ++k) {
        const size_t toCut = kPiece - seams.size() % kPiece;
        if (k % 13 == 0 && toCut > 8) {
            // A line that ends on the piece's last byte, then one that starts the next.
            seams += std::string(toCut - 8, 'p') + " needle\n" + "needle first\n";
        } else if (k % 29 == 0) {
            seams += "the needle runs over a cut " + std::string(toCut, 'c') + "\n";
        } else if (k > 300 && k < 700) {
            seams += k % 3 == 0 ? "dense needle\n" : "dense\n";
        } else {
            seams += "line " + std::to_string(k) + "\n";
        }
    }
    seams += "needle at the end, no line feed";
    m_tree.Write("seams.txt", seams);
    // Lines longer than a piece around rows, binary lines, rows far apart.
    std::string lorem;
    while (lorem.size() < 3 * kPiece) lorem += "lorem ";
    std::string wide;
    for (size_t k = 0; wide.size() < 60 * kPiece; ++k) {
        if (k % 50 == 7) wide += lorem + "\n";
        if (k % 50 == 9) wide += lorem + "needle\n";
        if (k % 97 == 1) wide += std::string("bin\0ary needle\n", 15);
        if (k % 211 == 5) wide += std::string(2 * kPiece, '\0') + "\n";
        wide += k % 151 == 0 ? "a needle\n" : "short " + std::to_string(k) + "\n";
    }
    wide += lorem;
    m_tree.Write("wide.txt", wide);
    struct Case {
        int64_t before, after;
        bool invert = false;
    };
    for (const Case& c :
         {Case{1, 0}, Case{0, 1}, Case{2, 2}, Case{6, 0}, Case{0, 9}, Case{3, 3, true},
          Case{0, 2, true}, Case{700, 0}, Case{0, 700}, Case{400, 400}}) {
        auto run = [&](int threads) {
            Walk walk;
            walk.threads = threads;
            walk.readSize = 1024;
            walk.pieceSize = kPiece;
            walk.sink.contextBefore = c.before;
            walk.sink.contextAfter = c.after;
            walk.sink.Set(SearchOption::Invert, c.invert);
            walk.Run("*.txt", "needle", m_tree.Root());
            return walk.Transcript();
        };
        const std::vector<std::string> one = run(1);
        ASSERT_TRUE(std::any_of(one.begin(), one.end(), [](const std::string& l) {
            return l.rfind("row ", 0) == 0 && l.find(":-1:") != std::string::npos;
        }));
        for (int threads : {2, 4, 8, 16}) {
            ASSERT_EQ(run(threads), one) << threads << " threads, -B" << c.before << " -A"
                                         << c.after << (c.invert ? " -v" : "");
        }
    }
}

// Each row says where its line lies in the file, its length, its first hit
// and the hash of its bytes, whether the line lies in one read, runs over
// reads or over the file's pieces, ends without a line feed or is binary, on
// any thread count, for a string and an expression.
TEST_F(PipelineTest, RowsCarryTheirLinesPlaceFirstHitAndHash) {
    constexpr size_t kPiece = 4096;
    std::string data;
    for (int k = 0; k < 3000; ++k) {
        data += k % 5 == 1 ? "a needle, NEEDLE\r\n" : "plain line\n";
        if (k % 700 == 3) data += std::string(3 * kPiece + k, 'x') + "needle" + "\n";
        if (k == 1500) data += std::string("bin\0ary needle\n", 15);
        if (k == 2000) data += "\n\n";
    }
    data += std::string(5 * kPiece, 'y') + " needle";  // no line feed at its end
    m_tree.Write("big.txt", data);
    std::vector<std::pair<size_t, size_t>> lines;  // each line's start and length
    for (size_t at = 0; at < data.size();) {
        size_t end = data.find('\n', at);
        if (end == std::string::npos) end = data.size();
        lines.push_back({at, end - at});
        at = end + 1;
    }
    struct Mode {
        bool ignoreCase, word, invert, regex;
    };
    for (const Mode& m : {Mode{false, false, false, false}, Mode{true, false, false, false},
                          Mode{false, true, false, false}, Mode{false, false, true, false},
                          Mode{false, false, false, true}, Mode{true, true, false, true}}) {
        std::vector<RowRecord> one;
        for (int threads : {1, 3, 8}) {
            Walk walk;
            walk.threads = threads;
            walk.readSize = 512;
            walk.pieceSize = kPiece;
            walk.sink.lineHashes = true;
            walk.sink.Set(SearchOption::IgnoreCase, m.ignoreCase);
            walk.sink.Set(SearchOption::WholeWord, m.word);
            walk.sink.Set(SearchOption::Invert, m.invert);
            if (m.regex) {
                PatternError error;
                walk.regex = RegexMatcher::Compile({"ne+dle"}, false, error);
                ASSERT_TRUE(walk.regex) << error.Text();
            }
            walk.Run("big.txt", "needle", m_tree.Root());
            const std::vector<RowRecord>& rows = walk.sink.Facts();
            ASSERT_FALSE(rows.empty());
            const std::string label = std::to_string(threads) + " threads, I " +
                                      std::to_string(m.ignoreCase) + " W " +
                                      std::to_string(m.word) + " V " + std::to_string(m.invert) +
                                      " R " + std::to_string(m.regex);
            for (const RowRecord& row : rows) {
                ASSERT_GE(row.line, 1) << label;
                ASSERT_LE(static_cast<size_t>(row.line), lines.size()) << label;
                const auto [at, bytes] = lines[static_cast<size_t>(row.line - 1)];
                ASSERT_EQ(row.at, at) << label << " line " << row.line;
                ASSERT_EQ(row.bytes, bytes) << label << " line " << row.line;
                ASSERT_EQ(row.hash, XXH3_64bits(data.data() + at, bytes)) << label;
                if (m.invert) {
                    EXPECT_EQ(row.hitAt, kNoHitAt) << label;
                    continue;
                }
                ASSERT_NE(row.hitAt, kNoHitAt) << label << " line " << row.line;
                std::string hit = data.substr(at + row.hitAt, row.hitLength);
                for (char& c : hit) c = static_cast<char>(std::tolower(c));
                EXPECT_EQ(hit, "needle") << label << " line " << row.line;
                // The first hit: none before it.
                std::string before = data.substr(at, row.hitAt);
                for (char& c : before) c = static_cast<char>(std::tolower(c));
                EXPECT_EQ(before.find("needle"), std::string::npos) << label;
            }
            if (threads == 1) {
                one = rows;
                continue;
            }
            ASSERT_EQ(rows.size(), one.size()) << label;
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].at, one[i].at) << label;
                EXPECT_EQ(rows[i].hitAt, one[i].hitAt) << label;
                EXPECT_EQ(rows[i].hash, one[i].hash) << label;
            }
        }
    }
}

// A big sparse file: one line with the string, then zeros with no line feed
// to its end, the string in capitals deep inside them, so every piece but the
// first holds no line start. On 2 and 8 threads it gives what one thread gives
// (the long line read once, by the piece it starts in, with the help of the
// pieces it covers), also ignoring case, inverted, both; and a cancel inside
// the long line ends it.
TEST_F(PipelineTest, SparseFileWithoutLineFeedsOnEightThreads) {
    m_tree.Write("sparse.bin", "a hit\n");
    std::filesystem::resize_file(m_tree.At("sparse.bin"), uint64_t{80} << 20);
    {
        std::fstream f(m_tree.At("sparse.bin"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((std::streamoff{41} << 20) + 5);
        f << "the HIT";
    }
    struct Mode {
        bool ignoreCase, invert;
        std::vector<std::string> rows;
    };
    const std::string binary = "row sparse.bin:2:1: [binary line]";
    for (const Mode& m :
         {Mode{false, false, {"row sparse.bin:1:1:a hit"}},
          Mode{true, false, {"row sparse.bin:1:1:a hit", "row sparse.bin:2:2: [binary line]"}},
          Mode{false, true, {binary}}, Mode{true, true, {}}}) {
        std::vector<std::string> one;
        for (int threads : {1, 2, 8}) {
            Walk walk;
            walk.threads = threads;
            walk.sink.Set(SearchOption::IgnoreCase, m.ignoreCase);
            walk.sink.Set(SearchOption::Invert, m.invert);
            walk.Run("*.bin", "hit", m_tree.Root());
            if (threads == 1) {
                one = walk.Transcript();
                EXPECT_EQ(walk.sink.Rows(), m.rows) << "I " << m.ignoreCase << ", V " << m.invert;
                continue;
            }
            EXPECT_EQ(walk.Transcript(), one)
                << threads << " threads, I " << m.ignoreCase << ", V " << m.invert;
        }
    }
    Walk walk;
    walk.threads = 8;
    std::atomic<int> asked{0};
    walk.sink.cancelWhen = [&] { return asked.fetch_add(1) >= 3; };
    watchdog::Within(
        std::chrono::seconds(20), [&] { walk.Run("*.bin", "hit", m_tree.Root()); },
        [] { return std::string("a cancel inside the sparse file's long line, 8 threads"); });
    EXPECT_LE(walk.sink.Rows().size(), 1u);
}

// The process's descriptors as /proc lists them, each with what it is open on.
std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(e.path(), ec);
        out.push_back(e.path().filename().string() + " " + target.string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Workers open and close in descriptor tables of their own and borrow each
// other's directories and big files: whatever they opened is closed in the
// table it lies in, so a search on any number of threads, run whole or
// cancelled, leaves the process's own descriptors exactly as it found them.
// Closing a worker's handle in the process's table would close one of those
// opened there during the search, at numbers the workers' tables use too.
TEST_F(PipelineTest, SearchesLeaveTheProcessesDescriptorsAsTheyWere) {
    std::mt19937 rng(5);
    RandomTree(m_tree, rng, "", 0);
    std::string big;
    for (size_t l = 0; big.size() < (size_t{17} << 20); ++l) {
        big += l % 5000 == 0 ? "a hit in the big file\n" : "another line of the big file\n";
    }
    m_tree.Write("big.txt", big);
    // Descriptors at numbers the workers' own would take, open on known files.
    std::vector<int> held;
    for (int i = 0; i < 24; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (size_t i = 0; i < held.size(); i += 2) ::close(held[i]);
    const auto before = OpenDescriptors();
    Walk whole;
    whole.sink.Set(SearchOption::SubDirs, true);
    whole.Run(m_tree.Root() + "/", "hit", m_tree.Base());
    for (int round = 0; round < 12; ++round) {
        Walk walk;
        walk.threads = 2 + round % 15;
        walk.sink.Set(SearchOption::SubDirs, true);
        std::atomic<int> asked{0};
        const int at = round % 3 == 0 ? static_cast<int>(rng() % 200) : -1;
        if (at >= 0) walk.sink.cancelWhen = [&] { return asked.fetch_add(1) >= at; };
        const std::thread::id here = std::this_thread::get_id();
        std::vector<int> during;
        walk.fs.onOpen = [&] {
            if (std::this_thread::get_id() == here) {
                during.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
        };
        walk.Run(m_tree.Root() + "/", "hit", m_tree.Base());
        if (at < 0) {
            EXPECT_EQ(walk.Transcript(), whole.Transcript()) << walk.threads << " threads";
        }
        for (int fd : during) {
            std::error_code ec;
            EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec),
                      "/dev/null")
                << "descriptor " << fd << ", " << walk.threads << " threads";
            ::close(fd);
        }
        EXPECT_EQ(OpenDescriptors(), before) << walk.threads << " threads, cancel at " << at;
    }
    for (size_t i = 1; i < held.size(); i += 2) ::close(held[i]);
}

}  // namespace
