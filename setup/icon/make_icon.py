#!/usr/bin/env python3
"""Draws ScannerSetup.ico, the setup tool's icon: a white label with black
bar-code bars crossed by a red scan line, at 16, 32 and 48 pixels, 32-bit
colour with alpha. Standard library only; run it to redraw the committed file:
    setup/icon/make_icon.py setup/icon/ScannerSetup.ico
"""
import struct
import sys

# Bar widths in units of the bar code, alternating bar and space.
PATTERN = [2, 1, 1, 1, 3, 1, 1, 2, 2, 1, 1, 1, 3, 1, 2]


def draw(size):
    """Rows of (b, g, r, a) pixels, top row first."""
    clear = (0, 0, 0, 0)
    white = (255, 255, 255, 255)
    edge = (90, 90, 90, 255)
    black = (20, 20, 20, 255)
    red = (40, 40, 230, 255)
    px = [[clear] * size for _ in range(size)]
    margin = max(1, size // 16)
    top, bottom = size // 8, size - size // 8
    left, right = margin, size - margin
    for y in range(top, bottom):
        for x in range(left, right):
            border = y in (top, bottom - 1) or x in (left, right - 1)
            px[y][x] = edge if border else white
    # The bars, spread over the label's inner width.
    inner_left, inner_right = left + 2 * margin, right - 2 * margin
    units = sum(PATTERN)
    width = inner_right - inner_left
    acc = 0
    for i, unit in enumerate(PATTERN):
        start = inner_left + acc * width // units
        acc += unit
        end = inner_left + acc * width // units
        if i % 2 == 0:
            for y in range(top + 2 * margin, bottom - 2 * margin):
                for xx in range(start, max(end, start + 1)):
                    px[y][xx] = black
    # The scan line across the middle, a little wider than the label.
    mid = size // 2
    thickness = max(1, size // 16)
    for y in range(mid - thickness // 2, mid - thickness // 2 + thickness):
        for xx in range(0, size):
            px[y][xx] = red
    return px


def bmp_entry(size):
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b''.join(bytes(px[y][x]) for y in reversed(range(size)) for x in range(size))
    row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = bytearray(row_bytes)
        for x in range(size):
            if px[y][x][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + xor + bytes(mask)


def main(path):
    sizes = [16, 32, 48]
    images = [bmp_entry(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'ScannerSetup.ico')
