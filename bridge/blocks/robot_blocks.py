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


# How an argument goes into the robot's packet, after the group and opcode bytes.
BYTE = "byte"  # the low 8 bits of the number
WORD = "word"  # the low 16 bits of the number, low byte first
TEXT = "text"  # the text's bytes up to its first NUL, then a NUL; always the last argument

# The group byte that starts every packet.
GROUP_MAIN = 0
GROUP_SERVO = 1

# What a command is to the robot, beyond the packet it writes.
PLAIN = "plain"    # done once its packet is written
MOTION = "motion"  # acknowledged by the robot once the move is done
NOTE = "note"      # done once the note has sounded for its length
WHEELS = "wheels"  # sets both wheels' speeds, which hold until the next; 0 0 is the stop


class Argument(NamedTuple):
    name: str  # the Scratch 3 input's name, stored in projects
    default: Value
    width: str = WORD  # BYTE, WORD or TEXT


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
    # The packet's first two bytes, as the robot knows the command.
    group: int = GROUP_MAIN
    robot_opcode: int = 0
    role: str = PLAIN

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
    Command("w", "forwards %n mm", "Forwards", "forwards", (Argument("MM", 100),),
            robot_opcode=0x09, role=MOTION),
    Command("w", "backwards %n mm", "Backwards", "backwards", (Argument("MM", 100),),
            robot_opcode=0x0A, role=MOTION),
    Command("w", "turn left %n degrees", "Left", "turnLeft", (Argument("DEGREES", 90),),
            robot_opcode=0x0B, role=MOTION),
    Command("w", "turn right %n degrees", "Right", "turnRight", (Argument("DEGREES", 90),),
            robot_opcode=0x0C, role=MOTION),
    Command(" ", "set motors left %n right %n", "SetMotors", "setMotors",
            (Argument("LEFT", 50), Argument("RIGHT", 50)), robot_opcode=0x05, role=WHEELS),
    Command(" ", "set logo speed", "SetLogoSpeed", "setLogoSpeed", robot_opcode=0x0D),
    Command("w", "play note %n Hz for %n ms", "PlayNote", "playNote",
            (Argument("HZ", 262), Argument("MS", 500)), length_argument="MS",
            robot_opcode=0x1D, role=NOTE),
    Command(" ", "set LEDs to %n", "LEDWrite", "setLeds", (Argument("VALUE", 0, BYTE),),
            robot_opcode=0x00),
    Command(" ", "turn LED %n on", "LEDOn", "ledOn", (Argument("LED", 0, BYTE),),
            robot_opcode=0x01),
    Command(" ", "turn LED %n off", "LEDOff", "ledOff", (Argument("LED", 0, BYTE),),
            robot_opcode=0x02),
    Command(" ", "clear LCD %n", "LCDClear", "lcdClear", (Argument("MODE", 0, BYTE),),
            robot_opcode=0x10),
    Command(" ", "LCD print at x %n y %n %s", "LCDPrint", "lcdPrint",
            (Argument("X", 0, BYTE), Argument("Y", 0, BYTE),
             Argument("TEXT", "Hello Scratch!", TEXT)), robot_opcode=0x11),
    Command(" ", "LCD number at x %n y %n %n", "LCDNumber", "lcdNumber",
            (Argument("X", 0, BYTE), Argument("Y", 0, BYTE), Argument("NUMBER", 42)),
            robot_opcode=0x12),
    Command(" ", "LCD pixel at x %n y %n colour %n", "LCDPixel", "lcdPixel",
            (Argument("X", 64, BYTE), Argument("Y", 32, BYTE), Argument("COLOUR", 1, BYTE)),
            robot_opcode=0x13),
    Command(" ", "LCD line from x %n y %n to x %n y %n", "LCDLine", "lcdLine",
            (Argument("X1", 0, BYTE), Argument("Y1", 0, BYTE), Argument("X2", 127, BYTE),
             Argument("Y2", 63, BYTE)), robot_opcode=0x14),
    Command(" ", "LCD rectangle from x %n y %n to x %n y %n", "LCDRect", "lcdRect",
            (Argument("X1", 10, BYTE), Argument("Y1", 10, BYTE), Argument("X2", 50, BYTE),
             Argument("Y2", 30, BYTE)), robot_opcode=0x15),
    Command(" ", "LCD backlight %n", "LCDBacklight", "lcdBacklight",
            (Argument("LEVEL", 1, BYTE),), robot_opcode=0x16),
    Command(" ", "LCD options %n %n %n", "LCDOptions", "lcdOptions",
            (Argument("OPTION1", 0, BYTE), Argument("OPTION2", 0, BYTE),
             Argument("OPTION3", 0, BYTE)), robot_opcode=0x1B),
    Command(" ", "enable servo %n", "ServoEnable", "servoEnable", (Argument("SERVO", 0, BYTE),),
            group=GROUP_SERVO, robot_opcode=0x00),
    Command(" ", "disable servo %n", "ServoDisable", "servoDisable",
            (Argument("SERVO", 0, BYTE),), group=GROUP_SERVO, robot_opcode=0x01),
    Command(" ", "set servo %n to position %n", "ServoSetPos", "servoSetPosition",
            (Argument("SERVO", 0, BYTE), Argument("POSITION", 90, BYTE)), group=GROUP_SERVO,
            robot_opcode=0x02),
    Command(" ", "servo %n auto move %n", "ServoAutoMove", "servoAutoMove",
            (Argument("SERVO", 0, BYTE), Argument("POSITION", 90, BYTE)), group=GROUP_SERVO,
            robot_opcode=0x03),
    Command(" ", "set servo move speed %n", "ServoMoveSpeed", "servoMoveSpeed",
            (Argument("SPEED", 10, BYTE),), group=GROUP_SERVO, robot_opcode=0x04),
)

# The bumpers, which read 0 or 1.
SWITCH = PollReporter("switch %d.switch", "ReadSwitch", "switch")
# Every line of the bridge's poll answer but the API version, in the answer's order, which is
# the order of the slots that the robot's sensor frame fills: the items of the Scratch 3 sensor
# menu are slots 0 to 16.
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


# What the robot says on its serial stream and the two requests that are no block's, for the
# extension's own link to the robot (over Bluetooth in the browser). A frame is the marker,
# a byte whose bits 0 and 1 are the switches, then the other slots as signed 16-bit values, low
# byte first.
ROBOT_STREAM = {
    "versionRequest": [GROUP_MAIN, 0x1A],  # answered with one byte, the API version
    "sensorRequest": [GROUP_MAIN, 0x1C],   # answered with one frame
    "acknowledgement": 0x00,               # one for each motion, in the order written
    "frameMarker": 0xA5,
    "frameSize": 32,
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
    {"opcode": "robotLink", "blockType": "reporter", "text": "robot link", "arguments": []},
)

# What the robot link reporter says: the way the blocks reach the robot.
LINK_THROUGH_NORVANE = "through Norvane"
LINK_IN_BROWSER = "over Bluetooth in this browser"

# What the robot problem reporter says when the blocks cannot reach the robot, in the words that
# Norvane's help page quotes too: "{norvane}" stands for Norvane's address, "{help}" for its
# help page.
_ALLOW_IN_SITE_SETTINGS = (
    "in the site's settings (click the icon left of the address and allow \"Apps on device\", "
    "called \"Local network access\" in older versions), then reload the page.")
SCRATCH3_PROBLEMS = {
    # Chrome's gate for pages that reach this computer: the user blocked the page.
    "browserGate": "The browser does not let this page reach Norvane on this computer. Allow "
                   "it " + _ALLOW_IN_SITE_SETTINGS,
    # A request to where nothing listens fails as one that Chrome's gate stopped does: while
    # the user has not decided (or closed the question), a failed request may mean either.
    "notRunningOrGate": "No answer from Norvane at {norvane}. Start Norvane on this computer; if "
                        "it is running, the browser has not let this page reach it: allow it "
                        "when the browser asks, or " + _ALLOW_IN_SITE_SETTINGS,
    "notRunning": "No answer from Norvane at {norvane}. Start Norvane on this computer.",
    # Norvane answered without the headers that would let the page read it.
    "turnedAway": "Norvane at {norvane} turned this page away; its log says why. Open {help} "
                  "on this computer to see how to load the robot blocks.",
    # Added to the problems above where the browser has Bluetooth serial ports.
    "bluetoothHint": " Without Norvane, press \"Connect robot\" among the robot blocks to drive "
                     "the robot over Bluetooth in this browser.",
    "outOfReach": "The robot is out of reach of Bluetooth in this browser: out of range or "
                  "switched off. Bring it near and switch it on; the blocks find it again by "
                  "themselves.",
    "notChosen": "No robot was chosen. Pair the robot in this computer's Bluetooth settings, "
                 "then press \"Connect robot\" and choose it.",
}

# Buttons at the top of the palette, where the browser has Bluetooth serial ports (Chrome, Edge):
# each calls the extension's method of that name, inside the user's click, as opening the
# browser's chooser requires. Projects do not store buttons.
SCRATCH3_BUTTONS = (
    {"func": "connectRobot", "text": "Connect robot"},
    {"func": "disconnectRobot", "text": "Disconnect robot"},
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
            "arguments": [{"name": argument.name, "type": kind, "default": argument.default,
                           "width": argument.width}
                          for argument, kind in zip(command.arguments,
                                                    command.argument_types())],
            "packet": [command.group, command.robot_opcode],
            "role": command.role,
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
        "buttons": [dict(button) for button in SCRATCH3_BUTTONS],
        "apiVersionKey": API_VERSION.key,
        "switchKey": SWITCH.key,
        "links": {"norvane": LINK_THROUGH_NORVANE, "browser": LINK_IN_BROWSER},
        "problems": dict(SCRATCH3_PROBLEMS),
        "robot": dict(ROBOT_STREAM),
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
        # Norvane and the extension read the length from the packet as 16 bits.
        if command.length_argument and \
                [argument.width for argument in command.arguments
                 if argument.name == command.length_argument] != [WORD]:
            raise ValueError("robot_blocks: %s has no argument %s that is a word"
                             % (command.command, command.length_argument))
        widths = [argument.width for argument in command.arguments]
        if any(width not in (BYTE, WORD, TEXT) for width in widths):
            raise ValueError("robot_blocks: %s has an argument of no known width"
                             % command.command)
        if [width == TEXT for width in widths] != \
                [kind == "string" for kind in command.argument_types()] or TEXT in widths[:-1]:
            raise ValueError("robot_blocks: %s: a text goes last, as a %%s" % command.command)
        # The robot acknowledges motions and the bridge times notes by these, so the blocks
        # that wait are exactly those.
        if command.role not in (PLAIN, MOTION, NOTE, WHEELS) or \
                command.waits != (command.role in (MOTION, NOTE)) or \
                (command.role == NOTE) != bool(command.length_argument):
            raise ValueError("robot_blocks: %s waits as no %s does"
                             % (command.command, command.role))
    packets = [(command.group, command.robot_opcode) for command in COMMANDS]
    if len(set(packets)) != len(packets) or \
            any(group not in (GROUP_MAIN, GROUP_SERVO) or not 0 <= code <= 0xFF
                for group, code in packets):
        raise ValueError("robot_blocks: two commands share a group and opcode, or one has none")
    wheels = [command for command in COMMANDS if command.role == WHEELS]
    if len(wheels) != 1 or [argument.width for argument in wheels[0].arguments] != [WORD, WORD]:
        raise ValueError("robot_blocks: the stop needs one command that sets both wheels")
    slots = sensor_menu_items()
    if len(slots) != 2 + (ROBOT_STREAM["frameSize"] - 2) // 2:
        raise ValueError("robot_blocks: the sensor menu does not name every slot of a frame")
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
