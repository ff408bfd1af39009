#!/usr/bin/env python3
"""Draws the phone window's key-mapping, recording, delay and tip images into the theme.

Plain shapes (discs, rings, bars, arrows) rasterised with 4x4 supersampling; standard library only.
Run from the repository root: python3 app/phone_window/tools/draw_pad_images.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "res", "themes", "default")
SS = 4


def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def draw(path, w, h, shapes):
    """shapes: list of (inside(x, y) -> bool, (r, g, b, a)), painted in order over transparency."""
    px = [0] * (w * h * 4)
    for y in range(h):
        for x in range(w):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    fx, fy = x + (sx + 0.5) / SS, y + (sy + 0.5) / SS
                    cr = cg = cb = ca = 0.0
                    for inside, (R, G, B, A) in shapes:
                        if inside(fx, fy):
                            al = A / 255.0
                            cr = R * al + cr * (1 - al)
                            cg = G * al + cg * (1 - al)
                            cb = B * al + cb * (1 - al)
                            ca = al + ca * (1 - al)
                    r, g, b, a = r + cr, g + cg, b + cb, a + ca
            n = SS * SS
            a /= n
            i = (y * w + x) * 4
            if a > 0:
                px[i:i + 4] = [round(r / n / a), round(g / n / a), round(b / n / a), round(a * 255)]
    png(path, w, h, px)


def disc(cx, cy, rad):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def poly(points):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
                c = not c
        return c
    return inside


def line(x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def arrow(cx, cy, size, angle):
    """A triangle pointing at angle (0 right, 90 down)."""
    a = math.radians(angle)
    tip = (cx + size * math.cos(a), cy + size * math.sin(a))
    left = (cx + size * 0.7 * math.cos(a + 2.4), cy + size * 0.7 * math.sin(a + 2.4))
    right = (cx + size * 0.7 * math.cos(a - 2.4), cy + size * 0.7 * math.sin(a - 2.4))
    return poly([tip, left, right])


WHITE = (255, 255, 255, 255)
BLACK = (51, 51, 51, 255)


def delay_icons():
    # Three rising signal bars in the delay colour, the bars above the level dimmed.
    for name, colour, level in (("green", (0, 211, 77), 3), ("yellow", (255, 133, 0), 2), ("red", (255, 50, 75), 1)):
        shapes = []
        for i in range(3):
            x0 = 13 + i * 6
            top = 14 - i * 4
            alpha = 255 if i < level else 70
            shapes.append((rect(x0, top, x0 + 4, 17), colour + (alpha,)))
        draw("pad/%s.png" % name, 42, 20, shapes)


def keypos():
    # The direction pad: a translucent disc, a ring and four arrows.
    draw("keypos/joystick.png", 120, 120, [
        (disc(60, 60, 58), (0, 0, 0, 90)),
        (ring(60, 60, 58, 55), (255, 255, 255, 160)),
        (disc(60, 60, 16), (255, 255, 255, 110)),
        (arrow(60, 30, 9, -90), (255, 255, 255, 200)),
        (arrow(60, 90, 9, 90), (255, 255, 255, 200)),
        (arrow(30, 60, 9, 180), (255, 255, 255, 200)),
        (arrow(90, 60, 9, 0), (255, 255, 255, 200)),
    ])
    draw("keypos/skillkey40x40.png", 40, 40, [
        (disc(20, 20, 19.5), (0, 0, 0, 110)),
        (ring(20, 20, 19.5, 17.5), (255, 255, 255, 170)),
    ])
    draw("keypos/keycross_black_16x16.png", 16, 16, [
        (rect(6, 1, 10, 15), BLACK), (rect(1, 6, 15, 10), BLACK), (disc(8, 8, 1.5), WHITE)])
    draw("keypos/keysingle_black_16x16.png", 16, 16, [(ring(8, 8, 7, 5.5), BLACK), (disc(8, 8, 3), BLACK)])
    draw("keypos/clear_black_16x16.png", 16, 16, [
        (rect(3, 3, 13, 4.5), BLACK), (rect(6, 1.5, 10, 3), BLACK),
        (poly([(4, 5.5), (12, 5.5), (11, 15), (5, 15)]), BLACK),
        (rect(6.5, 7, 7.5, 13.5), WHITE), (rect(8.5, 7, 9.5, 13.5), WHITE)])
    draw("keypos/save16x16.png", 16, 16, [
        (rect(1.5, 1.5, 14.5, 14.5), BLACK), (rect(4, 1.5, 11, 6), WHITE), (rect(8.5, 2.5, 10, 5), BLACK),
        (rect(3.5, 8.5, 12.5, 14.5), WHITE)])
    # The show/hide check: an open eye, and one struck through.
    eye = [(lambda x, y: ((x - 10) / 8.5) ** 2 + ((y - 10) / 5) ** 2 <= 1, BLACK),
           (lambda x, y: ((x - 10) / 7) ** 2 + ((y - 10) / 3.6) ** 2 <= 1, WHITE), (disc(10, 10, 2.6), BLACK)]
    draw("keypos/check_show.png", 20, 20, eye)
    draw("keypos/check_hide.png", 20, 20, eye + [(line(3, 17, 17, 3, 1.8), WHITE), (line(3.5, 17.5, 17.5, 3.5, 1.4), BLACK)])


def macro_plan():
    red = (255, 50, 75, 255)
    draw("macro_plan/reddot14.png", 14, 14, [(disc(7, 7, 5.5), red)])
    draw("macro_plan/start_record.png", 18, 18, [(ring(9, 9, 8, 6.6), red), (disc(9, 9, 4.5), red)])
    draw("macro_plan/pause_record.png", 18, 18, [(ring(9, 9, 8, 6.6), BLACK), (rect(6, 5, 8, 13), BLACK),
                                                 (rect(10, 5, 12, 13), BLACK)])
    draw("macro_plan/stop_record.png", 18, 18, [(ring(9, 9, 8, 6.6), BLACK), (rect(5.5, 5.5, 12.5, 12.5), BLACK)])


def close_buttons():
    for name, bk in (("btn_close_normal", (0, 0, 0, 90)), ("btn_close_hover", (255, 50, 75, 230))):
        draw("common/%s.png" % name, 16, 16, [(disc(8, 8, 7.5), bk), (line(5, 5, 11, 11, 1.6), WHITE),
                                              (line(11, 5, 5, 11, 1.6), WHITE)])


if __name__ == "__main__":
    delay_icons()
    keypos()
    macro_plan()
    close_buttons()
