#pragma once
// Resources compiled into the executable, looked up by number. Bitmaps and icon
// images are packed DIBs: a BITMAPINFOHEADER, its colour table, then the pixel rows.
#include <cstdint>
#include <span>

enum class ResourceType { Bitmap, Icon };

// Bitmap 128: the toolbar strip; bitmap 131: the About picture. Icon 128: the
// application icon; variant 0 is its 32 x 32 image, variant 1 its 16 x 16 image.
// Empty when there is no such resource.
std::span<const uint8_t> FindResource(int id, ResourceType type, int variant = 0);
