#!/usr/bin/env python3
"""Draws Norvane's artwork as PNG files: the application icon at 16, 32, 48 and 256 pixels and
the device image (a white Bluetooth symbol on a blue square tile) at 32 pixels.

Only the standard library is used, so the build needs nothing beyond Python. Every picture is
drawn from the same shapes at its own size (no scaling), with edges smoothed by coverage taken
from the signed distance to each shape.

Usage: make_artwork.py OUTPUT_DIR
"""

import math
import os
import struct
import sys
import zlib


def write_png(path, size, pixels):
    """pixels: rows of (r, g, b, a) tuples with components 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + \
        chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        out.write(data)
    os.replace(tmp, path)


# Signed distances in a unit square: x and y run from 0 to 1, y downwards. Negative inside.

def rounded_box(x, y, cx, cy, half_w, half_h, radius):
    qx = abs(x - cx) - half_w + radius
    qy = abs(y - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def circle(x, y, cx, cy, radius):
    return math.hypot(x - cx, y - cy) - radius


def polyline(x, y, points, half_width):
    best = float("inf")
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        dx, dy = bx - ax, by - ay
        t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
        t = min(max(t, 0.0), 1.0)
        best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
    return best - half_width


def render(size, layers):
    """layers: list of (distance function, colour function) painted in order, later on top."""
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        row = []
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            r = g = b = a = 0.0  # premultiplied
            for distance, colour in layers:
                cover = min(max(0.5 - distance(x, y) / pixel, 0.0), 1.0)
                if cover <= 0.0:
                    continue
                cr, cg, cb = colour(x, y)
                r = cr * cover + r * (1 - cover)
                g = cg * cover + g * (1 - cover)
                b = cb * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                row.append((round(r / a * 255), round(g / a * 255), round(b / a * 255),
                            round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def solid(r, g, b):
    return lambda x, y: (r / 255, g / 255, b / 255)


def vertical_gradient(top, bottom):
    def colour(_x, y):
        return tuple((t + (u - t) * y) / 255 for t, u in zip(top, bottom))
    return colour


# The Bluetooth rune: a stem with two arrow heads, drawn as one stroke.
RUNE = [(0.33, 0.355), (0.655, 0.645), (0.5, 0.79), (0.5, 0.21), (0.655, 0.355), (0.33, 0.645)]


def device_image(size):
    tile = (lambda x, y: rounded_box(x, y, 0.5, 0.5, 0.47, 0.47, 0.12),
            vertical_gradient((0x2F, 0x80, 0xED), (0x16, 0x5C, 0xC8)))
    rune = (lambda x, y: polyline(x, y, RUNE, max(0.045, 0.6 / size)), solid(255, 255, 255))
    return render(size, [tile, rune])


def application_icon(size):
    # A top view of the buggy on an orange tile: white body, two dark wheels, a caster at the
    # back and a blue sensor bar at the front.
    tile = (lambda x, y: rounded_box(x, y, 0.5, 0.5, 0.47, 0.47, 0.2),
            vertical_gradient((0xFF, 0xA8, 0x2E), (0xEE, 0x6A, 0x12)))
    left_wheel = (lambda x, y: rounded_box(x, y, 0.245, 0.56, 0.075, 0.16, 0.05),
                  solid(0x33, 0x33, 0x3B))
    right_wheel = (lambda x, y: rounded_box(x, y, 0.755, 0.56, 0.075, 0.16, 0.05),
                   solid(0x33, 0x33, 0x3B))
    body = (lambda x, y: rounded_box(x, y, 0.5, 0.5, 0.2, 0.3, 0.1), solid(255, 255, 255))
    sensors = (lambda x, y: rounded_box(x, y, 0.5, 0.27, 0.13, 0.045, 0.04),
               solid(0x1F, 0x6F, 0xE0))
    caster = (lambda x, y: circle(x, y, 0.5, 0.7, 0.055), solid(0x33, 0x33, 0x3B))
    return render(size, [tile, left_wheel, right_wheel, body, sensors, caster])


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_artwork.py OUTPUT_DIR\n")
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for size in (16, 32, 48, 256):
        write_png(os.path.join(out, "norvane-%d.png" % size), size, application_icon(size))
    write_png(os.path.join(out, "device.png"), 32, device_image(32))
    return 0


if __name__ == "__main__":
    sys.exit(main())
