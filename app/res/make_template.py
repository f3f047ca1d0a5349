#!/usr/bin/env python3
"""Writes "Zembrolitavance Template.sb2": a Scratch 2 project that carries Norvane's HTTP
extension, so that opening it in the offline editor puts the robot's blocks in the palette.

The archive is byte-for-byte reproducible (fixed timestamps and order), so the build can
regenerate it at will.

Usage: make_template.py OUTPUT_FILE
"""

import hashlib
import json
import os
import struct
import sys
import zipfile
import zlib

# The robot's blocks come from the catalogue that the Scratch 3 extension is written from too.
# The build leaves the source tree as it found it: no bytecode cache beside the catalogue.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bridge",
                                "blocks"))
import robot_blocks  # noqa: E402

BACKDROP_SVG = """<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="480" height="360" \
viewBox="0 0 480 360">
  <rect x="0" y="0" width="480" height="360" fill="#ffffff"/>
  <rect x="20" y="20" width="440" height="320" rx="12" fill="none" stroke="#2f80ed" \
stroke-width="4"/>
  <path d="M 60 250 C 160 150, 320 330, 420 200" fill="none" stroke="#333333" stroke-width="10" \
stroke-linecap="round"/>
</svg>
""".encode("utf-8")


STAGE_WIDTH = 480
STAGE_HEIGHT = 360


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + \
        struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def transparent_png(width, height):
    """An RGBA image with nothing drawn on it, the pen layer of a fresh stage."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    rows = (b"\x00" + b"\x00" * (4 * width)) * height
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + \
        png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b"")


class Images:
    """The editor numbers every image it saves in one sequence, the pen layer first, and stores
    image n as "n.<extension>"; the project refers to it by that number and by its MD5 name."""

    def __init__(self):
        self.files = []

    def add(self, data, extension):
        layer_id = len(self.files)
        self.files.append(("%d.%s" % (layer_id, extension), data))
        return layer_id, "%s.%s" % (hashlib.md5(data).hexdigest(), extension)


def project_json(images):
    pen_layer_id, pen_layer_md5 = images.add(transparent_png(STAGE_WIDTH, STAGE_HEIGHT), "png")
    backdrop_id, backdrop_md5 = images.add(BACKDROP_SVG, "svg")
    # The keys in the order the editor writes them.
    stage = {
        "objName": "Stage",
        "sounds": [],
        "costumes": [{
            "costumeName": "arena",
            "baseLayerID": backdrop_id,
            "baseLayerMD5": backdrop_md5,
            "bitmapResolution": 1,
            "rotationCenterX": STAGE_WIDTH // 2,
            "rotationCenterY": STAGE_HEIGHT // 2,
        }],
        "currentCostumeIndex": 0,
        "penLayerMD5": pen_layer_md5,
        "penLayerID": pen_layer_id,
        "tempoBPM": 60,
        "videoAlpha": 0.5,
        "children": [],
        "info": {
            "savedExtensions": [{
                "extensionName": robot_blocks.EXTENSION_NAME,
                "extensionPort": robot_blocks.DEFAULT_PORT,
                "blockSpecs": robot_blocks.scratch2_block_specs(),
                "menus": robot_blocks.MENUS,
            }],
            "videoOn": False,
            "spriteCount": 0,
            "scriptCount": 0,
            "swfVersion": "v461.2",
        },
    }
    return json.dumps(stage, indent=2).encode("utf-8") + b"\n"


def add(archive, name, data):
    entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.external_attr = 0o644 << 16
    archive.writestr(entry, data)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_template.py OUTPUT_FILE\n")
        return 2
    out = sys.argv[1]
    images = Images()
    project = project_json(images)
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        add(archive, "project.json", project)
        for name, data in images.files:
            add(archive, name, data)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
