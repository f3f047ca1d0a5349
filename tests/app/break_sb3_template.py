#!/usr/bin/env python3
"""Writes a copy of the Scratch 3 template with one fault in it, for the tests that show the
template's check catches that fault.

Usage: break_sb3_template.py TEMPLATE_FILE OUTPUT_FILE FAULT
"""

import base64
import json
import sys
import zipfile

DATA_URL_PREFIX = "data:application/javascript;base64,"


def the_block(project, opcode):
    """The id and the block of the one block with this opcode, and the blocks around it."""
    for target in project["targets"]:
        found = [(block_id, block) for block_id, block in target["blocks"].items()
                 if block["opcode"] == opcode]
        if found:
            return found[0][0], found[0][1], target["blocks"]
    raise KeyError(opcode)


def sprite_costume(project):
    return project["targets"][1]["costumes"][0]


def other_port(url):
    source = base64.b64decode(url[len(DATA_URL_PREFIX):]).decode("utf-8")
    if "50505" not in source:
        raise ValueError("the extension names no port 50505 to change")
    source = source.replace("50505", "50506")
    return DATA_URL_PREFIX + base64.b64encode(source.encode("utf-8")).decode("ascii")


def break_archive(fault, files, project):
    if fault == "no-meta":
        del project["meta"]
    elif fault == "costume-changed":
        files[sprite_costume(project)["md5ext"]] += b"\n"
    elif fault == "costume-missing":
        del files[sprite_costume(project)["md5ext"]]
    elif fault == "stray-asset":
        files["0123456789abcdef0123456789abcdef.svg"] = b"<svg/>"
    elif fault == "extension-for-another-port":
        project["extensionURLs"]["norvane"] = other_port(project["extensionURLs"]["norvane"])
    elif fault == "extension-by-http":
        project["extensionURLs"]["norvane"] = "http://127.0.0.1:50505/scratch3/norvane.js"
    elif fault == "opcode-unknown":
        the_block(project, "norvane_forwards")[1]["opcode"] = "norvane_forward"
    elif fault == "argument-renamed":
        block = the_block(project, "norvane_forwards")[1]
        block["inputs"] = {"DISTANCE": block["inputs"]["MM"]}
    elif fault == "number-as-text":
        the_block(project, "norvane_forwards")[1]["inputs"]["MM"] = [1, [10, "100"]]
    elif fault == "menu-value-unknown":
        the_block(project, "norvane_menu_sensors")[1]["fields"]["sensors"] = ["ReadLamp", None]
    elif fault == "menu-as-text":
        menu_id, _, blocks = the_block(project, "norvane_menu_sensors")
        sensor_id = blocks.pop(menu_id)["parent"]
        blocks[sensor_id]["inputs"]["SENSOR"] = [1, [10, "ReadLight"]]
    elif fault == "menu-not-shadow":
        the_block(project, "norvane_menu_sensors")[1]["shadow"] = False
    elif fault == "next-without-parent":
        _, block, blocks = the_block(project, "norvane_forwards")
        blocks[block["next"]]["parent"] = None
    elif fault == "command-in-input":
        # A motion where the light's value should be said.
        sensor_id, sensor, blocks = the_block(project, "norvane_sensor")
        for block in blocks.values():
            if block["parent"] == sensor_id:
                block["parent"] = None
                block["topLevel"], block["x"], block["y"] = True, 0, 0
        sensor.update(opcode="norvane_forwards", inputs={"MM": [1, [4, "10"]]})
    else:
        return False
    return True


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: break_sb3_template.py TEMPLATE_FILE OUTPUT_FILE FAULT\n")
        return 2
    with zipfile.ZipFile(sys.argv[1]) as archive:
        files = {name: archive.read(name) for name in archive.namelist()}
    project = json.loads(files.pop("project.json"))
    if not break_archive(sys.argv[3], files, project):
        sys.stderr.write("break_sb3_template.py: no fault called %s\n" % sys.argv[3])
        return 2
    with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("project.json", json.dumps(project))
        for name, data in files.items():
            archive.writestr(name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
