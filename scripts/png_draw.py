"""What the areas' picture-drawing tools share: an RGBA PNG writer over a pixel function, the
coverage of an anti-aliased edge and the mixing of coloured layers. Run the tools from the
repository root; they write under res/themes/default/."""
import os
import struct
import zlib

ROOT = "res/themes/default/"


def png(path, w, h, pixel):
    """Writes ROOT + path, w x h, each pixel's RGBA from pixel(x, y) at the pixel's centre."""
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows.extend(struct.pack("BBBB", *pixel(x + 0.5, y + 0.5)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(ROOT + path), exist_ok=True)
    with open(ROOT + path, "wb") as f:
        f.write(data)


def cover(d):
    """Coverage of an edge at signed distance d (inside < 0), one pixel wide."""
    return max(0.0, min(1.0, 0.5 - d))


def mix(layers):
    """Layers of (colour, coverage) painted in order onto transparency; an RGBA tuple."""
    r = g = b = a = 0.0
    for (cr, cg, cb), cov in layers:
        r = cr * cov + r * (1 - cov)
        g = cg * cov + g * (1 - cov)
        b = cb * cov + b * (1 - cov)
        a = cov + a * (1 - cov)
    if a <= 0:
        return (0, 0, 0, 0)
    return (int(min(255, r / a + 0.5)), int(min(255, g / a + 0.5)), int(min(255, b / a + 0.5)), int(a * 255 + 0.5))
