// GUI benchmark, not a test: a search with many matching lines through the real
// window (offscreen by default), reporting the rows per second the report list
// takes in and the longest stall of the UI thread's event loop while the search
// runs. A 2 ms timer measures the gaps between its own timeouts.
//
// Usage: tx_gui_bench [--files N] [--lines M] [--grouped] [--preview] [--memory]
//        [--replace-plan] (default 50 x 10000 lines)
//
// --memory: memory given back. A search of a small tree first, then the big
// one, then the small one again; the resident set after each (settled for a
// few seconds), so that what the big search held and did not give back shows
// as the last figure over the first.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/SearchThread.h"
#include "shell/app/CMainFrame.h"
#include "shell/app/CTXApp.h"
#include "window/GroupedResults.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

namespace {

constexpr int kProbeMs = 2;
// The limit is only reported: gaps longer than this are counted and printed, but they do not
// change the exit status.
constexpr qint64 kStallTargetMs = 50;

// The value is the argument after the first match of the name. A name that stands last has no
// value and gives the default. Text that is not a number reads as 0 and is raised to 1, so
// "--lines abc" runs with one line.
int ArgInt(int argc, char** argv, const char* name, int def) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
    }
    return def;
}

// Every file gets the same bytes, built once, with exactly one matching line per step of the loop.
// The total of files times lines is what main later waits for, so a filler line must never hold
// the search string.
bool WriteCorpus(const QString& dir, int files, int lines) {
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        text += "line " + QByteArray::number(i) +
                " holds the needle among some ordinary words of a text file\n";
        // Some lines without a match, so the scanner has work besides rows.
        if (i % 3 == 0) text += "a line without the word, for the scanner to step over\n";
    }
    for (int f = 0; f < files; ++f) {
        QFile file(QDir(dir).filePath(QStringLiteral("file%1.txt").arg(f, 4, 10, QChar('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    }
    return true;
}

// The process's resident set now, in kB.
long ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Runs the event loop for `ms`.
void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A search of `spec` through the window's Search command, to its end.
bool SearchAndWait(CMainFrame* frame, MainV* view, const QString& spec, long long rows) {
    view->m_wndDirCombo->setEditText(spec);
    if (!frame->RouteCommand(tx::ui::ID_SEARCH)) return false;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if ((!SearchThread::IsRunning() && view->Results()->rowCount() >= rows) ||
            clock.elapsed() > 600'000) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return view->Results()->rowCount() == rows;
}

}  // namespace

bool HasFlag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

int main(int argc, char** argv) {
    const int files = ArgInt(argc, argv, "--files", 50);
    const int lines = ArgInt(argc, argv, "--lines", 10000);
    const long long expected = static_cast<long long>(files) * lines;

    QTemporaryDir config;
    QTemporaryDir runtime;
    QTemporaryDir corpus;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    if (!WriteCorpus(corpus.path(), files, lines)) {
        std::fprintf(stderr, "tx_gui_bench: cannot write the corpus\n");
        return 2;
    }
    {
        // Layout N: one row per matching line.
        QFile ini(QDir(config.path()).filePath("trawlex.ini"));
        if (!ini.open(QIODevice::WriteOnly)) return 2;
        ini.write("[TX]\nOPT_I=0\nOPT_S=1\nOPT_V=0\nOPT_C=0\nOPT_L=0\nOPT_H=0\nOPT_N=1\n");
        // --grouped, --preview: View > Group by File, View > Preview on.
        ini.write("[Window]\n");
        if (HasFlag(argc, argv, "--grouped")) ini.write("GROUP_BY_FILE=1\n");
        if (HasFlag(argc, argv, "--preview")) ini.write("PREVIEW=1\n");
    }

    CTXApp theApp;
    theApp.InitInstance();
    CMainFrame* frame = theApp.MainFrame();
    MainV* view = theApp.View();
    view->m_wndSearchCombo->setEditText(QStringLiteral("needle"));

    // --memory: a small search first, as a fresh window's first one is.
    const bool memory = HasFlag(argc, argv, "--memory");
    constexpr int kSmallLines = 39;
    QTemporaryDir small;
    long smallKb = 0;
    if (memory) {
        if (!WriteCorpus(small.path(), 1, kSmallLines)) return 2;
        if (!SearchAndWait(frame, view, small.path() + QStringLiteral("/*.txt"), kSmallLines)) {
            std::fprintf(stderr, "tx_gui_bench: the small search failed\n");
            return 2;
        }
        Settle(3000);
        smallKb = ResidentKb();
    }
    view->m_wndDirCombo->setEditText(corpus.path() + QStringLiteral("/*.txt"));

    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    qint64 longestAt = 0;
    int overTarget = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) {
            const qint64 gap = now - last;
            if (gap > longest) {
                longest = gap;
                longestAt = now;
            }
            if (gap > kStallTargetMs) ++overTarget;
        }
        last = now;
    });

    QEventLoop loop;
    QTimer done;
    done.setInterval(20);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!SearchThread::IsRunning() && view->Results()->rowCount() >= expected) loop.quit();
        // The preview reads the current row's file while rows keep coming.
        if (view->m_bPreview && view->Results()->rowCount() > 0 &&
            !view->m_wndResultsView->currentIndex().isValid() &&
            !view->m_wndGroupedView->currentIndex().isValid()) {
            if (view->m_wndGroupedView->isVisible()) {
                view->m_wndGroupedView->setCurrentIndex(
                    view->Grouped()->index(0, 0, view->Grouped()->index(0, 0)));
            } else {
                view->m_wndResultsView->setCurrentIndex(view->Results()->index(0, 0));
            }
        }
        if (clock.elapsed() > 600'000) loop.quit();
    });

    clock.start();
    probe.start();
    if (!frame->RouteCommand(tx::ui::ID_SEARCH)) {
        std::fprintf(stderr, "tx_gui_bench: Search was not available\n");
        return 2;
    }
    done.start();
    loop.exec();
    const qint64 elapsed = clock.elapsed();
    probe.stop();

    const long long rows = view->Results()->rowCount();
    std::printf("rows            %lld of %lld expected\n", rows, expected);
    std::printf("elapsed         %.3f s\n", elapsed / 1000.0);
    std::printf("rows per second %.0f\n", elapsed > 0 ? rows * 1000.0 / elapsed : 0.0);
    std::printf("longest stall   %lld ms (at %.3f s), target <= %lld ms\n",
                static_cast<long long>(longest), longestAt / 1000.0,
                static_cast<long long>(kStallTargetMs));
    std::printf("stalls > %lld ms  %d\n", static_cast<long long>(kStallTargetMs), overTarget);
    // --replace-plan: Replace Checked over every row, answered No at its
    // question: the time to the question, and the longest stall of the event
    // loop while the plan is made.
    if (HasFlag(argc, argv, "--replace-plan")) {
        view->OnReplace();
        view->m_wndReplaceCombo->setEditText(QStringLiteral("pin"));
        qint64 asked = -1;
        QElapsedTimer planClock;
        QEventLoop planLoop;
        MainV::ReplaceAsker() = [&](QWidget*, const QString&, const QString&) {
            if (asked < 0) asked = planClock.elapsed();
            // The last slice and the sorting after it count up to here.
            if (last >= 0) longest = std::max(longest, clock.elapsed() - last);
            planLoop.quit();
            return false;
        };
        longest = 0;
        overTarget = 0;
        last = -1;
        probe.start();
        planClock.start();
        view->OnReplaceChecked();
        if (asked < 0) {
            QTimer::singleShot(600'000, &planLoop, &QEventLoop::quit);
            planLoop.exec();
        }
        probe.stop();
        std::printf("replace plan    %lld ms for %lld rows\n", static_cast<long long>(asked), rows);
        std::printf("plan stall      %lld ms, target <= %lld ms\n", static_cast<long long>(longest),
                    static_cast<long long>(kStallTargetMs));
    }
    if (memory) {
        Settle(3000);
        const long bigKb = ResidentKb();
        if (!SearchAndWait(frame, view, small.path() + QStringLiteral("/*.txt"), kSmallLines)) {
            std::fprintf(stderr, "tx_gui_bench: the second small search failed\n");
            return 2;
        }
        Settle(3000);
        const long afterKb = ResidentKb();
        std::printf("rss small kB    %ld\n", smallKb);
        std::printf("rss big kB      %ld\n", bigKb);
        std::printf("rss after kB    %ld\n", afterKb);
        std::printf("after / small   %.2f, target <= 1.5\n",
                    smallKb > 0 ? static_cast<double>(afterKb) / smallKb : 0.0);
    }
    frame->close();
    return rows == expected ? 0 : 1;
}
