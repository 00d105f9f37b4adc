#pragma once
// Resources compiled into the executable, looked up by number. Bitmaps are
// packed DIBs: a BITMAPINFOHEADER, its colour table, then the pixel rows.
// Icon images are packed DIBs of the icon kind: the header's height is twice
// the image's, and the 4-bpp colour rows are followed by a 1-bpp mask
// (1 = transparent); res/PackedDib.h reads both kinds with bounds checks.
// The bytes live for the whole program; any thread may look them up.
#include <cstdint>
#include <span>

enum class ResourceType { Bitmap, Icon };

namespace tx::res {
inline constexpr int IDR_MAINFRAME = 128;  // toolbar strip, application icon
inline constexpr int IDB_ABOUT = 131;      // the About picture
}  // namespace tx::res

// Bitmap 128: the toolbar strip, five 16 x 15 button images side by side, 4 bpp
// in the standard 16-colour palette, on a light grey (192, 192, 192) face:
// Search (an eye), Cancel Search (a red dot), Always On Top (a mountain peak),
// About (an at sign), Help Contents (a question mark).
// Bitmap 131: the About picture, 100 x 100, 8 bpp with 256 colours.
// Icon 128: the application icon, 4 bpp; variant 0 is its 32 x 32 image,
// variant 1 its 16 x 16 image.
// Empty when there is no such resource.
std::span<const uint8_t> FindResource(int id, ResourceType type, int variant = 0);
