/*
 * Keeps a private copy of a packed bitmap with the palette made from its colour table, and paints
 * parts of it. Loading by resource number finds the bytes and hands them to the byte overload,
 * which parses and copies them and builds the palette. Drawing parses the copy again, clips the
 * wanted part, copies its colour indices into an 8-bit image and lets Qt look the colours up.
 */
#include "shell/about/CDIBitmap.h"

#include "res/PackedDib.h"
#include "res/Resources.h"

#include <QImage>

#include <algorithm>

void CDIBitmap::Release() {
    m_hResource.clear();
    m_hResource.shrink_to_fit();
    m_hPalette.reset();
}

bool CDIBitmap::Load(int resourceId) {
    Release();
    const std::span<const uint8_t> bytes = FindResource(resourceId, ResourceType::Bitmap);
    if (bytes.empty()) return false;
    return Load(bytes);
}

bool CDIBitmap::Load(std::span<const uint8_t> packedDib) {
    // Releasing first means a refused picture leaves nothing of the earlier one. It also means
    // packedDib must not be a view of this object's own bytes.
    Release();
    const std::optional<tx::res::DibView> dib = tx::res::ParsePackedDib(packedDib);
    if (!dib) return false;
    m_hResource.assign(packedDib.begin(), packedDib.end());
    m_hPalette = CreateDIBPalette(static_cast<int>(dib->ColourCount()), dib->colourTable);
    return m_hPalette != nullptr;
}

std::unique_ptr<CDIBitmap::Palette> CDIBitmap::CreateDIBPalette(
    int count, std::span<const uint8_t> colourTable) {
    // The count is checked before it sizes anything; 3 entries need 12 bytes.
    if (count < 1 || count > 256 || colourTable.size() < static_cast<size_t>(count) * 4)
        return nullptr;
    auto palette = std::make_unique<Palette>();
    palette->reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = colourTable.data() + static_cast<size_t>(i) * 4;
        palette->push_back(qRgb(e[2], e[1], e[0]));
    }
    return palette;
}

bool CDIBitmap::Draw(QPainter& dc, int x, int y, int width, int height, int sourceX,
                     int sourceY) const {
    if (m_hResource.empty()) return false;
    // Load kept only bytes that parse, so this cannot fail.
    const std::optional<tx::res::DibView> dib = tx::res::ParsePackedDib(m_hResource);
    if (!dib) return false;
    const int w = width == -1 ? dib->width : width;
    const int h = height == -1 ? dib->height : height;

    // Clip the source part to the picture; 64-bit so that no sum overflows.
    const int64_t left = std::max<int64_t>(sourceX, 0);
    const int64_t top = std::max<int64_t>(sourceY, 0);
    const int64_t right = std::min<int64_t>(int64_t{sourceX} + w, dib->width);
    const int64_t bottom = std::min<int64_t>(int64_t{sourceY} + h, dib->height);
    // A zero or negative size, or a part wholly outside the picture, paints nothing and still
    // counts as success.
    if (left >= right || top >= bottom) return true;

    QImage part(static_cast<int>(right - left), static_cast<int>(bottom - top),
                QImage::Format_Indexed8);
    if (part.isNull()) return true;
    QVector<QRgb> colours;
    if (m_hPalette) {
        colours = *m_hPalette;
    } else {
        for (uint32_t i = 0; i < dib->ColourCount(); ++i)
            colours.push_back(0xFF000000u | dib->Rgb(i));
    }
    part.setColorTable(colours);
    for (int64_t sy = top; sy < bottom; ++sy) {
        uchar* line = part.scanLine(static_cast<int>(sy - top));
        for (int64_t sx = left; sx < right; ++sx)
            line[sx - left] = dib->PixelIndex(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
    }
    // Clipping on the left or top shifts the target equally: with sourceX -2 and width 4, source
    // columns 0 and 1 land at x + 2 and x + 3.
    dc.drawImage(
        QPoint(static_cast<int>(x + (left - sourceX)), static_cast<int>(y + (top - sourceY))),
        part);
    return true;
}
