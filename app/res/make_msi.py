#!/usr/bin/env python3
"""Builds the MSI package from norvane.wxs with wixl (Debian's package wixl, from msitools).

    make_msi.py --wixl WIXL --wxs norvane.wxs --policies-dir DIR --build-dir DIR
                [--file NAME=PATH ...] --version VERSION --output OUT.msi

Each --file is a file the package holds, which norvane.wxs names $(var.NAME). wixl finds such
files only by a path relative to the folder it runs in, so it runs in the build folder and is
given each path relative to it. The browser policies' include (allow-editors.wxi) is in the
policies' folder. The test of upgrades builds a package of an earlier version the same way,
with another --version.
"""

import argparse
import os
import re
import subprocess
import sys
import uuid

# Each version gets a product code of its own, the same whenever that version is built.
PRODUCT_CODES = uuid.UUID("5d3a7c1e-94b2-4f60-8e1d-2a6f0b9c4e73")
# Windows Installer compares the first three fields of a version, each a number.
VERSION = re.compile(r"\d{1,3}(\.\d{1,5}){1,2}")


def files(named, build_dir):
    """wixl's definitions of the files, each path relative to the build folder."""
    definitions = []
    for item in named:
        name, _, path = item.partition("=")
        if not name or not os.path.isfile(path):
            sys.exit(f"make_msi.py: --file {item}: no such file")
        definitions += ["--define", f"{name}={os.path.relpath(path, build_dir)}"]
    return definitions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--wixl", "--wxs", "--policies-dir", "--build-dir", "--version", "--output"):
        parser.add_argument(name, required=True)
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH")
    arguments = parser.parse_args()
    if not VERSION.fullmatch(arguments.version):
        sys.exit(f"make_msi.py: {arguments.version!r} is not a version Windows Installer takes "
                 "(two or three numbers, as 1.0 or 1.2.3)")
    product_code = str(uuid.uuid5(PRODUCT_CODES, arguments.version)).upper()
    command = [arguments.wixl, "--arch", "x64", "--define", f"Version={arguments.version}",
               "--define", f"ProductCode={product_code}",
               *files(arguments.file, arguments.build_dir),
               "--includedir", arguments.policies_dir, "--output", arguments.output,
               arguments.wxs]
    # wixl says what it could not build on its standard error, and some of it (an element it
    # does not know) only there: whatever it says fails the build, rather than leave a package
    # that lacks a part.
    done = subprocess.run(command, cwd=arguments.build_dir, capture_output=True, text=True,
                          check=False)
    said = (done.stdout + done.stderr).strip()
    if done.returncode != 0 or said:
        sys.exit(f"make_msi.py: wixl failed (exit status {done.returncode}): {said}")


if __name__ == "__main__":
    main()
