#!/usr/bin/env python3
"""Runs a test program against a test transmitter of its own.

usage: run_with_transmitter.py [--tls] [TRANSMITTER FLAGS...] -- PROGRAM [ARGS...]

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
  VEZURU_TEST_TLS               "1" with --tls: every listener also takes TLS
                                with a certificate for localhost (CN and
                                names) that a test CA made at start issued;
                                the server sends both, so a client that
                                accepts test roots can build the chain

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
sys.path.insert(0, os.path.join(HERE, "..", "transmitter"))
import certs  # noqa: E402


def windows_path(path):
    # Wine maps the drive Z: to the Unix root.
    return "Z:" + path.replace("/", "\\")


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    flags, program = argv[:split], argv[split + 1:]
    tls = "--tls" in flags
    flags = [f for f in flags if f != "--tls"]
    if program and program[0] == "":
        program = program[1:]  # no emulator in the native build
    under_wine = bool(program) and os.path.basename(program[0]) == "wine"

    scratch = tempfile.mkdtemp(prefix="vezuru-it-")
    published = os.path.join(scratch, "published")
    os.makedirs(published)
    port_file = os.path.join(scratch, "ports")
    log = open(os.path.join(scratch, "transmitter.log"), "w")
    if tls:
        ca, server_pem, server_key = certs.make(os.path.join(scratch, "tls"))
        chain = os.path.join(scratch, "tls", "chain.pem")
        with open(chain, "w") as out:
            for name in (server_pem, ca):
                with open(name) as f:
                    out.write(f.read())
        flags += ["--tls-cert", chain, "--tls-key", server_key]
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
        if tls:
            env["VEZURU_TEST_TLS"] = "1"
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
