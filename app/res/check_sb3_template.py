#!/usr/bin/env python3
"""Opens a "Zembrolitavance Template.sb3" the way a Scratch 3 editor would read it and checks
that it is a sound project carrying the robot's extension: every costume stored under the MD5
name the project gives it, the extension for port 50505 as the one data: URL, every block linked
both ways to its neighbours, every input a value of the right kind or a block that is there,
and every robot block one of the catalogue with its own arguments and menu values. Prints the
scripts.

Usage: check_sb3_template.py TEMPLATE_FILE
"""

import base64
import hashlib
import json
import os
import re
import sys
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bridge",
                                "blocks"))
from make_extension import extension_source  # noqa: E402
from robot_blocks import scratch3_catalogue  # noqa: E402

# Fixed here, not read from the catalogue: the port that the Scratch 2 editor and every saved
# project use.
PORT = 50505
ASSET_ID = re.compile(r"^[0-9a-f]{32}$")
DATA_URL_PREFIX = "data:application/javascript;base64,"
# Shadow codes of an input, and the short forms of plain values (math_number to text).
SHADOW, NO_SHADOW, OVER_SHADOW = 1, 2, 3
NUMBER_KINDS = {4, 5, 6, 7, 8}
TEXT_KIND = 10
PRIMITIVE_KINDS = NUMBER_KINDS | {9, TEXT_KIND, 11, 12, 13}


def fail(message):
    sys.stderr.write("template check failed: %s\n" % message)
    sys.exit(1)


def catalogue_blocks():
    """The extension's blocks by opcode (each with "kind": command or reporter) and each menu's
    values."""
    catalogue = scratch3_catalogue()
    blocks = {}
    for kind in ("commands", "reporters"):
        for block in catalogue[kind]:
            blocks[block["opcode"]] = dict(block, kind=kind)
    menus = {name: [item["value"] if isinstance(item, dict) else item for item in menu["items"]]
             for name, menu in catalogue["menus"].items()}
    return catalogue["id"], blocks, menus


def check_assets(archive, targets):
    """A Scratch 3 editor fetches each costume and sound by its md5ext from the archive and
    caches it under its assetId, so both must name the same bytes."""
    named = {"project.json"}
    for target in targets:
        costumes = target.get("costumes") or []
        if not costumes or not 0 <= target.get("currentCostume", -1) < len(costumes):
            fail("%s has no costume to show" % target.get("name"))
        for asset in costumes + (target.get("sounds") or []):
            what = "%r of %s" % (asset.get("name"), target.get("name"))
            asset_id, md5ext = asset.get("assetId"), asset.get("md5ext")
            if not isinstance(asset_id, str) or not ASSET_ID.match(asset_id) or \
                    md5ext != "%s.%s" % (asset_id, asset.get("dataFormat")):
                fail("%s has assetId %r, md5ext %r and dataFormat %r"
                     % (what, asset_id, md5ext, asset.get("dataFormat")))
            try:
                data = archive.read(md5ext)
            except KeyError:
                fail("%s is not in the archive as %s" % (what, md5ext))
            if hashlib.md5(data).hexdigest() != asset_id:
                fail("%s is named %s but holds %s" % (what, md5ext, hashlib.md5(data).hexdigest()))
            named.add(md5ext)
    unnamed = sorted(set(archive.namelist()) - named)
    if unnamed:
        fail("the project names no asset for %s" % ", ".join(unnamed))


def check_extension(project, extension_id):
    if project.get("extensions") != [extension_id]:
        fail("extensions is %r, expected [%r]" % (project.get("extensions"), extension_id))
    url = (project.get("extensionURLs") or {}).get(extension_id)
    if not isinstance(url, str) or not url.startswith(DATA_URL_PREFIX):
        fail("the extension's URL is not a data: URL of JavaScript: %.60r" % url)
    try:
        source = base64.b64decode(url[len(DATA_URL_PREFIX):], validate=True).decode("utf-8")
    except ValueError as error:
        fail("the extension's data: URL does not decode: %s" % error)
    if source != extension_source(PORT):
        fail("the extension in the template is not the one for port %d" % PORT)


def input_blocks(block):
    """The ids of the blocks in a block's inputs, each with whether it must be a shadow."""
    found = []
    for value in block["inputs"].values():
        code, rest = value[0], value[1:]
        for position, item in enumerate(rest):
            if isinstance(item, str):
                found.append((item, code == SHADOW or (code == OVER_SHADOW and position == 1)))
    return found


def check_links(name, blocks):
    """Each block's next and inputs point at blocks that name it as their parent, and each
    parent holds the block it is named by."""
    for block_id, block in blocks.items():
        for field in ("opcode", "next", "parent", "inputs", "fields", "shadow", "topLevel"):
            if field not in block:
                fail("block %s of %s has no %s" % (block_id, name, field))
        for value in block["inputs"].values():
            if not isinstance(value, list) or value[0] not in (SHADOW, NO_SHADOW, OVER_SHADOW) \
                    or len(value) != (3 if value[0] == OVER_SHADOW else 2):
                fail("block %s of %s has the input %r" % (block_id, name, value))
            for item in value[1:]:
                if isinstance(item, list) and (item[0] not in PRIMITIVE_KINDS or len(item) < 2):
                    fail("block %s of %s has the value %r" % (block_id, name, item))
        children = input_blocks(block)
        if block["next"] is not None:
            children.append((block["next"], False))
        for child, shadow in children:
            if child not in blocks:
                fail("block %s of %s leads to %s, which is not there" % (block_id, name, child))
            if blocks[child]["parent"] != block_id:
                fail("block %s of %s has %s below it, whose parent is %s"
                     % (block_id, name, child, blocks[child]["parent"]))
            if blocks[child]["shadow"] != shadow:
                fail("block %s of %s %s a shadow" % (child, name, "is not" if shadow else "is"))
        parent = block["parent"]
        if block["topLevel"] != (parent is None):
            fail("block %s of %s is top level but has a parent, or neither" % (block_id, name))
        if parent is None:
            if not isinstance(block.get("x"), (int, float)) or \
                    not isinstance(block.get("y"), (int, float)):
                fail("block %s of %s is top level without a place" % (block_id, name))
        elif parent not in blocks or block_id not in \
                [child for child, _ in input_blocks(blocks[parent])] + [blocks[parent]["next"]]:
            fail("block %s of %s names %s as its parent, which does not hold it"
                 % (block_id, name, parent))


def check_robot_blocks(name, blocks, extension_id, catalogue, menus):
    """Every robot block is one of the catalogue, in a place its kind can go, with exactly its
    arguments, numbers and texts as values and menus as the menu's own shadow block."""
    prefix = extension_id + "_"
    # A command stands in a stack: at its top, below another block or first in a C block's
    # mouth; a reporter only ever in an input.
    in_stack = {block["next"] for block in blocks.values()} | \
        {block_id for block_id, block in blocks.items() if block["topLevel"]} | \
        {value[1] for block in blocks.values() for name, value in block["inputs"].items()
         if name.startswith("SUBSTACK")}
    for block_id, block in blocks.items():
        opcode = block["opcode"]
        if not opcode.startswith(prefix) or opcode.startswith(prefix + "menu_"):
            continue
        entry = catalogue.get(opcode[len(prefix):])
        if entry is None:
            fail("block %s of %s is %s, which the extension does not have"
                 % (block_id, name, opcode))
        if (entry["kind"] == "commands") != (block_id in in_stack):
            fail("block %s of %s is a %s where it cannot go" % (block_id, name, opcode))
        arguments = {argument["name"]: argument for argument in entry["arguments"]}
        if sorted(block["inputs"]) != sorted(arguments):
            fail("block %s of %s has the inputs %s, %s takes %s"
                 % (block_id, name, sorted(block["inputs"]), opcode, sorted(arguments)))
        for argument_name, value in block["inputs"].items():
            argument = arguments[argument_name]
            shadow = value[-1]
            what = "input %s of %s in %s" % (argument_name, opcode, name)
            menu = argument.get("menu")
            if menu is not None:
                menu_block = blocks.get(shadow) if isinstance(shadow, str) else None
                if menu_block is None or menu_block["opcode"] != "%smenu_%s" % (prefix, menu):
                    fail("%s is not the menu %s" % (what, menu))
                choice = menu_block["fields"].get(menu)
                if not isinstance(choice, list) or choice[0] not in menus[menu]:
                    fail("%s chooses %r, which the menu %s does not offer" % (what, choice, menu))
            elif argument["type"] == "number":
                if not isinstance(shadow, list) or shadow[0] not in NUMBER_KINDS:
                    fail("%s is %r, not a number" % (what, shadow))
                try:
                    float(shadow[1])
                except ValueError:
                    fail("%s holds %r, not a number" % (what, shadow[1]))
            elif not isinstance(shadow, list) or shadow[0] != TEXT_KIND:
                fail("%s is %r, not a text" % (what, shadow))


def describe(blocks, block_id):
    """A block as "opcode(ARGUMENT=value, ...)", reporters and menus written inside."""
    block = blocks[block_id]
    if "_menu_" in block["opcode"] and block["shadow"]:
        return repr(next(iter(block["fields"].values()))[0])
    parts = []
    for name, value in block["inputs"].items():
        shown = value[1]
        if isinstance(shown, list):
            parts.append("%s=%r" % (name, shown[1]))
        elif name.startswith("SUBSTACK"):
            parts.append("%s=[%s]" % (name, " ; ".join(describe(blocks, i) for i in
                                                       stack_of(blocks, shown))))
        else:
            parts.append("%s=%s" % (name, describe(blocks, shown)))
    return "%s(%s)" % (block["opcode"], ", ".join(parts))


def stack_of(blocks, block_id):
    ids = []
    while block_id is not None:
        ids.append(block_id)
        block_id = blocks[block_id]["next"]
    return ids


def main():
    if len(sys.argv) != 2:
        fail("usage: check_sb3_template.py TEMPLATE_FILE")
    try:
        archive = zipfile.ZipFile(sys.argv[1])
    except (OSError, zipfile.BadZipFile) as error:
        fail("cannot open the archive: %s" % error)
    if archive.testzip() is not None:
        fail("a member of the archive is corrupt")
    try:
        project = json.loads(archive.read("project.json").decode("utf-8"))
    except KeyError:
        fail("no project.json in the archive")
    except ValueError as error:
        fail("project.json is not JSON: %s" % error)

    if not re.match(r"^3\.\d+\.\d+$", str((project.get("meta") or {}).get("semver"))):
        fail("project.json does not say it is a Scratch 3 project")
    targets = project.get("targets") or []
    if not targets or targets[0].get("isStage") is not True or targets[0].get("name") != "Stage":
        fail("the first target is not the stage")
    names = [target.get("name") for target in targets]
    if any(target.get("isStage") is not False for target in targets[1:]) or \
            len(set(names)) != len(names):
        fail("the sprites are not sprites with names of their own: %s" % names)
    check_assets(archive, targets)

    extension_id, catalogue, menus = catalogue_blocks()
    check_extension(project, extension_id)
    robot_blocks = 0
    for target in targets:
        blocks = target.get("blocks") or {}
        check_links(target["name"], blocks)
        check_robot_blocks(target["name"], blocks, extension_id, catalogue, menus)
        robot_blocks += sum(block["opcode"].startswith(extension_id + "_") for block in
                            blocks.values())
        for block_id, block in blocks.items():
            if block["topLevel"]:
                print("%s: %s" % (target["name"], " ; ".join(
                    describe(blocks, i) for i in stack_of(blocks, block_id))))
    if robot_blocks == 0:
        fail("no script uses the robot's blocks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
