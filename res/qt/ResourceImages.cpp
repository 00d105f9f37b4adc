/*
 * Copies packed DIBs into Qt images that own their pixels. Both converters parse first and return
 * a null image on rejection, then go through the picture top row first, leaving the bottom-up
 * order to DibView. AppIcon chains lookup, conversion and pixmap for each icon size.
 */
#include "res/qt/ResourceImages.h"

#include "res/PackedDib.h"
#include "res/Resources.h"

#include <QList>
#include <QPixmap>

using tx::res::DibKind;
using tx::res::DibView;

QImage DibToImage(std::span<const uint8_t> packedDib) {
    const std::optional<DibView> dib = tx::res::ParsePackedDib(packedDib);
    if (!dib) return {};
    QImage image(dib->width, dib->height, QImage::Format_Indexed8);
    if (image.isNull()) return {};
    QList<QRgb> colours;
    colours.reserve(static_cast<qsizetype>(dib->ColourCount()));
    // Rgb leaves the top byte zero, which Qt would take as fully transparent, so alpha is set
    // here.
    for (uint32_t i = 0; i < dib->ColourCount(); ++i) colours.push_back(0xFF000000u | dib->Rgb(i));
    image.setColorTable(colours);
    for (int32_t y = 0; y < dib->height; ++y) {
        uchar* line = image.scanLine(y);
        for (int32_t x = 0; x < dib->width; ++x) line[x] = dib->PixelIndex(x, y);
    }
    return image;
}

QImage IconDibToImage(std::span<const uint8_t> iconDib) {
    const std::optional<DibView> dib = tx::res::ParsePackedDib(iconDib, DibKind::Icon);
    if (!dib) return {};
    QImage image(dib->width, dib->height, QImage::Format_ARGB32);
    if (image.isNull()) return {};
    for (int32_t y = 0; y < dib->height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < dib->width; ++x)
            line[x] = dib->MaskBit(x, y) ? 0u : 0xFF000000u | dib->Rgb(dib->PixelIndex(x, y));
    }
    return image;
}

QIcon AppIcon() {
    QIcon icon;
    for (int variant : {0, 1}) {
        const QImage image =
            IconDibToImage(FindResource(tx::res::IDR_MAINFRAME, ResourceType::Icon, variant));
        // A variant that fails to convert is left out; if both fail, the icon is null.
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
