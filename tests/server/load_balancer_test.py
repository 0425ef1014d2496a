#!/usr/bin/env python3
"""Three vezuru-transmitters on one store behind HAProxy on loopback: a batch
of vlm clients updates through the balancer, one transmitter is killed while
transfers are in flight, and every client still ends byte for byte on the
new version (its next run resumes from what it holds, through a transmitter
that is still up).

usage: load_balancer_test.py --publish PUBLISH --transmitter TRANSMITTER --vlm VLM
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOOLS = {}
CLIENTS = 4
RATE = 100000          # bytes per second each client asks for
BIG = 600000           # so that a transfer lasts seconds


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("%s ended at start" % what)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("%s did not start" % what)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree_of(root):
    files = {}
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".tidewell")]
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                files[os.path.relpath(os.path.join(base, name), root)] = f.read()
    return files


def partly_fetched(client):
    """True when the client holds part of the big file in its holding area."""
    for base, _dirs, names in os.walk(os.path.join(client, ".tidewell")):
        for name in names:
            size = os.path.getsize(os.path.join(base, name))
            if 4096 <= size < BIG:
                return True
    return False


def metric(port, name):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    for line in reply.decode().splitlines():
        if line.startswith("vezuru_transmitter_%s " % name):
            return int(line.split()[1])
    raise AssertionError("no counter %s" % name)


class LoadBalancerTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vezuru-balancer-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.store = os.path.join(self.scratch, "store")
        self.source = os.path.join(self.scratch, "source")
        self.processes = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for p in self.processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.processes:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def spawn(self, args, log):
        p = subprocess.Popen(args, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def publish(self):
        subprocess.run([TOOLS["publish"], "--store", self.store, "publish", "demo", self.source],
                       check=True, stdout=subprocess.DEVNULL)

    def vlm(self, client, *args):
        return subprocess.Popen([TOOLS["vlm"], "--dir", client] + list(args),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_clients_end_on_the_new_version_when_a_transmitter_dies(self):
        rnd = random.Random(11)
        write(os.path.join(self.source, "readme.txt"), b"version 1\n")
        write(os.path.join(self.source, "data", "big.bin"), rnd.randbytes(BIG))
        self.publish()

        log = open(os.path.join(self.scratch, "servers.log"), "w")
        self.addCleanup(log.close)
        transmitters = []
        for _ in range(3):
            port, metrics = free_port(), free_port()
            p = self.spawn([TOOLS["transmitter"], "--store", self.store, "--threads", "2",
                            "--listen", "127.0.0.1:%d" % port, "--metrics", "127.0.0.1:%d" % metrics],
                           log)
            wait_for_port(port, p, "a transmitter")
            transmitters.append((p, port, metrics))
        balancer = free_port()
        config = os.path.join(self.scratch, "haproxy.cfg")
        with open(config, "w") as f:
            f.write("global\n  maxconn 200\n"
                    "defaults\n  mode tcp\n  retries 3\n  option redispatch\n"
                    "  timeout connect 2s\n  timeout client 60s\n  timeout server 60s\n"
                    "frontend clients\n  bind 127.0.0.1:%d\n  default_backend transmitters\n"
                    "backend transmitters\n  balance roundrobin\n" % balancer)
            for i, (_p, port, _m) in enumerate(transmitters):
                f.write("  server t%d 127.0.0.1:%d check inter 200ms fall 1 rise 1\n" % (i, port))
        haproxy = self.spawn(["haproxy", "-db", "-f", config], log)
        wait_for_port(balancer, haproxy, "haproxy")

        clients = [os.path.join(self.scratch, "client%d" % i) for i in range(CLIENTS)]
        url = "http://127.0.0.1:%d/demo" % balancer
        for c in clients:
            os.makedirs(c)
            self.assertEqual(subprocess.run([TOOLS["vlm"], "--dir", c, "--url", url, "prepare"]).returncode, 0)
            self.assertEqual(subprocess.run([TOOLS["vlm"], "--dir", c, "update"]).returncode, 0)

        # The new version: the big file replaced whole, so it is a long transfer.
        write(os.path.join(self.source, "readme.txt"), b"version 2\n")
        write(os.path.join(self.source, "data", "big.bin"), rnd.randbytes(BIG))
        self.publish()
        runs = [self.vlm(c, "--max-receive-rate", str(RATE), "update") for c in clients]

        # Once every client is in the middle of its transfer (a partial
        # holding file), kill the transmitter that is sending the most.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not all(partly_fetched(c) for c in clients):
            time.sleep(0.05)
        busy = [(metric(m, "requests_active") - 1, (p, port, m)) for p, port, m in transmitters]
        count, victim = max(busy, key=lambda b: b[0])
        self.assertGreater(count, 0, "no transfer was in flight")
        victim[0].kill()
        victim[0].wait()

        first = [r.wait(timeout=120) for r in runs]
        self.assertTrue(any(code != 0 for code in first), "no client met the dead transmitter")
        for c, code in zip(clients, first):
            attempts = 0
            while code != 0 and attempts < 3:
                attempts += 1
                code = self.vlm(c, "update").wait(timeout=120)
            self.assertEqual(code, 0, "client %s did not finish" % c)
            self.assertEqual(tree_of(c), tree_of(self.source), c)


def main():
    parser = argparse.ArgumentParser()
    for name in ("publish", "transmitter", "vlm"):
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    TOOLS.update(publish=args.publish, transmitter=args.transmitter, vlm=args.vlm)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
