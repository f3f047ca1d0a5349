#!/usr/bin/env python3
"""Writes a copy of the Scratch template with one fault in it, for the tests that show the
template's checks catch that fault.

Usage: break_template.py TEMPLATE_FILE OUTPUT_FILE FAULT
"""

import hashlib
import json
import struct
import sys
import zipfile
import zlib


def png(width, height, alpha):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = (b"\x00" + bytes([0, 0, 0, alpha]) * width) * height
    return b"\x89PNG\r\n\x1a\n" + \
        chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def pen_layer_name(project):
    return "%d.png" % project["penLayerID"]


def backdrop_name(project):
    costume = project["costumes"][0]
    return "%d.%s" % (costume["baseLayerID"], costume["baseLayerMD5"].rsplit(".", 1)[1])


def replace_pen_layer(files, project, data):
    files[pen_layer_name(project)] = data
    project["penLayerMD5"] = hashlib.md5(data).hexdigest() + ".png"


def break_archive(fault, files, project):
    if fault == "no-pen-layer-md5":
        project.pop("penLayerMD5", None)
    elif fault == "pen-layer-missing":
        del files[pen_layer_name(project)]
    elif fault == "backdrop-under-pen-layer-id":
        files["0.svg"] = files.pop(backdrop_name(project))
    elif fault == "backdrop-changed":
        files[backdrop_name(project)] += b"\n"
    elif fault == "stray-image":
        files["7.svg"] = b"<svg/>"
    elif fault == "pen-layer-painted":
        replace_pen_layer(files, project, png(480, 360, 255))
    elif fault == "pen-layer-small":
        replace_pen_layer(files, project, png(240, 180, 0))
    else:
        return False
    return True


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: break_template.py TEMPLATE_FILE OUTPUT_FILE FAULT\n")
        return 2
    with zipfile.ZipFile(sys.argv[1]) as archive:
        files = {name: archive.read(name) for name in archive.namelist()}
    project = json.loads(files.pop("project.json"))
    if not break_archive(sys.argv[3], files, project):
        sys.stderr.write("break_template.py: no fault called %s\n" % sys.argv[3])
        return 2
    with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("project.json", json.dumps(project, indent=2))
        for name, data in files.items():
            archive.writestr(name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
