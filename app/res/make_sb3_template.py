#!/usr/bin/env python3
"""Writes "Zembrolitavance Template.sb3": a Scratch 3 project for TurboWarp and PenguinMod that
carries Norvane's extension, so that opening it offers the robot's blocks after one prompt, and
shows them at work in a small script.

The extension travels inside the project as a data: URL. TurboWarp offers to run such an
extension without its sandbox, and only then do the extension's requests carry the editor's own
origin, which Norvane serves; an http URL to 127.0.0.1 would always be sandboxed.

The archive is byte-for-byte reproducible (fixed timestamps and order), so the build can
regenerate it at will.

Usage: make_sb3_template.py OUTPUT_FILE
"""

import base64
import hashlib
import json
import os
import sys
import zipfile

# The blocks and the extension come from the catalogue that the Scratch 2 template and the
# server's extension are written from too. The build leaves the source tree as it found it: no
# bytecode cache beside the scripts.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bridge",
                                "blocks"))
import robot_blocks  # noqa: E402
from make_extension import extension_source  # noqa: E402
from make_template import BACKDROP_SVG, STAGE_HEIGHT, STAGE_WIDTH, add  # noqa: E402

CATALOGUE = robot_blocks.scratch3_catalogue()
EXTENSION_ID = CATALOGUE["id"]
EXTENSION_PORT = robot_blocks.DEFAULT_PORT
# Each block's arguments by opcode, and each menu's values.
ARGUMENTS = {block["opcode"]: block["arguments"]
             for block in CATALOGUE["commands"] + CATALOGUE["reporters"]}
MENU_VALUES = {name: [item["value"] if isinstance(item, dict) else item
                      for item in menu["items"]]
               for name, menu in CATALOGUE["menus"].items()}

# Seen from above, nose to the right, as a sprite at direction 90 faces.
BUGGY_SVG = """<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="96" height="72" \
viewBox="0 0 96 72">
  <rect x="14" y="2" width="30" height="12" rx="4" fill="#333333"/>
  <rect x="14" y="58" width="30" height="12" rx="4" fill="#333333"/>
  <rect x="4" y="10" width="84" height="52" rx="14" fill="#2f80ed" stroke="#1b4f91" \
stroke-width="3"/>
  <circle cx="40" cy="36" r="12" fill="#ffffff" stroke="#1b4f91" stroke-width="3"/>
  <circle cx="80" cy="24" r="4" fill="#ffd43b"/>
  <circle cx="80" cy="48" r="4" fill="#ffd43b"/>
</svg>
""".encode("utf-8")
BUGGY_CENTRE = (48, 36)

# Inputs as Scratch 3 stores them: an unobscured shadow (1), a block without one (2), or a block
# over a shadow (3); shadows of plain values in their short form.
SHADOW, NO_SHADOW, OVER_SHADOW = 1, 2, 3
MATH_NUMBER, TEXT = 4, 10

# The example the template opens with: commands whose packets come in a fixed order, with a
# move that the next block must wait for and a note that a plain block follows, then the light
# sensor on the stage, or the problem when the robot cannot be reached. (block id, opcode,
# argument values; None takes the block's default.)
GREEN_FLAG_SCRIPT = [
    ("set_leds", "setLeds", {"VALUE": 5}),
    ("forwards", "forwards", {"MM": None}),
    ("turn_right", "turnRight", {"DEGREES": None}),
    ("play_note", "playNote", {"HZ": None, "MS": None}),
    ("lcd_print", "lcdPrint", {"X": None, "Y": None, "TEXT": None}),
]
LIGHT_SENSOR = "ReadLight"
LIGHT_CAPTION = "light: "


class Blocks:
    """A target's blocks, by id, in the order they are added."""

    def __init__(self):
        self.blocks = {}

    def add(self, block_id, opcode, parent, inputs=None, fields=None, shadow=False, at=None):
        if block_id in self.blocks:
            raise ValueError("two blocks with the id %s" % block_id)
        block = {
            "opcode": opcode,
            "next": None,
            "parent": parent,
            "inputs": inputs or {},
            "fields": fields or {},
            "shadow": shadow,
            "topLevel": at is not None,
        }
        if at is not None:
            block["x"], block["y"] = at
        self.blocks[block_id] = block
        return block_id

    def chain(self, ids):
        """Makes the blocks one stack, each the next of the one before."""
        for before, after in zip(ids, ids[1:]):
            self.blocks[before]["next"] = after
            self.blocks[after]["parent"] = before

    def robot_block(self, block_id, opcode, parent, values):
        """A block of the extension with its inputs: numbers and text as shadows of their
        values, menus as the menu's own shadow block."""
        arguments = ARGUMENTS[opcode]
        names = [argument["name"] for argument in arguments]
        if sorted(values) != sorted(names):
            raise ValueError("%s takes %s" % (opcode, names))
        inputs = {}
        for argument in arguments:
            name, menu = argument["name"], argument.get("menu")
            value = argument["default"] if values[name] is None else values[name]
            if menu is not None:
                if value not in MENU_VALUES[menu]:
                    raise ValueError("%s is not in the menu %s" % (value, menu))
                # The menu block's one field is named after the menu.
                menu_id = self.add("%s_%s" % (block_id, name.lower()),
                                   "%s_menu_%s" % (EXTENSION_ID, menu), block_id,
                                   fields={menu: [value, None]}, shadow=True)
                inputs[name] = [SHADOW, menu_id]
            elif argument["type"] == "number":
                inputs[name] = [SHADOW, [MATH_NUMBER, str(value)]]
            else:
                inputs[name] = [SHADOW, [TEXT, str(value)]]
        return self.add(block_id, "%s_%s" % (EXTENSION_ID, opcode), parent, inputs=inputs)


def sprite_blocks():
    blocks = Blocks()

    stack = [blocks.add("flag", "event_whenflagclicked", None, at=(48, 48))]
    for block_id, opcode, values in GREEN_FLAG_SCRIPT:
        stack.append(blocks.robot_block(block_id, opcode, None, values))
    blocks.chain(stack)

    # Forever: say the light sensor's value while the robot answers, else what is wrong.
    blocks.add("show_flag", "event_whenflagclicked", None, at=(480, 48))
    blocks.add("show_forever", "control_forever", "show_flag",
               inputs={"SUBSTACK": [NO_SHADOW, "show_if"]})
    blocks.chain(["show_flag", "show_forever"])
    blocks.add("show_if", "control_if_else", "show_forever", inputs={
        "CONDITION": [NO_SHADOW, "show_connected"],
        "SUBSTACK": [NO_SHADOW, "say_light"],
        "SUBSTACK2": [NO_SHADOW, "say_problem"],
    })
    blocks.robot_block("show_connected", "robotConnected", "show_if", {})
    blocks.add("say_light", "looks_say", "show_if",
               inputs={"MESSAGE": [OVER_SHADOW, "light_text", [TEXT, "Hello!"]]})
    blocks.add("light_text", "operator_join", "say_light", inputs={
        "STRING1": [SHADOW, [TEXT, LIGHT_CAPTION]],
        "STRING2": [OVER_SHADOW, "light_value", [TEXT, ""]],
    })
    blocks.robot_block("light_value", "sensor", "light_text", {"SENSOR": LIGHT_SENSOR})
    blocks.add("say_problem", "looks_say", "show_if",
               inputs={"MESSAGE": [OVER_SHADOW, "problem_text", [TEXT, "Hello!"]]})
    blocks.robot_block("problem_text", "problem", "say_problem", {})
    return blocks.blocks


def costume(name, data, extension, centre):
    md5 = hashlib.md5(data).hexdigest()
    return {
        "name": name,
        "bitmapResolution": 1,
        "dataFormat": extension,
        "assetId": md5,
        "md5ext": "%s.%s" % (md5, extension),
        "rotationCenterX": centre[0],
        "rotationCenterY": centre[1],
    }


def data_url(source):
    return "data:application/javascript;base64," + \
        base64.b64encode(source.encode("utf-8")).decode("ascii")


def project_json():
    stage = {
        "isStage": True,
        "name": "Stage",
        "variables": {},
        "lists": {},
        "broadcasts": {},
        "blocks": {},
        "comments": {},
        "currentCostume": 0,
        "costumes": [costume("arena", BACKDROP_SVG, "svg",
                             (STAGE_WIDTH // 2, STAGE_HEIGHT // 2))],
        "sounds": [],
        "volume": 100,
        "layerOrder": 0,
        "tempo": 60,
        "videoTransparency": 50,
        "videoState": "on",
        "textToSpeechLanguage": None,
    }
    sprite = {
        "isStage": False,
        "name": "Buggy",
        "variables": {},
        "lists": {},
        "broadcasts": {},
        "blocks": sprite_blocks(),
        "comments": {},
        "currentCostume": 0,
        "costumes": [costume("buggy", BUGGY_SVG, "svg", BUGGY_CENTRE)],
        "sounds": [],
        "volume": 100,
        "layerOrder": 1,
        "visible": True,
        "x": 0,
        "y": 0,
        "size": 100,
        "direction": 90,
        "draggable": False,
        "rotationStyle": "all around",
    }
    # The keys in the order TurboWarp writes them.
    project = {
        "targets": [stage, sprite],
        "monitors": [],
        "extensions": [EXTENSION_ID],
        "extensionURLs": {EXTENSION_ID: data_url(extension_source(EXTENSION_PORT))},
        "meta": {"semver": "3.0.0", "vm": "0.2.0", "agent": "Norvane"},
    }
    return json.dumps(project, separators=(",", ":")).encode("utf-8")


def assets():
    """Every asset once, stored under its MD5 name, in a fixed order."""
    return sorted({"%s.svg" % hashlib.md5(data).hexdigest(): data
                   for data in (BACKDROP_SVG, BUGGY_SVG)}.items())


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_sb3_template.py OUTPUT_FILE\n")
        return 2
    out = sys.argv[1]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        add(archive, "project.json", project_json())
        for name, data in assets():
            add(archive, name, data)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
