#!/usr/bin/env python3
"""Draws the client's icon and writes it as a Windows icon file.

One icon group with 32-bit images of 48, 72, 96, 144 and 192 pixels: a blue
rounded square carrying a white shield with a blue ring (a node) inside. Every
size is drawn from the same shapes, so they look alike; edges are smoothed by
sampling each pixel on a grid. Images are stored as uncompressed bitmaps, which
every version of the icon loader reads.

    python3 tools/make_icon.py app/windows/KelvoraVPN.ico
"""
import math
import struct
import sys

SIZES = (48, 72, 96, 144, 192)
SAMPLES = 4  # per axis, per pixel

TOP_BLUE = (0x2F, 0x8C, 0xFF)
BOTTOM_BLUE = (0x0B, 0x4F, 0xC4)
WHITE = (0xFF, 0xFF, 0xFF)

# Shapes in unit coordinates: (0, 0) top left, (1, 1) bottom right.
SQUARE_INSET = 0.04
SQUARE_RADIUS = 0.22
SHIELD_TOP = 0.18
SHIELD_SHOULDER = 0.40
SHIELD_BOTTOM = 0.86
SHIELD_HALF_WIDTH = 0.29
SHIELD_DIP = 0.035
RING_CENTRE = (0.5, 0.49)
RING_OUTER = 0.135
RING_INNER = 0.075


def inside_rounded_square(x, y):
    lo, hi = SQUARE_INSET, 1.0 - SQUARE_INSET
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + SQUARE_RADIUS), hi - SQUARE_RADIUS)
    cy = min(max(y, lo + SQUARE_RADIUS), hi - SQUARE_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= SQUARE_RADIUS ** 2


def shield_half_width(y):
    if y < SHIELD_SHOULDER:
        return SHIELD_HALF_WIDTH
    t = (y - SHIELD_SHOULDER) / (SHIELD_BOTTOM - SHIELD_SHOULDER)
    return SHIELD_HALF_WIDTH * math.cos(t * math.pi / 2) ** 0.8


def inside_shield(x, y):
    # The top edge dips gently towards the middle, like a crest.
    dx = abs(x - 0.5)
    top = SHIELD_TOP + SHIELD_DIP * (1.0 - (dx / SHIELD_HALF_WIDTH) ** 2)
    if y < top or y > SHIELD_BOTTOM:
        return False
    return dx <= shield_half_width(y)


def inside_ring(x, y):
    d = math.hypot(x - RING_CENTRE[0], y - RING_CENTRE[1])
    return RING_INNER <= d <= RING_OUTER


def colour_at(x, y):
    """Straight (not premultiplied) RGBA of one sample point."""
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    blend = min(max((y - SQUARE_INSET) / (1.0 - 2 * SQUARE_INSET), 0.0), 1.0)
    blue = tuple(round(a + (b - a) * blend) for a, b in zip(TOP_BLUE, BOTTOM_BLUE))
    if inside_shield(x, y) and not inside_ring(x, y):
        return WHITE + (255,)
    return blue + (255,)


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    cr, cg, cb, ca = colour_at(x, y)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a / (SAMPLES * SAMPLES))))
        rows.append(row)
    return rows


def bitmap_image(size):
    """One icon image: a 32-bit bottom-up DIB followed by its 1-bit AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for px, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[px // 8] |= 0x80 >> (px % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def icon_file(sizes):
    images = [bitmap_image(size) for size in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        # A width or height of 256 would be written as 0; ours are all below it.
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        print("usage: make_icon.py OUTPUT.ico", file=sys.stderr)
        return 2
    with open(argv[1], "wb") as handle:
        handle.write(icon_file(SIZES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
