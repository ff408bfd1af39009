#!/usr/bin/env python3
"""Draws the batch tools' small pictures (radio marks, lock, status icons, the disabled button)
into res/themes/default. Run from the repository root; the output is committed."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from png_draw import cover, mix, png


BLUE = (0x2E, 0x6F, 0xFA)
GRAY = (0xA5, 0xA6, 0xAA)
WHITE = (255, 255, 255)
GREEN = (0x2B, 0xB6, 0x73)
ORANGE = (0xF5, 0x9A, 0x23)


def radio(on):
    def px(x, y):
        d = math.hypot(x - 7, y - 7)
        ring = BLUE if on else GRAY
        layers = [(WHITE, cover(d - 6.5)), (ring, cover(d - 6.5) - cover(d - 5.3))]
        if on:
            layers.append((BLUE, cover(d - 3.2)))
        return mix(layers)
    return px


def seg_dist(px_, py_, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px_ - ax) * vx + (py_ - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px_ - ax - t * vx, py_ - ay - t * vy)


def success(x, y):
    d = math.hypot(x - 8, y - 8)
    tick = min(seg_dist(x, y, 4.5, 8.2, 7, 10.8), seg_dist(x, y, 7, 10.8, 11.6, 5.6))
    return mix([(GREEN, cover(d - 7.5)), (WHITE, cover(tick - 1.0))])


def warning(x, y):
    # A rounded triangle with an exclamation mark.
    inside = y > 1.5 and y < 14.5 and abs(x - 8) < (y - 1.5) * 0.58 + 0.6
    d_edge = -1.0 if inside else 1.0
    mark = min(seg_dist(x, y, 8, 5.5, 8, 9.6), math.hypot(x - 8, y - 12.2))
    return mix([(ORANGE, cover(d_edge)), (WHITE, cover(mark - 1.0))])


def lock(locked):
    def px(x, y):
        color = BLUE if locked else GRAY
        body = 3.5 <= x <= 14.5 and 8 <= y <= 16
        # The shackle: an arch above the body, open on the right when unlocked.
        cx, cy, r = 9, 8, 3.6
        d = abs(math.hypot(x - cx, y - cy) - r)
        shackle = d < 0.9 and y <= cy
        legs = (abs(x - (cx - r)) < 0.9 and cy <= y <= 9) or (locked and abs(x - (cx + r)) < 0.9 and cy <= y <= 9)
        if not locked:
            shackle = shackle or False
        hole = math.hypot(x - 9, y - 11.5) < 1.1 or (abs(x - 9) < 0.5 and 11.5 <= y <= 13.8)
        layers = []
        if body:
            layers.append((color, 1.0))
            if hole:
                layers.append((WHITE, 1.0))
        if shackle or legs:
            layers.append((color, 1.0))
        return mix(layers) if layers else (0, 0, 0, 0)
    return px


def upload_mark(ok):
    # An arrow up out of a tray, blue when the file is up, grey while it is not.
    def px(x, y):
        color = BLUE if ok else GRAY
        arrow = min(seg_dist(x, y, 8, 2.5, 8, 10.5), seg_dist(x, y, 8, 2.5, 4.5, 6), seg_dist(x, y, 8, 2.5, 11.5, 6))
        tray = min(seg_dist(x, y, 2.5, 10, 2.5, 13.5), seg_dist(x, y, 2.5, 13.5, 13.5, 13.5),
                   seg_dist(x, y, 13.5, 13.5, 13.5, 10))
        return mix([(color, cover(min(arrow, tray) - 0.9))])
    return px


def link_state(on):
    # Two chain links, joined when the phone's proxy is connected and apart when it is not.
    def px(x, y):
        color = GREEN if on else GRAY
        gap = 0.0 if on else 1.6
        a = abs(math.hypot((x - (5.5 - gap)) * 0.8, y - (10.5 + gap * 0.3)) - 2.8)
        b = abs(math.hypot((x - (10.5 + gap)) * 0.8, y - (5.5 - gap * 0.3)) - 2.8)
        bar = seg_dist(x, y, 6.2 - gap, 9.8 + gap, 9.8 + gap, 6.2 - gap) if on else 99
        return mix([(color, cover(min(a, b, bar) - 0.85))])
    return px


def disabled_button(x, y):
    # 72 x 30, corner radius 4.
    rx, ry = min(x, 72 - x), min(y, 30 - y)
    if rx < 4 and ry < 4:
        d = math.hypot(4 - rx, 4 - ry) - 4
    else:
        d = -min(rx, ry)
    return mix([((0xC8, 0xCB, 0xD2), cover(d))])


png("common/radio_off.png", 14, 14, radio(False))
png("common/radio_on.png", 14, 14, radio(True))
png("common/btn_disabled.png", 72, 30, disabled_button)
png("icon/success_icon_16.png", 16, 16, success)
png("icon/warning_16.png", 16, 16, warning)
png("icon/lock_off.png", 18, 18, lock(False))
png("icon/lock_on.png", 18, 18, lock(True))
png("icon/upload_success.png", 16, 16, upload_mark(True))
png("icon/upload_fail.png", 16, 16, upload_mark(False))
png("proxy/connected.png", 16, 16, link_state(True))
png("proxy/not_connected.png", 16, 16, link_state(False))
