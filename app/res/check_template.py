#!/usr/bin/env python3
"""Opens a "Zembrolitavance Template.sb2" the way the Scratch 2 editor would read it and checks
that it is a sound project carrying the robot's extension: the archive, the stage, the backdrop
named by its MD5, and one block for every robot command and every poll line. Prints the blocks.

Usage: check_template.py TEMPLATE_FILE
"""

import hashlib
import json
import re
import sys
import zipfile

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


def fail(message):
    sys.stderr.write("template check failed: %s\n" % message)
    sys.exit(1)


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
    costume = stage["costumes"][stage.get("currentCostumeIndex", 0)]
    layer = "%d.svg" % costume["baseLayerID"]
    if layer not in names:
        fail("backdrop %s is missing" % layer)
    md5 = hashlib.md5(archive.read(layer)).hexdigest()
    if costume["baseLayerMD5"] != md5 + ".svg":
        fail("backdrop MD5 %s does not match its content %s" % (costume["baseLayerMD5"], md5))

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
