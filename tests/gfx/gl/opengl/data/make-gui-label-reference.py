#!/usr/bin/python3
"""Writes gui-label-reference.png, the picture GlGuiLabelReference expects.

It is built without the player: FreeType (through freetype-py) renders each
glyph of the label's text unhinted at 24 pixels, and the glyphs are placed
by the plain rule of a left-aligned line: the pen starts at the content
rectangle's left edge, the baseline lies the font's ascent below its top,
a glyph's bitmap sits at its bearing from the pen, and the pen moves by the
glyph's advance rounded to whole pixels. The label's background fills its
rectangle; text coverage blends the text colour over it; everything else is
the clear colour. Run it again only when the test's scene changes.

    /usr/bin/python3 make-gui-label-reference.py /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
"""
import os
import struct
import sys
import zlib

import freetype

WIDTH, HEIGHT = 96, 64
CLEAR = (64, 128, 191)
BACKGROUND = (200, 40, 20)
TEXT_COLOUR = (1.0, 0.85, 0.3)
RECT = (6, 13, 84, 36)  # x, y (from the top), width, height
TEXT = "Orrery"
SIZE = 24
ASCENT = 22


def png(rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    face = freetype.Face(sys.argv[1])
    face.set_char_size(SIZE * 64, SIZE * 64, 72, 72)
    pixels = [[list(CLEAR) for _ in range(WIDTH)] for _ in range(HEIGHT)]
    x0, y0, w, h = RECT
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            pixels[y][x] = list(BACKGROUND)
    pen = x0
    baseline = y0 + ASCENT
    for ch in TEXT:
        face.load_char(ch, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER)
        glyph = face.glyph
        bitmap = glyph.bitmap
        left = pen + glyph.bitmap_left
        top = baseline - glyph.bitmap_top
        for r in range(bitmap.rows):
            for c in range(bitmap.width):
                a = bitmap.buffer[r * bitmap.pitch + c] / 255.0
                px, py = left + c, top + r
                if a == 0.0 or not (x0 <= px < x0 + w and y0 <= py < y0 + h):
                    continue
                below = pixels[py][px]
                pixels[py][px] = [round(TEXT_COLOUR[i] * 255.0 * a + below[i] * (1.0 - a)) for i in range(3)]
        pen += int(glyph.metrics.horiAdvance / 64.0 + 0.5)
    rows = [[value for pixel in row for value in pixel] for row in pixels]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gui-label-reference.png")
    with open(out, "wb") as f:
        f.write(png(rows))


if __name__ == "__main__":
    main()
