#!/usr/bin/env python3
"""Writes Norvane's Scratch 3 extension: norvane_extension.js with the blocks of
robot_blocks.py and the port Norvane listens on written into its two marked lines.

    make_extension.py --js OUT.js --port N   the extension for port N
    make_extension.py --cpp OUT.cpp          the extension for the server, which knows its port
                                             only when it runs: SCRATCH3_EXTENSION_HEAD and
                                             SCRATCH3_EXTENSION_TAIL of bridge/scratch3_extension.h

Importable too: extension_source(port) is the text that --js writes, and the server serves
the same text for that port.
"""

import argparse
import json
import os
import re
import sys

# The build leaves the source tree as it found it: no bytecode cache beside the catalogue.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import robot_blocks  # noqa: E402

SOURCE = os.path.join(HERE, "norvane_extension.js")
CATALOGUE_MARKER = "// make_extension.py: catalogue"
PORT_MARKER = "// make_extension.py: port"
CATALOGUE_LINE = re.compile(r"(\s*)const CATALOGUE = .*; " + re.escape(CATALOGUE_MARKER) + r"\n?")
PORT_LINE = re.compile(r"(\s*)const PORT = \d+; " + re.escape(PORT_MARKER) + r"\n?")
CATALOGUE_FORM = "const CATALOGUE = <the catalogue>; " + CATALOGUE_MARKER
PORT_FORM = "const PORT = <number>; " + PORT_MARKER
# Containers whose JSON is longer than this are written one item a line.
JSON_LINE_LENGTH = 96


class ExtensionError(Exception):
    pass


def _marked_line(lines, marker, pattern, form):
    """The index of the one line that carries the marker, and its indentation."""
    found = [i for i, line in enumerate(lines) if marker in line]
    if len(found) != 1:
        raise ExtensionError("%s has %d lines marked \"%s\"; it needs exactly one"
                             % (SOURCE, len(found), marker))
    match = pattern.fullmatch(lines[found[0]])
    if not match:
        raise ExtensionError("%s, line %d: the line marked \"%s\" must read \"%s\""
                             % (SOURCE, found[0] + 1, marker, form))
    return found[0], match.group(1)


def _js_value(value, indent):
    """JSON (which is JavaScript) that a reader can follow: short containers on one line, long
    ones an item a line. Non-ASCII characters are escaped, so the text is the same in any
    encoding."""
    flat = json.dumps(value, ensure_ascii=True, separators=(", ", ": "))
    if len(flat) <= JSON_LINE_LENGTH or not isinstance(value, (list, dict)) or not value:
        return flat
    inner = indent + "    "
    if isinstance(value, dict):
        items = ["%s%s: %s" % (inner, json.dumps(key), _js_value(item, inner))
                 for key, item in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + indent + "}"
    items = [inner + _js_value(item, inner) for item in value]
    return "[\n" + ",\n".join(items) + "\n" + indent + "]"


def extension_parts():
    """The extension's text before its port and after it."""
    with open(SOURCE, encoding="utf-8", newline="") as source:
        lines = source.readlines()
    catalogue_at, indent = _marked_line(lines, CATALOGUE_MARKER, CATALOGUE_LINE,
                                       CATALOGUE_FORM)
    lines[catalogue_at] = "%sconst CATALOGUE = %s; %s\n" % (
        indent, _js_value(robot_blocks.scratch3_catalogue(), indent), CATALOGUE_MARKER)
    port_at, indent = _marked_line(lines, PORT_MARKER, PORT_LINE, PORT_FORM)
    head = "".join(lines[:port_at]) + indent + "const PORT = "
    tail = "; " + PORT_MARKER + "\n" + "".join(lines[port_at + 1:])
    return head, tail


def extension_source(port):
    """The extension that talks to Norvane on `port`."""
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
        raise ExtensionError("the port must be a number from 1 to 65535, not %r" % (port,))
    head, tail = extension_parts()
    return head + str(port) + tail


def _cpp_literals(text, indent):
    """`text` as C++ string literals, one a line, that the compiler joins."""
    literals = []
    for line in text.encode("utf-8").splitlines(keepends=True):
        out = []
        for byte in line:
            char = chr(byte)
            if char == "\n":
                out.append("\\n")
            elif char in "\\\"":
                out.append("\\" + char)
            elif char == "?":
                out.append("\\?")  # never part of a trigraph
            elif char == "\t":
                out.append("\\t")
            elif 0x20 <= byte < 0x7F:
                out.append(char)
            else:
                out.append("\\%03o" % byte)  # octal stops after three digits; hex does not
        literals.append(indent + '"' + "".join(out) + '"')
    return "\n".join(literals) if literals else indent + '""'


def cpp_source():
    head, tail = extension_parts()
    return (
        "// Written by bridge/blocks/make_extension.py from norvane_extension.js and\n"
        "// robot_blocks.py at build time.\n"
        "#include \"scratch3_extension.h\"\n"
        "\n"
        "using namespace std::string_view_literals;\n"
        "\n"
        "const std::string_view SCRATCH3_EXTENSION_HEAD =\n"
        + _cpp_literals(head, "    ") + "sv;\n"
        "\n"
        "const std::string_view SCRATCH3_EXTENSION_TAIL =\n"
        + _cpp_literals(tail, "    ") + "sv;\n")


def _write(path, text):
    # Whole or not at all: a build stopped half-way leaves no file that looks finished.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as out:
        out.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(
        description="Writes Norvane's Scratch 3 extension from norvane_extension.js and "
                    "robot_blocks.py.")
    parser.add_argument("--js", metavar="OUT.js", help="write the extension for --port")
    parser.add_argument("--port", type=int, help="the port Norvane listens on")
    parser.add_argument("--cpp", metavar="OUT.cpp",
                        help="write the extension's text as C++ for the server")
    options = parser.parse_args(argv)
    if not options.js and not options.cpp:
        parser.error("give --js OUT.js --port N, --cpp OUT.cpp, or both")
    if options.js and options.port is None:
        parser.error("--js needs --port")
    try:
        if options.js:
            _write(options.js, extension_source(options.port))
        if options.cpp:
            _write(options.cpp, cpp_source())
    except (ExtensionError, OSError) as error:
        sys.stderr.write("make_extension.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
