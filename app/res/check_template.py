#!/usr/bin/env python3
"""Opens a "Zembrolitavance Template.sb2" the way the Scratch 2 editor would read it and checks
that it is a sound project carrying the robot's extension: the archive, the stage, every image
stored under the layer id and MD5 the project gives it, a clear pen layer over the whole stage,
and one block for every robot command and every poll line. Prints the blocks.

Usage: check_template.py TEMPLATE_FILE
"""

import hashlib
import json
import re
import struct
import sys
import zipfile
import zlib

# The bridge's commands and whether the editor must wait for them ("w") or not (" ").
EXPECTED_COMMANDS = {
    "LEDWrite": " ", "LEDOn": " ", "LEDOff": " ", "PlayNote": "w", "SetMotors": " ",
    "SetLogoSpeed": " ", "Forwards": "w", "Backwards": "w", "Left": "w", "Right": "w",
    "LCDClear": " ", "LCDPrint": " ", "LCDNumber": " ", "LCDPixel": " ", "LCDLine": " ",
    "LCDRect": " ", "LCDBacklight": " ", "LCDOptions": " ", "ServoEnable": " ",
    "ServoDisable": " ", "ServoSetPos": " ", "ServoAutoMove": " ", "ServoMoveSpeed": " ",
}
# Arguments each command reads from the end of its path.
EXPECTED_ARGUMENTS = {
    "LEDWrite": 1, "LEDOn": 1, "LEDOff": 1, "PlayNote": 2, "SetMotors": 2, "SetLogoSpeed": 0,
    "Forwards": 1, "Backwards": 1, "Left": 1, "Right": 1, "LCDClear": 1, "LCDPrint": 3,
    "LCDNumber": 3, "LCDPixel": 3, "LCDLine": 4, "LCDRect": 4, "LCDBacklight": 1,
    "LCDOptions": 3, "ServoEnable": 1, "ServoDisable": 1, "ServoSetPos": 2, "ServoAutoMove": 2,
    "ServoMoveSpeed": 1,
}
# Every line of the poll answer: reporter op and the indexes its menu must offer.
EXPECTED_REPORTERS = {
    "ReadSwitch": ["0", "1"], "ReadIR": [str(i) for i in range(8)], "ReadLine": ["0", "1"],
    "ReadLight": None, "ReadMic": None, "ReadAxis": ["0", "1", "2"], "GetAPIVersion": None,
}

SLOT = re.compile(r"%([nsdbm])(?:\.(\w+))?")
MD5_NAME = re.compile(r"^([0-9a-f]{32})\.(png|svg|jpg)$")
STAGE_SIZE = (480, 360)


def fail(message):
    sys.stderr.write("template check failed: %s\n" % message)
    sys.exit(1)


def named_images(stage):
    """Every image the project names: (what, layer id, MD5 name)."""
    images = [("the pen layer", stage.get("penLayerID"), stage.get("penLayerMD5"))]
    for obj in [stage] + [child for child in stage["children"] if "costumes" in child]:
        for costume in obj["costumes"]:
            what = "costume %r of %s" % (costume.get("costumeName"), obj.get("objName"))
            images.append((what, costume.get("baseLayerID"), costume.get("baseLayerMD5")))
            if "textLayerID" in costume:
                images.append((what + " (text layer)", costume["textLayerID"],
                               costume.get("textLayerMD5")))
    return images


def check_images(archive, stage):
    """The editor finds image n as "n.<extension>" and caches it by its MD5 name, so both must
    name the same bytes. Returns the bytes of each, the pen layer first."""
    stored = {}
    for what, layer_id, md5_name in named_images(stage):
        match = MD5_NAME.match(md5_name) if isinstance(md5_name, str) else None
        if not isinstance(layer_id, int) or layer_id < 0 or match is None:
            fail("%s has layer id %r and MD5 name %r" % (what, layer_id, md5_name))
        name = "%d.%s" % (layer_id, match.group(2))
        try:
            data = archive.read(name)
        except KeyError:
            fail("%s is not in the archive as %s" % (what, name))
        md5 = hashlib.md5(data).hexdigest()
        if md5 != match.group(1):
            fail("%s is named %s but %s holds %s" % (what, md5_name, name, md5))
        stored[name] = data
    unnamed = sorted(set(archive.namelist()) - set(stored) - {"project.json"})
    if unnamed:
        fail("the project names no image for %s" % ", ".join(unnamed))
    return list(stored.values())


def png_pixels(data):
    """Width, height and the unfiltered rows of an 8-bit RGBA PNG, or None for any other."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    at, header, compressed = 8, None, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    if header is None or header[2:] != (8, 6, 0, 0, 0):
        return None
    width, height = header[0], header[1]
    raw = zlib.decompress(compressed)
    stride = 4 * width
    if len(raw) != height * (stride + 1):
        return None
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind > 4:
            return None
        for x in range(stride if kind else 0):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            upper_left = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                nearest = min((abs(p - left), 0, left), (abs(p - up), 1, up),
                              (abs(p - upper_left), 2, upper_left))[2]
                line[x] = (line[x] + nearest) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def check_pen_layer(data):
    """The pen layer lies over the backdrop: anything drawn on it would hide the stage."""
    pixels = png_pixels(data)
    if pixels is None:
        fail("the pen layer is not an 8-bit RGBA PNG")
    width, height, rows = pixels
    if (width, height) != STAGE_SIZE:
        fail("the pen layer is %d x %d, the stage is %d x %d" % ((width, height) + STAGE_SIZE))
    if any(row[3::4].strip(b"\x00") for row in rows):
        fail("the pen layer is not transparent")


def main():
    if len(sys.argv) != 2:
        fail("usage: check_template.py TEMPLATE_FILE")
    try:
        archive = zipfile.ZipFile(sys.argv[1])
    except (OSError, zipfile.BadZipFile) as error:
        fail("cannot open the archive: %s" % error)
    if archive.testzip() is not None:
        fail("a member of the archive is corrupt")
    names = archive.namelist()
    if "project.json" not in names:
        fail("no project.json in the archive")
    stage = json.loads(archive.read("project.json").decode("utf-8"))

    if stage.get("objName") != "Stage" or stage.get("children") != [] or \
            not isinstance(stage.get("info"), dict):
        fail("project.json is not a stage with children and info")
    costumes = stage.get("costumes")
    if not costumes or not 0 <= stage.get("currentCostumeIndex", -1) < len(costumes):
        fail("the stage has no backdrop to show")
    check_pen_layer(check_images(archive, stage)[0])

    extensions = stage["info"].get("savedExtensions", [])
    if len(extensions) != 1:
        fail("expected one saved extension, found %d" % len(extensions))
    extension = extensions[0]
    if extension.get("extensionName") != "Zembrolitavance" or \
            extension.get("extensionPort") != 50505:
        fail("extension name or port is wrong")
    menus = extension.get("menus", {})

    seen = {}
    for spec in extension["blockSpecs"]:
        kind, label, op, defaults = spec[0], spec[1], spec[2], spec[3:]
        if op in seen:
            fail("%s has two blocks" % op)
        seen[op] = kind
        slots = SLOT.findall(label)
        if len(slots) != len(defaults):
            fail("%s has %d slots but %d defaults" % (op, len(slots), len(defaults)))
        for slot_kind, menu in slots:
            if menu and menu not in menus:
                fail("%s uses the missing menu %s" % (op, menu))
        if op in EXPECTED_COMMANDS:
            if kind != EXPECTED_COMMANDS[op]:
                fail("%s is a %r block, expected %r" % (op, kind, EXPECTED_COMMANDS[op]))
            if len(slots) != EXPECTED_ARGUMENTS[op]:
                fail("%s takes %d arguments, the robot reads %d" %
                     (op, len(slots), EXPECTED_ARGUMENTS[op]))
        elif op in EXPECTED_REPORTERS:
            if kind != "r":
                fail("%s is a %r block, expected a reporter" % (op, kind))
            wanted = EXPECTED_REPORTERS[op]
            if wanted is None and slots:
                fail("%s takes no index" % op)
            if wanted is not None and (len(slots) != 1 or menus.get(slots[0][1]) != wanted):
                fail("%s needs a menu of %s" % (op, wanted))
        else:
            fail("%s is not a command of the robot" % op)
        print("%s %-15s %s" % (kind, op, label))

    missing = sorted((set(EXPECTED_COMMANDS) | set(EXPECTED_REPORTERS)) - set(seen))
    if missing:
        fail("no block for %s" % ", ".join(missing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
