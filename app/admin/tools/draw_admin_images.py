#!/usr/bin/env python3
"""Draws the administration windows' status pictures (a green tick and a red cross in a disc,
20 x 20) into res/themes/default/icon. Run from the repository root; the output is committed."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from png_draw import png


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def badge(path, colour, strokes):
    def pixel(x, y):
        disc = max(0.0, min(1.0, 9.5 - math.hypot(x - 10, y - 10)))
        mark = max(max(0.0, min(1.0, 1.6 - segment_distance(x, y, *s))) for s in strokes)
        r, g, b = colour
        # the mark is white over the disc
        rr = int(r + (255 - r) * mark)
        gg = int(g + (255 - g) * mark)
        bb = int(b + (255 - b) * mark)
        return (rr, gg, bb, int(255 * disc))

    png(path, 20, 20, pixel)


badge("icon/icon_success.png", (25, 161, 95), [(5.5, 10.5, 8.7, 13.7), (8.7, 13.7, 14.5, 6.8)])
badge("icon/icon_fail.png", (245, 34, 45), [(6.5, 6.5, 13.5, 13.5), (13.5, 6.5, 6.5, 13.5)])
