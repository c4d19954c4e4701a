#!/usr/bin/env python3
"""Writes res/kavrimot.ico: the window program's icon group.

Three 32-bit images of 48, 32 and 16 pixels: a rounded square in the window's
background colour with a thin frame, and three rising level bars in the accent
colour. Run it again after changing the design; the build uses the committed
file and needs no Python.
"""
import os
import struct
import sys

BACKGROUND = (16, 17, 16)
FRAME = (80, 80, 80)
ACCENT = (217, 248, 134)


def coverage(size, x, y):
    """How much of pixel (x, y) lies in the rounded square, 0 to 1, by 4x4 supersampling."""
    radius = size * 0.2
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            py = y + (sy + 0.5) / 4
            cx = min(max(px, radius), size - radius)
            cy = min(max(py, radius), size - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2:
                inside += 1
    return inside / 16


def pixel(size, x, y):
    """RGBA of one pixel, with y counted from the top."""
    a = coverage(size, x, y)
    if a == 0:
        return (0, 0, 0, 0)
    edge = max(1, size // 24)
    colour = BACKGROUND
    if (coverage(size, x - edge, y) < 1 or coverage(size, x + edge, y) < 1 or
            coverage(size, x, y - edge) < 1 or coverage(size, x, y + edge) < 1):
        colour = FRAME
    # Three bars of rising height, standing on a common base line.
    unit = size / 16
    base = round(12.5 * unit)
    for left, height in ((3.5, 4), (7, 6.5), (10.5, 9)):
        x0 = round(left * unit)
        x1 = round((left + 2) * unit)
        if x0 <= x < x1 and base - round(height * unit) <= y < base:
            colour = ACCENT
    return colour + (round(a * 255),)


def image(size):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        row = b''
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            row += bytes((b, g, r, a))
        rows.append(row)
    mask_row = ((size + 31) // 32) * 4
    mask = b''
    for y in reversed(range(size)):
        bits = bytearray(mask_row)
        for x in range(size):
            if pixel(size, x, y)[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + b''.join(rows) + mask


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'res', 'kavrimot.ico')
    sizes = (48, 32, 16)
    images = [image(s) for s in sizes]
    data = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b''.join(images)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
