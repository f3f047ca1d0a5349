#!/usr/bin/env python3
"""Writes Norvane's Scratch 3 extension: norvane_extension.js with the blocks of
robot_blocks.py, the bounds of robot_bounds.py and the port Norvane listens on written into its two marked lines, and the
files that its include lines name put in their place, so that the extension is the one
self-contained file that an editor loads.

    make_extension.py --js OUT.js --port N   the extension for port N
    make_extension.py --cpp OUT.cpp          the extension for the server, which knows its port
                                             only when it runs: SCRATCH3_EXTENSION_HEAD and
                                             SCRATCH3_EXTENSION_TAIL of bridge/scratch3_extension.h,
                                             and the problem texts its help page quotes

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
import robot_bounds  # noqa: E402

SOURCE = os.path.join(HERE, "norvane_extension.js")
CATALOGUE_MARKER = "// make_extension.py: catalogue"
PORT_MARKER = "// make_extension.py: port"
# A line "// make_extension.py: include NAME.js" stands for the file NAME.js of this folder.
INCLUDE_LINE = re.compile(r"(\s*)// make_extension\.py: include ([a-z_]+\.js)\n?")
INCLUDE_MARKER = "// make_extension.py: include"
CATALOGUE_LINE = re.compile(r"(\s*)const CATALOGUE = .*; " + re.escape(CATALOGUE_MARKER) + r"\n?")
PORT_LINE = re.compile(r"(\s*)const PORT = \d+; " + re.escape(PORT_MARKER) + r"\n?")
CATALOGUE_FORM = "const CATALOGUE = <the catalogue>; " + CATALOGUE_MARKER
PORT_FORM = "const PORT = <number>; " + PORT_MARKER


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


def _with_includes(lines):
    """`lines` with each include line replaced by the lines of the file it names, indented as
    the include line is. An included file includes nothing itself."""
    out = []
    for number, line in enumerate(lines, 1):
        if INCLUDE_MARKER not in line:
            out.append(line)
            continue
        match = INCLUDE_LINE.fullmatch(line)
        if not match:
            raise ExtensionError("%s, line %d: an include line must read \"%s NAME.js\""
                                 % (SOURCE, number, INCLUDE_MARKER))
        indent, name = match.groups()
        try:
            with open(os.path.join(HERE, name), encoding="utf-8", newline="") as included:
                text = included.read()
        except OSError as error:
            raise ExtensionError("%s, line %d: %s" % (SOURCE, number, error))
        if INCLUDE_MARKER in text or CATALOGUE_MARKER in text or PORT_MARKER in text:
            raise ExtensionError("%s may not hold a line that make_extension.py fills in" % name)
        out.extend(indent + piece if piece.strip() else piece
                   for piece in text.splitlines(keepends=True))
        if out and not out[-1].endswith("\n"):
            out[-1] += "\n"
    return out


COMMENT_LINE = re.compile(r"\s*//")


def _code_lines(lines):
    """The lines an editor needs: the header, which names the extension for TurboWarp and says
    what it does (every line before the code), then the code without its comment lines and
    without two empty lines in a row. The explanations stay in the sources, and the file stays
    small enough to load quickly and to read."""
    header = 0
    while header < len(lines) and (COMMENT_LINE.match(lines[header]) or
                                   not lines[header].strip()):
        header += 1
    out = lines[:header]
    for line in lines[header:]:
        if COMMENT_LINE.match(line) and CATALOGUE_MARKER not in line and PORT_MARKER not in line:
            continue
        if not line.strip() and out and not out[-1].strip():
            continue
        out.append(line)
    return out


def extension_parts():
    """The extension's text before its port and after it."""
    with open(SOURCE, encoding="utf-8", newline="") as source:
        lines = _code_lines(_with_includes(source.readlines()))
    catalogue_at, indent = _marked_line(lines, CATALOGUE_MARKER, CATALOGUE_LINE,
                                       CATALOGUE_FORM)
    catalogue = dict(robot_blocks.scratch3_catalogue(), bounds=robot_bounds.robot_bounds())
    catalogue = json.dumps(catalogue, ensure_ascii=True, separators=(",", ":"))
    lines[catalogue_at] = "%sconst CATALOGUE = %s; %s\n" % (indent, catalogue, CATALOGUE_MARKER)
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
    problems = "".join(
        "        {%ssv,\n%ssv},\n" % (_cpp_literals(name, ""), _cpp_literals(text, "         "))
        for name, text in robot_blocks.SCRATCH3_PROBLEMS.items())
    return (
        "// Written by bridge/blocks/make_extension.py from norvane_extension.js and\n"
        "// robot_blocks.py at build time.\n"
        "#include \"scratch3_extension.h\"\n"
        "\n"
        "#include <utility>\n"
        "\n"
        "using namespace std::string_view_literals;\n"
        "\n"
        "const std::string_view SCRATCH3_EXTENSION_HEAD =\n"
        + _cpp_literals(head, "    ") + "sv;\n"
        "\n"
        "const std::string_view SCRATCH3_EXTENSION_TAIL =\n"
        + _cpp_literals(tail, "    ") + "sv;\n"
        "\n"
        "std::string_view Scratch3ProblemText(std::string_view name) {\n"
        "    static constexpr std::pair<std::string_view, std::string_view> TEXTS[] = {\n"
        + problems +
        "    };\n"
        "    for (const auto& [known, text] : TEXTS)\n"
        "        if (known == name) return text;\n"
        "    return {};\n"
        "}\n")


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
    except (ExtensionError, robot_bounds.BoundError, OSError) as error:
        sys.stderr.write("make_extension.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
