/*
 * Runs SearchThread::WalkDir over temporary trees and checks what reaches a recording form: result
 * rows, status texts, message boxes and progress positions. The fixture supplies the tree, the
 * form and the cancel event. A test writes its files, sets option flags on the form and calls
 * Walk, which searches on the test's own thread, so the results are complete when it returns.
 * Errors come from injected faults or a missing directory, and cancelling is triggered from a
 * status callback in the middle of a walk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "RecordingForm.h"
#include "WalkTestSupport.h"
#include "engine/SearchThread.h"
#include "platform/DirCursor.h"
#include "platform/FaultInjection.h"
#include "platform/NamedObjects.h"

namespace {

using walktest::TempTree;
using walktest::WatchedStatus;

class WalkDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The form's event, held for the test as the window holds it.
        m_event = tx::os::NamedEvent::Create(kCancelSearchName);
        ASSERT_TRUE(m_event);
        // This pair gives one row for each matching line, which the cancel tests count.
        // RowsBelongToTheFileAsWalked swaps the two to get one row per file with its number of
        // hits.
        SetFlag(m_form.OPT_C, 0);
        SetFlag(m_form.OPT_N, 1);
    }
    // Injected faults are not held by the fixture, so one left behind would strike the next test.
    void TearDown() override { tx::os::fault::ClearAll(); }

    // Walks `spec` on this thread with the search's directory at `from`.
    void Walk(const std::string& spec, const std::string& search, const std::string& from) {
        // A failed ASSERT in here returns from Walk only; the calling test carries on with its own
        // checks.
        SearchThread thread(spec, search);
        // Only the search's own cursor moves, not the working directory of the process, so a
        // relative spec such as "*.txt" is resolved against `from`.
        ASSERT_TRUE(tx::os::DirCursor::ProcessCurrent().Enter(from, tx::os::FollowLinks::Yes,
                                                              thread.m_cwd));
        const std::string before = thread.m_cwd.Path();
        thread.WalkDir(spec, search);
        EXPECT_EQ(thread.m_cwd.Path(), before) << "the walk gives its directory back";
        EXPECT_EQ(thread.m_strWalked, "");
    }

    std::vector<std::string> SortedPaths() const {
        std::vector<std::string> paths;
        for (const auto& row : m_form.Rows()) paths.push_back(row.path);
        // A directory is listed in no fixed order, so rows can only be compared once sorted.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Declared first, so it is destroyed last: it points XDG_RUNTIME_DIR into itself, where the
    // named event made in SetUp belongs.
    TempTree m_tree;
    RecordingForm m_form;
    std::unique_ptr<tx::os::NamedEvent> m_event;
};

TEST_F(WalkDirTest, FiltersNamesAndDescendsAsTheOptionsSay) {
    for (const char* f : {"a.txt", "b.c", "MAKEFILE", "x.y.z", "d.txt/in.txt", "d.txt/src",
                          ".dot/in.txt", "src/a.txt"}) {
        const std::string rel = f;
        // The part before the slash becomes a directory. "d.txt/in.txt" thus makes a directory
        // whose own name fits "*.txt", to show that it is entered but yields no row itself.
        if (rel.find('/') != std::string::npos) m_tree.Dir(rel.substr(0, rel.find('/')));
        m_tree.Write(rel, "hit\n");
    }
    const std::string r = m_tree.Root() + "/";
    struct Case {
        std::string pattern;
        int subdir;
        std::vector<std::string> rel;  // sorted
    };
    // A star does not match a dot: "*" finds MAKEFILE but not a.txt, and "*.*.*" finds only x.y.z.
    // Case is ignored, so "A.TXT" finds a.txt.
    const std::vector<Case> cases = {
        {"*.txt", 0, {"a.txt"}},
        {"*.txt", 1, {"a.txt", "d.txt/in.txt", "src/a.txt"}},
        {"A.TXT", 0, {"a.txt"}},
        {"*", 1, {"MAKEFILE", "d.txt/src"}},
        {"*.*.*", 0, {"x.y.z"}},
        // Directories are never tested against the pattern: "src" passes only
        // the file of that name below d.txt.
        {"src", 1, {"d.txt/src"}},
        {"src", 0, {}},
        // "?" lets "." through, which yields nothing.
        {"?", 1, {}},
        {"", 1, {}},
    };
    for (const Case& c : cases) {
        SetFlag(m_form.SUBDIR, c.subdir);
        m_form.DeleteAllRows();
        Walk(r + c.pattern, "hit", m_tree.Base());
        std::vector<std::string> expected;
        for (const auto& rel : c.rel) expected.push_back(r + rel);
        EXPECT_EQ(SortedPaths(), expected) << c.pattern << " subdir " << c.subdir;
    }

    // Whatever the pattern, a directory whose name begins with a dot is never entered.
    std::vector<std::string> dirs;
    // A directory is announced by its full path and a file by its bare name, so the slash selects
    // directories. Dropping 7 characters removes "status ", and a directory announced more than
    // once counts once.
    for (const auto& line : m_form.LogOf("status /")) dirs.push_back(line.substr(7));
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{m_tree.Root(), r + "d.txt", r + "src"}));
    EXPECT_TRUE(m_form.LogOf("box").empty());
}

TEST_F(WalkDirTest, RowsBelongToTheFileAsWalked) {
    m_tree.Dir("sub");
    m_tree.Write("a.txt", "hit\nhit\n");
    m_tree.Write("sub/a.txt", "hit\n");
    SetFlag(m_form.OPT_N, 0);
    SetFlag(m_form.OPT_C, 1);
    SetFlag(m_form.SUBDIR, 1);

    struct Case {
        std::string spec, from;
        std::vector<std::string> paths;
    };
    // A row's path keeps the directory part as the spec wrote it, including a leading "./", and
    // adds the subdirectories walked below it.
    const std::vector<Case> cases = {
        {"root/*.txt", m_tree.Base(), {"root/a.txt", "root/sub/a.txt"}},
        {"*.txt", m_tree.Root(), {"a.txt", "sub/a.txt"}},
        {"./sub/*.txt", m_tree.Root(), {"./sub/a.txt"}},
    };
    for (const Case& c : cases) {
        m_form.DeleteAllRows();
        Walk(c.spec, "hit", c.from);
        EXPECT_EQ(SortedPaths(), c.paths) << c.spec;
    }
    // Same name, two files: two rows, each with its own count.
    m_form.DeleteAllRows();
    Walk("*.txt", "hit", m_tree.Root());
    auto rows = m_form.Rows();
    // "a.txt" sorts before "sub/a.txt", so row 0 is the file with two hits. The first cell holds
    // the bare name, the same for both; only the path tells them apart.
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.path < b.path; });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells[0], "a.txt");
    EXPECT_EQ(rows[0].cells[2], "2");
    EXPECT_EQ(rows[1].cells[0], "a.txt");
    EXPECT_EQ(rows[1].cells[2], "1");
}

// The listing leaves sizes out; the scanner still gets each file's size, for
// the too-big check and for the progress bar, also through a link.
TEST_F(WalkDirTest, ScannerGetsTheSizeOfEachFile) {
    const std::string big = m_tree.At("big.bin");
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Cut to 32 bits this size would be 5, so a size truncated on its way to the scanner would
    // pass as a tiny file and the error row would be absent.
    const bool sparse = ftruncate(fd, (off_t{1} << 32) + 5) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "the file system refuses a 4 GiB sparse file";
    ASSERT_EQ(symlink("big.bin", m_tree.At("link.bin").c_str()), 0);
    std::string text;
    // No line contains "hit", so this file adds no row and shows up only in the progress
    // positions.
    for (int i = 0; i < 100; ++i) text += "line of forty bytes, without the word.\n";
    m_tree.Write("text.txt", text);

    SetFlag(m_form.OPT_S, 0);
    Walk("*.*", "hit", m_tree.Root());
    std::vector<std::string> tooBig;
    for (const auto& row : m_form.Rows()) {
        std::string line = row.path;
        // Path and cells are joined with bars, so the bar at the end of an expected line stands
        // for an empty last cell.
        for (const std::string& cell : row.cells) line += "|" + cell;
        tooBig.push_back(line);
    }
    std::sort(tooBig.begin(), tooBig.end());
    EXPECT_EQ(tooBig, (std::vector<std::string>{"big.bin|big.bin|0|0|ERROR: File Too Big|",
                                                "link.bin|link.bin|0|0|ERROR: File Too Big|"}));
    // 4,000 bytes: the bar passes through the middle, which it would not for a
    // file taken to be empty.
    const auto pos = m_form.ProgressPositions();
    EXPECT_TRUE(std::any_of(pos.begin(), pos.end(), [](int32_t p) { return p > 0 && p < 100; }));
}

TEST_F(WalkDirTest, ReportsWhatCannotBeListedAndGoesOn) {
    m_tree.Dir("d");
    m_tree.Write("a.txt", "hit\n");
    m_tree.Write("d/b.txt", "hit\n");
    SetFlag(m_form.SUBDIR, 1);
    const std::string spec = m_tree.Root() + "/*.txt";
    using tx::os::fault::Op;
    struct Case {
        std::string name;
        std::string spec;
        Op op;
        // The place as the faulted operation sees it: the bare name for entering a subdirectory,
        // the full path for a listing. "-" injects nothing, and the error then comes from a
        // directory that really does not exist.
        std::string where;
        std::string box;
        std::vector<std::string> rel;
    };
    const std::vector<Case> cases = {
        {"missing directory part",
         m_tree.At("none/*.txt"),
         Op::EnterDir,
         "-",
         "box FindFirstFile: Error #2 " + m_tree.At("none/*.txt") + " [16]",
         {}},
        {"subdirectory not entered",
         spec,
         Op::EnterDir,
         "d",
         "box FindFirstFile: Error #13 d/*.txt [16]",
         {"a.txt"}},
        {"subdirectory not listed",
         spec,
         Op::ListingStart,
         m_tree.At("d"),
         "box FindFirstFile: Error #5 d/*.txt [16]",
         {"a.txt"}},
        {"listing breaks off",
         spec,
         Op::ListingNext,
         m_tree.Root(),
         "box FindNextFile: Error #5 [16]",
         {}},
    };
    for (const Case& c : cases) {
        tx::os::fault::ClearAll();
        if (c.where != "-") {
            // The injected number must come back in the box text: 13 as "Error #13", 5 as "Error
            // #5".
            tx::os::fault::Inject(c.op, c.op == Op::EnterDir ? 13 : 5, c.where, 0);
        }
        m_form.DeleteAllRows();
        // Only lines logged from here on are examined, so an earlier case's boxes are not counted
        // again.
        const size_t logStart = m_form.Log().size();
        Walk(c.spec, "hit", m_tree.Base());

        const auto log = m_form.Log();
        std::vector<std::string> boxes;
        for (size_t i = logStart; i < log.size(); ++i) {
            if (log[i].rfind("box ", 0) == 0) {
                boxes.push_back(log[i]);
                // A listing that cannot start empties the status line first.
                if (log[i].rfind("box FindFirstFile", 0) == 0) {
                    // Keeps log[i - 1] within this case's own lines.
                    ASSERT_GT(i, logStart);
                    EXPECT_EQ(log[i - 1], "status ") << c.name;
                }
            }
        }
        EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.name;
        std::vector<std::string> expected;
        for (const auto& rel : c.rel) expected.push_back(m_tree.At(rel));
        // The first entry may be a.txt or d, which leads to d/b.txt, so the number of rows is
        // bounded instead of the paths being compared.
        if (c.op == Op::ListingNext) {
            // Only the first entry arrived: whatever it was, nothing after it.
            EXPECT_LE(m_form.Rows().size(), 1u) << c.name;
        } else {
            EXPECT_EQ(SortedPaths(), expected) << c.name;
        }
    }
}

TEST_F(WalkDirTest, CancelStopsEveryLevelAfterTheEntryInHand) {
    m_tree.Dir("a/b/c");
    // Five matching files at each of four levels: a walk that ignored the cancel would give 20
    // rows.
    for (const char* dir : {"", "a/", "a/b/", "a/b/c/"}) {
        for (int i = 0; i < 5; ++i) {
            m_tree.Write(std::string(dir) + "f" + std::to_string(i) + ".txt", "hit\n");
        }
    }
    SetFlag(m_form.SUBDIR, 1);
    WatchedStatus status;
    size_t rowsAtCancel = 0;
    bool cancelled = false;
    const std::string trigger = m_tree.At("a/b");
    status.onText = [&](const std::string& text) {
        // The status names a/b before any of its entries is handled, so the row count taken here
        // is the exact state at the cancel.
        if (text == trigger) {
            rowsAtCancel = m_form.Rows().size();
            cancelled = m_event->Set();
        }
    };
    m_form.m_wndStatus = &status;

    Walk(m_tree.Root() + "/*.txt", "hit", m_tree.Base());
    ASSERT_TRUE(cancelled);
    const auto rows = m_form.Rows();
    // The first entry of a/b is still handled (when it is c, c's first entry
    // too); nothing after it at any level.
    ASSERT_LE(rows.size(), rowsAtCancel + 1);
    for (size_t i = rowsAtCancel; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].path.rfind(trigger + "/", 0), 0u) << rows[i].path;
    }
    // The status object is a local, while the form lives on in the fixture, so the pointer is
    // taken back before the local goes.
    m_form.m_wndStatus = nullptr;
}

TEST_F(WalkDirTest, CancelDuringAFileStopsItAtLine5000) {
    std::string big;
    // A scan that ignored the event would add 12,000 rows, far from the 5,000 expected.
    for (int i = 0; i < 12000; ++i) big += "hit\n";
    m_tree.Write("big.txt", big);
    for (int i = 0; i < 5; ++i) m_tree.Write("small" + std::to_string(i) + ".txt", "hit\n");
    WatchedStatus status;
    size_t rowsAtCancel = 0;
    status.onText = [&](const std::string& text) {
        if (text == "big.txt") {
            rowsAtCancel = m_form.Rows().size();
            m_event->Set();
        }
    };
    m_form.m_wndStatus = &status;

    Walk(m_tree.Root() + "/*.txt", "hit", m_tree.Base());
    const auto rows = m_form.Rows();
    // Small files listed before big.txt have their rows already, and those listed after it must
    // add none: with two before it, the total is 5,002.
    ASSERT_EQ(rows.size(), rowsAtCancel + 5000);
    EXPECT_EQ(rows.back().path, m_tree.At("big.txt"));
    EXPECT_EQ(rows.back().cells[1], "5000");
    m_form.m_wndStatus = nullptr;
}

}  // namespace
