"""Norvane against the real Bluetooth stack, inside the test machine.

Controller A (hci0) is the computer that runs Norvane, controller B (hci1) the robot: the
virtual buggy, `norvane-sim --listen-bluetooth` (or `--raw-channel-1`). The scenarios share one
boot and run in order, each starting from what the previous left: B paired with A.
"""

import contextlib
import glob
import os
import signal
import socket
import subprocess
import sys
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
NORVANE = os.path.join(BUILD, "app", "norvane")
SIM = os.path.join(BUILD, "sim", "norvane-sim")
LOAD = os.path.join(BUILD, "tests", "btvm", "btvm_editor_load")
A = "00:AA:01:00:00:00"
B = "00:AA:01:01:00:01"
NOBODY = "00:AA:01:02:00:02"
HCI0 = "/org/bluez/hci0"
HCI1 = "/org/bluez/hci1"
CONNECT_DEADLINE = 20.0
SOAK_SECONDS = int(os.environ.get("BTVM_SOAK_SECONDS", "60"))


def dev_path(adapter, address):
    return adapter + "/dev_" + address.replace(":", "_")


class Failure(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise Failure(what + ("\n" + detail if detail else ""))


class Program:
    """A program under test; everything it writes to either stream, in order."""

    def __init__(self, *args):
        self.args = args
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.started = time.monotonic()
        self.lock = threading.Condition()
        self.out = b""
        self.times = []  # (offset, monotonic time) of each chunk, for timings
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            with self.lock:
                if chunk:
                    self.times.append((len(self.out), time.monotonic()))
                self.out += chunk
                self.lock.notify_all()
            if not chunk:
                return

    def text(self):
        with self.lock:
            return self.out.decode("utf-8", "replace")

    def wait_for(self, needle, start=0, timeout=30.0):
        """The offset just past the first `needle` at or after `start`; fails after timeout."""
        data = needle.encode()
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                at = self.out.find(data, start)
                if at >= 0:
                    return at + len(data)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("%s did not write %r within %.0f s; it wrote:\n%s%s" % (
                        os.path.basename(self.args[0]), needle, timeout,
                        self.out.decode("utf-8", "replace"), self.where_threads_wait()))
                self.lock.wait(left)

    def where_threads_wait(self):
        """Where each of its threads waits in the kernel, for a failure that may be a hang: a
        line it did not write says nothing of why."""
        if self.proc.poll() is not None:
            return "\n(it had ended, status %d)" % self.proc.returncode
        lines = []
        for task in sorted(glob.glob("/proc/%d/task/*" % self.proc.pid)):
            try:
                with open(task + "/comm") as comm, open(task + "/wchan") as wchan, \
                        open(task + "/stack") as stack:
                    frames = [line.split()[-1] for line in stack.read().splitlines()[:6]]
                    lines.append("  thread %s %s: in %s (%s)" % (
                        os.path.basename(task), comm.read().strip(), wchan.read().strip(),
                        " < ".join(frames)))
            except OSError as error:
                lines.append("  thread %s: %s" % (os.path.basename(task), error))
        return "\nits threads wait:\n" + "\n".join(lines)

    def time_at(self, offset):
        """When the byte at `offset` arrived."""
        with self.lock:
            when = None
            for start, t in self.times:
                if start > offset:
                    break
                when = t
            return when

    def signal(self, number):
        if self.proc.poll() is None:
            self.proc.send_signal(number)

    def finish(self, timeout=15.0):
        """Asks it to stop (SIGTERM) and returns its exit status."""
        self.signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait(5)
            raise Failure("%s did not stop within %.0f s; it wrote:\n%s" % (
                self.args[0], timeout, self.text()))
        self.reader.join(5)
        return status


def run(*args, timeout=30.0):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def bluez_call(path, interface_method, *args, timeout=30.0):
    status, out = run("dbus-send", "--system", "--print-reply", "--reply-timeout=%d" % (timeout * 1000),
                      "--dest=org.bluez", path, interface_method, *args, timeout=timeout + 5)
    return status == 0, out


def set_property(path, interface, name, value):
    ok, out = bluez_call(path, "org.freedesktop.DBus.Properties.Set", "string:" + interface,
                         "string:" + name, "variant:" + value)
    check(ok, "cannot set %s.%s on %s" % (interface, name, path), out)


def get_property(path, interface, name):
    ok, out = bluez_call(path, "org.freedesktop.DBus.Properties.Get", "string:" + interface,
                         "string:" + name)
    return out.strip().split()[-1] if ok else None


def device_known(adapter, address):
    return get_property(dev_path(adapter, address), "org.bluez.Device1", "Address") is not None


def wait_until(condition, what, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(what + " did not happen within %.0f s" % timeout)
        time.sleep(0.1)


def start_sim(*flags):
    sim = Program(SIM, "--print-packets", *flags)
    sim.wait_for("norvane-sim: listening on RFCOMM channel 1", timeout=20)
    return sim


def start_norvane(address):
    program = Program(NORVANE, "--headless", "--connect", address, "-port", "0")
    at = program.wait_for("http://127.0.0.1:", timeout=20)
    end = program.wait_for("/\r\n", at, timeout=5)
    with program.lock:
        digits = program.out[at:end - 3]
    check(digits.isdigit(), "no port announced", program.text())
    return program, int(digits)


class Session:
    """The virtual buggy and a Norvane that connects to it at start."""

    def __init__(self, sim):
        self.sim = sim
        self.norvane = None
        self.port = None

    def restart_sim(self, *flags):
        """The robot switched on again, once the old one has been stopped."""
        self.sim = start_sim(*flags)


@contextlib.contextmanager
def robot_and_norvane(*sim_flags, prepare=None):
    """Starts the virtual buggy with `sim_flags`, runs `prepare` (if given), then starts Norvane
    connecting to B. At the end of the block Norvane must stop cleanly; whatever happens, both
    are stopped."""
    session = Session(start_sim(*sim_flags))
    try:
        if prepare is not None:
            prepare()
        session.norvane, session.port = start_norvane(B)
        yield session
        norvane, session.norvane = session.norvane, None
        check(norvane.finish() == 0, "Norvane did not stop cleanly", norvane.text())
    finally:
        # Stopping after a failure must not hide the failure itself.
        with contextlib.suppress(Failure):
            if session.norvane is not None:
                session.norvane.finish()
        session.sim.finish()


def http_get(port, path, timeout=10.0):
    """One request on a fresh connection: the whole answer, head and body, as bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise Failure("the answer to %s ended in its head: %r" % (path, data))
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body


def answer(body):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body


def robot_packets(sim):
    """The packets the robot received, other than the link's own sensor requests."""
    packets = []
    for line in sim.text().splitlines():
        if line.startswith("norvane-sim: received "):
            packet = line[len("norvane-sim: received "):]
            if packet not in ("00 1a", "00 1c"):
                packets.append(packet)
    return packets


POLL_KEYS = ["ReadSwitch/0", "ReadSwitch/1"] + ["ReadIR/%d" % i for i in range(8)] + [
    "ReadLine/0", "ReadLine/1", "ReadLight", "ReadMic", "ReadAxis/0", "ReadAxis/1", "ReadAxis/2",
    "GetAPIVersion"]


def poll_with_frame(port, timeout=10.0):
    """The first poll answer that carries a sensor frame from the robot, checked byte for byte
    in its form: every key in order, the version from the exchange, and the virtual buggy's
    readings (the lamp's light, and 1 g on the vertical axis give or take its noise)."""
    deadline = time.monotonic() + timeout
    while True:
        reply = http_get(port, "/poll")
        head, _, body = reply.partition(b"\r\n\r\n")
        check(reply == answer(body), "the poll answer is not as the editor expects", repr(reply))
        check(body.endswith(b"\n\r\n"), "the poll body does not end in its blank line",
              repr(body))
        lines = body[:-3].decode("ascii").split("\n")
        check([line.split(" ")[0] for line in lines] == POLL_KEYS, "the poll keys differ",
              repr(body))
        values = dict(line.split(" ", 1) for line in lines)
        check(all(v.lstrip("-").isdigit() for v in values.values()), "a value is no number",
              repr(body))
        if values["GetAPIVersion"] == "3" and int(values["ReadAxis/2"]) != 0:
            check(950 <= int(values["ReadAxis/2"]) <= 1050 and int(values["ReadLight"]) > 0,
                  "the readings are not the virtual buggy's", repr(body))
            return reply
        check(time.monotonic() < deadline, "no sensor frame reached the poll report",
              repr(body))
        time.sleep(0.05)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def discover():
    """A searches until it has found B. bluetoothd ends a search when the client that asked for
    it leaves the bus, so the search is asked for by a client that stays: bluetoothctl, on the
    first adapter (hci0)."""
    if device_known(HCI0, B):
        return
    search = Program("bluetoothctl", "--timeout", "60", "scan", "on")
    try:
        wait_until(lambda: device_known(HCI0, B), "A finding B", 45)
    finally:
        search.finish()


def discover_and_pair():
    """A finds B and pairs with it; both sides trust the other, as after pairing by hand."""
    discover()
    ok, out = bluez_call(dev_path(HCI0, B), "org.bluez.Device1.Pair")
    check(ok, "pairing A with B failed", out)
    set_property(dev_path(HCI0, B), "org.bluez.Device1", "Trusted", "boolean:true")
    wait_until(lambda: device_known(HCI1, A), "B learning A", 10)
    set_property(dev_path(HCI1, A), "org.bluez.Device1", "Trusted", "boolean:true")
    # Pairing leaves a link up that the kernel drops a few seconds later; a connect made while
    # it goes down is cancelled (br-connection-canceled), so the next step waits until it is.
    # The two sides do not always drop the pairing's link at the same moment: wait for both.
    for adapter, address in ((HCI0, B), (HCI1, A)):
        wait_until(lambda: get_property(dev_path(adapter, address), "org.bluez.Device1",
                                        "Connected") == "false",
                   "the pairing's link going down", 30)


def forget_each_other():
    for adapter, address in ((HCI0, B), (HCI1, A)):
        if device_known(adapter, address):
            ok, out = bluez_call(adapter, "org.bluez.Adapter1.RemoveDevice",
                                 "objpath:" + dev_path(adapter, address))
            check(ok, "cannot remove %s from %s" % (address, adapter), out)


def list_devices():
    status, out = run(NORVANE, "--list-devices", timeout=30)
    if status != 0:
        _, objects = run("dbus-send", "--system", "--print-reply", "--dest=org.bluez", "/",
                         "org.freedesktop.DBus.ObjectManager.GetManagedObjects")
        _, emulator = run("sh", "-c", "ls /sys/class/bluetooth; pgrep -a btvirt")
        out += "\ncontrollers and their emulator:\n" + emulator
        out += "\nwhat bluetoothd holds:\n" + objects
    check(status == 0, "--list-devices failed with %d" % status, out)
    return out


figures = []


def scenario_list_devices():
    for adapter in (HCI0, HCI1):
        set_property(adapter, "org.bluez.Adapter1", "Powered", "boolean:true")
    set_property(HCI1, "org.bluez.Adapter1", "Discoverable", "boolean:true")
    sim = start_sim("--listen-bluetooth")
    try:
        discover()
        before = list_devices()
        check(before == "", "an unpaired device is listed", before)
        discover_and_pair()
        after = list_devices()
        print(after, end="")
        # Both controllers are on this one bluetoothd, so B's adapter lists A as well, paired
        # from its side. The emulated controllers both call themselves "BlueZ 5.66".
        check(after == B + " BlueZ 5.66\n" + A + " BlueZ 5.66\n", "the listing differs", after)
    finally:
        sim.finish()


def scenario_connect_and_talk():
    with robot_and_norvane("--listen-bluetooth") as session:
        norvane, port, sim = session.norvane, session.port, session.sim
        connecting = norvane.wait_for("Connecting...\r\n", timeout=10)
        connected = norvane.wait_for("Connected! (try scratch)\r\n", connecting,
                                     timeout=CONNECT_DEADLINE)
        took = norvane.time_at(connected - 1) - norvane.time_at(connecting - 1)
        figures.append("connect (Connecting... to Connected!): %.3f s" % took)
        # The robot's status follows at once, in the same pass of the program's loop, but may
        # reach us in a later read: the text is taken only once its line is there.
        end = norvane.wait_for("Connected to %s\r\n" % B, connected, timeout=5)
        log = norvane.text()[:end]
        check(log == "The Scratch 2 editor reaches Norvane at http://127.0.0.1:%d/\r\n"
              "For Scratch 3 (TurboWarp, PenguinMod), http://127.0.0.1:%d/scratch3/ tells how to "
              "load the robot's extension\r\n"
              "No Scratch editor is asking Norvane yet\r\n"
              "Connecting to %s...\r\nConnecting...\r\nConnected! (try scratch)\r\n"
              "Connected to %s\r\n" % (port, port, B, B),
              "the connect lines differ", log)
        sim.wait_for("norvane-sim: connected from /org/bluez/hci1/dev_00_AA_01_00_00_00",
                     timeout=5)

        # The version exchange, and the robot's frames reaching the poll report.
        print(poll_with_frame(port).decode("ascii").replace("\r\n", "\n"), end="")

        waits = []
        for _ in range(200):
            started = time.monotonic()
            reply = http_get(port, "/poll")
            waits.append(time.monotonic() - started)
            check(reply.startswith(b"HTTP/1.1 200 OK\r\n"), "a poll went unanswered", repr(reply))
        figures.append("poll round trip through Norvane: median %.1f ms, p95 %.1f ms, max %.1f ms"
                       % (percentile(waits, 0.5) * 1e3, percentile(waits, 0.95) * 1e3,
                          max(waits) * 1e3))

        started = time.monotonic()
        reply = http_get(port, "/Forwards/1/10", timeout=35)
        took = time.monotonic() - started
        check(reply == answer(b""), "the Forwards answer differs", repr(reply))
        # The virtual buggy acknowledges once it has driven the 10 cm, at 25 cm/s.
        check(took >= 0.35, "Forwards was answered before the move ended (%.3f s)" % took)
        figures.append("Forwards 10 answered after the acknowledgement: %.3f s (0.4 s of it "
                       "the move)" % took)
        check(http_get(port, "/LCDPrint/0/1/Hi%20there") == answer(b""), "LCDPrint answer")
        check(http_get(port, "/SetMotors/50/-50") == answer(b""), "SetMotors answer")
        time.sleep(0.5)
    norvane_log = norvane.text()
    check(norvane_log.endswith("The robot's motors were stopped before Norvane let it go.\r\n"
                               "Disconnecting Bluetooth...\r\nDisconnected\r\nStopped\r\n"),
          "the log does not end as expected", norvane_log)
    packets = robot_packets(sim)
    check(packets == EXPECTED_ROBOT_PACKETS, "the robot received other packets",
          "\n".join(packets))


# The window's status line, which Norvane without a window logs a line for at each change: the
# robot's (in the order of the connect lines) and the editors' (whenever polls start or stop).
STATUS_LINES = ("Not connected", "No Scratch editor is asking Norvane yet",
                "Scratch 2 editor: asking", "Scratch 3: asking",
                "Scratch 2 editor: asking \u00b7 Scratch 3: asking")


def without_status(text):
    """`text` without its status lines."""
    def status(line):
        return (line in STATUS_LINES or line.startswith("Connected to ")
                or (line.startswith("Connecting to ") and line.endswith("...")))
    return "".join(line for line in text.splitlines(keepends=True)
                   if not status(line.rstrip("\r\n")))


def remembered_services():
    ok, out = bluez_call(dev_path(HCI0, B), "org.freedesktop.DBus.Properties.Get",
                         "string:org.bluez.Device1", "string:UUIDs")
    check(ok, "cannot read B's services", out)
    return out


def expect_fallback(norvane):
    at = norvane.wait_for("Connecting...\r\n", timeout=10)
    end = norvane.wait_for("Connected! (try scratch)\r\n", at, timeout=CONNECT_DEADLINE)
    took = norvane.time_at(end - 1) - norvane.time_at(at - 1)
    check(norvane.text()[at:end] == FALLBACK_LINE + "Connected! (try scratch)\r\n",
          "the fallback is told otherwise", norvane.text())
    figures.append("connect through the fallback: %.3f s" % took)


def scenario_fallback_cached():
    # A still remembers B's serial port service from the earlier scenarios, but B now only
    # listens on channel 1: bluetoothd answers "br-connection-not-supported".
    def still_remembered():
        check(SERIAL_PORT_UUID in remembered_services(), "A no longer remembers B's service")

    with robot_and_norvane("--raw-channel-1", prepare=still_remembered) as session:
        expect_fallback(session.norvane)
        session.sim.wait_for("norvane-sim: connected on RFCOMM channel 1", timeout=5)
        poll_with_frame(session.port)


def scenario_fallback_fresh():
    forget_each_other()

    def pair_afresh():
        discover_and_pair()
        check(SERIAL_PORT_UUID not in remembered_services(), "B offers a serial port service")

    with robot_and_norvane("--raw-channel-1", prepare=pair_afresh) as session:
        expect_fallback(session.norvane)
        check(http_get(session.port, "/SetMotors/10/10") == answer(b""), "SetMotors answer")
        time.sleep(0.3)
    check("00 05 0a 00 0a 00" in robot_packets(session.sim), "SetMotors did not reach the robot",
          session.sim.text())
    # A freshly paired peer that never had a serial port record, with nothing on channel 1.
    took = expect_failure(B, FALLBACK_LINE + SENTENCE_ROBOT_SILENT)
    figures.append("a fresh peer without any record, nothing on channel 1: told in %.2f s" % took)


class Poller:
    """An editor that polls at its frame rate all along, counting what went wrong."""

    BOUND = 2.0  # seconds; the editor's own patience is 0.5 s, the emulated machine is slower

    def __init__(self, port):
        self.port = port
        self.stop = threading.Event()
        self.answered = 0
        self.problems = []
        self.longest = 0.0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                reply = http_get(self.port, "/poll", timeout=self.BOUND * 2)
            except (OSError, Failure) as error:
                self.problems.append("poll failed: %s" % error)
                reply = b""
            took = time.monotonic() - started
            self.longest = max(self.longest, took)
            if reply.startswith(b"HTTP/1.1 200 OK\r\n"):
                self.answered += 1
            elif reply:
                self.problems.append("bad poll answer: %r" % reply)
            if took > self.BOUND:
                self.problems.append("a poll waited %.2f s" % took)
            self.stop.wait(max(0.0, 0.033 - took))

    def finish(self):
        self.stop.set()
        self.thread.join(10)
        check(not self.problems and self.answered > 0,
              "polls were not answered throughout (%d answered)" % self.answered,
              "\n".join(self.problems[:10]))


def scenario_robot_lost_and_found():
    with robot_and_norvane("--listen-bluetooth") as session:
        norvane = session.norvane
        at = norvane.wait_for("Connected! (try scratch)\r\n", timeout=CONNECT_DEADLINE + 10)
        poller = Poller(session.port)
        try:
            time.sleep(1)
            session.sim.proc.kill()  # the robot switched off mid-session
            session.sim.finish()
            lost = norvane.wait_for("Disconnected\r\nNot connected\r\n"
                                    "Trying again in 3 seconds\r\n", at, timeout=15)
            between = without_status(norvane.text()[at:lost]).split("\r\n")
            figures.append("robot lost: told as %r" % between[0])
            # One line with the system's reason, then "Disconnected" and the retry line.
            check(len(between) == 4 and between[0] and between[1] == "Disconnected",
                  "the loss is not told in one line", norvane.text()[at:lost])
            retry = norvane.wait_for("Connecting...\r\n", lost, timeout=10)
            gap = norvane.time_at(retry - 1) - norvane.time_at(lost - 1)
            check(2.5 <= gap <= 6.0, "the retry came after %.1f s, not 3 s" % gap)
            failed = norvane.wait_for("Failed to connect\r\nNot connected\r\n"
                                      "Trying again in 3 seconds\r\n",
                                      retry, timeout=CONNECT_DEADLINE + 5)
            attempt = without_status(norvane.text()[retry:failed])
            check(attempt.endswith(SENTENCE_ROBOT_SILENT + "Failed to connect\r\n"
                                   "Trying again in 3 seconds\r\n"),
                  "a missing robot is not told as one that does not answer", attempt)
            session.restart_sim("--listen-bluetooth")
            back = norvane.wait_for("Connected! (try scratch)\r\n", failed,
                                    timeout=CONNECT_DEADLINE + 10)
            figures.append("robot lost: retry after %.1f s; back %.1f s after the robot came "
                           "back" % (gap, norvane.time_at(back - 1) - session.sim.started))
            poll_with_frame(session.port)
            poller.finish()
            figures.append("polls during loss and reconnection: %d answered, longest %.0f ms"
                           % (poller.answered, poller.longest * 1e3))
        finally:
            poller.stop.set()


def scenario_robot_does_not_answer():
    # The radio takes the connection, but what runs on the robot never answers the version
    # request: no connection, in words that say what to check, and the robot is let go, so
    # that the next attempt reaches it again. Nothing but the version request reaches it.
    with robot_and_norvane("--listen-bluetooth", "--no-version") as session:
        norvane, sim = session.norvane, session.sim
        at = norvane.wait_for("Connecting...\r\n", timeout=10)
        end = norvane.wait_for("Trying again in 3 seconds\r\n", at, timeout=CONNECT_DEADLINE + 10)
        took = norvane.time_at(end - 1) - norvane.time_at(at - 1)
        attempt = without_status(norvane.text()[at:end])
        check(attempt == SENTENCE_NO_ANSWER + "Failed to connect\r\nTrying again in 3 seconds\r\n",
              "a robot that does not answer is told otherwise", attempt)
        first = sim.wait_for("norvane-sim: connected from " + dev_path(HCI1, A), timeout=5)
        again = norvane.wait_for(SENTENCE_NO_ANSWER + "Failed to connect\r\n", end,
                                 timeout=CONNECT_DEADLINE + 15)
        sim.wait_for("norvane-sim: connected from " + dev_path(HCI1, A), first, timeout=5)
        check("Connected!" not in norvane.text()[:again],
              "a robot that does not answer was called connected", norvane.text())
    received = [line for line in session.sim.text().splitlines()
                if line.startswith("norvane-sim: received ")]
    check(received and all(line == "norvane-sim: received 00 1a" for line in received),
          "the robot was sent more than the version request", "\n".join(received))
    figures.append("a robot that does not answer: told in %.2f s" % took)


def expect_failure(address, expected):
    """Norvane's first attempt fails with the lines `expected`, within the connect deadline."""
    norvane, _ = start_norvane(address)
    try:
        at = norvane.wait_for("Connecting...\r\n", timeout=10)
        end = norvane.wait_for("Trying again in 3 seconds\r\n", at, timeout=CONNECT_DEADLINE + 5)
        took = norvane.time_at(end - 1) - norvane.time_at(at - 1)
        got = norvane.text()[at:end]
        check(got == expected + "Failed to connect\r\nNot connected\r\n"
              "Trying again in 3 seconds\r\n", "the failure is told otherwise", got)
        check(took < CONNECT_DEADLINE, "the failure took %.1f s" % took)
        return took
    finally:
        norvane.finish()


def scenario_plain_failures():
    took = expect_failure(NOBODY, SENTENCE_NOT_KNOWN)
    figures.append("an address nobody has: told in %.2f s" % took)
    # B with nothing running: no serial port record, nothing on channel 1.
    took = expect_failure(B, FALLBACK_LINE + SENTENCE_ROBOT_SILENT)
    figures.append("a peer without a serial port record: told in %.2f s" % took)
    set_property(HCI0, "org.bluez.Adapter1", "Powered", "boolean:false")
    try:
        took = expect_failure(B, SENTENCE_BLUETOOTH_OFF)
        figures.append("a powered-off adapter: told in %.2f s" % took)
    finally:
        set_property(HCI0, "org.bluez.Adapter1", "Powered", "boolean:true")


def scenario_editor_load():
    with robot_and_norvane("--listen-bluetooth") as session:
        norvane, port = session.norvane, session.port
        at = norvane.wait_for("Connected! (try scratch)\r\n", timeout=CONNECT_DEADLINE + 10)
        status, out = run(LOAD, "--port", str(port), "--seconds", str(SOAK_SECONDS),
                          timeout=SOAK_SECONDS + 120)
        print(out, end="")
        for line in out.splitlines():
            figures.append("soak: " + line.strip())
        check(status == 0, "the editor load failed", out)
        check("Disconnected" not in norvane.text()[at:], "the link dropped under load",
              norvane.text()[at:])


SERIAL_PORT_UUID = "00001101-0000-1000-8000-00805f9b34fb"
FALLBACK_LINE = ("Bluetooth did not find the robot's serial port service; trying RFCOMM channel 1 "
                 "directly.\r\n")
SENTENCE_ROBOT_SILENT = ("The robot did not answer. Switch the robot on, keep it near the computer "
                         "and try again.\r\n")
SENTENCE_NO_ANSWER = ("The robot did not answer; check that it is switched on and running its "
                      "Bluetooth program\r\n")
SENTENCE_NOT_KNOWN = ("This computer does not know the robot. Pair it in the Bluetooth settings "
                      "first, then try again.\r\n")
SENTENCE_BLUETOOTH_OFF = ("Bluetooth is switched off on this computer. Turn Bluetooth on and try "
                          "again.\r\n")
# Forwards 10, LCDPrint at column 0, row 1 "Hi there", SetMotors 50 -50, and the motors
# stopped as Norvane lets the robot go.
EXPECTED_ROBOT_PACKETS = [
    "00 09 0a 00",
    "00 11 00 01 48 69 20 74 68 65 72 65 00",
    "00 05 32 00 ce ff",
    "00 05 00 00 00 00",
]

SCENARIOS = [
    ("1 --list-devices lists the paired robot only", scenario_list_devices),
    ("2 connect, version exchange, byte-exact answers and packets", scenario_connect_and_talk),
    ("3 the robot lost mid-session and found again", scenario_robot_lost_and_found),
    ("3b a robot that does not answer is not connected", scenario_robot_does_not_answer),
    ("6 the editor's load over the RFCOMM link", scenario_editor_load),
    ("4a the fallback to channel 1 while BlueZ remembers the service", scenario_fallback_cached),
    ("5 plain-sentence failures within the connect deadline", scenario_plain_failures),
    ("4b the fallback to channel 1 after a fresh pairing", scenario_fallback_fresh),
]


def main():
    passed = failed = 0
    for title, scenario in SCENARIOS:
        started = time.monotonic()
        print("=== scenario %s" % title, flush=True)
        try:
            scenario()
        except Failure as failure:
            failed += 1
            print("FAIL scenario %s (%.1f s)\n%s" % (title, time.monotonic() - started, failure),
                  flush=True)
            continue
        except subprocess.TimeoutExpired as expired:
            failed += 1
            print("FAIL scenario %s: %s" % (title, expired), flush=True)
            continue
        passed += 1
        print("PASS scenario %s (%.1f s)" % (title, time.monotonic() - started), flush=True)
    print("figures over the real link:")
    for line in figures:
        print("  " + line)
    print("bluetooth: %d passed, %d failed" % (passed, failed), flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
