#!/usr/bin/env python3
"""Makes the worked example's media: media/crate.png (a 64 x 64 picture of
planks in a frame) and media/knock.wav (a short knock, 16-bit mono at
22050 Hz). Usage: make-media.py <folder>; both go into <folder>/media/.
Only the Python standard library is used."""
import math
import os
import struct
import sys
import wave
import zlib


def write_png(path, width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                  chunk(b"IEND", b""))


def crate(x, y):
    if x < 6 or y < 6 or x >= 58 or y >= 58 or abs(x - y) < 4:  # the frame and its brace
        return (92, 58, 30)
    shade = 150 + 30 * ((y // 13) % 2) + (x * 7 + y * 3) % 11  # planks with a little grain
    return (shade, int(shade * 0.72), int(shade * 0.42))


def write_knock(path, rate=22050, seconds=0.25):
    frames = bytearray()
    for i in range(int(rate * seconds)):
        t = i / rate
        value = math.exp(-t * 30.0) * (0.7 * math.sin(2 * math.pi * 180 * t) + 0.3 * math.sin(2 * math.pi * 410 * t))
        frames += struct.pack("<h", int(max(-1.0, min(1.0, value)) * 30000))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    media = os.path.join(sys.argv[1], "media")
    os.makedirs(media, exist_ok=True)
    write_png(os.path.join(media, "crate.png"), 64, 64, crate)
    write_knock(os.path.join(media, "knock.wav"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
