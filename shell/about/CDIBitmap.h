#pragma once
// One device-independent bitmap from the program's resources (or any packed
// DIB of 1, 4 or 8 bits per pixel with its full colour table), with the
// palette built from its colour table, painted at a given place. The About
// box makes one for every paint of its background. UI thread only.
//
// Qt paints in true colour, so there is no palette to select or realize; the
// palette is the colour lookup the picture is painted through, one opaque
// QRgb per colour-table entry (the entries' flag bytes have no use here).
#include <QPainter>
#include <QRgb>
#include <QVector>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CDIBitmap {
  public:
    using Palette = QVector<QRgb>;

    CDIBitmap() = default;
    ~CDIBitmap() = default;  // releases the bitmap and its palette
    CDIBitmap(const CDIBitmap&) = delete;
    CDIBitmap& operator=(const CDIBitmap&) = delete;

    // Releases what is held, then takes bitmap resource resourceId. True when
    // both the bitmap and its palette are held afterwards; a missing resource
    // or bytes that are not a packed DIB this class reads (res/PackedDib.h)
    // leave the object empty.
    bool Load(int resourceId);
    // The same for bytes in hand; they are copied.
    bool Load(std::span<const uint8_t> packedDib);

    // Paints the part of the picture whose top-left corner is sourceX,
    // sourceY (counted from the picture's top-left corner as it is seen) and
    // whose size is width x height, -1 meaning the picture's own width or
    // height, with its top-left corner at x, y of the painter. The part is
    // clipped to the picture. False, painting nothing, when no bitmap is held.
    bool Draw(QPainter& dc, int x, int y, int width = -1, int height = -1, int sourceX = 0,
              int sourceY = 0) const;

    // A palette of count entries from a DIB colour table (blue, green, red,
    // reserved per entry); null when count is not 1..256 or the table is short.
    static std::unique_ptr<Palette> CreateDIBPalette(int count,
                                                     std::span<const uint8_t> colourTable);

    // What is held, for the About box's tests: empty and null when nothing is.
    std::span<const uint8_t> Resource() const { return m_hResource; }
    const Palette* GetPalette() const { return m_hPalette.get(); }

  private:
    void Release();

    std::vector<uint8_t> m_hResource;  // the packed DIB, checked at Load
    std::unique_ptr<Palette> m_hPalette;
};
