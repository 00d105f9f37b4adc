#pragma once
// The program's pictures as Qt images, for the toolbar, the window icon and
// the About box. UI thread (QIcon and QPixmap belong to it); DibToImage alone
// may run anywhere.
#include <QIcon>
#include <QImage>

#include <cstdint>
#include <span>

// A packed DIB of 1, 4 or 8 bits per pixel as an indexed image with the DIB's
// own colour table (opaque colours); a null QImage when res/PackedDib.h
// rejects the bytes.
QImage DibToImage(std::span<const uint8_t> packedDib);

// An icon image (colour rows plus mask) as ARGB32, transparent where the mask
// says so; null when rejected.
QImage IconDibToImage(std::span<const uint8_t> iconDib);

// Icon 128 in both its sizes, 32 x 32 and 16 x 16.
QIcon AppIcon();
