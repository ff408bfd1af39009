#!/usr/bin/env python3
"""Draws the shop's pictures (the pre-sale box, its rows and buttons, the entry pop-up, the result
icons, the group renewal's background and the countdown's clock) into res/themes/default. Run from
the repository root; the output is committed."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from png_draw import cover, mix, png


def lerp(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(c1[i] + (c2[i] - c1[i]) * t for i in range(3))


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def segment(x, y, ax, ay, bx, by):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * t, py - vy * t)


RED = (0xFF, 0x4C, 0x4C)
DEEP = (0xC8, 0x1E, 0x2D)
ORANGE = (0xFF, 0x8A, 0x3D)
GOLD = (0xFF, 0xD2, 0x6A)
CREAM = (0xFF, 0xF4, 0xE6)
WHITE = (255, 255, 255)
GREEN = (0x00, 0xBB, 0x96)
GRAY = (0xA5, 0xA6, 0xAA)
DARK = (0x66, 0x66, 0x66)
BLUE = (0x3A, 0x5B, 0xE8)
PURPLE = (0x7B, 0x3F, 0xE4)
TIERS = [(0x4C, 0x8B, 0xF5), (0x8E, 0x5B, 0xF0), (0xF0, 0x9A, 0x1A), (0x7A, 0x7F, 0x8C)]


def box_background(w, h):
    def px(x, y):
        # A warm red to orange sweep with soft light rings in the upper right.
        base = lerp(DEEP, ORANGE, (x / w) * 0.5 + (y / h) * 0.5)
        ring = math.hypot(x - w * 0.85, y - h * 0.1)
        glow = 0.12 * (1 + math.cos(ring / 18.0)) / 2 if ring < w * 0.5 else 0
        return mix([(base, 1.0), (WHITE, glow)])
    return px


def card(w, h, r, top, bottom, border=None):
    def px(x, y):
        d = rounded_rect(x, y, 0.5, 0.5, w - 0.5, h - 0.5, r)
        fill = lerp(top, bottom, y / h)
        layers = [(fill, cover(d))]
        if border:
            layers.append((border, cover(d) - cover(d + 1.2)))
        return mix(layers)
    return px


def pill(w, h, fill, ring):
    def px(x, y):
        d = rounded_rect(x, y, 0.5, 0.5, w - 0.5, h - 0.5, h / 2 - 0.5)
        return mix([(fill, cover(d)), (ring, cover(d) - cover(d + 1.5))])
    return px


def tier_icon(n):
    color = TIERS[n - 1]

    def px(x, y):
        d = math.hypot(x - 24, y - 24) - 22
        layers = [(lerp(color, WHITE, 0.25 - y / 200), cover(d)), (WHITE, cover(d) - cover(d + 2))]
        # n white diamonds in a row: the tier at a glance.
        for i in range(n):
            cx = 24 + (i - (n - 1) / 2) * 9
            dd = abs(x - cx) + abs(y - 24) - 4.5
            layers.append((WHITE, cover(dd)))
        return mix(layers)
    return px


def custom_icon():
    def px(x, y):
        d = math.hypot(x - 24, y - 24) - 22
        a = math.atan2(y - 24, x - 24)
        gear = math.hypot(x - 24, y - 24) - (11 + 2.5 * (1 if math.cos(a * 8) > 0 else 0))
        hole = math.hypot(x - 24, y - 24) - 5
        return mix([(lerp(RED, ORANGE, y / 48), cover(d)), (WHITE, cover(gear)), (lerp(RED, ORANGE, 0.5), cover(hole))])
    return px


def entry_icon():
    def px(x, y):
        # A gift: a red box with a gold ribbon and bow, on a soft round badge.
        badge = math.hypot(x - 39, y - 42) - 37
        body = rounded_rect(x, y, 14, 34, 64, 74, 5)
        lid = rounded_rect(x, y, 10, 24, 68, 36, 4)
        ribbon_v = abs(x - 39) - 4
        bow_l = math.hypot((x - 31) / 1.4, y - 18) - 6
        bow_r = math.hypot((x - 47) / 1.4, y - 18) - 6
        inside = max(body, -1e9) if body < lid else lid
        shape = min(body, lid)
        layers = [(lerp(GOLD, ORANGE, y / 82), cover(badge) * 0.35),
                  (lerp(RED, DEEP, y / 82), cover(shape)),
                  (GOLD, cover(max(ribbon_v, shape))),
                  (GOLD, cover(bow_l) - cover(bow_l + 2.2)), (GOLD, cover(bow_r) - cover(bow_r + 2.2))]
        del inside
        return mix(layers)
    return px


def close_button(hot):
    def px(x, y):
        d = math.hypot(x - 8, y - 8) - 7.5
        fill = RED if hot else (0x50, 0x50, 0x50)
        cross = min(segment(x, y, 5, 5, 11, 11), segment(x, y, 11, 5, 5, 11)) - 0.9
        return mix([(fill, cover(d) * (1 if hot else 0.7)), (WHITE, cover(cross))])
    return px


def chevron(down):
    def px(x, y):
        if down:
            d = min(segment(x, y, 4, 6, 8, 10), segment(x, y, 8, 10, 12, 6)) - 1.0
        else:
            d = min(segment(x, y, 6, 4, 10, 8), segment(x, y, 10, 8, 6, 12)) - 1.0
        return mix([(DARK, cover(d))])
    return px


def result_icon(ok, size):
    c = size / 2

    def px(x, y):
        d = math.hypot(x - c, y - c) - (c - 1)
        s = size / 20
        if ok:
            mark = min(segment(x, y, 5.5 * s, 10.5 * s, 8.5 * s, 13.5 * s),
                       segment(x, y, 8.5 * s, 13.5 * s, 14.5 * s, 7 * s)) - 1.1 * s
        else:
            mark = min(segment(x, y, 6.5 * s, 6.5 * s, 13.5 * s, 13.5 * s),
                       segment(x, y, 13.5 * s, 6.5 * s, 6.5 * s, 13.5 * s)) - 1.1 * s
        return mix([(GREEN if ok else (0xF5, 0x22, 0x2D), cover(d)), (WHITE, cover(mark))])
    return px


def rule_button(hot):
    def px(x, y):
        d = rounded_rect(x, y, 0.5, 0.5, 89.5, 27.5, 13.5)
        fill = lerp(GOLD, ORANGE, y / 28) if not hot else lerp((0xFF, 0xE4, 0x9A), GOLD, y / 28)
        # A list mark on the left and an arrow on the right; the layout writes 活动规则 between them.
        lines = min(segment(x, y, 10, 9, 18, 9), segment(x, y, 10, 14, 18, 14), segment(x, y, 10, 19, 16, 19)) - 1.0
        arrow = min(segment(x, y, 77, 9, 82, 14), segment(x, y, 82, 14, 77, 19)) - 1.0
        return mix([(fill, cover(d)), (DEEP, cover(lines)), (DEEP, cover(arrow))])
    return px


def renew_background(w, h):
    def px(x, y):
        base = lerp(BLUE, PURPLE, x / w * 0.7 + y / h * 0.3)
        wave = math.sin(x / 70.0 + y / 45.0) * 0.5 + 0.5
        fade = max(0.0, min(1.0, (y - h * 0.45) / (h * 0.3)))
        stripe = 0.08 * wave * fade * fade * (3 - 2 * fade)
        spot = math.hypot(x - w * 0.78, y - h * 0.45) - h * 0.32
        return mix([(base, 1.0), (WHITE, stripe), (WHITE, cover(spot) * 0.10)])
    return px


def countdown_clock():
    def px(x, y):
        face = math.hypot(x - 40, y - 40) - 34
        rim = math.hypot(x - 40, y - 40) - 38
        hands = min(segment(x, y, 40, 40, 40, 18), segment(x, y, 40, 40, 56, 48)) - 2.0
        hub = math.hypot(x - 40, y - 40) - 3.5
        ticks = 99
        for i in range(12):
            a = i * math.pi / 6
            ticks = min(ticks, segment(x, y, 40 + 28 * math.sin(a), 40 - 28 * math.cos(a),
                                       40 + 31 * math.sin(a), 40 - 31 * math.cos(a)) - 1.0)
        return mix([(lerp(ORANGE, RED, y / 80), cover(rim)), (CREAM, cover(face)), (DARK, cover(ticks)),
                    (RED, cover(hands)), (RED, cover(hub))])
    return px


def main():
    png("preorder/image/bg.png", 380, 340, box_background(380, 340))
    png("preorder/image/info_bk.png", 323, 144, card(323, 144, 12, WHITE, CREAM, GOLD))
    png("preorder/image/btn_hdgz_normal.png", 90, 28, rule_button(False))
    png("preorder/image/btn_hdgz_hot.png", 90, 28, rule_button(True))
    png("preorder/image/vip_bk.png", 352, 90, card(352, 90, 10, WHITE, CREAM, (0xFF, 0xC9, 0xB8)))
    png("preorder/image/deposit_bk.png", 78, 68, card(78, 68, 8, RED, DEEP))
    for n in range(1, 5):
        png("preorder/image/vip%d.png" % n, 48, 48, tier_icon(n))
    png("preorder/image/custom.png", 48, 48, custom_icon())
    png("preorder/image/entry_icon.png", 78, 82, entry_icon())
    png("preorder/image/btn_close_normal.png", 16, 16, close_button(False))
    png("preorder/image/btn_close_hover.png", 16, 16, close_button(True))
    png("preorder/image/device_unfold.png", 16, 16, chevron(True))
    png("preorder/image/device_fold.png", 16, 16, chevron(False))
    png("preorder/image/pay_success.png", 48, 48, result_icon(True, 48))
    png("pad/gourp_renew_bk.png", 443, 236, renew_background(443, 236))
    png("pad/countdown.png", 80, 80, countdown_clock())


if __name__ == "__main__":
    main()
