// The worker-to-window adapter and the list model behind it, driven from a
// real second thread as the search drives them.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "FormTestSupport.h"
#include "window/ResultsModel.h"
#include "window/WorkerAdapter.h"

class WorkerAdapterTest : public QObject {
    Q_OBJECT
  public:
    explicit WorkerAdapterTest(TestEnvironment&) {}

  private:
    struct Fixture {
        QLabel status;
        QProgressBar progress;
        ResultsView view;
        ResultsModel model;
        // Checks every signal the model sends against the model contract;
        // left out where it would walk a million rows.
        std::optional<QAbstractItemModelTester> tester;
        WorkerAdapter adapter{&status, &progress, &view, &model};
        explicit Fixture(bool checked = true) {
            if (checked)
                tester.emplace(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            view.setModel(&model);
            view.horizontalHeader()->setMinimumSectionSize(0);
            static const ColumnSetup kFive[] = {
                {"c0", 10}, {"c1", 10}, {"c2", 10}, {"c3", 10}, {"c4", 10}};
            adapter.SetupColumns(kFive);
        }
    };

    // Runs `job` on a worker thread while the UI thread keeps its event loop
    // going, as the window does during a search.
    template <class Job>
    static void OnWorker(Job job) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            job();
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
        worker.join();
        QVERIFY(finished);
    }

    static void Row(WorkerAdapter& adapter, FileId file, int64_t line, int64_t count,
                    std::string_view text) {
        const ReportRow row{file, line, count, text};
        adapter.AddRows(std::span(&row, 1));
    }

  private slots:
    // Files and rows, one at a time and in batches, arrive in order, each row
    // with its numbers, its text and the file it came from.
    void rowsArriveInOrderWithTheirCellsAndFiles() {
        Fixture f;
        OnWorker([&] {
            f.adapter.Clear();
            std::vector<std::string> texts;
            std::vector<ReportRow> batch;
            int row = 0;
            for (FileId file = 0; row < 3000; ++file) {
                const std::string name = "file" + std::to_string(file % 7);
                const std::string path = "/d" + std::to_string(file % 3) + "/" + name;
                f.adapter.BeginFile(FileBegan{file, name, path});
                // Odd files give one batch of several rows, even ones a row a call.
                const int rows = file % 2 == 1 ? 5 : 1;
                texts.clear();
                batch.clear();
                for (int k = 0; k < rows; ++k, ++row)
                    texts.push_back("line " + std::to_string(row));
                for (int k = 0; k < rows; ++k) {
                    const int i = row - rows + k;
                    batch.push_back(ReportRow{file, i, -i, texts[static_cast<size_t>(k)]});
                }
                if (rows == 1) {
                    Row(f.adapter, file, batch[0].line, batch[0].count, batch[0].text);
                } else {
                    f.adapter.AddRows(batch);
                }
            }
            f.adapter.WaitUntilApplied();
        });
        QVERIFY(f.model.rowCount() >= 3000);
        for (int i : {0, 1, 1234, 2999}) {
            QCOMPARE(f.model.Cell(i, 1), std::to_string(i));
            QCOMPARE(f.model.Cell(i, 2), std::to_string(-i));
            QCOMPARE(f.model.Cell(i, 3), "line " + std::to_string(i));
            QCOMPARE(f.model.LineNumber(i), i > 0 ? int64_t{i} : int64_t{1});
        }
        // Rows 0 (file 0), 1-5 (file 1), 6 (file 2), 7-11 (file 3).
        for (auto [row, file] : {std::pair{0, 0}, {1, 1}, {5, 1}, {6, 2}, {11, 3}}) {
            QCOMPARE(f.model.Cell(row, 0), "file" + std::to_string(file % 7));
            QCOMPARE(f.model.WalkedPath(row),
                     "/d" + std::to_string(file % 3) + "/file" + std::to_string(file % 7));
        }
    }

    // Numbers are numbers: 64-bit values print back exactly, a row without a
    // line has empty Pos and Line cells, and bytes come back as they went.
    void cellsReadBackExactly() {
        Fixture f;
        f.adapter.BeginFile(FileBegan{0, "name", ""});
        Row(f.adapter, 0, 9223372036854775807, -2147483648LL, "a\tb\xff\r");
        Row(f.adapter, 0, ResultsModel::kNoLine, 0, "");
        Row(f.adapter, 0, 0, 0, "ERROR: File Too Big");
        QCOMPARE(f.model.Cell(0, 1), std::string("9223372036854775807"));
        QCOMPARE(f.model.Cell(0, 2), std::string("-2147483648"));
        QCOMPARE(f.model.Cell(0, 3), std::string("a\tb\xff\r"));
        QCOMPARE(f.model.Cell(0, 4), std::string());
        QCOMPARE(f.model.Cell(1, 1), std::string());
        QCOMPARE(f.model.Cell(1, 2), std::string("0"));
        QCOMPARE(f.model.Cell(1, 3), std::string());
        QCOMPARE(f.model.LineNumber(1), int64_t{1});
        QCOMPARE(f.model.Cell(2, 1), std::string("0"));
        QCOMPARE(f.model.data(f.model.index(0, 1), ResultsModel::SortRole).toLongLong(),
                 9223372036854775807LL);
    }

    // The model keeps rows in runs of a file and texts stored against the text
    // before them: whatever the rows (files interleaved, counts that jump,
    // lines past 2^32 apart, rows without a line, texts alike and not, some
    // longer than a text chunk) and counts rewritten inside a run, every cell
    // reads back as it was given.
    void rowsOfEveryShapeReadBackAsStaged() {
        ResultsModel model;
        std::mt19937 rng(20261225);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        struct Want {
            uint32_t file;
            int64_t line;
            int64_t count;
            std::string text;
        };
        std::vector<Want> want;
        std::vector<uint32_t> files;
        for (int f = 0; f < 5; ++f) {
            files.push_back(model.AddFile("f" + std::to_string(f), "d/f" + std::to_string(f)));
        }
        std::string text = "line 1 holds the needle";
        int64_t line = 1;
        int64_t count = 0;
        uint32_t file = 0;
        for (int i = 0; i < 20000; ++i) {
            const int shape = pick(0, 99);
            if (shape < 3) file = files[static_cast<size_t>(pick(0, 4))];
            if (shape == 3) count += pick(2, 9);
            if (shape == 4) line += int64_t{1} << 33;
            if (shape == 5) line = pick(0, 5);  // lines that go back: a new file's
            line += pick(0, 3);
            ++count;
            // Texts alike line to line, now and then new or empty, a few huge.
            if (shape < 70) {
                if (text.size() < 6) text = "line 1 holds the needle";
                text.replace(5, 1, 1, static_cast<char>('0' + pick(0, 9)));
            } else if (shape < 90) {
                text = std::string(static_cast<size_t>(pick(0, 300)),
                                   static_cast<char>(pick(32, 126)));
            } else if (shape < 95) {
                text.clear();
            } else if (shape == 99 && pick(0, 20) == 0) {
                text = std::string(static_cast<size_t>(pick(600000, 1200000)), 'x') + "end";
            } else {
                text = text.substr(0, text.size() / 2) + "+" + text.substr(text.size() / 2);
            }
            const bool noLine = shape == 98;
            const int64_t l = noLine ? ResultsModel::kNoLine : line;
            QCOMPARE(model.StageRow(file, l, count, text), i);
            want.push_back({file, l, count, noLine ? std::string() : text});
            // A read while rows come: the list paints as it fills.
            if (pick(0, 9) == 0 && model.Cell(i, 3) != want.back().text) QFAIL("staged text");
            if (pick(0, 200) == 0) {
                const int row = pick(0, i);
                want[static_cast<size_t>(row)].count = pick(-5, 5);
                model.SetCount(row, want[static_cast<size_t>(row)].count);
            }
        }
        model.Publish();
        // Backwards and in order, so that no one read leans on the last.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t k = 0; k < want.size(); ++k) {
                const auto row = static_cast<int32_t>(pass == 0 ? want.size() - 1 - k : k);
                const Want& w = want[static_cast<size_t>(row)];
                const std::string pos =
                    w.line == ResultsModel::kNoLine ? "" : std::to_string(w.line);
                if (model.Cell(row, 0) != "f" + std::to_string(w.file) ||
                    model.Cell(row, 1) != pos || model.Cell(row, 2) != std::to_string(w.count) ||
                    model.Cell(row, 3) != w.text || model.Count(row) != w.count ||
                    model.WalkedPath(row) != "d/f" + std::to_string(w.file)) {
                    QFAIL(qPrintable(QString("row %1 differs").arg(row)));
                }
            }
        }
        model.Clear();
        QCOMPARE(model.StoredRows(), 0);
    }

    void invalidUtf8IsShownWithReplacementCharacters() {
        Fixture f;
        f.adapter.BeginFile(FileBegan{0, "caf\xc3\xa9", ""});
        Row(f.adapter, 0, 1, 1, "bad \xff byte");
        QCOMPARE(f.model.data(f.model.index(0, 0), Qt::DisplayRole).toString(),
                 QString::fromUtf8("caf\xc3\xa9"));
        QCOMPARE(f.model.data(f.model.index(0, 3), Qt::DisplayRole).toString(),
                 QStringLiteral("bad \uFFFD byte"));
    }

    // The Count of a grouped row is rewritten at every reported line: a
    // worker far ahead of the window must not queue every value.
    void repeatedCountsEndWithTheLastValue() {
        Fixture f;
        OnWorker([&] {
            f.adapter.BeginFile(FileBegan{0, "a.txt", ""});
            Row(f.adapter, 0, ResultsModel::kNoLine, 0, "");
            for (int i = 1; i <= 100000; ++i) f.adapter.SetCount(0, i);
            f.adapter.SetWindowText("done");
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(f.model.Cell(0, 2), std::string("100000"));
        QCOMPARE(f.model.Count(0), int64_t{100000});
        QCOMPARE(f.status.text(), QStringLiteral("done"));
    }

    void statusAndProgressShowTheLatestValues() {
        Fixture f;
        OnWorker([&] {
            for (int i = 0; i <= 100; ++i) {
                f.adapter.SetWindowText("file " + std::to_string(i));
                f.adapter.SetRange(0, 100);
                f.adapter.SetPos(i);
            }
            f.adapter.SetPos(250);  // clamped, as the native bar does
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.status.text(), QStringLiteral("file 100"));
        QCOMPARE(f.progress.value(), 100);
    }

    void columnsAndWidths() {
        Fixture f;
        OnWorker([&] {
            f.adapter.SetColumnWidths({150, 10, 0, 200, 20});
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.view.columnWidth(0), 150);
        QCOMPARE(f.view.columnWidth(2), 0);
        QCOMPARE(f.view.columnWidth(1), 10);
        // From the UI thread, as SetupColumns runs: the columns are made anew.
        static const ColumnSetup kOne[] = {{"File", 100}};
        f.adapter.SetupColumns(kOne);
        QCOMPARE(f.model.columnCount(), 1);
        QCOMPARE(f.model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("File"));
        QCOMPARE(f.view.columnWidth(0), 100);
    }

    // A reload during a search rebuilds the columns at once, leaving the
    // queued rows to their slices, and a width queued before it does not
    // come back after it.
    void columnCallsOnTheUiThreadFollowThoseQueuedBefore() {
        Fixture f;
        std::thread worker([&] {
            f.adapter.BeginFile(FileBegan{0, "a", ""});
            for (int i = 0; i < 1000; ++i) Row(f.adapter, 0, i + 1, i + 1, "x");
            f.adapter.SetColumnWidths({150, 0, 0, 0, 0});
        });
        worker.join();
        static const ColumnSetup kOne[] = {{"File", 100}};
        f.adapter.SetupColumns(kOne);
        QCOMPARE(f.view.columnWidth(0), 100);
        QCOMPARE(f.model.rowCount(), 0);
        f.adapter.ApplyAll();
        QCOMPARE(f.model.rowCount(), 1000);
        QCOMPARE(f.model.columnCount(), 1);
        QCOMPARE(f.view.columnWidth(0), 100);
    }

    // Clearing between searches drops rows still staged and those published,
    // and file ids start again.
    void clearRestartsRowsAndFiles() {
        Fixture f;
        OnWorker([&] {
            f.adapter.BeginFile(FileBegan{0, "old", "/old"});
            for (int i = 0; i < 10; ++i) Row(f.adapter, 0, i + 1, i + 1, "x");
            f.adapter.Clear();
            f.adapter.BeginFile(FileBegan{0, "new", "/new"});
            Row(f.adapter, 0, 7, 1, "y");
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(f.model.Cell(0, 0), std::string("new"));
        QCOMPARE(f.model.WalkedPath(0), std::string("/new"));
        QCOMPARE(f.model.Cell(0, 1), std::string("7"));
    }

    // A worker that fills the queue waits for room; the window going away
    // frees it and every later call returns at once.
    void closeFreesAWorkerWaitingForRoomOrForTheWindow() {
        Fixture f;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            f.adapter.BeginFile(FileBegan{0, "a", ""});
            for (size_t i = 0; i < WorkerAdapter::kQueueLimit * 2; ++i) {
                Row(f.adapter, 0, static_cast<int64_t>(i) + 1, 1, "x");
            }
            f.adapter.WaitUntilApplied();
            done = true;
        });
        // The UI thread does not drain: the worker must be stuck on room.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(!done);
        f.adapter.Close();
        worker.join();
        QVERIFY(done);
    }

    void aMillionRowsAreAllKept() {
        Fixture f(false);
        OnWorker([&] {
            f.adapter.BeginFile(FileBegan{0, "big.log", ""});
            std::vector<ReportRow> batch;
            for (int i = 0; i < 1000000; i += 256) {
                batch.clear();
                for (int k = i; k < std::min(i + 256, 1000000); ++k) {
                    batch.push_back(ReportRow{0, k + 1, k + 1, "a line of text that matched"});
                }
                f.adapter.AddRows(batch);
            }
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.model.rowCount(), 1000000);
        QCOMPARE(f.model.Cell(999999, 1), std::string("1000000"));
        QCOMPARE(f.model.Cell(500000, 3), std::string("a line of text that matched"));
    }
};

TX_FORM_TEST_MAIN(WorkerAdapterTest)
#include "WorkerAdapterTest.moc"
