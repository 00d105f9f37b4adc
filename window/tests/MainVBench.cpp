// Not a test: runs one search with many matching lines through the real
// window (layout N) and reports rows per second and the longest gap between
// two turns of the UI thread's event loop.
//   tx_window_bench [lines]   (default 500000)
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "FormTestSupport.h"

int main(int argc, char** argv) {
    static TestEnvironment environment;
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 500000;
    QTemporaryDir tree;
    WriteFile(tree.filePath("big.txt"),
              Lines("a matching line of ordinary length, as source code has them", lines));

    auto form = std::make_unique<MainV>();
    form->OnInitialUpdate();
    form->resize(form->sizeHint());
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return 1;
    form->m_radN->click();
    Type(form->m_wndDirCombo, tree.filePath("*.txt"));
    Type(form->m_wndSearchCombo, QStringLiteral("matching"));

    // A 1 ms timer: the longest gap between its ticks is the longest stall.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
    // Scrolling to the end now and then keeps the view painting new rows.
    QTimer follow;
    follow.setInterval(100);
    QObject::connect(&follow, &QTimer::timeout, [&] { form->m_wndResultsView->scrollToBottom(); });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    ticker.start();
    follow.start();
    form->OnCmdMsg(tx::ui::ID_SEARCH, nullptr);
    // A plain event loop: QTest's waiting sleeps between turns, which would
    // count as stalls.
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!SearchThread::IsRunning() && StatusShowsSeconds(*form)) loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    const bool ended = !SearchThread::IsRunning() && StatusShowsSeconds(*form);
    const qint64 elapsed = clock.elapsed();
    ticker.stop();
    const int rows = form->Results()->rowCount();
    std::printf("lines %d, rows %d%s, %.0f ms, %.0f rows/s, longest event-loop stall %lld ms\n",
                lines, rows, ended ? "" : " (did not end)", static_cast<double>(elapsed),
                rows * 1000.0 / std::max<qint64>(1, elapsed), static_cast<long long>(longestStall));
    return ended && rows == lines ? 0 : 1;
}
