#!/usr/bin/env python3
"""Draws the agent's pictures ("<id>-<name>.png" beside this script).

Run it again after changing a picture: python3 draw.py [OUTPUT-FOLDER]
It needs only Python 3 and ImageMagick's "convert" (for the lettering).

Shapes are signed distance functions (negative inside), sampled 4 x 4 times
per pixel.  Pictures that sit on a window's own background have no alpha
channel: a pixel less than half covered becomes magenta (255,0,255), which
the program turns into the bitmap's mask; edge pixels are blended with
white so that no pink fringe remains.
"""

import math
import os
import struct
import subprocess
import sys
import zlib

MAGENTA = (255, 0, 255)
SAMPLES = 4


# ---- shapes --------------------------------------------------------------

def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hw, hh = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sdf(x, y):
        dx, dy = abs(x - cx) - hw, abs(y - cy) - hh
        out = math.hypot(max(dx, 0), max(dy, 0))
        return out + min(max(dx, dy), 0) - r
    return sdf


def rect(x0, y0, x1, y1):
    return rounded_rect(x0, y0, x1, y1, 0)


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def capsule(ax, ay, bx, by, r):
    def sdf(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - r
    return sdf


def polygon(points):
    """A convex polygon, points in clockwise order on screen (y down)."""
    edges = []
    n = len(points)
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        length = math.hypot(bx - ax, by - ay)
        edges.append((ax, ay, (by - ay) / length, -(bx - ax) / length))
    return lambda x, y: max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def grow(shape, d):
    return lambda x, y: shape(x, y) - d


def ring(cx, cy, r, thickness):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - thickness / 2


def rotated(shape, degrees, cx, cy):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)

    def sdf(x, y):
        dx, dy = x - cx, y - cy
        return shape(cx + dx * c + dy * s, cy - dx * s + dy * c)
    return sdf


def scaled(shape, k, cx=0.0, cy=0.0):
    return lambda x, y: shape(cx + (x - cx) / k, cy + (y - cy) / k) * k


def moved(shape, dx, dy):
    return lambda x, y: shape(x - dx, y - dy)


# ---- paints --------------------------------------------------------------

def solid(colour):
    return lambda x, y: colour


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def vertical(top, bottom, y0, y1):
    return lambda x, y: mix(top, bottom, (y - y0) / max(1e-6, y1 - y0))


def horizontal(left, right, x0, x1):
    return lambda x, y: mix(left, right, (x - x0) / max(1e-6, x1 - x0))


def stops(points, x0, x1):
    """Horizontal gradient through several (fraction, colour) stops."""
    def paint(x, y):
        t = (x - x0) / max(1e-6, x1 - x0)
        for (ta, ca), (tb, cb) in zip(points, points[1:]):
            if t <= tb:
                return mix(ca, cb, (t - ta) / max(1e-6, tb - ta))
        return points[-1][1]
    return paint


# ---- canvas --------------------------------------------------------------

class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def paint(self, shape, paint, bbox=None):
        x0, y0, x1, y1 = bbox or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        step = 1.0 / SAMPLES
        offsets = [(i + 0.5) * step for i in range(SAMPLES)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                centre = shape(x + 0.5, y + 0.5)
                if centre > 1.0:
                    continue
                if centre < -1.0:
                    cover = 1.0
                else:
                    inside = sum(1 for oy in offsets for ox in offsets if shape(x + ox, y + oy) <= 0)
                    cover = inside / (SAMPLES * SAMPLES)
                if cover > 0:
                    self.over(x, y, paint(x + 0.5, y + 0.5), cover)

    def over(self, x, y, colour, alpha):
        p = self.px[y * self.width + x]
        out_a = alpha + p[3] * (1 - alpha)
        for i in range(3):
            p[i] = (colour[i] * alpha + p[i] * p[3] * (1 - alpha)) / out_a
        p[3] = out_a

    def letter(self, text, font, size, colour, x, y, shadow=None):
        """Lettering rendered by ImageMagick as a coverage mask; (x, y) is
        the baseline's start."""
        mask = subprocess.run(
            ["convert", "-size", "%dx%d" % (self.width, self.height), "xc:black",
             "-font", font, "-pointsize", str(size), "-fill", "white",
             "-annotate", "+%d+%d" % (x, y), text, "-depth", "8", "gray:-"],
            check=True, stdout=subprocess.PIPE).stdout
        layers = ([(shadow, 1, 1)] if shadow else []) + [(colour, 0, 0)]
        for tint, dx, dy in layers:
            for py in range(self.height):
                for px in range(self.width):
                    sx, sy = px - dx, py - dy
                    if 0 <= sx < self.width and 0 <= sy < self.height:
                        a = mask[sy * self.width + sx] / 255.0
                        if a > 0:
                            self.over(px, py, tint, a)

    def save(self, path, transparent=True, backdrop=(255, 255, 255)):
        rows = []
        for y in range(self.height):
            row = bytearray([0])
            for x in range(self.width):
                r, g, b, a = self.px[y * self.width + x]
                if transparent and a < 0.5:
                    row += bytes(MAGENTA)
                    continue
                c = mix(backdrop, (r, g, b), a)
                pixel = [int(round(v)) for v in c]
                if pixel == list(MAGENTA):
                    pixel[1] = 1  # never magenta by accident
                row += bytes(pixel)
            rows.append(bytes(row))
        raw = zlib.compress(b"".join(rows), 9)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        png = (b"\x89PNG\r\n\x1a\n" +
               chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", raw) + chunk(b"IEND", b""))
        with open(path + ".tmp", "wb") as f:
            f.write(png)
        os.replace(path + ".tmp", path)


# ---- motifs (drawn in a 0..100 box, scaled onto the canvas) ---------------

GOLD_LIGHT, GOLD_DARK, GOLD_EDGE = (255, 226, 120), (214, 150, 30), (120, 80, 10)
STEEL_LIGHT, STEEL_DARK, STEEL_EDGE = (215, 220, 230), (130, 138, 155), (70, 75, 90)
BLUE_LIGHT, BLUE_DARK, BLUE_EDGE = (120, 150, 235), (40, 60, 160), (25, 35, 100)
NAVY, SCHEME_BORDER = (30, 45, 130), (90, 110, 210)


def key_shape():
    bow = minus(circle(28, 50, 22), circle(22, 50, 8))
    shaft = rounded_rect(44, 44, 94, 56, 2)
    teeth = union(rect(72, 52, 79, 70), rect(84, 52, 91, 65))
    return union(bow, shaft, teeth)


def padlock_shapes(opened):
    lift = 14 if opened else 0
    arch = intersect(ring(50, 36 - lift, 20, 10), rect(0, 0, 100, 36 - lift))
    left = rect(25, 36 - lift, 35, 50 - lift if opened else 50)
    right = rect(65, 36 - lift, 75, 50)
    shackle = union(arch, left, right) if not opened else union(arch, right)
    body = rounded_rect(16, 46, 84, 96, 9)
    hole = union(circle(50, 66, 7), polygon([(46, 68), (54, 68), (56, 84), (44, 84)]))
    return shackle, body, hole


def fit(shape, box, size=100.0):
    """Maps a motif drawn in a 0..size box onto box = (x, y, side)."""
    x, y, side = box
    k = side / size
    return lambda px, py: shape((px - x) / k, (py - y) / k) * k


def draw_key(canvas, box, angle=-40, outline=1.0):
    x, y, side = box
    shape = fit(rotated(key_shape(), angle, 50, 50), box)
    bbox = (x - 2, y - 2, x + side + 2, y + side + 2)
    canvas.paint(grow(shape, outline), solid(GOLD_EDGE), bbox)
    canvas.paint(shape, vertical(GOLD_LIGHT, GOLD_DARK, y, y + side), bbox)


def draw_padlock(canvas, box, opened=False, outline=1.0):
    x, y, side = box
    shackle, body, hole = padlock_shapes(opened)
    shackle, body, hole = fit(shackle, box), fit(body, box), fit(hole, box)
    bbox = (x - 2, y - 2, x + side + 2, y + side + 2)
    canvas.paint(grow(shackle, outline), solid(STEEL_EDGE), bbox)
    canvas.paint(shackle, vertical(STEEL_LIGHT, STEEL_DARK, y, y + side * 0.5), bbox)
    canvas.paint(grow(body, outline), solid(GOLD_EDGE), bbox)
    canvas.paint(body, vertical(GOLD_LIGHT, GOLD_DARK, y + side * 0.46, y + side), bbox)
    canvas.paint(hole, solid((70, 45, 5)), bbox)


def draw_badge(canvas, colour_light, colour_dark, edge, radius_frac=0.22):
    w, h = canvas.width, canvas.height
    r = min(w, h) * radius_frac
    shape = rounded_rect(0.5, 0.5, w - 0.5, h - 0.5, r)
    canvas.paint(shape, solid(edge))
    canvas.paint(grow(shape, -1.0), vertical(colour_light, colour_dark, 0, h))


def draw_disc(canvas, light, dark, edge):
    w = canvas.width
    c = w / 2
    canvas.paint(circle(c, c, c - 0.5), solid(edge))
    canvas.paint(circle(c, c, c - 1.5), vertical(light, dark, 0, w))


# ---- the pictures --------------------------------------------------------

def tray_icon(locked):
    c = Canvas(24, 24)
    draw_badge(c, BLUE_LIGHT, BLUE_DARK, BLUE_EDGE)
    if locked:
        draw_padlock(c, (3, 2, 18), outline=0.8)
    else:
        draw_key(c, (2, 2, 20), outline=0.8)
    return c


def splash():
    w, h = 400, 280
    c = Canvas(w, h)
    c.paint(rect(0, 0, w, h), vertical((255, 255, 255), (215, 235, 255), 0, h))
    c.paint(rect(0, 0, w, 58), stops([(0, NAVY), (0.6, SCHEME_BORDER), (1, (150, 170, 240))], 0, w))
    c.paint(rect(0, 58, w, 60), solid((150, 170, 240)))
    c.letter("Kelvarin", "DejaVu-Sans-Bold", 26, (255, 255, 255), 18, 38, shadow=(20, 30, 90))
    # A large key and a padlock at the lower left, clear of the texts that
    # the window writes into the right-hand part.
    c.paint(circle(80, 180, 70), solid((235, 243, 255)), (0, 100, 160, 260))
    draw_padlock(c, (20, 110, 90), outline=1.5)
    draw_key(c, (60, 160, 90), angle=-30, outline=1.5)
    c.paint(rect(0, h - 3, w, h), solid(SCHEME_BORDER))
    return c


def banner(w, h, title_size):
    c = Canvas(w, h)
    shape = rounded_rect(0, 0, w, h, h * 0.18)
    c.paint(shape, stops([(0, NAVY), (0.55, SCHEME_BORDER), (1, (160, 180, 240))], 0, w))
    side = h * 0.8
    c.paint(circle(h * 0.55, h / 2, side / 2), solid((235, 243, 255)))
    draw_key(c, (h * 0.55 - side * 0.42, h / 2 - side * 0.42, side * 0.84), outline=1.0)
    c.letter("Kelvarin SSH Authentication Agent", "DejaVu-Sans-Bold", title_size,
             (255, 255, 255), int(h * 1.15), int(h / 2 + title_size * 0.36),
             shadow=(20, 30, 90))
    return c


def side_picture():
    c = Canvas(64, 64)
    shield = union(rounded_rect(8, 4, 56, 34, 6),
                   polygon([(8, 30), (56, 30), (32, 62)]))
    c.paint(grow(shield, 1), solid(BLUE_EDGE))
    c.paint(shield, vertical(BLUE_LIGHT, BLUE_DARK, 4, 62))
    draw_key(c, (14, 10, 36), outline=1.0)
    return c


def nav_status():
    c = Canvas(27, 27)
    draw_disc(c, (140, 200, 255), (30, 90, 200), BLUE_EDGE)
    # a pulse line across the disc
    pts = [(4, 14), (9, 14), (11, 9), (15, 19), (18, 12), (23, 14)]
    line = union(*[capsule(a[0], a[1], b[0], b[1], 1.1) for a, b in zip(pts, pts[1:])])
    c.paint(line, solid((255, 255, 255)))
    return c


def nav_log():
    c = Canvas(27, 27)
    page = minus(rect(5, 2, 22, 25), polygon([(16, 1), (23, 1), (23, 8)]))
    fold = polygon([(16, 2), (22, 8), (16, 8)])
    c.paint(grow(page, 1), solid(STEEL_EDGE))
    c.paint(page, vertical((255, 255, 255), (225, 232, 245), 2, 25))
    c.paint(fold, solid(STEEL_DARK))
    for i, y in enumerate((11, 15, 19)):
        c.paint(rect(8, y, 19 - (4 if i == 2 else 0), y + 1.6), solid(SCHEME_BORDER))
    c.paint(rect(8, 7, 13, 8.6), solid(SCHEME_BORDER))
    return c


def nav_keys():
    c = Canvas(27, 27)
    draw_key(c, (1, 1, 25), outline=1.0)
    return c


def status_ok():
    c = Canvas(22, 22)
    draw_disc(c, (120, 220, 120), (30, 140, 40), (20, 90, 25))
    tick = union(capsule(6, 11.5, 9.5, 15, 1.5), capsule(9.5, 15, 16, 7, 1.5))
    c.paint(tick, solid((255, 255, 255)))
    return c


def status_locked():
    c = Canvas(22, 22)
    draw_padlock(c, (1, 0, 20), outline=0.8)
    return c


def status_error():
    c = Canvas(22, 22)
    draw_disc(c, (250, 120, 110), (190, 30, 30), (120, 20, 20))
    cross = union(capsule(7, 7, 15, 15, 1.5), capsule(15, 7, 7, 15, 1.5))
    c.paint(cross, solid((255, 255, 255)))
    return c


def status_info():
    c = Canvas(22, 22)
    draw_disc(c, BLUE_LIGHT, BLUE_DARK, BLUE_EDGE)
    c.paint(union(circle(11, 6.5, 1.7), rounded_rect(9.5, 9, 12.5, 17, 1)), solid((255, 255, 255)))
    return c


def status_warning():
    c = Canvas(22, 22)
    tri = polygon([(11, 1.5), (21, 20), (1, 20)])
    c.paint(grow(tri, 0.6), solid((140, 95, 0)))
    c.paint(tri, vertical((255, 230, 110), (240, 170, 20), 1, 20))
    c.paint(union(rounded_rect(10, 7, 12, 14, 1), circle(11, 16.8, 1.2)), solid((60, 40, 0)))
    return c


def status_key():
    c = Canvas(22, 22)
    draw_key(c, (1, 1, 20), outline=0.8)
    return c


PICTURES = [
    (128, "unlocked", lambda: tray_icon(False)),
    (141, "locked", lambda: tray_icon(True)),
    (415, "splash", splash),
    (132, "banner-large", lambda: banner(700, 80, 30)),
    (129, "banner-small", lambda: banner(480, 56, 21)),
    (133, "side", side_picture),
    (134, "nav-status", nav_status),
    (147, "nav-log", nav_log),
    (146, "nav-keys", nav_keys),
    (265, "status-ok", status_ok),
    (266, "status-locked", status_locked),
    (264, "status-error", status_error),
    (263, "status-info", status_info),
    (269, "status-warning", status_warning),
    (119, "status-key", status_key),
]

OPAQUE = {415}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for ident, name, make in PICTURES:
        path = os.path.join(out, "%d-%s.png" % (ident, name))
        make().save(path, transparent=ident not in OPAQUE)
        print(path)


if __name__ == "__main__":
    main()
