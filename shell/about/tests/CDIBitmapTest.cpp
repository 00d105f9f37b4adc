/*
 * Checks loading, clipping, colours and refusals by painting onto a canvas of one known colour and
 * reading the pixels back. Pictures come from MakeDib, whose colours FixtureColour predicts, or
 * from the program's resources, which DibToImage decodes separately for comparison. Where the
 * whole canvas is read, paint outside the wanted place is caught too. Each painter is ended before
 * its image is read. A slot ending in _data supplies the rows that Qt Test feeds one by one to the
 * slot named without that ending.
 */
#include "shell/about/CDIBitmap.h"

#include "res/Resources.h"
#include "res/qt/ResourceImages.h"
#include "res/tests/DibFixture.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <vector>

using tx::test::MakeDib;
using tx::test::Put16;
using tx::test::Put32;

namespace {

// No fixture colour can equal this: red 255 needs index 255, whose green is 510 & 0xFF = 254, not
// 0. The alpha byte is 255 because pixels of an RGB32 image read back as opaque.
constexpr QRgb kBackdrop = 0xFFFF00FF;

QImage Canvas(int w = 40, int h = 30) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kBackdrop);
    return img;
}

// The colour the fixture gives the pixel at x, y of a picture of bpp bits.
QRgb FixtureColour(int x, int y, int bpp) {
    // The index grows by 1 per column and by 3 per row, wrapping at the number of colours, so
    // shifted or flipped rows show up. At 8 bits, pixel 4, 1 has index 7 and the colour 7, 14, 21.
    const int i = (x + 3 * y) % (1 << bpp);
    return qRgb(i, (2 * i) & 0xFF, (3 * i) & 0xFF);
}

bool Untouched(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != kBackdrop) return false;
    return true;
}

}  // namespace

class CDIBitmapTest : public QObject {
    Q_OBJECT
  private slots:
    void drawsNothingWithoutABitmap() {
        QImage img = Canvas();
        QPainter p(&img);
        CDIBitmap bmp;
        QVERIFY(!bmp.Draw(p, 0, 0));
        // A resource that is not found must leave nothing to draw.
        QVERIFY(!bmp.Load(999));
        QVERIFY(!bmp.Draw(p, 0, 0));
        // A failed load also lets go of what an earlier one held.
        QVERIFY(bmp.Load(tx::res::IDB_ABOUT));
        QVERIFY(!bmp.Load(std::span<const uint8_t>()));
        QVERIFY(bmp.Resource().empty());
        QVERIFY(bmp.GetPalette() == nullptr);
        QVERIFY(!bmp.Draw(p, 0, 0));
        p.end();
        QVERIFY(Untouched(img));
    }

    void wholePictureAtItsOwnSize_data() {
        QTest::addColumn<int>("bpp");
        QTest::newRow("1 bpp") << 1;
        QTest::newRow("4 bpp") << 4;
        QTest::newRow("8 bpp") << 8;
    }
    void wholePictureAtItsOwnSize() {
        QFETCH(int, bpp);
        // DIB rows are padded to 4 bytes, and 13 pixels fill no row exactly: they take 2, 7 or 13
        // bytes at 1, 4 or 8 bits, stored as 4, 8 or 16. A wrong row length would therefore show
        // from the second row on.
        const auto dib = MakeDib(13, 7, static_cast<uint16_t>(bpp));
        CDIBitmap bmp;
        QVERIFY(bmp.Load(dib));
        QCOMPARE(bmp.GetPalette()->size(), 1 << bpp);
        QImage img = Canvas();
        QPainter p(&img);
        QVERIFY(bmp.Draw(p, 5, 9, -1, -1, 0, 0));
        p.end();
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const bool inside = x >= 5 && x < 5 + 13 && y >= 9 && y < 9 + 7;
                const QRgb want = inside ? FixtureColour(x - 5, y - 9, bpp) : kBackdrop;
                QVERIFY2(img.pixel(x, y) == want, qPrintable(QString("%1,%2").arg(x).arg(y)));
            }
        }
    }

    void aPartFromTheSourceOrigin_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("sx");
        QTest::addColumn<int>("sy");
        QTest::addColumn<QRect>("painted");  // in source coordinates
        QTest::newRow("inside") << 3 << 2 << 4 << 1 << QRect(4, 1, 3, 2);
        QTest::newRow("own width from a row") << -1 << 2 << 0 << 3 << QRect(0, 3, 10, 2);
        QTest::newRow("own height from a column") << 2 << -1 << 6 << 0 << QRect(6, 0, 2, 6);
        // The picture is 10 x 6, so from 7, 4 only 3 columns and 2 rows remain of the 20 asked
        // for.
        QTest::newRow("past the corner") << 20 << 20 << 7 << 4 << QRect(7, 4, 3, 2);
        // Columns -2 to 1 and rows -1 to 2 are asked for; the picture has columns 0 and 1 and rows
        // 0 to 2 of them.
        QTest::newRow("before the corner") << 4 << 4 << -2 << -1 << QRect(0, 0, 2, 3);
        // Column 10 is the first past the right edge. An empty QRect contains no point, so the
        // whole canvas must keep its backdrop.
        QTest::newRow("outside") << 4 << 4 << 10 << 0 << QRect();
        QTest::newRow("zero width") << 0 << 4 << 0 << 0 << QRect();
        QTest::newRow("negative height") << 4 << -5 << 0 << 0 << QRect();
    }
    void aPartFromTheSourceOrigin() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, sx);
        QFETCH(int, sy);
        QFETCH(QRect, painted);
        const auto dib = MakeDib(10, 6, 8);
        CDIBitmap bmp;
        QVERIFY(bmp.Load(dib));
        QImage img = Canvas();
        QPainter p(&img);
        const int x = 20, y = 10;
        // True is expected even for the rows that paint nothing, since a bitmap is held.
        QVERIFY(bmp.Draw(p, x, y, w, h, sx, sy));
        p.end();
        for (int cy = 0; cy < img.height(); ++cy) {
            for (int cx = 0; cx < img.width(); ++cx) {
                // Turns a canvas pixel back into the source pixel that belongs there. In the row
                // before the corner, canvas 22, 11 gives source 0, 0, so the visible part must
                // start 2 right and 1 down of x, y.
                const QPoint src(cx - x + sx, cy - y + sy);
                const QRgb want =
                    painted.contains(src) ? FixtureColour(src.x(), src.y(), 8) : kBackdrop;
                QVERIFY2(img.pixel(cx, cy) == want, qPrintable(QString("%1,%2").arg(cx).arg(cy)));
            }
        }
    }

    void aSecondLoadReplacesTheFirst() {
        CDIBitmap bmp;
        // The larger picture with more colours goes first, so that anything it left behind would
        // show around the 80 x 15 strip or in the palette's size.
        QVERIFY(bmp.Load(tx::res::IDB_ABOUT));
        QCOMPARE(bmp.GetPalette()->size(), 256);
        QVERIFY(bmp.Load(tx::res::IDR_MAINFRAME));
        QCOMPARE(bmp.GetPalette()->size(), 16);
        const QImage strip = DibToImage(FindResource(tx::res::IDR_MAINFRAME, ResourceType::Bitmap));
        QImage img = Canvas(100, 100);
        QPainter p(&img);
        QVERIFY(bmp.Draw(p, 0, 0));
        p.end();
        QCOMPARE(img.copy(0, 0, 80, 15), strip.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(img.pixel(80, 0), kBackdrop);  // nothing of the wider picture is left
        QCOMPARE(img.pixel(0, 15), kBackdrop);
    }

    void theAboutPictureKeepsItsColours() {
        CDIBitmap bmp;
        QVERIFY(bmp.Load(tx::res::IDB_ABOUT));
        const QImage picture = DibToImage(FindResource(tx::res::IDB_ABOUT, ResourceType::Bitmap));
        QImage img = Canvas(100, 100);
        QPainter p(&img);
        QVERIFY(bmp.Draw(p, 0, 0));
        p.end();
        QCOMPARE(img, picture.convertToFormat(QImage::Format_RGB32));
    }

    void hostileBitmapsAreRefused() {
        const auto good = MakeDib(4, 4, 8);
        // Copies of one well-formed picture, each spoiled in a single respect, so that a refusal
        // can be put down to that change. The offsets are those of the fields in the 40-byte DIB
        // header.
        std::vector<std::vector<uint8_t>> bad(7, good);
        Put16(bad[0], 14, 24);                        // true colour
        Put32(bad[1], 16, 1);                         // run-length compressed
        // At 8 bits the full table has 256 entries of 4 bytes; here only 100 follow the header.
        bad[2].resize(40 + 4 * 100);                  // colour table cut short
        // A row of four 8-bit pixels takes 4 bytes, so 400 rows need 1600 bytes where 4 rows gave
        // 16.
        Put32(bad[3], 8, 400);                        // more rows than the bytes hold
        Put32(bad[4], 8, static_cast<uint32_t>(-4));  // negative height
        Put32(bad[5], 4, 0x7FFFFFFF);                 // absurd width
        Put32(bad[6], 0, 0xFFFFFF00);                 // header larger than everything
        for (size_t i = 0; i < bad.size(); ++i) {
            CDIBitmap bmp;
            QVERIFY2(!bmp.Load(bad[i]), qPrintable(QString::number(i)));
            QVERIFY(bmp.GetPalette() == nullptr);
            QImage img = Canvas();
            QPainter p(&img);
            QVERIFY(!bmp.Draw(p, 0, 0));
            p.end();
            QVERIFY(Untouched(img));
        }
    }

    void paletteFromAColourTable() {
        const uint8_t table[] = {1, 2, 3, 0, 10, 20, 30, 4, 0xFF, 0, 0x80, 0};
        const auto pal = CDIBitmap::CreateDIBPalette(3, table);
        QVERIFY(pal);
        // The second entry, 10, 20, 30, 4, is blue, green, red and a byte that is dropped, which
        // gives red 30, green 20, blue 10.
        QCOMPARE(*pal, (CDIBitmap::Palette{qRgb(3, 2, 1), qRgb(30, 20, 10), qRgb(0x80, 0, 0xFF)}));
        // Four entries need 16 bytes and the table has 12.
        QVERIFY(!CDIBitmap::CreateDIBPalette(4, table));
        QVERIFY(!CDIBitmap::CreateDIBPalette(0, table));
        QVERIFY(!CDIBitmap::CreateDIBPalette(-1, table));
        // Long enough for 257 entries, so the refusal comes from the limit of 256 and not from a
        // short table.
        const std::vector<uint8_t> big(4 * 257);
        QVERIFY(!CDIBitmap::CreateDIBPalette(257, big));
    }
};

QTEST_MAIN(CDIBitmapTest)
#include "CDIBitmapTest.moc"
