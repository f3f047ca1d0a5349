#!/usr/bin/python3
"""The MSI package under Wine's Windows Installer, as a school's IT deploys it: silently, for
everyone. It installs its files and its entry in Apps & features, the installed norvane.exe
starts and serves the editor, and msiexec /x leaves the machine as it found it. ALLOW_EDITORS=1
writes the browser policies, the same keys and values as the .reg files (checked against the
editors the server allows, and imported with Wine's reg to see that they are sound); nothing
else does, and ALLOW_EDITORS=0 and =1 turn them off and on again once installed. A later
version replaces an earlier one (built here from the same source with an earlier version
number) and keeps its choice of policies, and an earlier one does not replace a later. The setup
for everyone and the package refuse to share a folder.

msi_test.py WINE_RUN MSI SETUP_EXE POLICIES_DIR REQUEST_GATE_H -- MAKE_MSI...
MAKE_MSI is the command that built MSI, less its --version and --output."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

from wine_program import WineProgram

ARGUMENTS = sys.argv[1:sys.argv.index("--")]
WINE_RUN, MSI, SETUP, POLICIES_DIR, REQUEST_GATE_H = ARGUMENTS
MAKE_MSI = sys.argv[sys.argv.index("--") + 1:]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "res", "policies"))
from make_browser_policies import web_editor_origins  # noqa: E402
from shortcut_folder import same_folder, working_folder  # noqa: E402

WAIT = 120  # seconds for one program under Wine; it starts slowly on a loaded machine
with open(WINE_RUN, encoding="utf-8") as script:
    PREFIX = re.search(r"^export WINEPREFIX='(.*)'$", script.read(), re.M).group(1)
DRIVE_C = os.path.join(PREFIX, "drive_c")
FOLDER = os.path.join(DRIVE_C, "Program Files", "Norvane")
WINDOWS_FOLDER = "C:\\Program Files\\Norvane"
SETUP_FOLDER = "C:\\NorvaneSetupTurn"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# What the package puts in its folder, as the setup and the zip do (installer_test.sh).
with open(os.path.join(HERE, "installed_files.txt"), encoding="utf-8") as listing:
    FILES = listing.read().splitlines()
# The policies' keys, as Chrome's and Edge's enterprise documentation names them.
POLICY_KEYS = [f"HKLM\\SOFTWARE\\Policies\\{browser}\\{policy}"
               for browser in ("Google\\Chrome", "Microsoft\\Edge")
               for policy in ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls")]
# Windows Installer's "fatal error during installation", as the exit status of a process.
INSTALL_FAILED = 1603 % 256
EARLIER_VERSION = "0.0.1"


def wine(*arguments, check=True):
    done = subprocess.run([WINE_RUN, *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT, check=False)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(arguments)}: exit status {done.returncode}\n"
                             f"{done.stdout.decode(errors='replace')}"
                             f"{done.stderr.decode(errors='replace')}")
    return done


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def msiexec(*arguments):
    return wine("msiexec", *arguments, check=False).returncode


def registry_tree(key):
    """Every key from `key` down, by its name in lower case ("hklm\\software\\..."), with its
    string values, as reg query lists them; empty without the key. One run of reg for all."""
    done = wine("reg", "query", key, "/s", check=False)
    tree, values = {}, None
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        line = line.rstrip("\r")
        if line.startswith("HKEY_"):
            name = line.replace("HKEY_LOCAL_MACHINE", "HKLM", 1).replace("HKEY_CURRENT_USER",
                                                                        "HKCU", 1)
            values = tree.setdefault(name.lower(), {})
        elif found := re.fullmatch(r"[ \t]+(\S+)[ \t]+REG_SZ[ \t]+(.*)", line):
            values[found.group(1)] = found.group(2)
    return tree


def policies():
    """What the browsers' policy keys hold: None for a key that is not there."""
    tree = registry_tree("HKLM\\SOFTWARE\\Policies")
    return {key: tree.get(key.lower()) for key in POLICY_KEYS}


def norvane_products():
    """The entries in Apps & features that Windows Installer keeps for Norvane: code, version."""
    prefix = UNINSTALL.lower() + "\\{"
    return {key[len(prefix) - 1:].upper(): values.get("DisplayVersion")
            for key, values in registry_tree(UNINSTALL).items()
            if key.startswith(prefix) and values.get("DisplayName") == "Norvane"}


def reg_file_values(path):
    """Each key of a .reg file with its values, read as regedit reads the file."""
    with open(path, "rb") as reg:
        text = reg.read().decode("utf-16")
    keys, key = {}, None
    for line in text.splitlines():
        if found := re.fullmatch(r"\[HKEY_LOCAL_MACHINE\\(.*)\]", line):
            key = keys.setdefault("HKLM\\" + found.group(1), {})
        elif found := re.fullmatch(r'"(.*)"="(.*)"', line):
            key[found.group(1)] = found.group(2)
    return keys


def machine_state():
    """Every file of drive C: and the registry's software keys, less what Wine itself keeps
    changing (its own temporary settings)."""
    files = []
    for root, folders, names in os.walk(DRIVE_C):
        files += [os.path.relpath(os.path.join(root, name), DRIVE_C) for name in folders + names]
    state = {"files": sorted(files)}
    with tempfile.TemporaryDirectory() as scratch:
        for hive in ("HKLM", "HKCU"):
            path = os.path.join(scratch, hive + ".reg")
            wine("reg", "export", hive + "\\Software", windows_path(path), "/y")
            with open(path, "rb") as export:
                sections = export.read().decode("utf-16").split("\r\n\r\n")
            state[hive] = [section for section in sections
                           if not section.startswith("[HKEY_CURRENT_USER\\Software\\Wine\\")]
    return state


def start_menu_entries():
    """Norvane's shortcuts in everyone's Start menu and the user's. Wine's Windows Installer
    puts a package's shortcuts in the user's even for everyone's install; Windows in everyone's."""
    programs = [os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu",
                             "Programs")]
    users = os.path.join(DRIVE_C, "users")
    programs += [os.path.join(users, user, "AppData", "Roaming", "Microsoft", "Windows",
                              "Start Menu", "Programs") for user in os.listdir(users)]
    return [os.path.join(folder, "Norvane.lnk") for folder in programs
            if os.path.exists(os.path.join(folder, "Norvane.lnk"))]


def Program(*arguments):
    """The installed norvane.exe."""
    return WineProgram(WINE_RUN, WINDOWS_FOLDER + "\\norvane.exe", *arguments, wait=WAIT)


def poll(port):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as editor:
        editor.sendall(b"GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        return editor.recv(65536).decode("utf-8", "replace")


class MsiPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A run that failed half way may have left a package installed.
        for code in norvane_products():
            msiexec("/x", code, "/qn")
        cls.origins = web_editor_origins(REQUEST_GATE_H)
        cls.expected_policies = {key: {str(number): origin for number, origin in
                                       enumerate(cls.origins, 1)} for key in POLICY_KEYS}
        cls.scratch = tempfile.TemporaryDirectory()
        cls.earlier = os.path.join(cls.scratch.name, f"norvane-{EARLIER_VERSION}-x64.msi")
        subprocess.run([*MAKE_MSI, "--version", EARLIER_VERSION, "--output", cls.earlier],
                       check=True, timeout=WAIT)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def install(self, package, *properties):
        self.assertEqual(msiexec("/i", windows_path(package), "/qn", *properties), 0,
                         f"msiexec /i {package} {' '.join(properties)}")

    def uninstall(self, package):
        self.assertEqual(msiexec("/x", windows_path(package), "/qn"), 0, f"msiexec /x {package}")

    def test_installs_for_everyone_serves_and_leaves_nothing_behind(self):
        before = machine_state()
        self.install(MSI)
        for name in FILES:
            self.assertTrue(os.path.isfile(os.path.join(FOLDER, name)), name)
        for name in ("chrome-allow-editors.reg", "edge-allow-editors.reg"):
            with open(os.path.join(POLICIES_DIR, name), "rb") as built, \
                    open(os.path.join(FOLDER, name), "rb") as installed:
                self.assertEqual(installed.read(), built.read(), name)
        products = norvane_products()
        self.assertEqual(len(products), 1, products)
        (code, version), = products.items()
        self.assertEqual(registry_tree("HKLM\\SOFTWARE\\Norvane"),
                         {"hklm\\software\\norvane": {"MsiProductCode": code}})
        entries = start_menu_entries()
        self.assertEqual(len(entries), 1, entries)
        self.assertTrue(same_folder(working_folder(entries[0]), WINDOWS_FOLDER),
                        working_folder(entries[0]))
        # Nothing of a browser's without the administrator's word.
        self.assertEqual(policies(), {key: None for key in POLICY_KEYS})

        program = Program("--headless", "--connect", "simulator", "-port", "0")
        try:
            found = program.wait_for(r"http://127\.0\.0\.1:(\d+)/\r\n")
            self.assertTrue(found, program.output)
            self.assertTrue(program.wait_for(r"Connected! \(try scratch\)\r\n"), program.output)
            self.assertTrue(poll(int(found.group(1))).startswith("HTTP/1.1 200 OK\r\n"))
        finally:
            self.assertEqual(program.stop(), 0, program.output)

        self.uninstall(MSI)
        after = machine_state()
        self.assertEqual(after["files"], before["files"])
        self.assertEqual(after["HKLM"], before["HKLM"])
        self.assertEqual(after["HKCU"], before["HKCU"])

    def test_allow_editors_writes_the_browser_policies(self):
        for name in ("chrome-allow-editors.reg", "edge-allow-editors.reg"):
            for key, values in reg_file_values(os.path.join(POLICIES_DIR, name)).items():
                self.assertEqual(values, self.expected_policies.get(key), f"{name}: {key}")
        none = {key: None for key in POLICY_KEYS}
        self.install(MSI, "ALLOW_EDITORS=1")
        self.assertEqual(policies(), self.expected_policies)
        # The property turns them off and on again on the installed package.
        for value, expected in (("0", none), ("1", self.expected_policies)):
            self.install(MSI, f"ALLOW_EDITORS={value}")
            self.assertEqual(policies(), expected, f"ALLOW_EDITORS={value} once installed")
        self.uninstall(MSI)
        self.assertEqual(policies(), none)

        # The .reg files, as an administrator imports them instead, write the same.
        keys_before = registry_tree("HKLM\\SOFTWARE\\Policies")
        for name in ("chrome-allow-editors.reg", "edge-allow-editors.reg"):
            wine("reg", "import", windows_path(os.path.join(POLICIES_DIR, name)))
        try:
            self.assertEqual(policies(), self.expected_policies)
        finally:
            # The keys the files made, each with all below it, and no other.
            made = set(registry_tree("HKLM\\SOFTWARE\\Policies")) - set(keys_before)
            for key in made:
                if key.rsplit("\\", 1)[0] not in made:
                    wine("reg", "delete", key, "/f")
        self.assertEqual(registry_tree("HKLM\\SOFTWARE\\Policies"), keys_before)

    def test_a_later_version_replaces_an_earlier_one(self):
        cases = [
            # (properties of the later one, policies afterwards)
            ((), self.expected_policies),
            (("ALLOW_EDITORS=0",), {key: None for key in POLICY_KEYS}),
        ]
        for properties, expected in cases:
            with self.subTest(properties=properties):
                self.install(self.earlier, "ALLOW_EDITORS=1")
                self.assertEqual(list(norvane_products().values()), [EARLIER_VERSION])
                self.install(MSI, *properties)
                self.assertEqual(list(norvane_products().values()), [self.version()])
                self.assertEqual(policies(), expected)
                if not properties:
                    # An earlier version does not replace a later one.
                    self.assertEqual(msiexec("/i", windows_path(self.earlier), "/qn"),
                                     INSTALL_FAILED)
                    self.assertEqual(list(norvane_products().values()), [self.version()])
                self.uninstall(MSI)
                self.assertEqual(norvane_products(), {})

    def version(self):
        return re.search(r"norvane-(.+)-x64\.msi$", MSI).group(1)

    def test_the_setup_for_everyone_and_the_package_take_turns(self):
        self.install(MSI)
        try:
            refused = wine(SETUP, "/S", check=False)
            self.assertEqual(refused.returncode, 2)
            self.assertEqual(registry_tree(f"{UNINSTALL}\\Norvane"), {})
        finally:
            self.uninstall(MSI)

        # Elsewhere than the package's folder, as the setup's own test installs: NSIS takes the
        # folder of its in-place uninstall (_?=) only unquoted, so without a space in it.
        wine(SETUP, "/S", "/D=" + SETUP_FOLDER)
        setup_folder = os.path.join(DRIVE_C, SETUP_FOLDER[3:])
        self.assertTrue(os.path.isfile(os.path.join(setup_folder, "uninstall.exe")))
        try:
            self.assertEqual(msiexec("/i", windows_path(MSI), "/qn"), INSTALL_FAILED)
            self.assertEqual(norvane_products(), {})
        finally:
            wine(SETUP_FOLDER + "\\uninstall.exe", "/S", "_?=" + SETUP_FOLDER)
            os.remove(os.path.join(setup_folder, "uninstall.exe"))
            os.rmdir(setup_folder)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
