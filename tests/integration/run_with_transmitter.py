#!/usr/bin/env python3
"""Runs a test program against a test transmitter of its own.

usage: run_with_transmitter.py [TRANSMITTER FLAGS...] -- PROGRAM [ARGS...]

Makes a scratch directory, starts tests/transmitter/transmitter.py on free
ports of 127.0.0.1 with --root SCRATCH/published and the given flags, runs
the program (PROGRAM may be "wine prog.exe"), stops the transmitter and
returns the program's exit status. The program learns where things are from
the environment:

  VEZURU_TEST_TRANSMITTER_PORT  the transmitter's port
  VEZURU_TEST_CONTROL_PORT      its control port
  VEZURU_TEST_REPEATER_PORTS    ports of r1, r2, ... (with --repeaters N)
  VEZURU_TEST_SCRATCH           the scratch directory as the program names
                                it (a Windows path under Wine)
  VEZURU_TEST_SCRATCH_HOST      the same directory as the transmitter names it

Channels are directories under SCRATCH/published; their path there is the
channel path.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TRANSMITTER = os.path.join(HERE, "..", "transmitter", "transmitter.py")


def windows_path(path):
    # Wine maps the drive Z: to the Unix root.
    return "Z:" + path.replace("/", "\\")


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    flags, program = argv[:split], argv[split + 1:]
    if program and program[0] == "":
        program = program[1:]  # no emulator in the native build
    under_wine = bool(program) and os.path.basename(program[0]) == "wine"

    scratch = tempfile.mkdtemp(prefix="vezuru-it-")
    published = os.path.join(scratch, "published")
    os.makedirs(published)
    port_file = os.path.join(scratch, "ports")
    log = open(os.path.join(scratch, "transmitter.log"), "w")
    server = subprocess.Popen(
        [sys.executable, TRANSMITTER, "--root", published, "--port-file", port_file] + flags,
        stdout=subprocess.DEVNULL, stderr=log)
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if server.poll() is not None or time.monotonic() > deadline:
                print("run_with_transmitter: the transmitter did not start", file=sys.stderr)
                return 1
            time.sleep(0.05)
        with open(port_file) as f:
            ports = dict(item.split("=") for item in f.read().split())
        env = dict(os.environ)
        env["VEZURU_TEST_TRANSMITTER_PORT"] = ports["transmitter"]
        env["VEZURU_TEST_CONTROL_PORT"] = ports["control"]
        repeaters = [ports[k] for k in sorted(ports) if k.startswith("r") and k[1:].isdigit()]
        env["VEZURU_TEST_REPEATER_PORTS"] = ",".join(repeaters)
        env["VEZURU_TEST_SCRATCH"] = windows_path(scratch) if under_wine else scratch
        env["VEZURU_TEST_SCRATCH_HOST"] = scratch
        result = subprocess.call(program, env=env)
        if result != 0:
            log.flush()
            with open(os.path.join(scratch, "transmitter.log")) as f:
                tail = f.read()[-4000:]
            if tail:
                print("--- transmitter log (tail) ---\n" + tail, file=sys.stderr)
        return result
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
