/*
 * Checks the Qt side of the pictures: the built-in resources go through DibToImage, IconDibToImage
 * and AppIcon, and the results are compared by size, format, colour and alpha. Damaged or
 * mismatched bytes must come back as null images.
 */
#include "res/Resources.h"
#include "res/qt/ResourceImages.h"

#include <QTest>

#include <vector>

class ResourceImagesTest : public QObject {
    Q_OBJECT
  private slots:
    void toolbarStripBecomesAnIndexedImage() {
        const QImage strip = DibToImage(FindResource(tx::res::IDR_MAINFRAME, ResourceType::Bitmap));
        QCOMPARE(strip.size(), QSize(80, 15));
        QCOMPARE(strip.format(), QImage::Format_Indexed8);
        QCOMPARE(strip.colorCount(), 16);
        // pixel() looks the index up in the colour table, so these checks cover both the copied
        // indices and the colours.
        QCOMPARE(strip.pixel(0, 0), qRgb(192, 192, 192));
        QCOMPARE(strip.pixel(7, 7), qRgb(0, 0, 0));
        QCOMPARE(strip.pixel(16 + 8, 8), qRgb(255, 0, 0));
    }

    void aboutPictureKeepsAllItsColours() {
        const QImage picture = DibToImage(FindResource(tx::res::IDB_ABOUT, ResourceType::Bitmap));
        QCOMPARE(picture.size(), QSize(100, 100));
        QCOMPARE(picture.colorCount(), 256);
    }

    void rejectedBytesGiveANullImage() {
        QVERIFY(DibToImage({}).isNull());
        const auto strip = FindResource(tx::res::IDR_MAINFRAME, ResourceType::Bitmap);
        QVERIFY(DibToImage(strip.first(strip.size() - 1)).isNull());
        std::vector<uint8_t> deep(strip.begin(), strip.end());
        // Byte 14 is the low byte of the bit count, so the strip's 4 becomes 24, a depth the
        // parser refuses.
        deep[14] = 24;
        QVERIFY(DibToImage(deep).isNull());
        // An icon image is not a bitmap, and a bitmap not an icon image.
        QVERIFY(DibToImage(FindResource(tx::res::IDR_MAINFRAME, ResourceType::Icon)).isNull());
        // The strip's height of 15 is odd, which the icon kind refuses.
        QVERIFY(IconDibToImage(strip).isNull());
    }

    void appIconHasBothSizesWithATransparentBackground() {
        const QIcon icon = AppIcon();
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY(sizes.contains(QSize(32, 32)));
        QVERIFY(sizes.contains(QSize(16, 16)));
        for (int variant : {0, 1}) {
            const QImage image =
                IconDibToImage(FindResource(tx::res::IDR_MAINFRAME, ResourceType::Icon, variant));
            QVERIFY(!image.isNull());
            // The corner must be masked out and the centre, (16, 16) or (8, 8), opaque.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            const int mid = image.width() / 2;
            QCOMPARE(qAlpha(image.pixel(mid, mid)), 255);
        }
    }
};

// Creates the application object that AppIcon's pixmaps need before the tests run.
QTEST_MAIN(ResourceImagesTest)
#include "ResourceImagesTest.moc"
