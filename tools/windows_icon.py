#!/usr/bin/env python3
"""Writes the Windows icon group of the application: the images of icons/icon.ico at 16, 24, 32,
48, 64 and 256 pixels, 32 bits a pixel. Sizes the source lacks are halved from twice their size
(24 from 48, 64 from 128) with a 2x2 box filter on premultiplied colour.

usage: windows_icon.py SOURCE.ico OUTPUT.ico
"""
import struct
import sys

SIZES = (16, 24, 32, 48, 64, 256)


def read_ico(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    images = {}
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        width, height = width or 256, height or 256
        images[width] = (bits, data[offset:offset + size])
    return images


def bmp_pixels(entry, size):
    """Rows top-down of (b, g, r, a) tuples from a 32-bit DIB entry."""
    header_size, width, double_height, _, bits = struct.unpack_from("<IiiHH", entry, 0)
    if bits != 32 or width != size or double_height != 2 * size:
        raise ValueError(f"the {size}-pixel image is not a 32-bit bitmap")
    start = header_size
    rows = []
    for y in range(size):
        row = entry[start + 4 * size * y:start + 4 * size * (y + 1)]
        rows.append([tuple(row[4 * x:4 * x + 4]) for x in range(size)])
    rows.reverse()
    return rows


def halve(rows):
    size = len(rows) // 2
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            quad = [rows[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
            alpha = sum(p[3] for p in quad)
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            colour = [round(sum(p[c] * p[3] for p in quad) / alpha) for c in range(3)]
            row.append((*colour, round(alpha / 4)))
        out.append(row)
    return out


def bmp_entry(rows):
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for pixel in row:
            pixels += bytes(pixel)
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main(source, output):
    with open(source, "rb") as f:
        images = read_ico(f.read())
    entries = []
    for size in SIZES:
        if size in images:
            entries.append(images[size][1])
        else:
            entries.append(bmp_entry(halve(bmp_pixels(images[2 * size][1], 2 * size))))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, entry in zip(SIZES, entries):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(entry), offset)
        offset += len(entry)
    for entry in entries:
        out += entry
    with open(output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
