#!/usr/bin/python3
"""The working folder a Windows shortcut (.lnk) starts its program in, read from the file as the
shell link format lays it out: the header, then the parts its flags say are there.

shortcut_folder.py SHORTCUT.lnk FOLDER   fails unless the shortcut starts in FOLDER (any case,
                                          with or without a final backslash)"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
# The strings that follow, each present when its flag is set, in this order.
STRINGS = ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"), (0x20, "arguments"),
           (0x40, "icon"))


def working_folder(path):
    with open(path, "rb") as shortcut:
        data = shortcut.read()
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & HAS_LINK_INFO:
        at += struct.unpack_from("<I", data, at)[0]
    unicode = bool(flags & IS_UNICODE)
    for bit, name in STRINGS:
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            size = count * (2 if unicode else 1)
            if name == "working folder":
                raw = data[at + 2:at + 2 + size]
                return raw.decode("utf-16-le" if unicode else "mbcs").rstrip("\0")
            at += 2 + size
    return None


def same_folder(a, b):
    return a is not None and a.rstrip("\\").lower() == b.rstrip("\\").lower()


if __name__ == "__main__":
    found = working_folder(sys.argv[1])
    if not same_folder(found, sys.argv[2]):
        sys.exit(f"{sys.argv[1]} starts in {found!r}, expected {sys.argv[2]!r}")
