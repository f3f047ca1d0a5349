"""norvane.exe under Wine for the tests that start it: its standard output and error read as
they come, waited on by pattern, and the program stopped as Windows stops it."""

import re
import subprocess
import threading
import time


class WineProgram:
    """One run of a Windows program through the build's wine-run.sh."""

    def __init__(self, wine_run, program, *arguments, wait=60):
        self.wine_run = wine_run
        self.name = program.replace("\\", "/").rsplit("/", 1)[-1]
        self.wait_bound = wait  # seconds; Wine starts slowly on a loaded machine
        self.process = subprocess.Popen([wine_run, program, *arguments], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = b""
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while chunk := self.process.stdout.read1(4096):
            with self.changed:
                self.output += chunk
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def text(self):
        with self.changed:
            return self.output.decode("utf-8", "replace")

    def wait_for(self, pattern, start=0):
        """The match of pattern (a regular expression) in the output from start, or None."""
        deadline = time.monotonic() + self.wait_bound
        with self.changed:
            while True:
                found = re.compile(pattern).search(self.output.decode("utf-8", "replace"), start)
                if found or time.monotonic() > deadline or not self.reader.is_alive():
                    return found
                self.changed.wait(max(0, deadline - time.monotonic()))

    def stop(self):
        """Asks it to end as taskkill does, then its exit status."""
        subprocess.run([self.wine_run, "taskkill", "/IM", self.name], capture_output=True,
                       timeout=self.wait_bound, check=False)
        return self.wait()

    def wait(self):
        try:
            status = self.process.wait(self.wait_bound)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader.join(self.wait_bound)
        self.process.stdout.close()
        return status

    def port(self):
        """The port it announces for the editor, or 0."""
        found = self.wait_for(r"http://127\.0\.0\.1:(\d+)/\r\n")
        return int(found.group(1)) if found else 0
