/*
 * Checks the DIB parser on pictures built in memory, then the built-in resources through that same
 * parser. The parser tests start from MakeDib's well-formed bytes and read them back, cut them
 * short or patch one header field. The resource tests look pictures up with FindResource and
 * compare their shape, palette and a few chosen pixels. A failed lookup would show as a failed
 * parse, since an empty span is shorter than a header.
 */
#include "res/PackedDib.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

#include "res/tests/DibFixture.h"

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

using tx::res::DibKind;
using tx::res::ParsePackedDib;
using tx::test::MakeDib;
using tx::test::Put16;
using tx::test::Put32;

namespace {

TEST(PackedDibTest, ReadsEveryDepthPixelByPixel) {
    // Odd widths put pixels across byte boundaries and leave row padding.
    for (uint16_t bpp : {1, 4, 8}) {
        // Larger headers move the colour table, so these sizes fail if the parser assumes it
        // starts at byte 40.
        for (uint32_t headerSize : {40u, 108u, 124u}) {
            SCOPED_TRACE(testing::Message() << "bpp " << bpp << " header " << headerSize);
            // Nine pixels take 9, 36 or 72 bits, so the rows are padded to 4, 8 and 12 bytes.
            const auto bytes = MakeDib(9, 5, bpp, headerSize);
            const auto dib = ParsePackedDib(bytes);
            ASSERT_TRUE(dib);
            EXPECT_EQ(dib->width, 9);
            EXPECT_EQ(dib->height, 5);
            EXPECT_EQ(dib->ColourCount(), 1u << bpp);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 9; ++x)
                    ASSERT_EQ(dib->PixelIndex(x, y), (x + 3 * y) % (1 << bpp)) << x << "," << y;
            // MakeDib stores colour 1 as the bytes 3, 2, 1 (blue, green, red), so a reader that
            // swapped red and blue would give 0x030201.
            EXPECT_EQ(dib->Rgb(1), 0x010203u);
        }
    }
}

TEST(PackedDibTest, IconKindSplitsColourRowsAndMask) {
    // The header's height field is 8 here. After the 40-byte header and 64-byte table come 4 * 8 =
    // 32 bytes of colour rows and 4 * 4 = 16 of mask, 48 in all; read as a bitmap of height 8, the
    // rows alone would need 64.
    const auto bytes = MakeDib(9, 4, 4, 40, DibKind::Icon);
    const auto dib = ParsePackedDib(bytes, DibKind::Icon);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->height, 4);
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(dib->MaskBit(0, y));
        EXPECT_FALSE(dib->MaskBit(1, y));
        EXPECT_EQ(dib->PixelIndex(2, y), (2 + 3 * y) % 16);
    }
    // The same bytes read as a plain bitmap are a picture of twice the height
    // whose rows run past the end.
    EXPECT_FALSE(ParsePackedDib(bytes, DibKind::Bitmap));
}

TEST(PackedDibTest, TrailingBytesAreAllowed) {
    auto bytes = MakeDib(3, 3, 8);
    bytes.resize(bytes.size() + 7, 0xEE);
    EXPECT_TRUE(ParsePackedDib(bytes));
}

TEST(PackedDibTest, EveryTruncationIsRejected) {
    for (DibKind kind : {DibKind::Bitmap, DibKind::Icon}) {
        for (uint16_t bpp : {1, 4, 8}) {
            const auto bytes = MakeDib(7, 3, bpp, 40, kind);
            // MakeDib leaves no spare bytes at the end, so each shorter length, from 0 up to one
            // byte less than the whole, must fail, even where the cut takes just row padding.
            for (size_t n = 0; n < bytes.size(); ++n)
                ASSERT_FALSE(ParsePackedDib(std::span(bytes).first(n), kind))
                    << "bpp " << bpp << " cut at " << n;
        }
    }
}

TEST(PackedDibTest, HostileHeadersAreRejected) {
    // Each case changes one field of a 4 x 4, 8-bit DIB of 40 + 1024 + 16 = 1080 bytes. Several
    // values are legal in themselves and fail on size alone: header size 44 leaves 12 bytes for 16
    // of pixels, width 64 needs 256, and height 5 needs 20.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
    };
    const Case cases[] = {
        {"header size below the info header", [](auto& b) { Put32(b, 0, 39); }},
        {"header size past the end", [](auto& b) { Put32(b, 0, uint32_t(b.size()) + 1); }},
        {"header size huge", [](auto& b) { Put32(b, 0, 0xFFFFFFF0u); }},
        {"colour table pushed past the end", [](auto& b) { Put32(b, 0, 44); }},
        {"two planes", [](auto& b) { Put16(b, 12, 2); }},
        {"run-length compressed", [](auto& b) { Put32(b, 16, 1); }},
        {"bit fields", [](auto& b) { Put32(b, 16, 3); }},
        {"compression garbage", [](auto& b) { Put32(b, 16, 0x80000000u); }},
        {"0 bits per pixel", [](auto& b) { Put16(b, 14, 0); }},
        {"2 bits per pixel", [](auto& b) { Put16(b, 14, 2); }},
        {"16 bits per pixel", [](auto& b) { Put16(b, 14, 16); }},
        {"24 bits per pixel", [](auto& b) { Put16(b, 14, 24); }},
        {"32 bits per pixel", [](auto& b) { Put16(b, 14, 32); }},
        {"zero width", [](auto& b) { Put32(b, 4, 0); }},
        {"negative width", [](auto& b) { Put32(b, 4, uint32_t(-4)); }},
        {"most negative width", [](auto& b) { Put32(b, 4, uint32_t(INT_MIN)); }},
        {"absurd width", [](auto& b) { Put32(b, 4, 0x7FFFFFFF); }},
        {"wider than the rows", [](auto& b) { Put32(b, 4, 64); }},
        {"zero height", [](auto& b) { Put32(b, 8, 0); }},
        {"top-down height", [](auto& b) { Put32(b, 8, uint32_t(-4)); }},
        {"most negative height", [](auto& b) { Put32(b, 8, uint32_t(INT_MIN)); }},
        {"absurd height", [](auto& b) { Put32(b, 8, 0x7FFFFFFF); }},
        {"taller than the rows", [](auto& b) { Put32(b, 8, 5); }},
        {"side over the limit", [](auto& b) { Put32(b, 4, tx::res::kMaxDibSide + 1); }},
    };
    for (const Case& c : cases) {
        auto bytes = MakeDib(4, 4, 8);
        // Shows that the unpatched bytes parse, so the rejection below comes from the patch alone.
        ASSERT_TRUE(ParsePackedDib(bytes));
        c.patch(bytes);
        EXPECT_FALSE(ParsePackedDib(bytes)) << c.what;
    }
    auto icon = MakeDib(4, 4, 4, 40, DibKind::Icon);
    // Halving 7 would give 3, a height whose rows fit in these bytes, so the parity test alone
    // must refuse it.
    Put32(icon, 8, 7);
    EXPECT_FALSE(ParsePackedDib(icon, DibKind::Icon)) << "odd icon height";
}

TEST(ResourcesTest, BuiltInPicturesAreWhatTheirUsersExpect) {
    using tx::res::IDB_ABOUT;
    using tx::res::IDR_MAINFRAME;
    struct Case {
        int id;
        ResourceType type;
        int variant;
        int32_t width, height;
        uint16_t bpp;
    };
    // The toolbar's width of 80 is five images of 16. Icon heights are those of the picture, after
    // the parser has halved the header's field.
    const Case cases[] = {
        {IDR_MAINFRAME, ResourceType::Bitmap, 0, 80, 15, 4},
        {IDB_ABOUT, ResourceType::Bitmap, 0, 100, 100, 8},
        {IDR_MAINFRAME, ResourceType::Icon, 0, 32, 32, 4},
        {IDR_MAINFRAME, ResourceType::Icon, 1, 16, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << "/" << c.variant);
        const auto dib =
            ParsePackedDib(FindResource(c.id, c.type, c.variant),
                           c.type == ResourceType::Icon ? DibKind::Icon : DibKind::Bitmap);
        ASSERT_TRUE(dib);
        EXPECT_EQ(dib->width, c.width);
        EXPECT_EQ(dib->height, c.height);
        EXPECT_EQ(dib->bitCount, c.bpp);
    }
    // The first number has no row in the table; the other three have a known number with a type or
    // variant that does not go with it.
    EXPECT_TRUE(FindResource(129, ResourceType::Bitmap).empty());
    EXPECT_TRUE(FindResource(IDB_ABOUT, ResourceType::Icon).empty());
    EXPECT_TRUE(FindResource(IDR_MAINFRAME, ResourceType::Icon, 2).empty());
    EXPECT_TRUE(FindResource(IDR_MAINFRAME, ResourceType::Bitmap, 1).empty());
}

TEST(ResourcesTest, ToolbarStripUsesTheStandardPaletteOnALightGreyFace) {
    const auto dib = ParsePackedDib(FindResource(tx::res::IDR_MAINFRAME, ResourceType::Bitmap));
    ASSERT_TRUE(dib);
    const uint32_t standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                   0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                   0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(dib->Rgb(i), standard[i]) << i;
    // Samples the top-left pixel of each button image, x = 0, 16, 32, 48 and 64, which must show
    // the face colour.
    for (int button = 0; button < 5; ++button)
        EXPECT_EQ(dib->Rgb(dib->PixelIndex(16 * button, 0)), 0xC0C0C0u) << button;
    EXPECT_EQ(dib->Rgb(dib->PixelIndex(7, 7)), 0x000000u);       // the eye's pupil
    EXPECT_EQ(dib->Rgb(dib->PixelIndex(16 + 8, 8)), 0xFF0000u);  // the red dot
}

}  // namespace
