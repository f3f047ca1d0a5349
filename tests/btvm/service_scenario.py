"""Norvane as a service, inside the test machine booted with systemd (run_vm.sh --systemd): the
files as the install rules lay them out (the build's `cmake --install`, copied over the
machine's root) and the packages' postinst run as dpkg runs it; then the user service, started
by a user's own manager from the user's configuration; then the system service, started by
systemd from /etc/default/norvane, sandboxed as the unit says; each connecting to the virtual
buggy over the real Bluetooth stack. Last the package goes, its prerm and postrm run as dpkg
runs them on a removal and a purge.

Before the system service, the machine's D-Bus policy for BlueZ is narrowed to root and the
group `bluetooth`: the service then gets there through the group its user is in, not through
Debian's default policy that lets every user in (as the user service does).
"""

import os
import re
import subprocess
import sys
import time

import scenarios
from scenarios import (A, B, HCI0, HCI1, Failure, Program, answer, check, dev_path,
                       discover_and_pair, http_get, poll_with_frame, robot_packets, run,
                       set_property, start_sim, wait_until)

INSTALLED = sys.argv[1] if len(sys.argv) > 1 else "build/dev/btvm-installed"
UNIT = "norvane.service"
DEFAULTS = "/etc/default/norvane"
BLUEZ_POLICY = "/etc/dbus-1/system.d/bluetooth.conf"
PORT = 50505
NO_ROBOT = ("Norvane has no robot to connect to. Write the Bluetooth address of the robot into "
            "/etc/default/norvane")


def systemctl(*args, timeout=60.0):
    return run("systemctl", *args, timeout=timeout)


def unit_property(name):
    _, out = systemctl("show", "--value", "-p", name, UNIT)
    return out.strip()


def main_pid():
    pid = unit_property("MainPID")
    return int(pid) if pid.isdigit() else 0


def process_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def journal(*args):
    """The unit's journal, one message a line, as `journalctl -u norvane` keeps it."""
    _, out = run("journalctl", "--no-pager", "-u", UNIT, *args)
    return out


def install():
    status, out = run("cp", "-a", INSTALLED + "/.", "/")
    check(status == 0, "cannot copy the installed files over the machine's root", out)
    status, out = run("sh", "cmake/debian/postinst", "configure")
    check(status == 0, "the postinst failed", out)
    status, out = run("id", "norvane")
    check(status == 0 and "(bluetooth)" in out, "the service's user is not in the group bluetooth",
          out)
    status, out = systemctl("is-enabled", UNIT)
    check(out.strip() == "disabled", "installed, the service is %r, not disabled" % out.strip())
    # Installed also means the program the service uses.
    scenarios.SIM = "/usr/bin/norvane-sim"


def scenario_no_robot():
    """The configuration as installed names no robot: the service does not start, says why, and
    gives up after its start limit."""
    status, out = systemctl("start", UNIT)
    check(status != 0, "the service started without a robot", out)
    wait_until(lambda: unit_property("ActiveState") == "failed", "the service giving up", 60)
    log = journal("-o", "cat")
    check(NO_ROBOT in log, "the journal does not say why the service did not start", log)
    check("reaches Norvane" not in log, "norvane ran without a robot", log)
    status, out = systemctl("reset-failed", UNIT)
    check(status == 0, "systemctl reset-failed failed", out)


def tighten_bluez_policy():
    with open(BLUEZ_POLICY) as f:
        policy = f.read()
    tightened = re.sub(r'(<policy context="default">\s*)<allow send_destination="org.bluez"/>',
                       r'\1<deny send_destination="org.bluez"/>', policy)
    check(tightened != policy, "the BlueZ policy has no default rule to tighten", policy)
    with open(BLUEZ_POLICY, "w") as f:
        f.write(tightened)
    status, out = systemctl("reload", "dbus.service")
    check(status == 0, "D-Bus did not reload its policy", out)
    # Tightened indeed: a user outside the group is turned away.
    status, out = run("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      "dbus-send", "--system", "--print-reply", "--dest=org.bluez", "/",
                      "org.freedesktop.DBus.ObjectManager.GetManagedObjects")
    check(status != 0 and "AccessDenied" in out, "a user outside the group still reaches BlueZ",
          out)


def configure(robot, path=DEFAULTS):
    """The configuration file as installed, with the robot named in it, written to `path`."""
    with open(DEFAULTS) as f:
        text = f.read()
    configured = re.sub(r"(?m)^NORVANE_ROBOT=$", "NORVANE_ROBOT=" + robot, text)
    check(configured != text, "no empty NORVANE_ROBOT= line in " + DEFAULTS, text)
    with open(path, "w") as f:
        f.write(configured)


TEACHER = "teacher"


def as_teacher(*args, timeout=60.0):
    _, uid = run("id", "-u", TEACHER)
    return run("runuser", "-u", TEACHER, "--", "env", "XDG_RUNTIME_DIR=/run/user/" + uid.strip(),
               *args, timeout=timeout)


def scenario_user_service(session):
    """A user of the windowed package runs the bridge as a user service: refused, saying where
    to name the robot, until the user's own configuration names it; then connected with the
    user's own access to Bluetooth, and stopped cleanly."""
    with open("/run/teacher.conf", "w") as f:
        f.write('u %s - "A teacher" /home/%s /bin/sh\n' % (TEACHER, TEACHER))
    status, out = run("systemd-sysusers", "/run/teacher.conf")
    check(status == 0, "cannot make the user " + TEACHER, out)
    home = "/home/" + TEACHER
    run("mkdir", "-p", home + "/.config/norvane")
    run("chown", "-R", TEACHER + ":" + TEACHER, home)
    status, out = run("loginctl", "enable-linger", TEACHER)
    check(status == 0, "loginctl enable-linger failed", out)
    wait_until(lambda: as_teacher("systemctl", "--user", "is-system-running")[1].strip()
               in ("running", "degraded"), "the user's manager starting", 60)

    follow = Program("journalctl", "--no-pager", "-o", "cat", "-f", "-n", "all",
                     "_SYSTEMD_USER_UNIT=" + UNIT)
    try:
        status, out = as_teacher("systemctl", "--user", "start", UNIT)
        check(status != 0, "the user service started without a robot", out)
        follow.wait_for(NO_ROBOT.replace("/etc/default/norvane",
                                         home + "/.config/norvane/service.conf"), timeout=20)
        as_teacher("systemctl", "--user", "reset-failed", UNIT)

        configure(B, home + "/.config/norvane/service.conf")
        status, out = as_teacher("systemctl", "--user", "start", UNIT)
        check(status == 0, "the user service did not start", out + follow.text())
        at = follow.wait_for("Connected! (try scratch)", timeout=40)
        poll_with_frame(PORT)
        status, out = as_teacher("systemctl", "--user", "stop", UNIT)
        check(status == 0, "the user service did not stop", out)
        follow.wait_for("Stopped", at, timeout=20)
    finally:
        follow.finish()


def pair(session):
    for adapter in (HCI0, HCI1):
        set_property(adapter, "org.bluez.Adapter1", "Powered", "boolean:true")
    set_property(HCI1, "org.bluez.Adapter1", "Discoverable", "boolean:true")
    session["sim"] = start_sim("--listen-bluetooth")
    discover_and_pair()


def scenario_service_connects(session):
    """Named in the configuration, the robot is connected by the service that the README's
    command enables and starts; the editors on this computer reach it on the port."""
    configure(B)
    # The whole journal of the unit so far, then each new line.
    session["follow"] = follow = Program("journalctl", "--no-pager", "-o", "cat", "-f", "-n",
                                         "all", "-u", UNIT)
    status, out = systemctl("enable", "--now", UNIT)
    check(status == 0, "systemctl enable --now failed", out + journal())
    check("multi-user.target" in unit_property("WantedBy"), "enabled, but not started at boot",
          unit_property("WantedBy"))
    # The robot's status line follows the connect's own, in the same pass of the program's loop.
    follow.wait_for("Connected to %s" % B, timeout=40)
    lines = journal("-o", "cat", "_SYSTEMD_INVOCATION_ID=" + unit_property("InvocationID"))
    expected = ("The Scratch 2 editor reaches Norvane at http://127.0.0.1:%d/\n"
                "For Scratch 3 (TurboWarp, PenguinMod), http://127.0.0.1:%d/scratch3/ tells how "
                "to load the robot's extension\n"
                "No Scratch editor is asking Norvane yet\n"
                "Connecting to %s...\nConnecting...\nConnected! (try scratch)\n"
                "Connected to %s\n" % (PORT, PORT, B, B))
    # Each line once (the program's own copy to the system log stays out), in plain text.
    check(lines == expected, "the service's journal differs", lines)
    check("blob data" not in journal(), "journalctl shows the lines as data", journal())
    session["sim"].wait_for("norvane-sim: connected from " + dev_path(HCI1, A), timeout=5)

    # Sandboxed as the unit says: its own user, in the group bluetooth, under its system call
    # filter.
    pid = main_pid()
    check(pid > 0, "the service has no main process")
    process = process_status(pid)
    _, uid = run("id", "-u", "norvane")
    _, group = run("getent", "group", "bluetooth")
    bluetooth_gid = group.split(":")[2]
    check(process["Uid"].split()[0] == uid.strip(), "the service runs as " + process["Uid"])
    check(bluetooth_gid in process["Groups"].split(),
          "the service is not in the group bluetooth (%s)" % bluetooth_gid, process["Groups"])
    check(process["NoNewPrivs"] == "1" and process["Seccomp"] == "2",
          "the service runs without its system call filter", repr(process))

    print(poll_with_frame(PORT).decode("ascii").replace("\r\n", "\n"), end="")
    check(http_get(PORT, "/SetMotors/10/10") == answer(b""), "SetMotors answer")


def scenario_restarted(session):
    """A service that dies is started again, and connects again."""
    first, restarts = main_pid(), int(unit_property("NRestarts"))
    follow = session["follow"]
    at = len(follow.text().encode())
    status, out = systemctl("kill", "--signal=SIGKILL", UNIT)
    check(status == 0, "systemctl kill failed", out)
    follow.wait_for("Connected! (try scratch)", at, timeout=40)
    check(main_pid() not in (0, first), "the service was not started again")
    check(int(unit_property("NRestarts")) == restarts + 1,
          "restarts: %s, before %d" % (unit_property("NRestarts"), restarts))
    poll_with_frame(PORT)


def scenario_removed(session):
    """Removed as dpkg removes the package: its prerm stops the service, which lets the robot go
    and ends cleanly; the files go; its postrm has systemd forget the unit, and on a purge takes
    away the link that enabling it made."""
    follow = session["follow"]
    at = len(follow.text().encode())
    status, out = run("sh", "cmake/debian/prerm", "remove")
    check(status == 0, "the prerm failed", out)
    follow.wait_for("Stopped", at, timeout=20)
    check(unit_property("ActiveState") == "inactive" and unit_property("Result") == "success",
          "the service did not end cleanly: %s, %s" % (unit_property("ActiveState"),
                                                        unit_property("Result")), journal())
    sim = session.pop("sim")
    check(sim.finish() == 0, "the virtual buggy did not stop cleanly", sim.text())
    check("00 05 0a 00 0a 00" in robot_packets(sim), "SetMotors did not reach the robot",
          sim.text())

    # dpkg keeps the configuration file until a purge.
    for folder, _, files in os.walk(INSTALLED):
        for name in files:
            installed = os.path.join("/", os.path.relpath(os.path.join(folder, name), INSTALLED))
            if installed != DEFAULTS:
                os.remove(installed)
    status, out = run("sh", "cmake/debian/postrm", "remove")
    check(status == 0, "the postrm failed on remove", out)
    check(unit_property("LoadState") == "not-found",
          "systemd still knows the unit: " + unit_property("LoadState"))
    os.remove(DEFAULTS)
    status, out = run("sh", "cmake/debian/postrm", "purge")
    check(status == 0, "the postrm failed on purge", out)
    link = "/etc/systemd/system/multi-user.target.wants/" + UNIT
    check(not os.path.lexists(link), link + " is still there")


STEPS = [
    ("the service installed, disabled", lambda session: install()),
    ("without a robot the service does not start, and says why",
     lambda session: scenario_no_robot()),
    ("the robot paired", pair),
    ("the user service, from the user's own configuration", scenario_user_service),
    ("BlueZ only for root and the group bluetooth", lambda session: tighten_bluez_policy()),
    ("the service started from the configuration connects", scenario_service_connects),
    ("the service restarted after it died", scenario_restarted),
    ("the package removed and purged", scenario_removed),
]


def main():
    _, version = run("systemctl", "--version")
    print("btvm: the service under %s, the first process" % version.splitlines()[0], flush=True)
    session = {}
    try:
        for title, step in STEPS:
            started = time.monotonic()
            print("=== service: %s" % title, flush=True)
            try:
                step(session)
            except (Failure, subprocess.TimeoutExpired) as failure:
                print("FAIL service: %s (%.1f s)\n%s" % (title, time.monotonic() - started,
                                                         failure), flush=True)
                print("the service's journal:\n" + journal(), flush=True)
                return 1
            print("PASS service: %s (%.1f s)" % (title, time.monotonic() - started), flush=True)
    finally:
        systemctl("stop", UNIT)
        for program in session.values():
            try:
                program.finish()
            except Failure as failure:
                print(failure, flush=True)
    print("service: all passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
