#!/usr/bin/env python3
"""Runs the real vlm program: argument errors, exit codes, and a session
against a test transmitter of its own (prepare, check, update, a change with
a delta, undo, Ctrl-C).

usage: vlm_test.py [--unavailable=GROUP,...] -- [EMULATOR] VLM

GROUPs are the command groups built as "not available" (update, prepare,
undo, verify); their commands must exit 4 and the session tests that need
them are skipped.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
TRANSMITTER = os.path.join(TOP, "tests", "transmitter", "transmitter.py")
SAMPLE = os.path.join(TOP, "examples", "demo-channel")


def parse_command_line(argv):
    split = argv.index("--")
    unavailable = set()
    for option in argv[:split]:
        if option.startswith("--unavailable="):
            unavailable.update(g for g in option.split("=", 1)[1].split(",") if g)
    program = [a for a in argv[split + 1:] if a]  # no emulator natively
    return program, unavailable


# Read at import: the skip decorators below depend on it.
VLM, UNAVAILABLE = parse_command_line(sys.argv[1:])
UNDER_WINE = os.path.basename(VLM[0]) == "wine"

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_STOPPED, EXIT_UNAVAILABLE, EXIT_UPDATE = range(6)

GROUP_OF = {"update": "update", "check": "update", "log": "update",
            "prepare": "prepare", "undo": "undo",
            "verify": "verify", "repair": "verify", "clean": "verify"}


def program_path(path):
    # Wine maps the drive Z: to the Unix root.
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def run_vlm(*args, timeout=120, program=None, env=None):
    done = subprocess.run((program or VLM) + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout,
                          env=env)
    # A Windows program writes its text lines with "\r\n".
    text = [stream.decode(errors="replace").replace("\r\n", "\n")
            for stream in (done.stdout, done.stderr)]
    return done.returncode, text[0], text[1]


def run_on_terminal(*args):
    """Runs vlm with a pseudo-terminal as its stdout and stderr: (code, output)."""
    import pty
    master, slave = pty.openpty()
    process = subprocess.Popen(VLM + list(args), stdout=slave, stderr=slave,
                               stdin=subprocess.DEVNULL)
    os.close(slave)
    output = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:  # the far side closed
            break
        if not data:
            break
        output += data
    os.close(master)
    return process.wait(timeout=60), output.decode(errors="replace").replace("\r\n", "\n")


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


class ScratchTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vezuru-vlm-")
        self.client = os.path.join(self.scratch, "client")
        os.makedirs(self.client)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class ArgumentErrors(ScratchTest):
    # (arguments, exit code, text expected in stderr)
    CASES = [
        ([], EXIT_USAGE, "no command given"),
        (["frobnicate"], EXIT_USAGE, 'unknown command "frobnicate"'),
        (["--frob", "print"], EXIT_USAGE, "unknown option --frob"),
        (["print", "extra"], EXIT_USAGE, "wrong number of operands"),
        (["get"], EXIT_USAGE, "wrong number of operands"),
        (["set", "key"], EXIT_USAGE, "wrong number of operands"),
        (["log"], EXIT_USAGE, "wrong number of operands"),
        (["prepare", "everything"], EXIT_USAGE, 'unknown mode "everything"'),
        (["verify", "hard"], EXIT_USAGE, 'unknown mode "hard"'),
        (["update", "--dir"], EXIT_USAGE, "--dir needs a value"),
        (["update", "--timeout", "soon"], EXIT_USAGE, '"soon" is not a number'),
        (["update", "--timeout=99999999999"], EXIT_USAGE, "is not a number"),
        (["update", "--max-receive-rate", "-1"], EXIT_USAGE, "byte rate of 0 or more"),
        (["update", "--verbose=yes"], EXIT_USAGE, "--verbose takes no value"),
        (["update", "--password", "secret"], EXIT_USAGE, "never taken from the command line"),
        (["update", "--user=me"], EXIT_USAGE, "never taken from the command line"),
    ]

    def test_usage_errors_touch_nothing(self):
        for args, code, text in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run_vlm("--dir", program_path(self.client), *args)
                self.assertEqual(rc, code, err)
                self.assertIn(text, err)
                self.assertEqual(out, "")
        self.assertEqual(os.listdir(self.client), [])

    def test_help_lists_commands_and_exit_codes(self):
        rc, out, _ = run_vlm("--help")
        self.assertEqual(rc, EXIT_OK)
        for text in ("prepare [empty|scan|listing]", "exit codes:", "4  the command is not available",
                     "--allow-unverified"):
            self.assertIn(text, out)

    def test_version_is_the_library_version(self):
        rc, out, _ = run_vlm("--version")
        self.assertEqual((rc, out), (EXIT_OK, "vlm over vezuru 4.6\n"))

    def test_unavailable_commands_say_so(self):
        for command, group in GROUP_OF.items():
            if group not in UNAVAILABLE:
                continue
            with self.subTest(command=command):
                args = [command, "text"] if command == "log" else [command]
                rc, _, err = run_vlm("--dir", program_path(self.client), *args)
                self.assertEqual(rc, EXIT_UNAVAILABLE)
                self.assertIn("not available in this build", err)


class UnpreparedChannel(ScratchTest):
    def test_missing_property_fails(self):
        rc, _, err = run_vlm("--dir", program_path(self.client), "get", "no.such.key")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn('no property "no.such.key"', err)

    def test_print_fails_without_a_readable_index(self):
        rc, out, err = run_vlm("--dir", program_path(self.client), "print")
        self.assertEqual(rc, EXIT_FAILED, err)
        self.assertIn("cannot open (1024)", err)
        self.assertIn("index cannot be read", err)
        metadata = os.path.join(self.client, ".tidewell")
        os.makedirs(metadata)
        with open(os.path.join(metadata, "index.vlm"), "wb") as f:
            f.write(b"not an index")
        rc, out, err = run_vlm("--dir", program_path(self.client), "print")
        self.assertEqual(rc, EXIT_FAILED, err)
        self.assertIn("cannot read (1012)", err)
        self.assertIn("index cannot be read", err)

    @unittest.skipIf("update" in UNAVAILABLE, "update not built")
    def test_update_asks_for_prepare(self):
        rc, _, err = run_vlm("--dir", program_path(self.client), "update")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn("not prepared", err)


class Transmitter:
    """The test transmitter publishing one directory, on free ports."""

    def __init__(self, scratch, published):
        self.port_file = os.path.join(scratch, "ports")
        self.process = subprocess.Popen(
            [sys.executable, TRANSMITTER, "--publish", published, "--port-file", self.port_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the transmitter did not start")
            time.sleep(0.05)
        with open(self.port_file) as f:
            ports = dict(item.split("=") for item in f.read().split())
        self.url = "http://127.0.0.1:%s/%s" % (ports["transmitter"], os.path.basename(published))
        self.control = int(ports["control"])

    def add_rule(self, rule):
        self.post("/rule", rule)

    def configure(self, settings):
        self.post("/config", dict(settings, listener="transmitter"))

    def post(self, path, data):
        return self.request(b"POST", path, json.dumps(data).encode())

    def record(self):
        """Every request received, as the transmitter decoded them."""
        reply = self.request(b"GET", "/record", b"")
        return json.loads(reply.split(b"\r\n\r\n", 1)[1])

    def request(self, method, path, body):
        with socket.create_connection(("127.0.0.1", self.control), timeout=10) as s:
            s.sendall(method + b" " + path.encode() + b" HTTP/1.0\r\nContent-length: %d\r\n\r\n" % len(body) + body)
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
        assert b" 200 " in reply.split(b"\r\n")[0], reply
        return reply

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)


@unittest.skipIf({"update", "prepare", "undo"} & UNAVAILABLE, "update, prepare or undo not built")
class Session(ScratchTest):
    def setUp(self):
        super().setUp()
        self.published = os.path.join(self.scratch, "demo")
        shutil.copytree(SAMPLE, self.published)
        self.transmitter = Transmitter(self.scratch, self.published)
        self.addCleanup(self.transmitter.stop)

    def vlm(self, *args, **kw):
        return run_vlm("--dir", program_path(self.client), *args, **kw)

    def prepare(self):
        self.assertEqual(self.vlm("--url", self.transmitter.url, "prepare")[0], EXIT_OK)

    def test_prepare_update_change_undo(self):
        original = tree_of(self.published)
        self.prepare()
        rc, out, _ = self.vlm("check")
        self.assertEqual(rc, EXIT_UPDATE)
        self.assertRegex(out, r"^update available: \d+ bytes")

        rc, out, err = self.vlm("--verbose", "update")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertIn("event 200: docs/manual.txt\n", out)
        self.assertIn("6 new, 0 changed, 0 removed; ", out)  # docs/ is new too
        self.assertEqual(tree_of(self.client), original)
        self.assertEqual(self.vlm("check"), (EXIT_OK, "up to date\n", ""))
        self.assertEqual(self.vlm("update"), (EXIT_OK, "", ""))  # quiet off a terminal

        with open(os.path.join(self.published, "news.txt"), "w") as f:
            f.write("something new\n")
        with open(os.path.join(self.published, "docs", "manual.txt"), "a") as f:
            f.write("An appendix, so that the manual goes as a delta.\n")
        os.remove(os.path.join(self.published, "settings.ini"))
        rc, out, err = self.vlm("--changes", "update")
        self.assertEqual(rc, EXIT_OK, err)
        for line in ("  new      news.txt\n", "  changed  docs/manual.txt\n", "  removed  settings.ini\n"):
            self.assertIn(line, out)
        # The manual changed by a line: it comes as a delta, so most of its
        # bytes did not cross the network.
        summary = re.search(r"^1 new, 1 changed, 1 removed; [0-9.]+(?: bytes|Kb|Mb) fetched, (\d+)% saved$", out, re.M)
        self.assertTrue(summary, out)
        self.assertGreater(int(summary.group(1)), 50)
        self.assertEqual(tree_of(self.client), tree_of(self.published))

        rc, out, _ = self.vlm("--changes", "undo")
        self.assertEqual(rc, EXIT_OK)
        for line in ("  removed  news.txt\n", "  restored settings.ini\n", "the last update was undone\n"):
            self.assertIn(line, out)
        self.assertEqual(tree_of(self.client), original)
        rc, _, err = self.vlm("undo")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn("nothing to undo", err)

    @unittest.skipIf("verify" in UNAVAILABLE, "verify not built")
    def test_verify_repair_clean(self):
        self.prepare()
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        self.assertEqual(self.vlm("verify"), (EXIT_OK, "", ""))
        self.assertEqual(self.vlm("--changes", "verify", "check"),
                         (EXIT_OK, "the channel matches its index\n", ""))
        with open(os.path.join(self.client, "readme.txt"), "a") as f:
            f.write("a local edit\n")
        rc, out, err = self.vlm("verify")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertRegex(out, r"^  differs +\S*readme\.txt\n$")
        self.assertIn("differs from its index", err)
        # Dropping the entry makes the next update fetch the file again.
        self.assertEqual(self.vlm("verify", "drop")[0], EXIT_OK)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        client = tree_of(self.client)
        # The local edit, no longer listed, was moved out of the way, not lost.
        self.assertTrue(client.pop("~readme.txt").endswith(b"a local edit\n"))
        self.assertEqual(client, tree_of(self.published))
        self.assertEqual(self.vlm("--changes", "repair"), (EXIT_OK, "nothing needed a repair\n", ""))
        self.assertEqual(self.vlm("clean")[0], EXIT_OK)
        rc, _, err = self.vlm("undo")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn("nothing to undo", err)

    def test_log_records_go_with_the_update(self):
        self.prepare()
        rc, _, err = self.vlm("log", "started 1.0", "second record")
        self.assertEqual(rc, EXIT_OK, err)
        sent = [[log["text"] for log in request["decoded"].get("logs", [])]
                for request in self.transmitter.record() if request.get("type") == "update"]
        self.assertEqual(sent[-1], ["started 1.0", "second record"])
        # Sent once: an update that succeeded drops them.
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        sent = [request["decoded"].get("logs", []) for request in self.transmitter.record()
                if request.get("type") == "update"]
        self.assertEqual(sent[-1], [])

    def test_options_reach_the_request(self):
        self.prepare()
        rc, _, err = self.vlm("--user-agent", "vlm-test/1", "--max-receive-rate", "50000", "check")
        self.assertEqual(rc, EXIT_UPDATE, err)
        headers = dict(self.transmitter.record()[-1]["headers"])
        self.assertEqual(headers.get("User-Agent"), "vlm-test/1")
        self.assertEqual(headers.get("transfer-rate"), "50000")
        # The proxy options are kept in the channel's properties.
        self.assertEqual(self.vlm("--http-proxy", "proxy.invalid:3128", "set", "x", "1")[0], EXIT_OK)
        self.assertEqual(self.vlm("get", "http.proxy"), (EXIT_OK, "proxy.invalid:3128\n", ""))

    def test_properties_round_trip(self):
        self.assertEqual(self.vlm("--url", self.transmitter.url, "prepare")[0], EXIT_OK)
        self.assertEqual(self.vlm("set", "demo.colour", "blue")[0], EXIT_OK)
        self.assertEqual(self.vlm("get", "demo.colour"), (EXIT_OK, "blue\n", ""))
        self.assertEqual(self.vlm("unset", "demo.colour")[0], EXIT_OK)
        self.assertEqual(self.vlm("unset", "demo.colour")[0], EXIT_FAILED)

    @unittest.skipIf(UNDER_WINE or os.name != "posix", "needs a POSIX pseudo-terminal")
    def test_a_terminal_sees_the_listed_entries(self):
        rc, out = run_on_terminal("--dir", self.client, "--url", self.transmitter.url,
                                  "prepare", "listing")
        self.assertEqual(rc, EXIT_OK, out)
        self.assertIn("  listed   docs/manual.txt\n", out)
        self.assertTrue(out.endswith("prepared from the transmitter's listing: nothing was fetched\n"))
        # Off a terminal the same command says nothing.
        self.assertEqual(self.vlm("prepare", "listing"), (EXIT_OK, "", ""))
        rc, out, _ = self.vlm("print")
        self.assertIn("manual.txt", out)
        self.assertEqual(os.listdir(self.client), [".tidewell"])  # nothing fetched

    @unittest.skipIf(UNDER_WINE or os.name != "posix", "needs a POSIX pseudo-terminal")
    def test_a_terminal_sees_the_progress_bar_and_summary(self):
        self.prepare()
        rc, out = run_on_terminal("--dir", self.client, "update")
        self.assertEqual(rc, EXIT_OK, out)
        self.assertRegex(out, r"\r\[#+\.*\] ")  # drawn over itself
        self.assertIn("  new      docs/manual.txt\n", out)
        self.assertRegex(out, r"6 new, 0 changed, 0 removed; 196\.\dKb fetched, \d+% saved\n$")

    def test_prepare_scan_leaves_excluded_names_out(self):
        for name in ("keep.txt", "skip.log"):
            with open(os.path.join(self.client, name), "w") as f:
                f.write(name)
        self.assertEqual(self.vlm("--url", self.transmitter.url, "--exclude", "skip.log",
                                  "prepare", "scan")[0], EXIT_OK)
        rc, out, _ = self.vlm("print")
        self.assertEqual(rc, EXIT_OK)
        self.assertIn("keep.txt", out)
        self.assertNotIn("skip.log", out)

    def test_credentials_from_a_file(self):
        self.assertEqual(self.vlm("--url", self.transmitter.url, "prepare")[0], EXIT_OK)
        self.transmitter.configure({"auth": {"user": "demo", "password": "s3cret"}})
        files = {}
        for name, text in (("right", "demo:s3cret\n"), ("wrong", "demo:guess\n"),
                           ("malformed", "no colon here\n")):
            files[name] = os.path.join(self.scratch, name)
            with open(files[name], "w") as f:
                f.write(text)
        # (arguments, text expected in stderr, text not expected)
        cases = [
            ([], "authentication refused (1027)", None),
            (["--credentials", program_path(files["wrong"])], "authentication refused (1027)", None),
            (["--credentials", program_path(files["malformed"])], 'must be "user:password"', None),
            (["--credentials", program_path(files["right"] + ".missing")], "cannot read transmitter credentials", None),
            (["--credentials", program_path(files["right"])], None, "(1027)"),
            (["--credentials", "-"], "there is no terminal", None),  # stdin is not one
        ]
        for args, expected, unexpected in cases:
            with self.subTest(args=args):
                rc, _, err = self.vlm(*args, "check")
                if expected:
                    self.assertEqual(rc, EXIT_FAILED, err)
                    self.assertIn(expected, err)
                if unexpected:
                    self.assertNotIn(unexpected, err)

    # Wine passes the SIGINT on to the Windows program as its Ctrl-C.
    @unittest.skipIf(os.name != "posix", "Ctrl-C is sent as SIGINT")
    def test_ctrl_c_cancels_the_run(self):
        self.assertEqual(self.vlm("--url", self.transmitter.url, "prepare")[0], EXIT_OK)
        # The transmitter holds its reply back, so the run waits in a receive
        # when Ctrl-C comes.
        self.transmitter.add_rule({"match": "update", "fault": "stall", "seconds": 60})
        process = subprocess.Popen(VLM + ["--dir", program_path(self.client), "--verbose", "update"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        self.addCleanup(process.kill)
        seen = b""
        while b"event 102:" not in seen:
            line = process.stdout.readline()
            self.assertTrue(line, "the run ended before its request was sent")
            seen += line
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        out = out.replace(b"\r\n", b"\n")
        self.assertLess(time.monotonic() - started, 30, "the cancel waited for the reply")
        self.assertEqual(process.returncode, EXIT_STOPPED, err)
        self.assertIn(b"event 111: ", out)
        self.assertTrue(out.endswith(b"stopped\n"), out)


def without_security_library(scratch):
    """vlm and the library copied into a directory of their own, with no
    security library beside them: (program, environment)."""
    program = VLM[-1]
    source = os.path.dirname(program)
    target = os.path.join(scratch, "bin")
    os.makedirs(target)
    for name in os.listdir(source):
        if re.match(r"(vlm|vezuru|libvezuru)\b", name):
            shutil.copy2(os.path.join(source, name), target)
    env = dict(os.environ)
    # Natively vlm finds the library through its run path; this comes first.
    env["LD_LIBRARY_PATH"] = target + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    return VLM[:-1] + [os.path.join(target, os.path.basename(program))], env


@unittest.skipIf({"update", "prepare"} & UNAVAILABLE, "update or prepare not built")
class SignedChannel(ScratchTest):
    """A signed channel and no security library to check its signature."""

    def setUp(self):
        super().setUp()
        self.published = os.path.join(self.scratch, "signed")
        shutil.copytree(SAMPLE, self.published)
        for name in ("channel.sig", "channel.cert"):
            with open(os.path.join(self.published, name), "w") as f:
                f.write("not checked without the security library\n")
        self.transmitter = Transmitter(self.scratch, self.published)
        self.addCleanup(self.transmitter.stop)
        self.program, self.env = without_security_library(self.scratch)

    def vlm(self, *args):
        return run_vlm("--dir", program_path(self.client), *args, program=self.program, env=self.env)

    def test_refused_unless_allowed(self):
        self.assertEqual(self.vlm("--url", self.transmitter.url, "prepare")[0], EXIT_OK)
        for args in ([], ["--changes"], ["--verbose"]):
            with self.subTest(args=args):
                rc, out, err = self.vlm(*args, "update")
                self.assertEqual(rc, EXIT_FAILED, err)
                self.assertIn("signature cannot be checked", err)
                self.assertIn("--allow-unverified", err)
                self.assertNotIn("not prepared", err)
                self.assertNotIn("stopped", out)
                self.assertEqual(tree_of(self.client), {})

        rc, out, err = self.vlm("--allow-unverified", "update")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertIn("installing it unverified", err)
        self.assertEqual(tree_of(self.client), tree_of(self.published))


def main():
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
