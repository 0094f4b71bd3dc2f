#!/usr/bin/env python3
"""Draws the block-style button images of the detail pane: dark glyphs on transparent, 64 px
square, anti-aliased by distance. Writes buttons/<name>.png; the program tints them white in
dark mode and draws them at 16 to 19 DIPs, so scale 2 still has detail to spare.

Usage: tools/gen_button_images.py [output folder]   (default: buttons/ beside tools/)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
INK = (0x33, 0x33, 0x33)
W = 4.0  # stroke width


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


class Glyph:
    def __init__(self):
        self.shapes = []  # functions (x, y) -> coverage 0..1

    def line(self, *points, width=W):
        pts = list(zip(points[0::2], points[1::2]))
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            self.shapes.append(lambda x, y, a=(ax, ay, bx, by):
                               0.5 - (seg_dist(x, y, *a) - width / 2))
        return self

    def rect(self, x0, y0, x1, y1, width=W):
        return self.line(x0, y0, x1, y0, x1, y1, x0, y1, x0, y0, width=width)

    def fill_rect(self, x0, y0, x1, y1):
        self.shapes.append(lambda x, y: min(x - x0, x1 - x, y - y0, y1 - y) + 0.5)
        return self

    def dot(self, cx, cy, r):
        self.shapes.append(lambda x, y: r - math.hypot(x - cx, y - cy) + 0.5)
        return self

    def arc(self, cx, cy, r, start, sweep, width=W):
        steps = max(8, int(abs(sweep) / 6))
        pts = []
        for i in range(steps + 1):
            a = math.radians(start + sweep * i / steps)
            pts += [cx + r * math.cos(a), cy + r * math.sin(a)]
        return self.line(*pts, width=width)

    def pixels(self):
        rows = []
        for j in range(SIZE):
            row = bytearray([0])
            for i in range(SIZE):
                x, y = i + 0.5, j + 0.5
                c = 0.0
                for shape in self.shapes:
                    c = max(c, shape(x, y))
                    if c >= 1:
                        break
                alpha = int(round(max(0.0, min(1.0, c)) * 255))
                row += bytes(INK) + bytes([alpha])
            rows.append(bytes(row))
        return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def digit(g, d, x, y, h):
    """A digit 1-3 in strokes, its box h high and h/2 wide from (x, y)."""
    w = h / 2
    if d == 1:
        g.line(x + w * 0.2, y + h * 0.2, x + w * 0.6, y, x + w * 0.6, y + h)
    elif d == 2:
        g.arc(x + w / 2, y + w / 2, w / 2, 180, 200)
        g.line(x + w * 0.95, y + w * 0.65, x, y + h, x + w, y + h)
    else:
        g.arc(x + w / 2, y + h / 4, h / 4, 200, 250)
        g.arc(x + w / 2, y + 3 * h / 4, h / 4, -90, 250)
    return g


def heading(n):
    g = Glyph().line(10, 14, 10, 50).line(32, 14, 32, 50).line(10, 32, 32, 32)
    return digit(g, n, 40, 26, 24)


def text_lines(g, x0, ys, x1=54):
    for y in ys:
        g.line(x0, y, x1, y)
    return g


def glyphs():
    out = {}
    for n in (1, 2, 3):
        out["btn_heading_%d.png" % n] = heading(n)
    out["btn_paragraph.png"] = (Glyph().line(30, 12, 30, 52).line(40, 12, 40, 52).line(28, 12, 46, 12)
                                .dot(25, 22, 10))
    g = Glyph()
    for i, y in enumerate((16, 32, 48)):
        g.fill_rect(10, y - 5, 15, y + 5)
    out["btn_numbered_list.png"] = text_lines(g, 24, (16, 32, 48))
    g = Glyph()
    for y in (16, 32, 48):
        g.dot(13, y, 4.5)
    out["btn_ordered_list.png"] = text_lines(g, 24, (16, 32, 48))
    g = Glyph()
    for y in (16, 32, 48):
        g.rect(8, y - 6, 20, y + 6, width=3)
    g.line(10, 16, 13, 19, 18, 12, width=3)
    out["btn_checkbox_list.png"] = text_lines(g, 28, (16, 32, 48))
    out["btn_html_link.png"] = (Glyph().arc(22, 42, 10, 45, 180).arc(42, 22, 10, 225, 180)
                                .line(15, 35, 29, 21).line(35, 29, 49, 15).line(26, 38, 38, 26))
    out["btn_line.png"] = Glyph().line(8, 32, 56, 32, width=5)
    out["btn_attach.png"] = (Glyph().line(40, 18, 40, 44).arc(32, 44, 8, 0, 180).line(24, 44, 24, 14)
                             .arc(30, 14, 6, 180, 180).line(36, 14, 36, 40))
    out["btn_code.png"] = (Glyph().line(22, 18, 8, 32, 22, 46).line(42, 18, 56, 32, 42, 46)
                           .line(36, 12, 28, 52))
    g = Glyph().rect(8, 12, 56, 52)
    out["btn_table.png"] = g.line(8, 25, 56, 25).line(8, 38, 56, 38).line(24, 12, 24, 52).line(40, 12, 40, 52)
    out["btn_formula.png"] = Glyph().line(48, 14, 14, 14, 32, 32, 14, 50, 48, 50)
    out["btn_math.png"] = (Glyph().line(8, 54, 56, 54).fill_rect(12, 34, 20, 54).fill_rect(28, 20, 36, 54)
                           .fill_rect(44, 28, 52, 54))
    out["btn_note.png"] = (Glyph().line(40, 8, 14, 8, 14, 56, 50, 56, 50, 18, 40, 8).line(40, 8, 40, 18, 50, 18)
                           .line(22, 30, 42, 30).line(22, 42, 42, 42))
    out["btn_share.png"] = (Glyph().line(24, 24, 14, 24, 14, 56, 50, 56, 50, 24, 40, 24)
                            .line(32, 40, 32, 6).line(22, 16, 32, 6, 42, 16))
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "buttons")
    os.makedirs(folder, exist_ok=True)
    for name, glyph in glyphs().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png(glyph.pixels()))


if __name__ == "__main__":
    main()
