#!/usr/bin/python3
"""norvane-sim.exe under Wine, driven from this machine as the program would drive a TCP robot:
it listens, answers the version request and a sensor request, and stops cleanly on Ctrl+C
(Wine turns SIGINT into the console's Ctrl+C), printing what it received.

usage: sim_program_test.py WINE_RUN NORVANE_SIM_EXE"""
import select
import signal
import socket
import subprocess
import sys

PREFIX = "norvane-sim: listening on 127.0.0.1:"


def fail(message, output=""):
    print("FAILED: " + message)
    if output:
        print("norvane-sim said:\n" + output)
    sys.exit(1)


def read_line(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else ""


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    wine_run, program = sys.argv[1], sys.argv[2]
    sim = subprocess.Popen([wine_run, program, "--listen", "127.0.0.1:0", "--print-packets"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = read_line(sim.stdout, 60)
        if not line.startswith(PREFIX):
            fail("no listening line", line)
        port = int(line[len(PREFIX):])
        with socket.create_connection(("127.0.0.1", port), timeout=10) as robot:
            robot.sendall(bytes([0x00, 0x1A]))
            if receive_exactly(robot, 1) != bytes([3]):
                fail("the version request was not answered with 3")
            robot.sendall(bytes([0x00, 0x1C]))
            frame = receive_exactly(robot, 32)
            if len(frame) != 32 or frame[0] != 0xA5:
                fail("no sensor frame: " + frame.hex())
            # Stopped while the robot stream is still open.
            sim.send_signal(signal.SIGINT)
            try:
                rest, _ = sim.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                fail("did not stop within 30 s of Ctrl+C")
        expected = ["norvane-sim: stopping", "norvane-sim: received 00 1a",
                    "norvane-sim: received 00 1c"]
        if rest.splitlines() != expected:
            fail("unexpected lines after Ctrl+C", rest)
        if sim.returncode != 0:
            fail("exit status %d" % sim.returncode, rest)
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
    print("norvane-sim.exe served the version and a frame over TCP and stopped on Ctrl+C")


main()
