#!/usr/bin/env python3
"""Draws Norvane's artwork as PNG files: the application icon at 16, 32, 48 and 256 pixels and
the device image (a white Bluetooth symbol on a blue square tile) at 32 pixels. With --windows,
the same pictures as Windows icon files instead: norvane.ico (16, 32 and 48 pixels at 4, 8 and
32 bits each, and 256 pixels as PNG) and device.ico (32 pixels at 32 bits).

Only the standard library is used, so the build needs nothing beyond Python. Every picture is
drawn from the same shapes at its own size (no scaling), with edges smoothed by coverage taken
from the signed distance to each shape.

Usage: make_artwork.py [--windows] OUTPUT_DIR
"""

import math
import os
import struct
import sys
import zlib


def png_bytes(size, pixels):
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
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + \
        chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def write_file(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        out.write(data)
    os.replace(tmp, path)


def write_png(path, size, pixels):
    write_file(path, png_bytes(size, pixels))


# The 16 colours every Windows display has; the 4-bit images use them.
VGA_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# A colour cube of 6 levels per channel and a grey ramp fill the 8-bit images' 256 entries.
CUBE_PALETTE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] + \
    [(round(i * 255 / 39),) * 3 for i in range(40)]


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((p - c) ** 2 for p, c in zip(palette[i], colour)))


def dib_bytes(size, pixels, bits):
    """One icon image as Windows stores it: a bitmap header, the palette for 4 and 8 bits, the
    colour rows and the 1-bit transparency mask, both bottom-up with rows padded to 4 bytes."""
    palette = {4: VGA_PALETTE, 8: CUBE_PALETTE}.get(bits, [])
    colour_row = (size * bits + 31) // 32 * 4
    mask_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         (colour_row + mask_row) * size, 0, 0, len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    colours = bytearray()
    mask = bytearray()
    cache = {}
    for row in reversed(pixels):
        line = bytearray()
        nibbles = []
        bits_of_mask = 0
        mask_line = bytearray()
        for i, (r, g, b, a) in enumerate(row):
            transparent = a < 128
            if bits == 32:
                line += bytes((b, g, r, a))
            else:
                key = (r, g, b)
                if key not in cache:
                    cache[key] = nearest(palette, key)
                index = 0 if transparent else cache[key]
                if bits == 8:
                    line.append(index)
                else:
                    nibbles.append(index)
            bits_of_mask = (bits_of_mask << 1) | (1 if transparent else 0)
            if i % 8 == 7:
                mask_line.append(bits_of_mask)
                bits_of_mask = 0
        if size % 8:
            mask_line.append(bits_of_mask << (8 - size % 8))
        for k in range(0, len(nibbles), 2):
            low = nibbles[k + 1] if k + 1 < len(nibbles) else 0
            line.append((nibbles[k] << 4) | low)
        colours += line + bytes(colour_row - len(line))
        mask += mask_line + bytes(mask_row - len(mask_line))
    return header + table + bytes(colours) + bytes(mask)


def ico_bytes(images):
    """images: (size, bits, data) in the order the directory lists them."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        colour_count = 16 if bits == 4 else 0
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colour_count, 0, 1, bits,
                               len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, _, data in images)


def write_windows_icons(out):
    images = []
    for size in (16, 32, 48):
        pixels = application_icon(size)
        for bits in (4, 8, 32):
            images.append((size, bits, dib_bytes(size, pixels, bits)))
    # Windows takes the largest image in PNG form, which keeps the file small.
    images.append((256, 32, png_bytes(256, application_icon(256))))
    write_file(os.path.join(out, "norvane.ico"), ico_bytes(images))
    write_file(os.path.join(out, "device.ico"),
               ico_bytes([(32, 32, dib_bytes(32, device_image(32), 32))]))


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
    args = sys.argv[1:]
    windows = args[:1] == ["--windows"]
    if windows:
        args = args[1:]
    if len(args) != 1:
        sys.stderr.write("usage: make_artwork.py [--windows] OUTPUT_DIR\n")
        return 2
    out = args[0]
    os.makedirs(out, exist_ok=True)
    if windows:
        write_windows_icons(out)
        return 0
    for size in (16, 32, 48, 256):
        write_png(os.path.join(out, "norvane-%d.png" % size), size, application_icon(size))
    write_png(os.path.join(out, "device.png"), 32, device_image(32))
    return 0


if __name__ == "__main__":
    sys.exit(main())
