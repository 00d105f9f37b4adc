/*
 * Checks the About box as a user meets it: its texts and their places, its modal run and the
 * picture's pixels. Qt Test runs each private slot as a test of its own, and each slot makes its
 * own boxes, so no state passes between them. Two helpers find labels by text or by control
 * number. The pixel checks compare what the box paints with the same resource decoded by
 * DibToImage.
 */
#include "shell/about/AboutBox.h"

#include "res/Resources.h"
#include "res/qt/ResourceImages.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QLabel* LabelWithText(QWidget& w, const QString& text) {
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

QLabel* VersionControl(QWidget& w) {
    // A label without the property reads as 0 and is passed over.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->property("controlId").toInt() == 1024) return l;
    return nullptr;
}

}  // namespace

class CAboutBoxTest : public QObject {
    Q_OBJECT
  private slots:
    void showsTheProgramsVersionBesideItsCaption() {
        QWidget owner;
        for (int open = 0; open < 2; ++open) {  // read anew each time, same text
            CAboutBox box(&owner);
            QCOMPARE(box.windowTitle(), QStringLiteral("About Trawlex"));
            // With no path given the box reads the running program, here the test itself, so the
            // test executable has to carry version 1.2.0.0.
            QCOMPARE(box.m_strVersion, QStringLiteral("1.2.0.0"));
            box.show();
            QVERIFY(LabelWithText(box, QStringLiteral("WIN32 Multithreaded")));
            QLabel* caption = LabelWithText(box, QStringLiteral("Trawlex Version"));
            QLabel* version = VersionControl(box);
            QVERIFY(caption && version);
            QCOMPARE(version->text(), QStringLiteral("1.2.0.0"));
            QVERIFY(version->geometry().left() >= caption->geometry().right());
            QCOMPARE(version->geometry().top(), caption->geometry().top());
        }
    }

    void aFileWithoutAVersionShowsUnknown() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("no-version"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program\n");
        // Closed so that the text is in the file before the box reads it.
        file.close();
        CAboutBox box(nullptr, path.toLocal8Bit().constData());
        box.show();
        QCOMPARE(VersionControl(box)->text(), QStringLiteral("UNKNOWN Version"));
    }

    void runsModallyOverItsOwnerUntilOk() {
        QWidget owner;
        owner.show();
        CAboutBox box(&owner);
        bool wasModal = false;
        // DoModal blocks until the box ends, so the checks are queued beforehand and run inside
        // its event loop. The modal state exists only during that loop, so it is stored in
        // wasModal and checked afterwards.
        QTimer::singleShot(0, &box, [&] {
            wasModal = QApplication::activeModalWidget() == &box && box.isModal();
            QPushButton* ok = box.findChild<QPushButton*>();
            QVERIFY(ok && ok->isDefault() && ok->text() == QStringLiteral("OK"));
            ok->click();
        });
        QCOMPARE(box.DoModal(), 1);
        QVERIFY(wasModal);
        QCOMPARE(box.parentWidget(), &owner);
        QCOMPARE(box.m_strVersion, QStringLiteral("1.2.0.0"));  // read back from the control

        CAboutBox escaped(&owner);
        QTimer::singleShot(0, &escaped, [&] { QTest::keyClick(&escaped, Qt::Key_Escape); });
        QCOMPARE(escaped.DoModal(), 0);
    }

    void paintsThePictureAtPixel220By50() {
        CAboutBox box(nullptr);
        box.show();
        const QImage picture = DibToImage(FindResource(tx::res::IDB_ABOUT, ResourceType::Bitmap))
                                   .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(picture.size(), QSize(100, 100));
        QRegion covered;
        // Child widgets are painted over the background, so the pixels under them are left out of
        // the comparison.
        for (QWidget* child : box.findChildren<QWidget*>()) covered += child->geometry();
        const QRect place = QRect(220, 50, 100, 100) & box.rect();
        QVERIFY(place.width() > 50 && place.height() > 50);

        // Returns the first differing pixel as text, or an empty string on a match, so that
        // QCOMPARE prints the place. An area wholly under child widgets compares nothing and must
        // not pass as a match.
        auto checkPicture = [&](const QImage& shot, const QRect& area) {
            int compared = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    if (covered.contains(QPoint(x, y))) continue;
                    // Box coordinates less the picture's offset give picture coordinates: box
                    // pixel 260, 90 is picture pixel 40, 40.
                    if (shot.pixel(x, y) != picture.pixel(x - 220, y - 50))
                        return QString("pixel %1,%2").arg(x).arg(y);
                    ++compared;
                }
            }
            return compared > 0 ? QString() : QStringLiteral("nothing compared");
        };
        const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(checkPicture(shot, place), QString());
        // Just outside the picture is the plain background.
        const QRgb background = box.palette().color(QPalette::Window).rgb();
        // The picture starts at column 220 and row 50, so paint one pixel too far left or up shows
        // in these two checks.
        QCOMPARE(shot.pixel(219, 120), background);
        QCOMPARE(shot.pixel(250, 49), background);

        // A part uncovered later is painted again at the same place.
        const QRect uncovered(260, 90, 30, 20);
        QImage part(box.size(), QImage::Format_RGB32);
        part.fill(Qt::black);
        // The target offset equals the region's corner, so pixels keep their box coordinates and
        // checkPicture works unchanged on this image.
        box.render(&part, uncovered.topLeft(), QRegion(uncovered));
        QCOMPARE(checkPicture(part, uncovered), QString());
        // Still black, so the painting did not spill over the region's left edge.
        QCOMPARE(part.pixel(uncovered.left() - 1, uncovered.top()), qRgb(0, 0, 0));
    }
};

QTEST_MAIN(CAboutBoxTest)
#include "CAboutBoxTest.moc"
