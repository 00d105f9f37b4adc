#pragma once
// Checked view of a packed DIB: a BITMAPINFOHEADER (or a larger header of the
// same family), a colour table of exactly 2^bits entries, then uncompressed
// bottom-up pixel rows, each padded to four bytes. Every reader of the
// program's pictures (the toolbar, the icon, the About picture) goes through
// ParsePackedDib first, so no reader indexes past what the bytes hold.
// Plain C++; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tx::res {

enum class DibKind {
    Bitmap,
    // An icon image: the header's height counts the colour rows and the 1-bpp
    // mask rows that follow them (mask bit 1 = transparent).
    Icon,
};

// Larger sides are refused outright: no picture of this program comes near.
inline constexpr int32_t kMaxDibSide = 16384;

struct DibView {
    int32_t width = 0;
    int32_t height = 0;     // of the picture; for an icon without the mask rows
    uint16_t bitCount = 0;  // 1, 4 or 8
    uint32_t headerSize = 0;
    std::span<const uint8_t> colourTable;  // 2^bitCount entries: blue, green, red, reserved
    std::span<const uint8_t> pixels;       // height rows of stride bytes, bottom row first
    std::span<const uint8_t> mask;         // icons only: height rows of maskStride bytes
    size_t stride = 0;
    size_t maskStride = 0;

    uint32_t ColourCount() const { return uint32_t{1} << bitCount; }
    // x, y count from the top-left corner as the picture is seen; both in range.
    uint8_t PixelIndex(int32_t x, int32_t y) const;
    bool MaskBit(int32_t x, int32_t y) const;
    // Colour-table entry as 0xRRGGBB.
    uint32_t Rgb(uint32_t index) const;
};

// Empty when the bytes are not a packed DIB this program reads: a header that
// is short or claims more than the bytes hold, planes other than 1, a
// compressed picture, more than 8 bits per pixel, a width or height not in
// 1..kMaxDibSide (so no top-down pictures), or a colour table or pixel rows
// cut short. Trailing bytes after the rows are allowed.
std::optional<DibView> ParsePackedDib(std::span<const uint8_t> dib, DibKind kind = DibKind::Bitmap);

}  // namespace tx::res
