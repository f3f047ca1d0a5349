"""The robot's blocks, for both editors: the one list from which the Scratch 2 template, the
Scratch 3 template and the Scratch 3 extension are all written.

A saved project names its blocks, so what a release has shipped stays as it is: for Scratch 2
the bridge's command names and the order of their arguments, for Scratch 3 the opcodes, the
argument names and the menu values. The texts that the palette shows may change.

Imported by path (sys.path gets this folder) by app/res/make_template.py,
app/res/make_sb3_template.py and bridge/blocks/make_extension.py. Standard library only: the
build runs it with Debian's /usr/bin/python3.
"""

import re
from typing import NamedTuple, Optional, Union

EXTENSION_NAME = "Zembrolitavance"
# The Scratch 3 extension's id, which prefixes every opcode in a saved .sb3: a-z and 0-9 only.
EXTENSION_ID = "norvane"
DEFAULT_PORT = 50505

Value = Union[int, str]


class Argument(NamedTuple):
    name: str  # the Scratch 3 input's name, stored in projects
    default: Value


class Command(NamedTuple):
    """A block that sends one of the bridge's commands. The Scratch 2 editor waits for a "w"
    block until the bridge has answered, which it does once the robot has finished the motion
    or note; the job id that the editor puts in front of its arguments lands in a segment the
    bridge skips. Arguments come in the order of the command's segments."""
    scratch2_type: str  # " " or "w"
    scratch2_text: str  # %n a number, %s a text
    command: str        # the bridge's command, the request's first segment
    opcode: str         # Scratch 3
    arguments: tuple = ()
    # The argument that holds how long the block takes in ms (a note's length), which the
    # Scratch 3 extension adds to its bound.
    length_argument: Optional[str] = None

    @property
    def waits(self):
        return self.scratch2_type == "w"

    def scratch2_block_spec(self):
        return [self.scratch2_type, self.scratch2_text, self.command] + \
            [argument.default for argument in self.arguments]

    def argument_types(self):
        """"number" or "string" for each argument, from the slots of the Scratch 2 text."""
        return ["string" if slot == "s" else "number"
                for slot in SLOT.findall(self.scratch2_text)]

    def scratch3_text(self):
        names = iter(argument.name for argument in self.arguments)
        return SLOT.sub(lambda _: "[%s]" % next(names), self.scratch2_text)


class PollReporter(NamedTuple):
    """A line of the bridge's poll answer, read by a Scratch 2 "r" reporter. With a menu the
    key is the command followed by "/" and the menu's value."""
    scratch2_text: str  # with at most one %d.<menu> slot
    key: str            # the line's name in the poll answer
    menu: Optional[str] = None


SLOT = re.compile(r"%([ns])")
MENU_SLOT = re.compile(r"%d\.(\w+)")

COMMANDS = (
    Command("w", "forwards %n mm", "Forwards", "forwards", (Argument("MM", 100),)),
    Command("w", "backwards %n mm", "Backwards", "backwards", (Argument("MM", 100),)),
    Command("w", "turn left %n degrees", "Left", "turnLeft", (Argument("DEGREES", 90),)),
    Command("w", "turn right %n degrees", "Right", "turnRight", (Argument("DEGREES", 90),)),
    Command(" ", "set motors left %n right %n", "SetMotors", "setMotors",
            (Argument("LEFT", 50), Argument("RIGHT", 50))),
    Command(" ", "set logo speed", "SetLogoSpeed", "setLogoSpeed"),
    Command("w", "play note %n Hz for %n ms", "PlayNote", "playNote",
            (Argument("HZ", 262), Argument("MS", 500)), length_argument="MS"),
    Command(" ", "set LEDs to %n", "LEDWrite", "setLeds", (Argument("VALUE", 0),)),
    Command(" ", "turn LED %n on", "LEDOn", "ledOn", (Argument("LED", 0),)),
    Command(" ", "turn LED %n off", "LEDOff", "ledOff", (Argument("LED", 0),)),
    Command(" ", "clear LCD %n", "LCDClear", "lcdClear", (Argument("MODE", 0),)),
    Command(" ", "LCD print at x %n y %n %s", "LCDPrint", "lcdPrint",
            (Argument("X", 0), Argument("Y", 0), Argument("TEXT", "Hello Scratch!"))),
    Command(" ", "LCD number at x %n y %n %n", "LCDNumber", "lcdNumber",
            (Argument("X", 0), Argument("Y", 0), Argument("NUMBER", 42))),
    Command(" ", "LCD pixel at x %n y %n colour %n", "LCDPixel", "lcdPixel",
            (Argument("X", 64), Argument("Y", 32), Argument("COLOUR", 1))),
    Command(" ", "LCD line from x %n y %n to x %n y %n", "LCDLine", "lcdLine",
            (Argument("X1", 0), Argument("Y1", 0), Argument("X2", 127), Argument("Y2", 63))),
    Command(" ", "LCD rectangle from x %n y %n to x %n y %n", "LCDRect", "lcdRect",
            (Argument("X1", 10), Argument("Y1", 10), Argument("X2", 50), Argument("Y2", 30))),
    Command(" ", "LCD backlight %n", "LCDBacklight", "lcdBacklight", (Argument("LEVEL", 1),)),
    Command(" ", "LCD options %n %n %n", "LCDOptions", "lcdOptions",
            (Argument("OPTION1", 0), Argument("OPTION2", 0), Argument("OPTION3", 0))),
    Command(" ", "enable servo %n", "ServoEnable", "servoEnable", (Argument("SERVO", 0),)),
    Command(" ", "disable servo %n", "ServoDisable", "servoDisable", (Argument("SERVO", 0),)),
    Command(" ", "set servo %n to position %n", "ServoSetPos", "servoSetPosition",
            (Argument("SERVO", 0), Argument("POSITION", 90))),
    Command(" ", "servo %n auto move %n", "ServoAutoMove", "servoAutoMove",
            (Argument("SERVO", 0), Argument("POSITION", 90))),
    Command(" ", "set servo move speed %n", "ServoMoveSpeed", "servoMoveSpeed",
            (Argument("SPEED", 10),)),
)

# The bumpers, which read 0 or 1.
SWITCH = PollReporter("switch %d.switch", "ReadSwitch", "switch")
# Every line of the bridge's poll answer but the API version, in the answer's order.
SENSORS = (
    SWITCH,
    PollReporter("IR sensor %d.ir", "ReadIR", "ir"),
    PollReporter("line sensor %d.line", "ReadLine", "line"),
    PollReporter("light", "ReadLight"),
    PollReporter("microphone", "ReadMic"),
    PollReporter("accelerometer axis %d.axis", "ReadAxis", "axis"),
)
API_VERSION = PollReporter("robot API version", "GetAPIVersion")

# The indexes that the Scratch 2 reporters' menus offer.
MENUS = {
    "switch": ["0", "1"],
    "ir": ["0", "1", "2", "3", "4", "5", "6", "7"],
    "line": ["0", "1"],
    "axis": ["0", "1", "2"],
}


def sensor_menu_items():
    """The Scratch 3 menu of every sensor: what it shows and, as its value, the poll key."""
    items = []
    for sensor in SENSORS:
        if sensor.menu is None:
            items.append({"text": sensor.scratch2_text, "value": sensor.key})
            continue
        for index in MENUS[sensor.menu]:
            items.append({"text": MENU_SLOT.sub(index, sensor.scratch2_text),
                          "value": "%s/%s" % (sensor.key, index)})
    return items


# The Scratch 3 blocks that read the poll answer or the extension's own state; each has a
# method of the same name in norvane_extension.js. Argument types are Scratch 3's
# ArgumentType names in lower case; a menu names one of SCRATCH3_MENUS.
SCRATCH3_REPORTERS = (
    {"opcode": "sensor", "blockType": "reporter", "text": "[SENSOR]",
     "arguments": [{"name": "SENSOR", "type": "string", "menu": "sensors",
                    "default": "ReadIR/0"}]},
    {"opcode": "switchPressed", "blockType": "Boolean", "text": "switch [SWITCH] pressed?",
     "arguments": [{"name": "SWITCH", "type": "string", "menu": "switches", "default": "0"}]},
    {"opcode": "whenSensorAbove", "blockType": "hat", "text": "when [SENSOR] > [VALUE]",
     "isEdgeActivated": True,
     "arguments": [{"name": "SENSOR", "type": "string", "menu": "sensors",
                    "default": "ReadIR/0"},
                   {"name": "VALUE", "type": "number", "default": 500}]},
    {"opcode": "apiVersion", "blockType": "reporter", "text": API_VERSION.scratch2_text,
     "arguments": []},
    {"opcode": "robotConnected", "blockType": "Boolean", "text": "robot connected?",
     "arguments": []},
    {"opcode": "problem", "blockType": "reporter", "text": "robot problem", "arguments": []},
)

SCRATCH3_MENUS = {
    "sensors": {"acceptReporters": True, "items": sensor_menu_items()},
    "switches": {"acceptReporters": True, "items": list(MENUS[SWITCH.menu])},
}


def scratch2_block_specs():
    """The "blockSpecs" of the Scratch 2 extension: a block for every command, then a reporter
    for every line of the poll answer."""
    reporters = [["r", sensor.scratch2_text, sensor.key] + ([0] if sensor.menu else [])
                 for sensor in SENSORS]
    reporters.append(["r", API_VERSION.scratch2_text, API_VERSION.key])
    return [command.scratch2_block_spec() for command in COMMANDS] + reporters


def scratch3_command_blocks():
    """The command blocks as the Scratch 3 extension describes them."""
    blocks = []
    for command in COMMANDS:
        block = {
            "opcode": command.opcode,
            "text": command.scratch3_text(),
            "command": command.command,
            "waits": command.waits,
            "arguments": [{"name": argument.name, "type": kind, "default": argument.default}
                          for argument, kind in zip(command.arguments,
                                                    command.argument_types())],
        }
        if command.length_argument:
            block["lengthArgument"] = command.length_argument
        blocks.append(block)
    return blocks


def scratch3_catalogue():
    """Everything norvane_extension.js takes from here, as plain JSON values."""
    return {
        "id": EXTENSION_ID,
        "name": EXTENSION_NAME,
        "commands": scratch3_command_blocks(),
        "reporters": [dict(block) for block in SCRATCH3_REPORTERS],
        "menus": SCRATCH3_MENUS,
        "apiVersionKey": API_VERSION.key,
        "switchKey": SWITCH.key,
    }


def _check():
    """The mistakes an edit here could make and no editor would report until a user met them."""
    opcodes = [command.opcode for command in COMMANDS] + \
        [block["opcode"] for block in SCRATCH3_REPORTERS]
    if len(set(opcodes)) != len(opcodes):
        raise ValueError("robot_blocks: an opcode is used twice")
    if any(not re.fullmatch(r"[a-zA-Z][a-zA-Z0-9]*", opcode) for opcode in opcodes):
        raise ValueError("robot_blocks: an opcode is not a plain name")
    for command in COMMANDS:
        if command.scratch2_type not in (" ", "w"):
            raise ValueError("robot_blocks: %s has the Scratch 2 type %r"
                             % (command.command, command.scratch2_type))
        if len(SLOT.findall(command.scratch2_text)) != len(command.arguments):
            raise ValueError("robot_blocks: %s has %d slots and %d arguments"
                             % (command.command, len(SLOT.findall(command.scratch2_text)),
                                len(command.arguments)))
        names = [argument.name for argument in command.arguments]
        if len(set(names)) != len(names):
            raise ValueError("robot_blocks: %s names an argument twice" % command.command)
        if command.length_argument and command.length_argument not in names:
            raise ValueError("robot_blocks: %s has no argument %s"
                             % (command.command, command.length_argument))
    for sensor in SENSORS:
        if (sensor.menu is None) != (MENU_SLOT.search(sensor.scratch2_text) is None):
            raise ValueError("robot_blocks: %s and its menu do not agree" % sensor.key)
    values = [item["value"] for item in SCRATCH3_MENUS["sensors"]["items"]]
    for block in SCRATCH3_REPORTERS:
        for argument in block["arguments"]:
            menu = argument.get("menu")
            if menu == "sensors" and argument["default"] not in values:
                raise ValueError("robot_blocks: %s's default is no sensor" % block["opcode"])


_check()
