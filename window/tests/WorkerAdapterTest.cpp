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
#include <thread>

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
            for (int i = 0; i < 5; ++i) adapter.InsertColumn(i, "c" + std::to_string(i), 10);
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

  private slots:
    // Rows made call by call and rows made in one call (a line's row) arrive
    // in order, each with its cells and the file it came from.
    void rowsArriveInOrderWithTheirCellsAndFiles() {
        Fixture f;
        OnWorker([&] {
            f.adapter.DeleteAllItems();
            for (int i = 0; i < 3000; ++i) {
                const std::string name = "file" + std::to_string(i % 7);
                const std::string path = "/d" + std::to_string(i % 3) + "/" + name;
                if (i % 2 == 0) {
                    const int32_t row = f.adapter.InsertItem(name, path);
                    f.adapter.SetItemText(row, 1, std::to_string(i));
                    f.adapter.SetItemText(row, 2, std::to_string(-i));
                    f.adapter.SetItemText(row, 3, "line " + std::to_string(i));
                } else {
                    f.adapter.InsertLineRow(name, path, std::to_string(-i), std::to_string(i),
                                            "line " + std::to_string(i));
                }
            }
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.model.rowCount(), 3000);
        for (int i : {0, 1, 1234, 2999}) {
            QCOMPARE(f.model.Cell(i, 0), "file" + std::to_string(i % 7));
            QCOMPARE(f.model.Cell(i, 1), std::to_string(i));
            QCOMPARE(f.model.Cell(i, 2), std::to_string(-i));
            QCOMPARE(f.model.Cell(i, 3), "line " + std::to_string(i));
            QCOMPARE(f.model.WalkedPath(i),
                     "/d" + std::to_string(i % 3) + "/file" + std::to_string(i % 7));
        }
    }

    // Numbers are held as numbers only where they print back byte for byte.
    void cellsReadBackExactly_data() {
        QTest::addColumn<int>("subItem");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("pos number") << 1 << QByteArray("42");
        QTest::newRow("count zero") << 2 << QByteArray("0");
        QTest::newRow("negative") << 2 << QByteArray("-2147483648");
        QTest::newRow("leading zero") << 1 << QByteArray("007");
        QTest::newRow("minus zero") << 2 << QByteArray("-0");
        QTest::newRow("too big") << 2 << QByteArray("2147483648");
        QTest::newRow("spaces") << 1 << QByteArray(" 5");
        QTest::newRow("words") << 2 << QByteArray("ERROR: File Too Big");
        QTest::newRow("line with CR and NUL-free bytes") << 3 << QByteArray("a\tb\xff\r");
        QTest::newRow("untitled column") << 4 << QByteArray("x");
        QTest::newRow("empty") << 2 << QByteArray("");
    }
    void cellsReadBackExactly() {
        QFETCH(int, subItem);
        QFETCH(QByteArray, text);
        Fixture f;
        const int32_t row = f.adapter.InsertItem("name", "");
        f.adapter.SetItemText(row, subItem, "999");
        f.adapter.SetItemText(row, subItem, text.toStdString());
        QCOMPARE(f.model.Cell(row, subItem), text.toStdString());
    }

    void invalidUtf8IsShownWithReplacementCharacters() {
        Fixture f;
        const int32_t row = f.adapter.InsertItem("caf\xc3\xa9", "");
        f.adapter.SetItemText(row, 3, "bad \xff byte");
        QCOMPARE(f.model.data(f.model.index(row, 0), Qt::DisplayRole).toString(),
                 QString::fromUtf8("caf\xc3\xa9"));
        QCOMPARE(f.model.data(f.model.index(row, 3), Qt::DisplayRole).toString(),
                 QStringLiteral("bad \uFFFD byte"));
    }

    // The Count cell of a grouped row is rewritten at every reported line: a
    // worker far ahead of the window must not queue every value.
    void repeatedCellWritesEndWithTheLastValue() {
        Fixture f;
        OnWorker([&] {
            const int32_t row = f.adapter.InsertItem("a.txt", "");
            for (int i = 1; i <= 100000; ++i) f.adapter.SetItemText(row, 2, std::to_string(i));
            f.adapter.SetWindowText("done");
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(f.model.Cell(0, 2), std::string("100000"));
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
            f.adapter.SetColumnWidth(0, 150);
            f.adapter.SetColumnWidth(2, 0);
            f.adapter.SetColumnWidth(7, 99);  // no such column
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.view.columnWidth(0), 150);
        QCOMPARE(f.view.columnWidth(2), 0);
        QCOMPARE(f.view.columnWidth(1), 10);
        // From the UI thread, as SetupColumns runs: remove until none is left.
        int removed = 0;
        while (f.adapter.DeleteColumn(0)) ++removed;
        QCOMPARE(removed, 5);
        QCOMPARE(f.model.columnCount(), 0);
        f.adapter.InsertColumn(9, "File", 100);  // past the end appends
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
            for (int i = 0; i < 1000; ++i) f.adapter.InsertItem("a", "");
            f.adapter.SetColumnWidth(0, 150);
        });
        worker.join();
        while (f.adapter.DeleteColumn(0)) {
        }
        f.adapter.InsertColumn(0, "File", 100);
        QCOMPARE(f.view.columnWidth(0), 100);
        QCOMPARE(f.model.rowCount(), 0);
        f.adapter.ApplyAll();
        QCOMPARE(f.model.rowCount(), 1000);
        QCOMPARE(f.model.columnCount(), 1);
        QCOMPARE(f.view.columnWidth(0), 100);
    }

    // Clearing between searches drops rows still staged and those published.
    void deleteAllItemsRestartsRowNumbers() {
        Fixture f;
        OnWorker([&] {
            for (int i = 0; i < 10; ++i) f.adapter.InsertItem("old", "");
            f.adapter.DeleteAllItems();
            const int32_t row = f.adapter.InsertItem("new", "");
            f.adapter.SetItemText(row, 1, std::to_string(row));
            f.adapter.WaitUntilApplied();
        });
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(f.model.Cell(0, 0), std::string("new"));
        QCOMPARE(f.model.Cell(0, 1), std::string("0"));
    }

    // A worker that fills the queue waits for room; the window going away
    // frees it and every later call returns at once.
    void closeFreesAWorkerWaitingForRoomOrForTheWindow() {
        Fixture f;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (size_t i = 0; i < WorkerAdapter::kQueueLimit * 2; ++i) {
                f.adapter.SetItemText(static_cast<int32_t>(i), 1, "x");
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
            for (int i = 0; i < 1000000; ++i) {
                const int32_t row = f.adapter.InsertItem("big.log", "");
                f.adapter.SetItemText(row, 2, std::to_string(i + 1));
                f.adapter.SetItemText(row, 1, std::to_string(i + 1));
                f.adapter.SetItemText(row, 3, "a line of text that matched");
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
