/*
 * Parses raw bytes into a DibView and reads single pixels back out of it. ParsePackedDib takes the
 * header fields, tests them, and then cuts the colour table, pixel and mask spans out of the
 * caller's buffer, so that buffer must outlive the view. The reading methods do no checks of their
 * own: they rely on a successful parse and on arguments in range.
 */
#include "res/PackedDib.h"

namespace tx::res {
namespace {

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;

// Rounds up to whole 32-bit units: width 9 at 4 bits is 36 bits, (36 + 31) / 32 = 2 units, 8
// bytes.
size_t RowBytes(int32_t width, uint32_t bits) {
    return (static_cast<size_t>(width) * bits + 31) / 32 * 4;
}

}  // namespace

uint8_t DibView::PixelIndex(int32_t x, int32_t y) const {
    const uint8_t* row = pixels.data() + static_cast<size_t>(height - 1 - y) * stride;
    const size_t bit = static_cast<size_t>(x) * bitCount;
    // The leftmost pixel sits in a byte's high bits: at 4 bits, x = 3 starts at bit 12, so byte 1
    // with shift 0, the low half.
    const unsigned shift = 8 - bitCount - bit % 8;
    return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << bitCount) - 1));
}

bool DibView::MaskBit(int32_t x, int32_t y) const {
    const uint8_t* row = mask.data() + static_cast<size_t>(height - 1 - y) * maskStride;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

uint32_t DibView::Rgb(uint32_t index) const {
    const uint8_t* e = colourTable.data() + size_t{index} * 4;
    return uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
}

std::optional<DibView> ParsePackedDib(std::span<const uint8_t> dib, DibKind kind) {
    if (dib.size() < kInfoHeaderSize) return std::nullopt;
    DibView v;
    v.headerSize = Le32(dib, 0);
    v.width = static_cast<int32_t>(Le32(dib, 4));
    int32_t heightField = static_cast<int32_t>(Le32(dib, 8));
    const uint16_t planes = Le16(dib, 12);
    v.bitCount = Le16(dib, 14);
    const uint32_t compression = Le32(dib, 16);

    // The upper bound also keeps the subtraction that gives rest from wrapping below zero.
    if (v.headerSize < kInfoHeaderSize || v.headerSize > dib.size()) return std::nullopt;
    if (planes != 1 || compression != kBiRgb) return std::nullopt;
    if (v.bitCount != 1 && v.bitCount != 4 && v.bitCount != 8) return std::nullopt;
    if (kind == DibKind::Icon) {
        if (heightField % 2 != 0) return std::nullopt;
        heightField /= 2;
    }
    if (v.width < 1 || v.width > kMaxDibSide || heightField < 1 || heightField > kMaxDibSide)
        return std::nullopt;
    v.height = heightField;

    // All sizes below are at most 16384 * 8 / 8 * 16384: far inside size_t.
    const size_t tableBytes = size_t{4} << v.bitCount;
    v.stride = RowBytes(v.width, v.bitCount);
    const size_t pixelBytes = v.stride * static_cast<size_t>(v.height);
    size_t maskBytes = 0;
    if (kind == DibKind::Icon) {
        v.maskStride = RowBytes(v.width, 1);
        maskBytes = v.maskStride * static_cast<size_t>(v.height);
    }
    const size_t rest = dib.size() - v.headerSize;
    // Subtracting what is already proved to fit, in this order, keeps each right-hand side from
    // wrapping.
    if (tableBytes > rest || pixelBytes > rest - tableBytes ||
        maskBytes > rest - tableBytes - pixelBytes)
        return std::nullopt;

    v.colourTable = dib.subspan(v.headerSize, tableBytes);
    v.pixels = dib.subspan(v.headerSize + tableBytes, pixelBytes);
    if (kind == DibKind::Icon)
        v.mask = dib.subspan(v.headerSize + tableBytes + pixelBytes, maskBytes);
    return v;
}

}  // namespace tx::res
