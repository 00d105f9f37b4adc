#pragma once
// Small packed DIBs built in memory for tests of the pictures' readers.
#include "res/PackedDib.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tx::test {

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A well-formed packed DIB whose pixel at (x, y) from the top-left has index
// (x + 3 * y) mod 2^bpp, and whose colour i is (i, 2i, 3i) in the low bytes.
inline std::vector<uint8_t> MakeDib(int32_t w, int32_t h, uint16_t bpp, uint32_t headerSize = 40,
                                    tx::res::DibKind kind = tx::res::DibKind::Bitmap) {
    const size_t colours = size_t{1} << bpp;
    const size_t stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
    const size_t maskStride = (static_cast<size_t>(w) + 31) / 32 * 4;
    const bool icon = kind == tx::res::DibKind::Icon;
    std::vector<uint8_t> b(headerSize + 4 * colours + stride * h + (icon ? maskStride * h : 0));
    Put32(b, 0, headerSize);
    Put32(b, 4, static_cast<uint32_t>(w));
    Put32(b, 8, static_cast<uint32_t>(icon ? 2 * h : h));
    Put16(b, 12, 1);
    Put16(b, 14, bpp);
    for (size_t i = 0; i < colours; ++i) {
        b[headerSize + 4 * i] = static_cast<uint8_t>(3 * i);
        b[headerSize + 4 * i + 1] = static_cast<uint8_t>(2 * i);
        b[headerSize + 4 * i + 2] = static_cast<uint8_t>(i);
    }
    uint8_t* pixels = b.data() + headerSize + 4 * colours;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(h - 1 - y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            const unsigned v = static_cast<unsigned>(x + 3 * y) % colours;
            const size_t bit = static_cast<size_t>(x) * bpp;
            row[bit / 8] |= static_cast<uint8_t>(v << (8 - bpp - bit % 8));
        }
    }
    if (icon) {
        uint8_t* mask = pixels + stride * h;
        for (int32_t y = 0; y < h; ++y)  // the left column transparent
            mask[static_cast<size_t>(h - 1 - y) * maskStride] = 0x80;
    }
    return b;
}

}  // namespace tx::test
