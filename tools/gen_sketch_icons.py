#!/usr/bin/env python3
"""Draws the sketch window's toolbar icons: 48 x 48 RGBA PNGs, shown at half size.

Usage: gen_sketch_icons.py OUTPUT_FOLDER

Writes draw_undo.png, draw_redo.png, pen_eraser.png (the pen; the window tints it) and
draw_eraser.png. Shapes are signed distances sampled 4 x 4 per pixel, so the edges are smooth
without any imaging library; the output is the same on every machine.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 48
SAMPLES = 4


def ring_arc(cx, cy, radius, width, start, end):
    """Inside a ring of `width` around `radius`, between angles start..end (degrees, y down)."""
    def inside(x, y):
        dx, dy = x - cx, y - cy
        if abs(math.hypot(dx, dy) - radius) > width / 2:
            return False
        angle = math.degrees(math.atan2(dy, dx)) % 360
        return (angle - start) % 360 <= (end - start) % 360
    return inside


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def rotated_box(cx, cy, half_w, half_h, degrees, radius=0.0):
    """A rounded rectangle centred on (cx, cy), turned by `degrees`."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))

    def inside(x, y):
        dx, dy = x - cx, y - cy
        u, v = dx * c + dy * s, -dx * s + dy * c
        qx, qy = abs(u) - half_w + radius, abs(v) - half_h + radius
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - radius <= 0
    return inside


def local(cx, cy, degrees):
    """Maps a point of the unturned frame around (cx, cy) into the image."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return lambda u, v: (cx + u * c - v * s, cy + u * s + v * c)


def render(layers):
    """layers: (inside(x, y), (r, g, b, a)) painted in order; returns straight-alpha RGBA rows."""
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            r = g = b = a = 0.0  # premultiplied
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    sr = sg = sb = sa = 0.0
                    for inside, (cr, cg, cb, ca) in layers:
                        if inside(x, y):
                            k = ca / 255.0
                            sr = cr * k + sr * (1 - k)
                            sg = cg * k + sg * (1 - k)
                            sb = cb * k + sb * (1 - k)
                            sa = k + sa * (1 - k)
                    r, g, b, a = r + sr, g + sg, b + sb, a + sa
            n = SAMPLES * SAMPLES
            r, g, b, a = r / n, g / n, b / n, a / n
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


INK = (0x33, 0x33, 0x33, 255)


def undo_layers(mirror):
    flip = (lambda x: SIZE - x) if mirror else (lambda x: x)

    def m(shape):
        return lambda x, y: shape(flip(x), y)
    # Most of a circle from its left over the top round to the bottom; the head at the left
    # end points down, the way the stroke goes back.
    arc = ring_arc(26, 25, 12, 4.5, 180, 100)
    head = triangle((6, 23), (22, 23), (14, 33))
    return [(m(arc), INK), (m(head), INK)]


def pen_layers():
    # A pen lying from the lower left to the upper right: body, collar and nib.
    at = local(24, 24, -45)
    body = rotated_box(*at(5, 0), 13, 5.5, -45, 1.5)
    collar = rotated_box(*at(-9.5, 0), 1.5, 5.5, -45)
    nib = triangle(at(-11, -5.5), at(-11, 5.5), at(-21, 0))
    return [(body, (0, 0, 0, 255)), (collar, (0, 0, 0, 140)), (nib, (0, 0, 0, 255))]


def eraser_layers():
    # An eraser block turned 45 degrees: a pink rubber end and a grey sleeve, outlined.
    at = local(24, 24, -45)
    outline = rotated_box(*at(0, 0), 17, 9, -45, 3)
    rubber = rotated_box(*at(-8, 0), 7.5, 7, -45, 1.5)
    sleeve = rotated_box(*at(8, 0), 7.5, 7, -45, 1.5)
    return [(outline, INK), (rubber, (0xF2, 0x8C, 0xA0, 255)), (sleeve, (0xD8, 0xD8, 0xD8, 255))]


ICONS = {
    "draw_undo.png": lambda: undo_layers(False),
    "draw_redo.png": lambda: undo_layers(True),
    "pen_eraser.png": pen_layers,
    "draw_eraser.png": eraser_layers,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, layers in ICONS.items():
        path = os.path.join(folder, name)
        with open(path + ".tmp", "wb") as out:
            out.write(png(render(layers())))
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
