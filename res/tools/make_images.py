#!/usr/bin/env python3
"""Draws the program's pictures and writes them as packed DIBs.

Run from anywhere: res/tools/make_images.py [output-dir]   (default: res/images)

The output is byte-for-byte the same on every run and machine: integer
arithmetic only, no clock, no randomness. The .dib files it writes are
committed; the build compiles them into the executables.

  toolbar.dib      80 x 15, 4 bpp: five 16 x 15 button images side by side
  app_icon_32.dib  32 x 32, 4 bpp icon image (colour rows + 1-bpp mask rows)
  app_icon_16.dib  16 x 16, 4 bpp icon image
  about.dib       100 x 100, 8 bpp with a 256-entry colour table
"""

import os
import struct
import sys

# The standard 16-colour palette, in its usual order.
PAL16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

# Letters of the pixel maps below.
KEY = {
    '.': SILVER, 'k': BLACK, 'w': WHITE, 'b': BLUE, 'n': NAVY, 'r': RED, 'm': MAROON,
    'g': GRAY, 'G': GREEN, 'o': OLIVE, 'y': YELLOW, 't': TEAL, 'a': AQUA,
}


def grid(rows, width, height):
    assert len(rows) == height, len(rows)
    for r in rows:
        assert len(r) == width, (len(r), r)
    return [[KEY[c] for c in r] for r in rows]


EYE = grid([
    "................",
    "................",
    "................",
    ".....kkkkkk.....",
    "...kkwwwwwwkk...",
    "..kwwwbbbbwwwk..",
    ".kwwwbbkkbbwwwk.",
    "kwwwwbkkkkbwwwwk",
    ".kwwwbbkkbbwwwk.",
    "..kwwwbbbbwwwk..",
    "...kkwwwwwwkk...",
    ".....kkkkkk.....",
    "................",
    "................",
    "................",
], 16, 15)

RED_DOT = grid([
    "................",
    "................",
    "......mmmm......",
    "....mmrrrrmm....",
    "...mrrwwrrrrm...",
    "...mrwwrrrrrm...",
    "..mrrwrrrrrrrm..",
    "..mrrrrrrrrrrm..",
    "..mrrrrrrrrrrm..",
    "..mrrrrrrrrrrm..",
    "...mrrrrrrrrm...",
    "...mrrrrrrrrm...",
    "....mmrrrrmm....",
    "......mmmm......",
    "................",
], 16, 15)

MOUNTAIN = grid([
    "................",
    "................",
    ".......k........",
    "......kwk.......",
    ".....kwwwk......",
    ".....kwgwk......",
    "....kgwgggk.....",
    "....kgggggk..k..",
    "...kgggggggkkwk.",
    "...kggggggggkgk.",
    "..kgggggggggggk.",
    "..kGGGGGGGGGGGGk",
    ".kGGGGGGGGGGGGGk",
    "kkkkkkkkkkkkkkkk",
    "................",
], 16, 15)

AT_SIGN = grid([
    "................",
    "................",
    ".....nnnnnn.....",
    "....n......n....",
    "...n..nnnn..n...",
    "..n..n...n..n...",
    "..n.n....n..n...",
    "..n.n....n..n...",
    "..n.n...nn..n...",
    "..n..nnn.nnn....",
    "...n............",
    "....n.......n...",
    ".....nnnnnnn....",
    "................",
    "................",
], 16, 15)

QUESTION = grid([
    "................",
    "................",
    ".....nnnnnn.....",
    "....nn....nn....",
    "....nn....nn....",
    "..........nn....",
    ".........nn.....",
    "........nn......",
    ".......nn.......",
    ".......nn.......",
    "................",
    ".......nn.......",
    ".......nn.......",
    "................",
    "................",
], 16, 15)

BUTTONS = [EYE, RED_DOT, MOUNTAIN, AT_SIGN, QUESTION]


def stride(width, bpp):
    return (width * bpp + 31) // 32 * 4


def pack_rows(pixels, width, bpp):
    """Rows bottom-up, each padded to a multiple of four bytes."""
    out = bytearray()
    for row in reversed(pixels):
        bits = 0
        nbits = 0
        line = bytearray()
        for x in range(width):
            bits = (bits << bpp) | row[x]
            nbits += bpp
            if nbits == 8:
                line.append(bits)
                bits = nbits = 0
        if nbits:
            line.append(bits << (8 - nbits))
        line.extend(b'\0' * (stride(width, bpp) - len(line)))
        out += line
    return bytes(out)


def header(width, height_field, bpp, image_size):
    # BITMAPINFOHEADER: size, width, height, planes, bit count, compression,
    # image size, x and y resolution, colours used, colours important.
    return struct.pack('<IiiHHIIiiII', 40, width, height_field, 1, bpp, 0, image_size, 0, 0, 0, 0)


def colour_table(pal):
    return b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in pal)


def packed_dib(pixels, width, height, bpp, pal):
    assert len(pal) == 1 << bpp
    rows = pack_rows(pixels, width, bpp)
    return header(width, height, bpp, len(rows)) + colour_table(pal) + rows


def icon_dib(pixels, mask, width, height):
    """An icon image: the height field counts the colour rows and the mask rows
    together; the 4-bpp colour rows come first, then the 1-bpp mask rows
    (1 = transparent), both bottom-up."""
    colour = pack_rows(pixels, width, 4)
    andmask = pack_rows(mask, width, 1)
    return header(width, 2 * height, 4, len(colour) + len(andmask)) + colour_table(PAL16) + colour + andmask


def toolbar():
    strip = [sum((b[y] for b in BUTTONS), []) for y in range(15)]
    return packed_dib(strip, 16 * len(BUTTONS), 15, 4, PAL16)


def in_circle(x, y, cx2, cy2, r2):
    """Pixel centre (x + 0.5, y + 0.5) inside the circle; coordinates doubled."""
    dx = 2 * x + 1 - cx2
    dy = 2 * y + 1 - cy2
    return dx * dx + dy * dy <= r2 * r2


def app_icon(size):
    """A page of text lines with a magnifying glass over it."""
    s = size // 16  # 1 for 16 x 16, 2 for 32 x 32
    px = [[BLACK] * size for _ in range(size)]
    opaque = [[False] * size for _ in range(size)]

    def put(x, y, c):
        if 0 <= x < size and 0 <= y < size:
            px[y][x] = c
            opaque[y][x] = True

    # The page: white with a black edge and grey text lines.
    left, top, right, bottom = 1 * s, 0, 12 * s - 1, 15 * s + s - 1
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            edge = x in (left, right) or y in (top, bottom)
            put(x, y, BLACK if edge else WHITE)
    for i, ly in enumerate(range(3 * s, 14 * s, 2 * s)):
        end = right - 2 * s if i % 2 else right - 3 * s - s
        for x in range(left + 2 * s, end + 1):
            for t in range(max(1, s // 2)):
                put(x, ly + t, NAVY)

    # The glass: an aqua lens in a black rim, a handle down to the right.
    cx2, cy2 = 2 * 9 * s, 2 * 8 * s
    r_out, r_in = 2 * 4 * s, 2 * 4 * s - 2 * max(1, s)
    for y in range(size):
        for x in range(size):
            if in_circle(x, y, cx2, cy2, r_out):
                put(x, y, AQUA if in_circle(x, y, cx2, cy2, r_in) else BLACK)
    # A glint on the lens.
    put(7 * s, 6 * s, WHITE)
    put(7 * s + s - 1, 6 * s, WHITE)
    put(7 * s, 6 * s + s - 1, WHITE)
    for i in range(3 * s + s // 2):
        x = 12 * s + i
        y = 11 * s + i
        for t in range(-s + 1 if s > 1 else 0, s + 1):
            put(x + t, y, MAROON if t else OLIVE)
        put(x, y + 1, MAROON)

    mask = [[0 if opaque[y][x] else 1 for x in range(size)] for y in range(size)]
    return icon_dib(px, mask, size, size)


def about_palette():
    pal = []
    # 0-127: evening sky, deep blue at the top to orange at the horizon.
    for i in range(128):
        r = 16 + i * 224 // 127
        g = 24 + i * 120 // 127
        b = 112 - i * 80 // 127
        pal.append((r, g, b))
    # 128-191: the sun, white-yellow in the middle to orange at its edge.
    for i in range(64):
        pal.append((255, 252 - i * 100 // 63, 200 - i * 200 // 63))
    # 192-255: hills, light green near to dark green far.
    for i in range(64):
        pal.append((20 + i * 60 // 63, 60 + i * 140 // 63, 20 + i * 30 // 63))
    return pal


def about_picture():
    w = h = 100
    px = [[0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            c = y * 127 // (h - 1)
            dx, dy = x - 66, y - 42
            d2 = dx * dx + dy * dy
            if d2 < 16 * 16 - 8:
                c = 128 + d2 * 63 // (16 * 16)
            # Two rows of hills: triangle waves over integer x.
            far = 62 + abs((x * 3) % 60 - 30) // 3
            near = 74 + abs((x * 2 + 25) % 80 - 40) // 4
            if y >= near:
                c = 224 + min(31, (y - near) * 31 // 20)
            elif y >= far:
                c = 192 + min(31, (y - far) * 31 // 30)
            px[y][x] = c
    return packed_dib(px, w, h, 8, about_palette())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'images')
    os.makedirs(out, exist_ok=True)
    files = {
        'toolbar.dib': toolbar(),
        'app_icon_32.dib': app_icon(32),
        'app_icon_16.dib': app_icon(16),
        'about.dib': about_picture(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
