// The report-list logic over a plain in-memory list.
#include "report/FormState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Pipeline.h"
#include "platform/DirCursor.h"

namespace {

// One row as the tests compare it, with the numbers already turned into text so that an absent
// number and a 0 can be told apart.
struct Row {
    std::string path;
    // Indexed in the order of Column: File, Pos, Count, Line and the untitled one, so cells[2] is
    // the Count.
    std::array<std::string, 5> cells;
    // The hit spans as "offset+length", space-separated.
    std::string hits;
    // Kept beside the cells because a TooBig row is marked by its kind, not only by its text.
    RowKind kind = RowKind::Line;
};

// The report stream rendered as the list control showed it: five text cells
// a row, numbers written as "%ld" writes them.
class MemoryList : public IReportList {
  public:
    // Replaces the columns and leaves the rows alone, as the interface asks.
    void SetupColumns(std::span<const ColumnSetup> setup) override {
        columns.clear();
        for (const ColumnSetup& c : setup) columns.push_back({c.title, c.width});
    }
    void SetColumnWidths(const std::array<int32_t, kColumnCount>& widths) override {
        // Walks the columns that exist, so before SetupColumns this changes nothing.
        for (size_t i = 0; i < columns.size(); ++i) columns[i].width = widths.at(i);
    }
    // Files go with the rows because ids start again from 0. The columns, `ended` and the two call
    // counters stay, so a test that runs several reports resets those itself.
    void Clear() override {
        rows.clear();
        files.clear();
    }
    void BeginFile(const FileBegan& file) override {
        // The id must equal the file's index here, because AddRows looks the file up by it.
        EXPECT_EQ(file.id, files.size()) << "file ids are given in order";
        files.push_back({std::string(file.name), std::string(file.path)});
    }
    void AddRows(std::span<const ReportRow> added) override {
        // The model is expected to make no call at all when it has no rows to send.
        EXPECT_FALSE(added.empty());
        ++addCalls;
        for (const ReportRow& r : added) {
            // at() throws if a row arrives before its file's BeginFile.
            const auto& file = files.at(r.file);
            std::string hits;
            for (const HitSpan& h : r.hits) {
                if (!hits.empty()) hits += ' ';
                hits += std::to_string(h.offset) + "+" + std::to_string(h.length);
            }
            rows.push_back({file.second,
                            {file.first, r.HasLine() ? std::to_string(r.line) : "",
                             std::to_string(r.count), std::string(r.text), ""},
                            hits,
                            r.kind});
        }
    }
    // Only the Count cell changes. The row number counts from the last Clear, and at() throws for
    // a row that was never sent.
    void SetCount(int32_t row, int64_t count) override {
        ++countCalls;
        rows.at(static_cast<size_t>(row)).cells[2] = std::to_string(count);
    }
    void EndFile(FileId file, int64_t count) override {
        // Written as id and count, so file 0 with 301 reported lines gives "0 301".
        ended.push_back(std::to_string(file) + " " + std::to_string(count));
    }

    std::vector<int32_t> Widths() const {
        std::vector<int32_t> w;
        for (const auto& c : columns) w.push_back(c.width);
        return w;
    }

    struct Column {
        std::string title;
        int32_t width;
    };
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> ended;
    int addCalls = 0;
    int countCalls = 0;
};

// One row through the search's port, as a batch of its own.
void SinkRow(FormState& form, const FileRef& file, int64_t line, std::string_view text,
             int64_t count, RowKind kind = RowKind::Line) {
    RowBatch batch;
    batch.Add(line, count, text, {}, {}, kind);
    form.Rows(file, batch);
}

// A form joined to a MemoryList with its columns set up. Tests push rows in through SinkRow and
// then read what the list received.
class FormStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list has to be attached before SetupColumns, which without one does nothing and
        // would leave the list with no columns.
        form.m_wndResults = &list;
        form.SetupColumns();
    }
    // Leaves one flag set, or none of the four for Layout::None. Rows already sent are not
    // touched.
    void Use(Layout layout) {
        SetFlag(form.OPT_C, layout == Layout::C);
        SetFlag(form.OPT_L, layout == Layout::L);
        SetFlag(form.OPT_H, layout == Layout::H);
        SetFlag(form.OPT_N, layout == Layout::N);
    }
    FormState form;
    MemoryList list;
};

TEST_F(FormStateTest, SetupColumnsRebuildsTheFiveColumnsAndKeepsRows) {
    ASSERT_EQ(list.columns.size(), 5u);
    EXPECT_EQ(list.columns[0].title, "File");
    EXPECT_EQ(list.columns[1].title, "Pos");
    EXPECT_EQ(list.columns[2].title, "Count");
    EXPECT_EQ(list.columns[3].title, "Line");
    EXPECT_EQ(list.columns[4].title, "");
    EXPECT_EQ(list.Widths(), (std::vector<int32_t>{100, 50, 50, 200, 10}));

    Use(Layout::N);
    SinkRow(form, FileRef{"a.c", "a.c"}, 1, "x", 1);
    // Moves the widths to those of the N layout first (150, 30, 0, 200, 20), so the check below
    // shows that SetupColumns really puts the initial ones back.
    form.SetColumnWidths();
    form.SetupColumns();
    EXPECT_EQ(list.columns.size(), 5u);
    EXPECT_EQ(list.Widths(), (std::vector<int32_t>{100, 50, 50, 200, 10}));
    EXPECT_EQ(list.rows.size(), 1u);
}

// The widths are written out here rather than read from kLayouts, so an accidental change to that
// table fails the test.
TEST_F(FormStateTest, ColumnWidthsFollowTheLayout) {
    struct Case {
        Layout layout;
        std::vector<int32_t> widths;
    };
    const Case cases[] = {
        {Layout::C, {150, 0, 50, 0, 20}},       {Layout::L, {150, 0, 0, 0, 20}},
        {Layout::H, {0, 0, 0, 200, 20}},        {Layout::N, {150, 30, 0, 200, 20}},
        {Layout::None, {150, 30, 50, 200, 20}},
    };
    for (const Case& c : cases) {
        Use(c.layout);
        form.SetColumnWidths();
        EXPECT_EQ(list.Widths(), c.widths) << "layout " << static_cast<int>(c.layout);
    }
    // Several flags at once zero the union of their columns.
    Use(Layout::C);
    // C hides Pos and Line, H hides File, Pos and Count; together only the untitled column keeps
    // its width of 20.
    SetFlag(form.OPT_H, 1);
    form.SetColumnWidths();
    EXPECT_EQ(list.Widths(), (std::vector<int32_t>{0, 0, 0, 0, 20}));
}

TEST_F(FormStateTest, LineLayoutsAddOneRowPerLine) {
    for (Layout layout : {Layout::N, Layout::H}) {
        // Begins a fresh report for each layout. Without it the second layout would find the three
        // rows of the first still in the list.
        form.DeleteAllRows();
        Use(layout);
        SinkRow(form, FileRef{"a.c", "d/a.c"}, 2, "two\r", 1);
        SinkRow(form, FileRef{"a.c", "d/a.c"}, 5, "five", 2);
        SinkRow(form, FileRef{"a.c", "d/a.c"}, 9, "nine", 3);
        ASSERT_EQ(list.rows.size(), 3u);
        const char* pos[] = {"2", "5", "9"};
        // Count is a running number: each line's row shows how many lines the file has reported up
        // to and including it.
        const char* count[] = {"1", "2", "3"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(list.rows[i].cells[0], "a.c");
            // H gives Pos, Count and File a width of 0, yet their cells are still filled, so both
            // layouts pass the same checks.
            EXPECT_EQ(list.rows[i].cells[1], pos[i]);
            EXPECT_EQ(list.rows[i].cells[2], count[i]);
            EXPECT_EQ(list.rows[i].path, "d/a.c");
        }
        // The carriage return of a line ending reaches the list as part of the text; the model
        // does not trim it.
        EXPECT_EQ(list.rows[0].cells[3], "two\r");
    }
}

// Line numbers and counts past 2^31 show as they are, in every layout.
TEST_F(FormStateTest, NumbersPast2To31DoNotWrap) {
    for (Layout layout : {Layout::N, Layout::C}) {
        form.DeleteAllRows();
        Use(layout);
        // Held in 32 signed bits these would become -2094967295 and -1294967296.
        SinkRow(form, FileRef{"nl.txt", "d/nl.txt"}, 2200000001, "needle", 3000000000);
        ASSERT_EQ(list.rows.size(), 1u);
        EXPECT_EQ(list.rows[0].cells[2], "3000000000");
        // The C layout's one row per file has no Pos, so the line number can be checked only under
        // N.
        if (layout == Layout::N) {
            EXPECT_EQ(list.rows[0].cells[1], "2200000001");
        }
    }
}

// The list holds at most 2^31 - 1 rows; a report without that limit (the
// command line's) goes on past it. Rows a front end wrote out itself count
// toward it without being sent.
TEST(FormStateRowCap, TheListStopsAtItsLimitAReportWithoutOneGoesOn) {
    // Sets the cap flag at construction and makes PassRows callable from the test.
    struct Form : FormState {
        explicit Form(bool cap) { m_capRows = cap; }
        using FormState::PassRows;
    };
    for (const bool cap : {true, false}) {
        Form form(cap);
        MemoryList list;
        form.m_wndResults = &list;
        form.SetupColumns();
        // A grouping flag would fold the hits into one row per file, and there would be no row
        // count to measure.
        SetFlag(form.OPT_C, 0);
        SetFlag(form.OPT_N, 1);
        const FileRef file{"big.txt", "d/big.txt"};
        // Counts 2147483645 rows as already written without sending them, which leaves room for
        // exactly two below the limit.
        form.PassRows(file, size_t{2147483647} - 2);
        RowBatch batch;
        for (int64_t line = 1; line <= 3; ++line) batch.Add(line, line, "hit");
        // With the cap the first two rows of the three are sent and the third is dropped, so a
        // batch can be split by the limit.
        form.Rows(file, batch);
        form.PassRows(file, 5);
        form.Rows(file, batch);
        // With the cap the second batch adds nothing, leaving 2 rows. Without it both batches go
        // through whole, 3 + 3 = 6, and the five passed rows in between are not sent either way.
        EXPECT_EQ(list.rows.size(), cap ? 2u : 6u) << cap;
    }
}

TEST_F(FormStateTest, GroupedLayoutsKeepOneRowPerFile) {
    for (Layout layout : {Layout::C, Layout::L}) {
        form.DeleteAllRows();
        Use(layout);
        SinkRow(form, FileRef{"a.c", "a.c"}, 2, "x", 1);
        SinkRow(form, FileRef{"a.c", "a.c"}, 5, "x", 2);
        SinkRow(form, FileRef{"a.c", "a.c"}, 9, "x", 3);
        // Has no lines to count, so its own row shows a Count of 0 and keeps its kind.
        SinkRow(form, FileRef{"big", "big"}, 0, "ERROR: File Too Big", 0, RowKind::TooBig);
        // Same bare name in another directory, and a name differing in case:
        // rows of their own.
        SinkRow(form, FileRef{"a.c", "sub/a.c"}, 1, "x", 1);
        SinkRow(form, FileRef{"a.c", "sub/a.c"}, 4, "x", 2);
        SinkRow(form, FileRef{"A.C", "A.C"}, 1, "x", 1);
        // Seven calls make four rows: a.c, big, sub/a.c and A.C. Files are told apart by their
        // full path, compared with case.
        ASSERT_EQ(list.rows.size(), 4u);
        EXPECT_EQ(list.rows[0].path, "a.c");
        EXPECT_EQ(list.rows[0].cells[2], "3");
        // The shared row stands for the file and not for one line, so Pos and Line are empty even
        // though each call gave both.
        EXPECT_EQ(list.rows[0].cells[1], "");
        EXPECT_EQ(list.rows[0].cells[3], "");
        EXPECT_EQ(list.rows[1].cells[0], "big");
        EXPECT_EQ(list.rows[1].cells[2], "0");
        EXPECT_EQ(list.rows[1].kind, RowKind::TooBig);
        EXPECT_EQ(list.rows[0].kind, RowKind::Line);
        EXPECT_EQ(list.rows[2].path, "sub/a.c");
        EXPECT_EQ(list.rows[2].cells[0], "a.c");
        EXPECT_EQ(list.rows[2].cells[2], "2");
        EXPECT_EQ(list.rows[3].cells[0], "A.C");
        EXPECT_EQ(list.rows[3].cells[2], "1");
    }
}

// The same path is searched twice. If the model still took it for the file in hand, it would send
// a SetCount for a row that Clear has removed, and the list's at() would throw.
TEST_F(FormStateTest, ANewSearchForgetsTheRowsOfTheLast) {
    Use(Layout::C);
    SinkRow(form, FileRef{"a.c", "a.c"}, 1, "x", 1);
    form.DeleteAllRows();
    EXPECT_TRUE(list.rows.empty());
    SinkRow(form, FileRef{"a.c", "a.c"}, 1, "x", 1);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].cells[2], "1");
}

// The flags are read as rows arrive, so the switch needs no restart. The third line of a.c adds no
// row and raises the Count of row 0, while row 1 keeps the 2 it was sent with.
TEST_F(FormStateTest, ALayoutChangeDuringASearchAppliesToLaterRows) {
    Use(Layout::N);
    SinkRow(form, FileRef{"a.c", "a.c"}, 1, "x", 1);
    SinkRow(form, FileRef{"a.c", "a.c"}, 2, "y", 2);
    Use(Layout::C);
    SinkRow(form, FileRef{"a.c", "a.c"}, 3, "z", 3);
    SinkRow(form, FileRef{"b.c", "b.c"}, 1, "z", 1);
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[0].cells[2], "3");  // the file's first row takes the count
    EXPECT_EQ(list.rows[1].cells[2], "2");
    EXPECT_EQ(list.rows[2].cells[0], "b.c");
}

TEST_F(FormStateTest, ManyFilesKeepTheirOrder) {
    Use(Layout::C);
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "f" + std::to_string(i);
        SinkRow(form, FileRef{name, name}, 1, "x", 1);
        // Every seventh file reports a second line, so a count update is mixed in among new rows
        // and must land on the row added last.
        if (i % 7 == 0) SinkRow(form, FileRef{name, name}, 2, "x", 2);
    }
    ASSERT_EQ(list.rows.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(list.rows[i].cells[0], "f" + std::to_string(i));
        // File i owns row i, so a count sent to the wrong row shows up as a mismatch at that
        // index.
        EXPECT_EQ(list.rows[i].cells[2], i % 7 == 0 ? "2" : "1");
    }
}

// Through the search's port, files come in order and their rows together; the
// row of the file in hand keeps its rows across a layout change, however many
// files came before it.
TEST_F(FormStateTest, SinkRowsGroupPerFileInOrder) {
    Use(Layout::N);
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "f" + std::to_string(i);
        SinkRow(form, FileRef{name, "d/" + name}, 1, "x", 1);
    }
    // Sent under N as row 3000. After the switch to C the next line of g has to find this row
    // again and set its Count to 2, not add another.
    SinkRow(form, FileRef{"g", "d/g"}, 4, "y", 1);
    Use(Layout::C);
    SinkRow(form, FileRef{"g", "d/g"}, 9, "y", 2);
    SinkRow(form, FileRef{"h", "d/h"}, 2, "y", 1);
    ASSERT_EQ(list.rows.size(), 3002u);
    EXPECT_EQ(list.rows[3000].cells[0], "g");
    EXPECT_EQ(list.rows[3000].cells[2], "2");
    EXPECT_EQ(list.rows[3001].cells[0], "h");
    EXPECT_EQ(list.rows[3001].cells[2], "1");
}

// A batch is one AddRows call; in the C layout the file's one row carries the
// batch's last count, and a later batch of the file sends only its count.
TEST_F(FormStateTest, ABatchIsOneCallAndItsCountsCoalesce) {
    const FileRef file{"big", "d/big"};
    for (Layout layout : {Layout::N, Layout::C}) {
        form.DeleteAllRows();
        // DeleteAllRows does not reset these, and the exact numbers of calls are checked for each
        // layout.
        list.addCalls = list.countCalls = 0;
        Use(layout);
        RowBatch batch;
        // Line numbers are twice the count, so a mix-up of the two would show: the 300th row has
        // Pos 600 and Count 300.
        for (int i = 1; i <= 300; ++i) batch.Add(2 * i, i, "line " + std::to_string(i));
        form.Rows(file, batch);
        RowBatch more;
        more.Add(9000, 301, "last");
        form.Rows(file, more);
        form.EndFile(file, 301);
        EXPECT_EQ(list.files.size(), 1u) << "the path once per file";
        // The id is 0 in both rounds because a new report numbers its files afresh.
        EXPECT_EQ(list.ended, (std::vector<std::string>{"0 301"}));
        if (layout == Layout::N) {
            ASSERT_EQ(list.rows.size(), 301u);
            // One call for each batch, of 300 rows and then of 1; no row's Count is rewritten.
            EXPECT_EQ(list.addCalls, 2);
            EXPECT_EQ(list.countCalls, 0);
            EXPECT_EQ(list.rows[299].cells[1], "600");
            EXPECT_EQ(list.rows[299].cells[3], "line 300");
            EXPECT_EQ(list.rows[300].cells[1], "9000");
        } else {
            ASSERT_EQ(list.rows.size(), 1u);
            // The first batch sends one row already carrying 300, the second only a SetCount to
            // 301. Sending each count in turn would take 300 SetCount calls instead of one.
            EXPECT_EQ(list.addCalls, 1);
            EXPECT_EQ(list.countCalls, 1);
            EXPECT_EQ(list.rows[0].cells[1], "");
            EXPECT_EQ(list.rows[0].cells[2], "301");
        }
        // Clear leaves this list alone, so the next layout would otherwise find two entries.
        list.ended.clear();
    }
}

// Rows carry the spans of the search string only when a front end asks, left
// to right and none overlapping, letters folded as asked; a grouped row has no
// text and so no spans.
TEST_F(FormStateTest, RowsCarryHitSpansWhenAsked) {
    // Offsets refer to "xABab aab", where "ab" stands at 3 and 7, and also at 1 once case is
    // folded. "aab" starts at 6, after the space, and ends with the text.
    struct Case {
        const char* needle;
        CaseFold fold;
        Words words;
        Layout layout;
        const char* hits;
    } cases[] = {
        {"", CaseFold::No, Words::Any, Layout::N, ""},
        {"ab", CaseFold::No, Words::Any, Layout::N, "3+2 7+2"},
        {"ab", CaseFold::Yes, Words::Any, Layout::H, "1+2 3+2 7+2"},
        {"aa", CaseFold::No, Words::Any, Layout::N, "6+2"},
        {"ab", CaseFold::Yes, Words::Any, Layout::C, ""},
        // Whole words: "ab" has a letter beside it everywhere; "aab" stands alone.
        {"ab", CaseFold::Yes, Words::Whole, Layout::N, ""},
        {"aab", CaseFold::No, Words::Whole, Layout::N, "6+3"},
    };
    for (const Case& c : cases) {
        form.DeleteAllRows();
        Use(c.layout);
        // Called again for each case, so a new needle has to replace the one before, and its fold
        // and word settings too.
        form.MarkHits(c.needle, c.fold, c.words);
        SinkRow(form, FileRef{"f", "f"}, 1, "xABab aab", 1);
        ASSERT_EQ(list.rows.size(), 1u);
        EXPECT_EQ(list.rows[0].hits, c.hits) << c.needle << " " << static_cast<int>(c.layout);
    }
}

// Through a real search on disk: the list the stream builds is the same on
// any thread count and row cap, whatever batches the workers made.
TEST(FormStateStream, TheListIsTheSameOnAnyThreadCount) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path root = fs::temp_directory_path() / ("tx-report-" + std::to_string(::getpid()));
    fs::create_directories(root / "sub");
    auto write = [&](const fs::path& path, const std::string& text) {
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before the search reads it.
        std::ofstream(path, std::ios::binary) << text;
    };
    std::string big;
    // Even values of i hit, which makes 3000 hits in 57000 bytes, far more than the read size of
    // 4096 set below.
    for (int i = 0; i < 6000; ++i) big += i % 2 == 0 ? "a hit here\n" : "nothing\n";
    write(root / "a.txt", "hit\nno\nhit again\n");
    write(root / "big.txt", big);
    write(root / "c.txt", "none\n");
    write(root / "sub" / "d.txt", "last hit\n");

    const std::string spec = root.string() + "/";
    for (Layout layout : {Layout::C, Layout::L, Layout::H, Layout::N}) {
        // Holds the rows of the first run, one thread with the default row cap; the seven other
        // runs of the layout are compared with it.
        std::vector<Row> one;
        for (int threads : {1, 2, 3, 8}) {
            for (size_t cap : {size_t{0}, size_t{1}}) {
                // Each run gets its own form and list, so nothing can carry over. SetupColumns is
                // left out because only rows are compared.
                FormState form;
                MemoryList list;
                form.m_wndResults = &list;
                SetFlag(form.SUBDIR, 1);
                SetFlag(form.OPT_C, layout == Layout::C);
                SetFlag(form.OPT_L, layout == Layout::L);
                SetFlag(form.OPT_H, layout == Layout::H);
                SetFlag(form.OPT_N, layout == Layout::N);
                // Has to outlive the run, since params keeps only a pointer to it.
                const tx::os::DirCursor cwd = tx::os::DirCursor::ProcessCurrent();
                WalkParams params;
                params.dirSpec = spec;
                params.search = "hit";
                params.threads = threads;
                params.fs = &tx::os::FileSystem::Real();
                params.cwd = &cwd;
                params.readSize = 4096;  // big.txt is read live, in several batches
                // A cap of 0 in this loop means leaving the default in place; it is not passed on.
                if (cap > 0) params.rowCap = cap;
                form.BeginSearch();
                Pipeline(params, form).Run();
                if (one.empty()) {
                    one = list.rows;
                    const bool grouped = layout == Layout::C || layout == Layout::L;
                    // The hits are 2 in a.txt, 3000 in big.txt and 1 in sub/d.txt, so 3003 lines
                    // or 3 grouped rows. c.txt has no hit and gets no row.
                    ASSERT_EQ(one.size(), grouped ? 3u : 3003u);
                    if (grouped) {
                        // Row 1 is big.txt, whose hits come in over several batches and must still
                        // add up in one Count.
                        EXPECT_EQ(one[1].cells[2], "3000");
                    }
                    continue;
                }
                // Stops the test on a difference in length, so that the loop below never indexes
                // past the end of the shorter list.
                ASSERT_EQ(list.rows.size(), one.size()) << threads << " threads, cap " << cap;
                for (size_t i = 0; i < one.size(); ++i) {
                    ASSERT_EQ(list.rows[i].path, one[i].path) << i;
                    ASSERT_EQ(list.rows[i].cells, one[i].cells) << i;
                }
            }
        }
    }
    fs::remove_all(root);
}

// m_wndResults is left unset. The test passes if each of these calls returns without using the
// missing list.
TEST(FormStateNoList, CallsWithoutAListDoNothing) {
    FormState form;
    form.SetupColumns();
    SinkRow(form, FileRef{"a", "a"}, 1, "b", 1);
    form.SetColumnWidths();
    form.DeleteAllRows();
    SUCCEED();
}

}  // namespace
