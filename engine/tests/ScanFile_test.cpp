#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordingForm.h"
#include "ScanTestSupport.h"
#include "engine/LineReader.h"
#include "engine/SearchThread.h"
#include "platform/DirListing.h"
#include "platform/NamedObjects.h"

namespace {

// A search job's state as the walk leaves it for one file: the cursor on the
// directory, the walked path, and the job's read buffer.
class ScanFileTest : public ::testing::Test {
  protected:
    // The cancel event this test sets is its own: named objects live in a
    // runtime directory of the test's (a private namespace would also do, but
    // it holds for the rest of the process and hides the shared one from the
    // tests that run after this one in the same binary).
    static void SetUpTestSuite() {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        s_oldRuntime = old != nullptr ? new std::string(old) : nullptr;
        s_runtime = new TempDir;
        ::setenv("XDG_RUNTIME_DIR", s_runtime->Path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (s_oldRuntime != nullptr) {
            ::setenv("XDG_RUNTIME_DIR", s_oldRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        delete s_oldRuntime;
        s_oldRuntime = nullptr;
        delete s_runtime;
        s_runtime = nullptr;
    }
    static inline TempDir* s_runtime = nullptr;
    static inline std::string* s_oldRuntime = nullptr;

    void SetUp() override {
        ASSERT_TRUE(m_dir.Cursor().Enter("", tx::os::FollowLinks::Yes, m_job.m_cwd));
        m_job.m_nReadSize = kReadSize;
        m_job.m_pReadBuf = new char[kReadSize];  // freed by the job
        SetFlag(m_form.OPT_C, 0);
        SetFlag(m_form.OPT_N, 1);
    }

    void Scan(const std::string& name, uint32_t high = 0) {
        tx::os::FindData find;
        find.cFileName = name;
        struct stat st {};
        if (stat((m_dir.Path() + "/" + name).c_str(), &st) == 0) {
            find.nFileSizeLow = static_cast<uint32_t>(st.st_size);
            if (S_ISDIR(st.st_mode)) find.dwFileAttributes = tx::os::FILE_ATTRIBUTE_DIRECTORY;
        }
        find.nFileSizeHigh = high;
        m_job.ScanFile(find, m_search);
    }

    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (const auto& row : m_form.Rows()) {
            out.push_back(row.path + "|" + row.cells[0] + "|" + row.cells[1] + "|" + row.cells[2] +
                          "|" + row.cells[3]);
        }
        return out;
    }

    TempDir m_dir;
    RecordingForm m_form;
    SearchThread m_job{"", ""};
    std::string m_search = "hit";
};

TEST_F(ScanFileTest, NumbersAndCountsMarkedLinesPerFile) {
    m_dir.Write("a.txt", "x\nhit\nx\nx\nhit\nx\nx\nx\nhit");
    m_dir.Write("b.txt", "hit\n");
    m_job.m_strWalked = "sub/";
    Scan("a.txt");
    Scan("b.txt");
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"sub/a.txt|a.txt|2|1|hit", "sub/a.txt|a.txt|5|2|hit",
                                        "sub/a.txt|a.txt|9|3|hit", "sub/b.txt|b.txt|1|1|hit"}));
    EXPECT_EQ(m_form.LogOf("status"),
              (std::vector<std::string>{"status a.txt", "status ", "status b.txt", "status "}));
    EXPECT_EQ(m_form.LogOf("range"), (std::vector<std::string>{"range 0-100", "range 0-100"}));
    EXPECT_EQ(m_form.ProgressPositions().back(), 0);
}

// Files that give no row, whatever S holds: the status line shows the name for
// a moment and the bar ends at 0.
TEST_F(ScanFileTest, EmptyMissingAndDirectoryGiveNoRow) {
    m_search = "";
    SetFlag(m_form.OPT_V, 1);  // would report any line, empty ones included
    m_dir.Write("empty", "");
    ASSERT_EQ(mkdir((m_dir.Path() + "/dir").c_str(), 0700), 0);
    for (const char* name : {"empty", "missing", "dir"}) Scan(name);
    EXPECT_TRUE(m_form.Rows().empty());
    EXPECT_EQ(m_form.LogOf("status"),
              (std::vector<std::string>{"status empty", "status ", "status missing", "status ",
                                        "status dir", "status "}));
    EXPECT_EQ(m_form.ProgressPositions(), (std::vector<int32_t>(6, 0)));
}

TEST_F(ScanFileTest, FileOf4GiBOrMoreIsRefused) {
    // Listed for real, so the size's high half comes from the listing.
    const std::string path = m_dir.Path() + "/big";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, (off_t{1} << 32) + 5) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "the file system refuses a 4 GiB sparse file";

    tx::os::DirListing listing;
    tx::os::FindData find;
    ASSERT_TRUE(listing.First(m_job.m_cwd, find));
    while (find.cFileName != "big") ASSERT_TRUE(listing.Next(find));
    ASSERT_EQ(find.nFileSizeHigh, 1u);
    ASSERT_EQ(find.nFileSizeLow, 5u);

    for (int32_t s : {1, 0}) {
        SetFlag(m_form.OPT_S, s);
        m_job.ScanFile(find, m_search);
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"big|big|0|0|ERROR: File Too Big"}));
    EXPECT_TRUE(m_form.LogOf("status").empty());
    EXPECT_TRUE(m_form.ProgressPositions().empty());
}

// A file big enough to be mapped gives the rows and progress of the plain rule.
TEST_F(ScanFileTest, MappedFileGivesWhatTheWindowRuleGives) {
    std::mt19937 rng(5);
    std::string data;
    while (data.size() < kMapThreshold + 100000) {
        const size_t len = rng() % 7 == 0 ? 200 + rng() % 400 : rng() % 90;
        for (size_t k = 0; k < len; ++k) data.push_back("abhit \r"[rng() % 7]);
        data.push_back('\n');
    }
    data += "last hit";
    m_dir.Write("big.txt", data);
    Scan("big.txt");

    const Transcript want =
        ReferenceScan(data, static_cast<uint32_t>(data.size()), m_search, kReadSize, {});
    ASSERT_GT(want.rows.size(), 1000u);
    std::vector<std::string> got;
    for (const auto& row : m_form.Rows()) {
        got.push_back(RowText(std::stoi(row.cells[1]), row.cells[3], std::stoi(row.cells[2])));
    }
    EXPECT_EQ(got, want.rows);
    std::vector<int32_t> progress = want.progress;
    progress.insert(progress.begin(), 0);
    progress.push_back(0);
    EXPECT_EQ(m_form.ProgressPositions(), progress);
}

// A cancel stops a file after its 5000th line, that line's row included; a file
// of fewer lines is read to its end (the walk stops the search after it).
TEST_F(ScanFileTest, CancelStopsAfterLine5000) {
    std::string many;
    for (int l = 0; l < 12000; ++l) many += "hit\n";
    m_dir.Write("many", many);
    m_dir.Write("few", std::string(4999 * 4, 'x') + "hit\n");
    auto cancel = tx::os::NamedEvent::Create(kCancelSearchName);
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(cancel->Set());

    Scan("many");
    auto rows = m_form.Rows();
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows.back().cells[1], "5000");
    Scan("few");
    EXPECT_EQ(m_form.Rows().size(), 5001u);
    EXPECT_EQ(m_form.LogOf("status").back(), "status ");
}

}  // namespace
