#!/usr/bin/python3
"""norvane.exe under Wine, started and stopped as a user would: the same end-to-end checks as
the Linux program's. Windows asks a program without a console to stop through its windows, so
taskkill (without /F) stands in for Ctrl+C.

program_test.py WINE_RUN NORVANE_EXE"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

from wine_program import WineProgram

WINE_RUN, NORVANE = sys.argv[1], sys.argv[2]
WAIT = 60  # seconds; Wine starts slowly on a loaded machine


def Program(*arguments):
    """One run of norvane.exe."""
    return WineProgram(WINE_RUN, NORVANE, *arguments, wait=WAIT)


def unix_path_of(variable):
    """Where the folder that %variable% names for the Wine prefix's user is on this machine."""
    def run(*arguments):
        return subprocess.run([WINE_RUN, *arguments], capture_output=True, timeout=WAIT,
                              check=True).stdout.decode("utf-8", "replace").strip()
    return run("winepath", "-u", run("cmd", "/c", "echo", f"%{variable}%"))


def ask(port, path):
    """One request as the Scratch 2 editor sends it, and the whole answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as editor:
        editor.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer or len(answer) < answer.index(b"\r\n\r\n") + 4 + int(
                re.search(rb"Content-Length: (\d+)", answer).group(1)):
            chunk = editor.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.decode("utf-8", "replace")


class WindowsProgram(unittest.TestCase):
    def test_serves_the_editor_and_stops_cleanly(self):
        program = Program("--headless", "--connect", "simulator", "-port", "0")
        port = program.port()
        self.assertNotEqual(port, 0, program.text())
        self.assertTrue(program.wait_for(r"Connected! \(try scratch\)\r\n"), program.text())
        self.assertTrue(ask(port, "/poll").endswith("\nGetAPIVersion 3\n\r\n"))
        # The editor drives the motors, then falls silent: the bridge stops them.
        self.assertTrue(ask(port, "/SetMotors/60/60").startswith("HTTP/1.1 200 OK\r\n"))
        self.assertTrue(program.wait_for(
            r"The Scratch editor stopped asking; the robot's motors were stopped\.\r\n"),
            program.text())
        self.assertEqual(program.stop(), 0, program.text())
        log = program.text()
        self.assertIn("Disconnecting Bluetooth...\r\nDisconnected\r\n", log)
        self.assertTrue(log.endswith("Stopped\r\n"), log)

    def test_taken_port_ends_it_with_the_reason(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            program = Program("--headless", "/port", str(port))
            self.assertEqual(program.wait(), 1, program.text())
        self.assertRegex(program.text(), rf"^Cannot listen on 127\.0\.0\.1:{port}: .+\r\n$")

    def test_window_without_bluetooth_says_so_and_keeps_serving(self):
        # The window keeps its log in the local application data too (Wine sets the variable
        # itself, whatever this machine's environment says).
        log_file = os.path.join(unix_path_of("LOCALAPPDATA"), "Norvane", "norvane.log")
        if os.path.exists(log_file):
            os.remove(log_file)
        # Wine has no Bluetooth radio: the listing fails, and the window tells why.
        program = Program("-port", "0")
        found = program.wait_for(r"Bluetooth is not available: (.+)\r\n")
        self.assertTrue(found, program.text())
        port = program.port()
        self.assertNotEqual(port, 0, program.text())
        self.assertTrue(ask(port, "/poll").startswith("HTTP/1.1 200 OK\r\n"))
        self.assertEqual(program.stop(), 0, program.text())
        with open(log_file, "rb") as kept:
            self.assertEqual(kept.read(), program.output)

    def test_log_file(self):
        # Wine shows this machine's root as drive Z:. The folder is made by the program.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "logs", "norvane.log")
            program = Program("--headless", "--connect", "simulator", "-port", "0", "--log-file",
                              "Z:" + path.replace("/", "\\"))
            try:
                connected = program.wait_for(r"Connected! \(try scratch\)\r\n")
            finally:
                status = program.stop()
            self.assertTrue(connected, program.text())
            self.assertEqual(status, 0, program.text())
            self.assertTrue(program.text().endswith("Stopped\r\n"), program.text())
            with open(path, "rb") as kept:
                self.assertEqual(kept.read(), program.output)

            # A file where the folder should be: the program says why, and does not start.
            with open(os.path.join(folder, "in the way"), "wb"):
                pass
            refused = Program("--headless", "--log-file", "Z:" + folder.replace("/", "\\") +
                              "\\in the way\\norvane.log")
            self.assertEqual(refused.wait(), 2, refused.text())
            self.assertRegex(refused.text(),
                             r"^--log-file: Norvane cannot make the folder Z:.*in the way: .+\n$")

            # Anything but a file: a device Windows names in every folder, a pipe, a folder.
            for path, kind in [("NUL", "a device"), (r"\\.\pipe\norvane-log", "a pipe"),
                               ("Z:" + folder.replace("/", "\\"), "a folder")]:
                with self.subTest(log_file=path):
                    refused = Program("--headless", "--log-file", path)
                    self.assertEqual(refused.wait(), 2, refused.text())
                    self.assertRegex(refused.text(), "^" + re.escape(
                        f"--log-file: Norvane cannot use {path} for its log: it is {kind}, "
                        "not a file") + r"\r?\n$")

    def test_quick_answers(self):
        cases = [
            (["--version"], 0, "norvane 1.0"),
            (["--help"], 0, "Usage: norvane.exe [-port N]"),
            (["--list-devices"], 1, "Bluetooth is not available: "),
            (["--headless", "--connect", "nowhere"], 2, "is not a Bluetooth address"),
            (["--connect", "tcp:127.0.0.1:1"], 2, "needs --headless"),
        ]
        for arguments, status, text in cases:
            with self.subTest(arguments=arguments):
                program = Program(*arguments)
                self.assertEqual(program.wait(), status, program.text())
                self.assertIn(text, program.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
