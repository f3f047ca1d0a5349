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

EXTENSION_NAME = "Zembrolitavance"
EXTENSION_PORT = 50505

# One block for every robot command the bridge understands. The editor answers "w" blocks only
# when the bridge has answered, which it does once the robot has finished the motion or note;
# the job id that the editor puts in front of their arguments lands in a segment the bridge
# skips. Argument order is the order of the command's segments.
COMMAND_BLOCKS = [
    ["w", "forwards %n mm", "Forwards", 100],
    ["w", "backwards %n mm", "Backwards", 100],
    ["w", "turn left %n degrees", "Left", 90],
    ["w", "turn right %n degrees", "Right", 90],
    [" ", "set motors left %n right %n", "SetMotors", 50, 50],
    [" ", "set logo speed", "SetLogoSpeed"],
    ["w", "play note %n Hz for %n ms", "PlayNote", 262, 500],
    [" ", "set LEDs to %n", "LEDWrite", 0],
    [" ", "turn LED %n on", "LEDOn", 0],
    [" ", "turn LED %n off", "LEDOff", 0],
    [" ", "clear LCD %n", "LCDClear", 0],
    [" ", "LCD print at x %n y %n %s", "LCDPrint", 0, 0, "Hello Scratch!"],
    [" ", "LCD number at x %n y %n %n", "LCDNumber", 0, 0, 42],
    [" ", "LCD pixel at x %n y %n colour %n", "LCDPixel", 64, 32, 1],
    [" ", "LCD line from x %n y %n to x %n y %n", "LCDLine", 0, 0, 127, 63],
    [" ", "LCD rectangle from x %n y %n to x %n y %n", "LCDRect", 10, 10, 50, 30],
    [" ", "LCD backlight %n", "LCDBacklight", 1],
    [" ", "LCD options %n %n %n", "LCDOptions", 0, 0, 0],
    [" ", "enable servo %n", "ServoEnable", 0],
    [" ", "disable servo %n", "ServoDisable", 0],
    [" ", "set servo %n to position %n", "ServoSetPos", 0, 90],
    [" ", "servo %n auto move %n", "ServoAutoMove", 0, 90],
    [" ", "set servo move speed %n", "ServoMoveSpeed", 10],
]

# One reporter for every line of the bridge's poll answer; the key the editor reads is the op
# followed by "/" and the menu value.
REPORTER_BLOCKS = [
    ["r", "switch %d.switch", "ReadSwitch", 0],
    ["r", "IR sensor %d.ir", "ReadIR", 0],
    ["r", "line sensor %d.line", "ReadLine", 0],
    ["r", "light", "ReadLight"],
    ["r", "microphone", "ReadMic"],
    ["r", "accelerometer axis %d.axis", "ReadAxis", 0],
    ["r", "robot API version", "GetAPIVersion"],
]

MENUS = {
    "switch": ["0", "1"],
    "ir": ["0", "1", "2", "3", "4", "5", "6", "7"],
    "line": ["0", "1"],
    "axis": ["0", "1", "2"],
}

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
                "extensionName": EXTENSION_NAME,
                "extensionPort": EXTENSION_PORT,
                "blockSpecs": COMMAND_BLOCKS + REPORTER_BLOCKS,
                "menus": MENUS,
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
