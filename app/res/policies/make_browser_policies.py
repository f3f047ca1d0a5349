#!/usr/bin/env python3
"""Writes the browser policies that let the Scratch 3 editors' pages reach Norvane on the pupil's
own computer without the browser asking each pupil first.

Chrome and Edge (from 142) ask before a public web page may send a request to 127.0.0.1, and a
pupil who answers "Block" has cut the robot off for that site. An administrator answers once for
every computer with a policy that lists the pages allowed: LoopbackNetworkAllowedForUrls (Chrome
and Edge 146 and later) and the older LocalNetworkAccessAllowedForUrls (Chrome 139, Edge 140),
each a list of URL patterns. Both are written, for browsers of either age.

The pages are the editors' web origins in bridge/request_gate.h, the list the server itself
allows (SCRATCH3_EDITOR_ORIGINS), so that an editor added there cannot be forgotten here. Its
origins that are not web pages (TurboWarp Desktop's tw-editor://.) need no policy and get none.

    make_browser_policies.py --origins-from bridge/request_gate.h
        [--chrome-reg OUT.reg] [--edge-reg OUT.reg]   Windows: files for regedit
        [--wxi OUT.wxi]                               the same keys for the MSI package
        [--json OUT.json]                             Linux: Chromium's and Chrome's managed policy
        [--chromeos OUT.txt]                          ChromeOS: the lines for the Admin console

Importable too: web_editor_origins(header) is the list the files name. Standard library only.
"""

import argparse
import json
import re
import sys

# The policies' names, as the browsers' enterprise documentation spells them.
POLICIES = ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls")
# Where Chrome and Edge on Windows read a machine's policies: a key per list policy, holding the
# values "1", "2", ... of type REG_SZ.
CHROME_KEY = r"SOFTWARE\Policies\Google\Chrome"
EDGE_KEY = r"SOFTWARE\Policies\Microsoft\Edge"
WEB_SCHEMES = ("https://", "http://")

LIST_DECLARATION = re.compile(
    r"std::array<std::string_view,\s*(\d+)>\s+SCRATCH3_EDITOR_ORIGINS\s*\{(.*?)\};", re.S)
STRING_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


class PolicyError(Exception):
    pass


def editor_origins(header_text):
    """Every origin of SCRATCH3_EDITOR_ORIGINS, in its order."""
    found = LIST_DECLARATION.search(header_text)
    if not found:
        raise PolicyError("request_gate.h declares no std::array<std::string_view, N> "
                          "SCRATCH3_EDITOR_ORIGINS{...}; the browser policies are written from it")
    size, body = int(found.group(1)), found.group(2)
    origins = STRING_LITERAL.findall(body)
    # Anything else between the braces (a name, a macro) would be an origin this reader missed.
    rest = STRING_LITERAL.sub("", body)
    rest = re.sub(r"//[^\n]*|/\*.*?\*/", "", rest, flags=re.S)
    if rest.replace(",", "").strip() or len(origins) != size or any("\\" in o for o in origins):
        raise PolicyError(f"SCRATCH3_EDITOR_ORIGINS should be {size} plain string literals; "
                          f"read {origins} and {rest.strip()!r}")
    return origins


def web_editor_origins(header_path):
    """The editors' origins that are web pages, which the policies name."""
    with open(header_path, encoding="utf-8") as header:
        origins = editor_origins(header.read())
    web = [origin for origin in origins if origin.startswith(WEB_SCHEMES)]
    if not web:
        raise PolicyError("SCRATCH3_EDITOR_ORIGINS names no web page")
    return web


def registry_file(root_key, origins):
    """A .reg file for regedit: every policy's list under root_key of HKEY_LOCAL_MACHINE."""
    lines = ["Windows Registry Editor Version 5.00", "",
             "; Lets the Scratch 3 editors' pages reach Norvane on this computer (127.0.0.1)",
             "; without asking each user. Replaces the entries 1, 2, ... of these lists."]
    for policy in POLICIES:
        lines += ["", f"[HKEY_LOCAL_MACHINE\\{root_key}\\{policy}]"]
        lines += [f'"{number}"="{origin}"' for number, origin in enumerate(origins, 1)]
    # regedit's own form: UTF-16 with its byte order mark, lines ending in CR LF.
    return ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-16-le")


def msi_include(origins):
    """The same keys as the .reg files, as components of the MSI package."""
    components = []
    for browser, root_key in (("Chrome", CHROME_KEY), ("Edge", EDGE_KEY)):
        values = []
        for policy in POLICIES:
            for number, origin in enumerate(origins, 1):
                key_path = ' KeyPath="yes"' if not values else ""
                values.append(f'      <RegistryValue Root="HKLM" Key="{root_key}\\{policy}" '
                              f'Name="{number}" Type="string" Value="{origin}"{key_path} />')
        components.append(f'    <Component Id="{browser}AllowsEditors" Guid="*" Win64="yes">\n' +
                          "\n".join(values) + "\n    </Component>")
    # The components' names, one a browser, are what norvane.wxs takes into its feature.
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!-- Written by make_browser_policies.py from SCRATCH3_EDITOR_ORIGINS. -->\n"
            "<Include>\n  <DirectoryRef Id=\"TARGETDIR\">\n" + "\n".join(components) +
            "\n  </DirectoryRef>\n</Include>\n").encode("utf-8")


def policy_json(origins):
    return (json.dumps({policy: origins for policy in POLICIES}, indent=2) + "\n").encode()


def admin_console_lines(origins):
    return ("\n".join(origins) + "\n").encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--origins-from", required=True, metavar="REQUEST_GATE_H")
    parser.add_argument("--chrome-reg")
    parser.add_argument("--edge-reg")
    parser.add_argument("--wxi")
    parser.add_argument("--json")
    parser.add_argument("--chromeos")
    arguments = parser.parse_args()
    try:
        origins = web_editor_origins(arguments.origins_from)
    except (OSError, PolicyError) as error:
        sys.exit(f"make_browser_policies.py: {error}")
    outputs = [(arguments.chrome_reg, lambda: registry_file(CHROME_KEY, origins)),
               (arguments.edge_reg, lambda: registry_file(EDGE_KEY, origins)),
               (arguments.wxi, lambda: msi_include(origins)),
               (arguments.json, lambda: policy_json(origins)),
               (arguments.chromeos, lambda: admin_console_lines(origins))]
    for path, content in outputs:
        if path:
            with open(path, "wb") as out:
                out.write(content())


if __name__ == "__main__":
    main()
