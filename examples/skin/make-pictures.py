#!/usr/bin/env python3
"""Paints the example skin's pictures: flat shapes in a few colours, so that each PNG stays small.

This is how the committed pictures were made; an operator edits the PNG files in any painting
program instead. Run it from anywhere: python3 examples/skin/make-pictures.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The palette: deep sea teal with coral and amber. No pure white: the launcher's foreground
# window shows pure white as see-through.
CLEAR = (0, 0, 0, 0)
RIM = (240, 110, 80, 255)
BODY = (18, 84, 100, 255)
HEADER = (10, 52, 66, 255)
PANEL = (26, 104, 122, 255)
GROOVE = (8, 40, 50, 255)
PILL = (36, 128, 148, 255)
PILL_OVER = (54, 156, 176, 255)
PILL_DOWN = (14, 70, 84, 255)
GLYPH = (236, 244, 240, 255)
AMBER = (236, 164, 52)
CORAL = (242, 104, 84)
GREY = (120, 140, 146, 255)

W, H = 520, 320


class Picture:
    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def fill(self, inside, colour):
        for y in range(self.height):
            for x in range(self.width):
                if inside(x + 0.5, y + 0.5):
                    self.pixels[y][x] = colour

    def crop(self, left, top, width, height):
        part = Picture(width, height)
        part.pixels = [row[left:left + width] for row in self.pixels[top:top + height]]
        return part

    def save(self, relative):
        path = os.path.join(HERE, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in self.pixels)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                      chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rounded(left, top, width, height, radius):
    def inside(x, y):
        if not (left <= x < left + width and top <= y < top + height):
            return False
        cx = min(max(x, left + radius), left + width - radius)
        cy = min(max(y, top + radius), top + height - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s = [side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)]
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)
    return inside


# Where the controls sit; layout.json gives the same boxes.
LINKS = [("WebsiteBtn", 20), ("ForumBtn", 84), ("FbBtn", 148), ("CpBtn", 212)]
LINK_TOP, LINK_SIZE = 56, (56, 28)
CLOSE, MINIMISE = (482, 10), (452, 10)
BARS = [("file_progress", 204), ("total_progress", 224)]
BAR_LEFT, BAR_SIZE = 20, (360, 14)
START = (396, 200, 104, 40)
FULL_CHECK = (396, 248, 104, 26)
START_FRAMES = 12


def background():
    picture = Picture(W, H)
    picture.fill(rounded(0, 0, W, H, 14), RIM)
    picture.fill(rounded(3, 3, W - 6, H - 6, 11), BODY)
    picture.fill(lambda x, y: 3 <= y < 44 and rounded(3, 3, W - 6, H - 6, 11)(x, y), HEADER)
    # A row of waves under the header.
    picture.fill(lambda x, y: 3 < x < W - 3 and 44 <= y < 48 + 3 * math.sin(x / 9), RIM)
    picture.fill(rounded(16, 92, 488, 80, 8), PANEL)   # where a news page would show
    picture.fill(rounded(16, 178, 368, 84, 8), PANEL)  # status and bars
    # The mark in the header: a coral sun over the sea.
    picture.fill(circle(30, 24, 12), RIM)
    picture.fill(lambda x, y: 18 <= x < 42 and 24 <= y < 37, HEADER)
    for row, width in ((27, 20), (31, 14)):
        picture.fill(lambda x, y, row=row, width=width:
                     30 - width / 2 <= x < 30 + width / 2 and row <= y < row + 2, RIM)
    return picture


def pill(width, height, colour, base):
    picture = Picture(width, height, base)
    picture.fill(rounded(0, 0, width, height, height / 2), colour)
    return picture


def link_button(index, colour):
    width, height = LINK_SIZE
    picture = pill(width, height, colour, BODY)
    cx, cy = width / 2, height / 2
    glyphs = [
        circle(cx, cy, 8),
        lambda x, y: abs(x - cx) <= 7 and abs(y - cy) <= 7,
        triangle((cx - 8, cy + 7), (cx + 8, cy + 7), (cx, cy - 8)),
        lambda x, y: abs(x - cx) + abs(y - cy) <= 9,
    ]
    picture.fill(glyphs[index], GLYPH)
    return picture


def window_button(close, colour):
    picture = pill(24, 24, colour, HEADER)
    if close:
        picture.fill(lambda x, y: abs(x - y) <= 1.5 and 6 <= x <= 18 or
                     abs(x + y - 24) <= 1.5 and 6 <= x <= 18, GLYPH)
    else:
        picture.fill(lambda x, y: 6 <= x <= 18 and 15 <= y <= 18, GLYPH)
    return picture


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3)) + (255,)


def start_frame(number, over):
    """One frame of the Start button's pulse: the pill glows from amber to coral and back."""
    _, _, width, height = START
    t = 0.5 - 0.5 * math.cos(2 * math.pi * number / START_FRAMES)
    colour = mix(AMBER, CORAL, t)
    if over:
        colour = mix(colour[:3], (250, 214, 150), 0.35)
    picture = pill(width, height, colour, BODY)
    # A play mark that breathes with the glow.
    grow = 2 * t
    picture.fill(triangle((44 - grow, 10 - grow), (44 - grow, 30 + grow), (64 + grow, 20)),
                 HEADER)
    return picture


def full_check(colour, mark):
    _, _, width, height = FULL_CHECK
    picture = pill(width, height, colour, BODY)
    # A tick.
    picture.fill(lambda x, y: (abs((y - 13) - (x - 44)) <= 1.6 and 40 <= x <= 48) or
                 (abs((y - 17) + (x - 48)) <= 1.6 and 48 <= x <= 62), mark)
    return picture


def bar(fill, groove):
    width, height = BAR_SIZE
    picture = Picture(width, height, PANEL)
    picture.fill(rounded(0, 0, width, height, height / 2), groove)
    return picture, fill


def main():
    background().save("pack/-1.png")
    for base in (0, 100):
        full_check(GREY, HEADER).save(f"pack/{base + 50}.png")
        full_check(PILL, GLYPH).save(f"pack/{base + 51}.png")
        full_check(PILL_OVER, GLYPH).save(f"pack/{base + 52}.png")
        disabled = pill(START[2], START[3], GREY, BODY)
        disabled.fill(triangle((44, 10), (44, 30), (64, 20)), HEADER)
        disabled.save(f"pack/{base + 53}.png")
    for number in range(1, START_FRAMES + 1):
        start_frame(number - 1, False).save(f"frames/start/frame{number}.png")
        start_frame(number - 1, True).save(f"frames/start-over/frame{number}.png")

    for index, (name, left) in enumerate(LINKS):
        for kind, colour in (("Picture", PILL), ("UpPict", PILL), ("OverPict", PILL_OVER),
                             ("DownPict", PILL_DOWN)):
            link_button(index, colour).save(f"layout/{name}.{kind}.png")
    for name, close in (("CloseBtn", True), ("MinBtn", False)):
        for kind, colour in (("Picture", PILL), ("UpPict", PILL), ("OverPict", RIM),
                             ("DownPict", PILL_DOWN)):
            window_button(close, colour).save(f"layout/{name}.{kind}.png")
    for name, _ in BARS:
        width, height = BAR_SIZE
        groove = Picture(width, height, PANEL)
        groove.fill(rounded(0, 0, width, height, height / 2), GROOVE)
        groove.save(f"layout/{name}.Background.png")
        filled = Picture(width, height, PANEL)
        filled.fill(rounded(0, 0, width, height, height / 2), mix(AMBER, CORAL, 0.5)
                    if name == "file_progress" else RIM)
        filled.fill(lambda x, y: 0 < y < 4 and 4 < x < width - 4,
                    mix(AMBER, (250, 230, 180), 0.5))
        filled.save(f"layout/{name}.Bar.png")
    for name, top, bottom in (("engBtn", (30, 60, 140, 255), (200, 40, 50, 255)),
                              ("secondlangBtn", (20, 20, 20, 255), (250, 200, 30, 255))):
        flag = Picture(16, 10, top)
        flag.fill(lambda x, y: y >= 5, bottom)
        flag.save(f"layout/{name}.Picture.png")

    icon = Picture(64, 64)
    icon.fill(circle(32, 32, 31), RIM)
    icon.fill(circle(32, 32, 28), HEADER)
    icon.fill(circle(32, 30, 13), RIM)
    icon.fill(lambda x, y: y >= 32 and (x - 32) ** 2 + (y - 32) ** 2 <= 28 * 28, BODY)
    icon.fill(lambda x, y: 36 <= y < 36 + 2 + 2 * math.sin(x / 4) and
              (x - 32) ** 2 + (y - 32) ** 2 <= 26 * 26, RIM)
    icon.save("icon.png")


if __name__ == "__main__":
    main()
