// The "..." button: the dialog it opens, and what it puts into the field.
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "FormTestSupport.h"
#include "platform/DirCursor.h"

class MainVBrowseTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVBrowseTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    struct Seen {
        QString title;
        QString directory;
        QString fileName;
        QStringList filters;
        QString filter;
    };

    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;

    // Clicks "..." and, once the dialog is up, notes what it shows and lets
    // `answer` end it.
    Seen Browse(const std::function<void(QFileDialog*)>& answer) {
        Seen seen;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            poll.stop();
            seen.title = dialog->windowTitle();
            seen.directory = dialog->directory().absolutePath();
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                seen.fileName = edit->text();
            }
            seen.filters = dialog->nameFilters();
            seen.filter = dialog->selectedNameFilter();
            answer(dialog);
        });
        poll.start();
        QTest::mouseClick(m_form->m_wndBrowse, Qt::LeftButton);
        return seen;
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(m_tree.filePath("src/main.cpp"), "int main() {}\n");
    }
    void init() {
        QFile::remove(m_env.ProfilePath());
        m_form = std::make_unique<MainV>();
        m_form->OnInitialUpdate();
        m_form->show();
    }
    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    void theDialogOpensWhereTheSpecPoints_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("fileName");
        const QString src = m_tree.filePath("src");
        const QString cwd = QDir::currentPath();
        QTest::newRow("directory and pattern") << src + "/*.cpp" << src << "*.cpp";
        QTest::newRow("pattern only") << "*.txt" << cwd << "*.txt";
        QTest::newRow("empty") << "" << cwd << "";
        QTest::newRow("trailing slash") << src + "/" << src << "";
    }
    void theDialogOpensWhereTheSpecPoints() {
        QFETCH(QString, spec);
        QFETCH(QString, directory);
        QFETCH(QString, fileName);
        Type(m_form->m_wndDirCombo, spec);
        const Seen seen = Browse([](QFileDialog* dialog) { dialog->reject(); });
        QCOMPARE(seen.title, QStringLiteral("Choose A File Or Directory"));
        QCOMPARE(seen.directory, directory);
        QCOMPARE(seen.fileName, fileName);
        QCOMPARE(seen.filters,
                 (QStringList{"C++ Source (*.cpp)", "C++ Headers (*.hpp)", "Header Files (*.h)",
                              "C Source (*.c)", "Text Files (*.txt)", "All Files (*)"}));
        QCOMPARE(seen.filter, QStringLiteral("C++ Source (*.cpp)"));
        // Cancelled: the spec stands, and no history entry begins with it.
        QCOMPARE(m_form->m_wndDirCombo->currentText(), spec);
    }

    void theConfirmedFileBecomesTheSpecAndNothingElseMoves() {
        const QString src = m_tree.filePath("src");
        const QString cwd = QDir::currentPath();
        const std::string searchCwd = tx::os::DirCursor::ProcessCurrent().Path();
        Type(m_form->m_wndDirCombo, src + "/*.cpp");
        Browse([&](QFileDialog* dialog) {
            // As the user types it into the name field.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("main.cpp");
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
        });
        QCOMPARE(m_form->m_wndDirCombo->currentText(), src + "/main.cpp");
        QCOMPARE(QDir::currentPath(), cwd);
        QCOMPARE(tx::os::DirCursor::ProcessCurrent().Path(), searchCwd);
        // The history takes it only when a search is started with it.
        QCOMPARE(m_form->m_wndDirCombo->itemText(0), QString());
    }
};

TX_FORM_TEST_MAIN(MainVBrowseTest)
#include "MainVBrowseTest.moc"
