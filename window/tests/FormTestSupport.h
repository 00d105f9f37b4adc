#pragma once
// What the window's tests share: a private environment made before anything
// reads it, small file trees, the command-state query, waiting for a search.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/SearchThread.h"
#include "platform/DirCursor.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/NamedObjects.h"
#include "platform/WorkerThread.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

// Set up before QApplication and before any named object or profile is
// touched: its own profile directory and its own object directory.
struct TestEnvironment {
    QTemporaryDir config;
    QTemporaryDir runtime;
    QTemporaryDir cache;
    TestEnvironment() {
        setenv("XDG_CACHE_HOME", cache.path().toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    }
    QString ProfilePath() const { return config.filePath(QStringLiteral("trawlex.ini")); }
};

// The test object is a static: QTest ends some runs with exit() (-functions,
// which every build asks), and its temporary trees must go then too.
#define TX_FORM_TEST_MAIN(TestClass)                             \
    int main(int argc, char** argv) {                            \
        static TestEnvironment environment;                      \
        QApplication app(argc, argv);                            \
        static std::unique_ptr<TestClass> test;                  \
        test = std::make_unique<TestClass>(environment);         \
        const int result = QTest::qExec(test.get(), argc, argv); \
        test.reset();                                            \
        return result;                                           \
    }

inline void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// `count` lines, each `line` followed by a line feed.
inline QByteArray Lines(const QByteArray& line, int count) {
    QByteArray out;
    out.reserve((line.size() + 1) * count);
    for (int i = 0; i < count; ++i) {
        out += line;
        out += '\n';
    }
    return out;
}

// A form as at start-up: settings loaded, shown on screen.
inline std::unique_ptr<MainV> StartForm() {
    auto form = std::make_unique<MainV>();
    form->OnInitialUpdate();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
    return form;
}

inline bool Enabled(MainV& form, uint32_t id) {
    tx::ui::CCmdUI ui(id);
    form.OnCmdMsg(id, &ui);
    return ui.m_bEnabled;
}

inline int Checked(MainV& form, uint32_t id) {
    tx::ui::CCmdUI ui(id);
    form.OnCmdMsg(id, &ui);
    return ui.m_nCheck;
}

// Replaces a combo's field text the way the user does.
inline void Type(QComboBox* combo, const QString& text) {
    combo->lineEdit()->selectAll();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(combo->lineEdit(), text);
    } else {
        combo->lineEdit()->insert(text);  // as an input method commits it
    }
}

// Waits, without running the event loop, until a search holds the mutex.
inline bool WaitForMutex(bool exists, int timeoutMs = 30000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (tx::os::NamedMutex::Exists(kSearchRunningName) == exists) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits, without running the event loop, until the search has sent the list
// a row more than `before` (MainV::RowsSent): a cancel after it keeps a row
// however slowly a loaded machine starts the search.
inline bool WaitForRowSent(const MainV& form, uint64_t before, int timeoutMs = 30000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (form.RowsSent() > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline bool StatusShowsSeconds(MainV& form) {
    static const QRegularExpression seconds(QStringLiteral("^\\d+ Seconds$"));
    return seconds.match(form.m_wndStatusText->text()).hasMatch();
}

// Runs the event loop until this process's search has ended and its last
// status text is shown.
inline bool WaitForSearchEnd(MainV& form, int timeoutMs = 60000) {
    return QTest::qWaitFor([&] { return !SearchThread::IsRunning() && StatusShowsSeconds(form); },
                           timeoutMs);
}

// Starts a search as the user does: the layout button (none when empty), both
// fields, Search. False when Search was not offered.
inline bool StartSearch(MainV& form, const QString& layout, const QString& dirSpec,
                        const QString& text) {
    if (!layout.isEmpty()) form.findChild<QRadioButton*>(layout)->click();
    Type(form.m_wndDirCombo, dirSpec);
    Type(form.m_wndSearchCombo, text);
    return Enabled(form, tx::ui::ID_SEARCH) && form.OnCmdMsg(tx::ui::ID_SEARCH, nullptr);
}

// The same, and waits for the search's end.
inline bool RunSearch(MainV& form, const QString& layout, const QString& dirSpec,
                      const QString& text) {
    return StartSearch(form, layout, dirSpec, text) && WaitForSearchEnd(form);
}

// The real disk, for a test's file system to override what must fail or wait.
class RealDisk : public tx::os::FileSystem {
  public:
    bool Enter(const tx::os::DirCursor& from, const std::string& dir, tx::os::FollowLinks follow,
               tx::os::DirCursor& out, int32_t& error) override {
        return Real().Enter(from, dir, follow, out, error);
    }
    tx::os::Listing List(const tx::os::DirCursor& dir) override { return Real().List(dir); }
    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override {
        return Real().Open(dir, entry, error);
    }
};

// Records message boxes instead of showing them.
struct RecordedBoxes {
    struct Box {
        std::string text;
        std::string caption;
        uint32_t type;
        tx::os::BoxPurpose purpose;
    };
    std::mutex mutex;
    std::vector<Box> boxes;

    void Install() {
        tx::os::SetMessageBoxHook([this](const std::string& text, const std::string& caption,
                                         uint32_t type, tx::os::BoxPurpose purpose) {
            std::lock_guard lock(mutex);
            boxes.push_back({text, caption, type, purpose});
            return tx::os::IDOK;
        });
    }
    std::vector<Box> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(boxes, {});
    }
};

inline QStringList Column(const ResultsModel& model, int subItem) {
    QStringList out;
    for (int row = 0; row < model.StoredRows(); ++row) {
        out << QString::fromStdString(model.Cell(row, subItem));
    }
    return out;
}
