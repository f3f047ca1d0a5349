"""The bounds the extension's own link to the robot keeps, read from Norvane's sources, so that a
block over Bluetooth in the browser waits exactly as long as it does through Norvane and a
change to one bound cannot leave the other way behind.

robot_bounds() gives them in milliseconds, under the names the extension's JavaScript reads.
"""

import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# name in the extension: (source file, the constant's name there)
BOUNDS = {
    # The wait for the robot's version; nothing else is written before it.
    "versionMs": ("link/bt_zembrolitavance.h", "VERSION_WAIT"),
    # A motion's wait for its acknowledgement.
    "acknowledgementMs": ("bridge/waiting_requests.h", "moveAck"),
    # A motion's wait, once its move is done, for the frame that shows where it left the robot.
    "freshFrameMs": ("bridge/waiting_requests.h", "FRESH_FRAME_BOUND"),
    # How long nothing may ask anything while the motors may run.
    "silenceMs": ("bridge/waiting_requests.h", "editorSilence"),
    # A write that the stream has not taken by then finds a stream that goes nowhere.
    "writeMs": ("link/bt_device.h", "WRITE_BOUND"),
    # A frame not completed this long after its first byte is dropped whole.
    "frameCompletionMs": ("link/robot_message_reader.h", "FRAME_BOUND"),
    # How soon a lost robot is tried again.
    "reopenMs": ("app/connect_session.h", "RETRY_DELAY"),
    # How long reaching the robot may take before it is called out of reach.
    "openMs": ("link/connect_bounds.h", "CONNECT_DEADLINE"),
}


UNIT_MS = {"milliseconds": 1, "seconds": 1000}


class BoundError(Exception):
    pass


def robot_bounds():
    found = {}
    texts = {}
    for name, (source, constant) in BOUNDS.items():
        if source not in texts:
            with open(os.path.join(ROOT, source), encoding="utf-8") as header:
                texts[source] = header.read()
        # `std::chrono::milliseconds NAME{3000};`, digit separators allowed: one definition.
        values = re.findall(r"std::chrono::(milliseconds|seconds) %s\{([0-9']+)\};"
                            % re.escape(constant), texts[source])
        if len(values) != 1:
            raise BoundError("%s defines %s %d times as a plain duration; the extension needs "
                             "it once" % (source, constant, len(values)))
        unit, number = values[0]
        found[name] = int(number.replace("'", "")) * UNIT_MS[unit]
    return found
