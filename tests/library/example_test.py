#!/usr/bin/env python3
"""Runs the self_update example as a person would, against the test
transmitter that run_with_transmitter.py starts around this script: a first
update and a second one with nothing to do, a slow update that the "user"
cancels half-way, and a channel that does not exist.

usage: run_with_transmitter.py -- example_test.py [EMULATOR] SELF_UPDATE
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "demo-channel"))

PROGRAM = [a for a in sys.argv[1:] if a]  # no emulator natively
UNDER_WINE = os.path.basename(PROGRAM[0]) == "wine"
EXIT_INSTALLED, EXIT_FAILED, EXIT_USAGE, EXIT_CANCELLED = range(4)


def program_path(path):
    # Wine maps the drive Z: to the Unix root.
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def tree_of(root):
    """{channel path: bytes} of every file under root, metadata left out."""
    files = {}
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".tidewell")]
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return files


def configure_transmitter(**settings):
    body = json.dumps(dict(settings, listener="transmitter")).encode()
    port = int(os.environ["VEZURU_TEST_CONTROL_PORT"])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"POST /config HTTP/1.0\r\nContent-length: %d\r\n\r\n" % len(body) + body)
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
    if b" 200 " not in reply.split(b"\r\n", 1)[0]:
        raise RuntimeError("the transmitter refused the settings: %r" % reply[:200])


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        scratch = os.environ["VEZURU_TEST_SCRATCH_HOST"]
        self.published = os.path.join(scratch, "published", "app")
        self.client = os.path.join(scratch, "client")
        for path in (self.published, self.client):
            shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(SAMPLE, self.published)
        os.makedirs(self.client)
        configure_transmitter(throttle=0)
        port = os.environ["VEZURU_TEST_TRANSMITTER_PORT"]
        self.url = "http://127.0.0.1:%s/app" % port

    def run_example(self, *args, url=None):
        done = subprocess.run(PROGRAM + [program_path(self.client), url or self.url] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=120)
        return done.returncode, done.stdout.decode(errors="replace").replace("\r\n", "\n")

    def test_first_update_fetches_everything_then_nothing_to_do(self):
        code, out = self.run_example()
        self.assertEqual(code, EXIT_INSTALLED, out)
        files = tree_of(self.published)
        size = sum(len(content) for content in files.values())
        self.assertIn("installed the update: %d files, %d of %d bytes fetched" %
                      (len(files), size, size), out)
        self.assertEqual(tree_of(self.client), files)

        code, out = self.run_example()
        self.assertEqual((code, out.splitlines()[-1]), (EXIT_INSTALLED, "already up to date"), out)

    def test_cancelled_update_leaves_the_files_and_the_next_one_finishes(self):
        code, out = self.run_example()
        self.assertEqual(code, EXIT_INSTALLED, out)
        before = tree_of(self.client)
        # A new large file through a slow server: the transfer takes about
        # twenty seconds, and the user gives up after three (time enough for
        # a slow start under Wine to reach the transfer).
        with open(os.path.join(self.published, "data.bin"), "wb") as f:
            f.write(os.urandom(400 * 1024))
        with open(os.path.join(self.published, "version.txt"), "w") as f:
            f.write("1.1\n")
        configure_transmitter(throttle=20000)

        code, out = self.run_example("3")
        self.assertEqual(code, EXIT_CANCELLED, out)
        self.assertIn("cancelling", out)
        self.assertRegex(out, r"fetching data\.bin: \d+ of \d+ bytes \(\d+%\)")
        self.assertEqual(out.splitlines()[-1], "cancelled: the files are as they were")
        self.assertEqual(tree_of(self.client), before)

        configure_transmitter(throttle=0)
        code, out = self.run_example()
        self.assertEqual(code, EXIT_INSTALLED, out)
        self.assertEqual(tree_of(self.client), tree_of(self.published))

    def test_unknown_channel_fails_with_the_transmitters_answer(self):
        code, out = self.run_example(url=self.url + "-nowhere")
        self.assertEqual(code, EXIT_FAILED, out)
        self.assertRegex(out.splitlines()[-1], r"^the update failed: event 10\d\d: ")
        self.assertEqual(tree_of(self.client), {})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
