#!/usr/bin/env python3
"""Draws the module's icon (voksfx.ico) and side picture (voksfx.bmp).

Standard library only, so the build needs nothing beyond Python 3. The design
is an open carton with an arrow pointing into it, on a blue backdrop for the
picture. Usage: make_art.py OUTPUT_DIR
"""
import os
import struct
import sys
import zlib

# Colours as (r, g, b).
CLEAR = None
OUTLINE = (70, 44, 20)
CARTON = (205, 150, 85)
CARTON_SIDE = (170, 115, 60)
CARTON_INSIDE = (120, 80, 40)
ARROW = (40, 150, 70)
ARROW_EDGE = (20, 90, 40)


def carton_and_arrow(u, v):
    """Colour at (u, v), both 0..1 from the top left, or CLEAR."""
    # The arrow: a shaft and a head pointing down into the carton.
    if 0.40 <= u <= 0.60 and 0.04 <= v <= 0.34:
        edge = u < 0.43 or u > 0.57 or v < 0.07
        return ARROW_EDGE if edge else ARROW
    if 0.34 <= v <= 0.56:
        half = (0.56 - v) * 1.05  # narrows towards the tip
        if abs(u - 0.5) <= half:
            return ARROW_EDGE if abs(u - 0.5) > half - 0.035 else ARROW
    # The carton: a dark opening, the front and the open flaps.
    if 0.12 <= u <= 0.88 and 0.58 <= v <= 0.96:
        if u < 0.15 or u > 0.85 or v > 0.93 or v < 0.61:
            return OUTLINE
        return CARTON_SIDE if u > 0.70 else CARTON
    if 0.16 <= u <= 0.84 and 0.50 <= v < 0.58:
        return CARTON_INSIDE
    # Flaps leaning outwards.
    if 0.50 <= v < 0.58:
        if 0.02 <= u < 0.16 and (u - 0.02) >= (0.58 - v) * 0.9:
            return CARTON_SIDE
        if 0.84 < u <= 0.98 and (0.98 - u) >= (0.58 - v) * 0.9:
            return CARTON_SIDE
    return CLEAR


def icon_image(size):
    """One icon image: 32-bit BGRA bottom-up pixels, then the AND mask."""
    pixels = bytearray()
    mask = bytearray()
    mask_row = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(size):
            colour = carton_and_arrow((x + 0.5) / size, (y + 0.5) / size)
            if colour is None:
                pixels += bytes((0, 0, 0, 0))
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                r, g, b = colour
                pixels += bytes((b, g, r, 255))
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def png_image(size):
    """One icon image as a PNG file: the images from 48 pixels on are stored
    compressed (the system reads them so since Windows Vista).
    Each pixel is the average of 4 x 4 samples, so the edges are smooth."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            r = g = b = a = 0
            for sy in range(4):
                for sx in range(4):
                    colour = carton_and_arrow((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a == 0:
                rows += bytes(4)
            else:
                rows += bytes((r // a, g // a, b // a, a * 255 // 16))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


# Every size the system asks for from 100 % to 200 % and more, for the small
# (16 at 100 %) and the big (32 at 100 %) icon; the system shrinks the next
# larger image for sizes in between. One icon group, so that a replacement
# icon takes its place whole.
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)


def write_icon(path):
    images = [(size, png_image(size) if size >= 48 else icon_image(size)) for size in ICON_SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for _, image in images:
        data += image
    with open(path, "wb") as f:
        f.write(data)


# The side picture: 4 bits per pixel keeps it at about 14 KiB.
PICTURE_WIDTH = 92
PICTURE_HEIGHT = 302
BACKDROP = [(18, 42, 96), (22, 52, 112), (28, 64, 130), (36, 78, 148), (46, 94, 166), (58, 110, 182)]
PALETTE = BACKDROP + [OUTLINE, CARTON, CARTON_SIDE, CARTON_INSIDE, ARROW, ARROW_EDGE, (255, 255, 255), (0, 0, 0),
                      (0, 0, 0), (0, 0, 0)]


def picture_index(x, y):
    # The carton sits in a square a little below the middle.
    top = 150
    side = PICTURE_WIDTH - 8
    u = (x - 4 + 0.5) / side
    v = (y - top + 0.5) / side
    if 0 <= u <= 1 and 0 <= v <= 1:
        colour = carton_and_arrow(u, v)
        if colour is not None:
            return PALETTE.index(colour)
    # A thin light rule under the carton, then the backdrop bands.
    if y == top + side + 8 and 8 <= x < PICTURE_WIDTH - 8:
        return PALETTE.index((255, 255, 255))
    return min(len(BACKDROP) - 1, y * len(BACKDROP) // PICTURE_HEIGHT)


def write_picture(path):
    row_bytes = ((PICTURE_WIDTH * 4 + 31) // 32) * 4
    rows = bytearray()
    for y in range(PICTURE_HEIGHT - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(PICTURE_WIDTH):
            index = picture_index(x, y)
            row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        rows += row
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, PICTURE_WIDTH, PICTURE_HEIGHT, 1, 4, 0, len(rows), 3780, 3780, 16, 0)
    offset = 14 + len(info) + len(palette)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(file_header + info + palette + bytes(rows))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    write_icon(os.path.join(out, "voksfx.ico"))
    write_picture(os.path.join(out, "voksfx.bmp"))


if __name__ == "__main__":
    main()
