#!/usr/bin/env python3
"""Writes the pictures of the sample's terrain (resources/sample/terrain/):
its heights, where its grass grows, its layers' textures, and the bark,
leaf and grass-blade textures. Plain Python (zlib only), the same bytes on
every run: `python3 resources/sample/terrain/make-terrain-pictures.py`.

The terrain is 128 x 128 m with its corner at (-64, -12.2, -64) and a
full height of 20 m; its 257 x 257 samples lie 0.5 m apart (picture column
i is x = -64 + i / 2, row j is z = -64 + j / 2). Sample height 10 m (the
normalised height one half) lies at y = -2.2: the floor's level.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

RESOLUTION = 257
SPACING = 0.5
CORNER = -64.0
FULL_HEIGHT = 20.0
LEVEL = 10.0           # metres above the terrain's bottom: y = -2.2
LEVEL_HALF_SIDE = 10.0  # the floor's square, x and z in -10..10
MARGIN = 1.0           # stays level this far past the square
DIP = (-3.2, -1.2, 2.2, 0.3)  # centre x, z, radius, depth: where the ball dropped at (-1.7, -1.6) rolls
HOLLOW = (21.0, 16.0, 7.0, 2.5)  # the sandy hollow right of the cube, seen at the view's right
                                 # edge: centre, radius, and how far its floor lies below the level
ROCK_HILL = (10.0, 24.0, 6.0, 6.0)  # the steep hill behind the cube, above the movie panel
DETAIL_RESOLUTION = 256


def write_png(name, width, height, rows, colour_type, bit_depth=8):
    """rows: a list of bytes objects, top row first, without filter bytes."""
    raw = b"".join(b"\0" + row for row in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def bell(x, z, feature):
    """1 at the feature's centre falling smoothly to 0 at its radius."""
    cx, cz, radius, _ = feature
    r = math.hypot(x - cx, z - cz) / radius
    return 0.5 * (1.0 + math.cos(math.pi * r)) if r < 1.0 else 0.0


def smoothstep(a, b, t):
    t = min(1.0, max(0.0, (t - a) / (b - a)))
    return t * t * (3.0 - 2.0 * t)


def height(x, z):
    """Metres above the terrain's bottom at world (x, z)."""
    beyond = max(abs(x) - LEVEL_HALF_SIDE, abs(z) - LEVEL_HALF_SIDE)
    if beyond <= MARGIN:
        return LEVEL - DIP[3] * bell(x, z, DIP)
    rise = smoothstep(MARGIN, 12.0, beyond)
    waves = (math.sin(0.11 * x + 0.7) * math.cos(0.09 * z + 0.3) + 0.5 * math.sin(0.23 * x - 0.17 * z + 1.9) +
             0.25 * math.cos(0.41 * x + 0.37 * z + 0.4))
    amplitude = 1.0 + 0.025 * beyond
    h = LEVEL + rise * amplitude * (waves + 0.8)
    # A rim towards the edges hides where the terrain ends.
    h += 0.12 * max(0.0, beyond - 34.0)
    hollow = bell(x, z, HOLLOW)
    h = (1.0 - hollow) * h + hollow * (LEVEL - HOLLOW[3])
    h += ROCK_HILL[3] * bell(x, z, ROCK_HILL)
    return min(FULL_HEIGHT, max(0.0, h))


def heights_picture():
    rows = []
    for j in range(RESOLUTION):
        z = CORNER + j * SPACING
        row = bytearray()
        for i in range(RESOLUTION):
            x = CORNER + i * SPACING
            sample = round(height(x, z) / FULL_HEIGHT * 32766)
            # The 16-bit pixel the tool turns back into this sample
            # (value / 65535 of the full height, rounded to 1 / 32766).
            pixel = round(sample * 65535 / 32766)
            assert round(pixel / 65535 * 32766) == sample
            row += struct.pack(">H", pixel)
        rows.append(bytes(row))
    write_png("terrain-heights.png", RESOLUTION, RESOLUTION, rows, 0, 16)


def grass_density(x, z):
    """Blades per detail sample: a band round the balls' landing places on
    the level floor, in front of the cube and beside it, not in the dip."""
    ring = max(abs(x), abs(z))
    if z < -4.5 or ring > 9.5 or ring < 3.5:
        return 0
    if math.hypot(x - DIP[0], z - DIP[1]) < DIP[2] + 0.3:
        return 0
    return 6


def grass_picture():
    side = 128.0 / DETAIL_RESOLUTION
    rows = []
    for y in range(DETAIL_RESOLUTION):
        z = CORNER + (y + 0.5) * side
        rows.append(bytes(grass_density(CORNER + (x + 0.5) * side, z) for x in range(DETAIL_RESOLUTION)))
    write_png("terrain-grass.png", DETAIL_RESOLUTION, DETAIL_RESOLUTION, rows, 0)


def hashed(x, y, seed):
    """A value in [0, 1) from integer coordinates: the same on every run."""
    n = (x * 374761393 + y * 668265263 + seed * 1442695041) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65536.0


def smooth_noise(x, y, cell, seed, size):
    """Value noise of `cell` pixels that tiles over `size`."""
    cells = size // cell
    gx, gy = x / cell, y / cell
    x0, y0 = int(gx), int(gy)
    fx, fy = gx - x0, gy - y0
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    def at(i, j):
        return hashed(i % cells, j % cells, seed)
    top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx
    bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx
    return top * (1 - fy) + bottom * fy


def textured(name, size, colour, spread, seed, streaks=0.0):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            v = 0.6 * smooth_noise(x, y, 8, seed, size) + 0.4 * hashed(x, y, seed + 1)
            if streaks:
                v = (1 - streaks) * v + streaks * smooth_noise(x, y // 4 * 4, 4, seed + 2, size)
            shade = 1.0 + spread * (v - 0.5) * 2.0
            row += bytes(min(255, max(0, round(c * shade))) for c in colour)
        rows.append(bytes(row))
    write_png(name, size, size, rows, 2)


def bark_picture():
    size = 32
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            # Grooves running up the trunk (texture u runs round it).
            groove = 0.5 + 0.5 * math.cos(2 * math.pi * x * 4 / size + 2.0 * smooth_noise(x, y, 8, 5, size))
            shade = 0.7 + 0.45 * groove + 0.2 * (hashed(x, y, 6) - 0.5)
            row += bytes(min(255, max(0, round(c * shade))) for c in (92, 62, 38))
        rows.append(bytes(row))
    write_png("tree-bark.png", size, size, rows, 2)


def leaves_picture():
    """White-green leaves (the materials tint them), cut out by alpha in
    small gaps between them."""
    size = 64
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            v = smooth_noise(x, y, 4, 9, size)
            alpha = 255 if v > 0.22 else 0
            shade = 0.75 + 0.5 * smooth_noise(x, y, 8, 10, size)
            row += bytes(min(255, round(c * shade)) for c in (170, 225, 150)) + bytes([alpha])
        rows.append(bytes(row))
    write_png("tree-leaves.png", size, size, rows, 6)


def grass_blades_picture():
    """A tuft of blades, white (the detail prototype's colours tint it) over
    transparent pixels, bottom row on the ground (the picture's last row)."""
    size = 32
    rows = []
    blades = [(6, 3.0, 0.9), (11, -2.0, 1.0), (16, 1.0, 0.8), (21, -3.5, 0.95), (26, 2.0, 0.75)]
    for y in range(size):
        up = (size - 1 - y) / (size - 1)  # 0 at the ground, 1 at the top
        row = bytearray()
        for x in range(size):
            alpha = 0
            for foot, lean, tall in blades:
                if up > tall:
                    continue
                centre = foot + lean * up * up
                half = 1.6 * (1.0 - up / tall) + 0.3
                if abs(x - centre) <= half:
                    alpha = 255
            shade = 0.75 + 0.25 * up
            row += bytes(round(c * shade) for c in (235, 255, 225)) + bytes([alpha])
        rows.append(bytes(row))
    write_png("grass-blades.png", size, size, rows, 6)


if __name__ == "__main__":
    heights_picture()
    grass_picture()
    textured("layer-grass.png", 64, (78, 128, 48), 0.18, 1)
    textured("layer-rock.png", 64, (128, 124, 118), 0.30, 2, streaks=0.4)
    textured("layer-sand.png", 64, (196, 172, 122), 0.12, 3)
    bark_picture()
    leaves_picture()
    grass_blades_picture()
