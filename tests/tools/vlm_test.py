#!/usr/bin/env python3
"""Runs the real vlm program: argument errors, exit codes, and a session
against a test transmitter of its own (prepare, check, update, a change with
a delta, undo, Ctrl-C), its JSON output and its progress bar on a
pseudo-terminal.

usage: vlm_test.py -- [EMULATOR] VLM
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
sys.path.insert(0, os.path.join(TOP, "tests", "transmitter"))
import certs  # noqa: E402


def parse_command_line(argv):
    split = argv.index("--")
    return [a for a in argv[split + 1:] if a]  # no emulator natively


# Read at import: the skip decorators below depend on it.
VLM = parse_command_line(sys.argv[1:])
UNDER_WINE = os.path.basename(VLM[0]) == "wine"
HAS_PTY = not UNDER_WINE and os.name == "posix"

# The exit codes that vlm --help lists.
EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_STOPPED = 0, 1, 2, 3
EXIT_UPDATE = 5
EXIT_CONNECTION, EXIT_REFUSED, EXIT_AUTHENTICATION, EXIT_DISK = 6, 7, 8, 9
EXIT_DIFFERENCES, EXIT_SECURITY = 10, 11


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


class Terminal:
    """vlm on a pseudo-terminal of the given width as its stdout and stderr
    (and its stdin when interactive)."""

    def __init__(self, args, columns=80, interactive=False):
        import pty
        import struct
        import termios
        import fcntl
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.process = subprocess.Popen(
            VLM + list(args), stdout=self.slave, stderr=self.slave,
            stdin=self.slave if interactive else subprocess.DEVNULL)
        self.output = b""

    def read_until(self, text, timeout=60):
        """Reads until text was written; False when vlm ended first."""
        import select
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            if time.monotonic() > deadline:
                return False
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    self.output += os.read(self.master, 4096)
                except OSError:
                    return False
            elif self.process.poll() is not None:
                return False
        return True

    def echo_on(self):
        import termios
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def finish(self, timeout=60):
        """Waits for vlm to end: (code, everything it wrote)."""
        code = self.process.wait(timeout=timeout)
        self.echo_after = self.echo_on()
        os.close(self.slave)
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # the far side closed
                break
            if not data:
                break
            self.output += data
        os.close(self.master)
        return code, self.output.decode(errors="replace").replace("\r\n", "\n")


def run_on_terminal(*args, columns=80):
    """Runs vlm with a pseudo-terminal as its stdout and stderr: (code, output)."""
    return Terminal(args, columns).finish()


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
        (["--quiet", "--verbose", "update"], EXIT_USAGE, "say opposite things"),
        (["-q", "--changes", "update"], EXIT_USAGE, "say opposite things"),
        (["--json", "print"], EXIT_USAGE, "--json is not available"),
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
        for text in ("prepare [empty|scan|listing]", "exit codes:", "6  cannot connect",
                     "10 verify: the channel differs", "--allow-unverified", "--json", "--quiet",
                     "http.proxy", "socks.proxy", "an HTTP proxy for this run only"):
            self.assertIn(text, out)

    def test_version_is_the_library_version(self):
        rc, out, _ = run_vlm("--version")
        self.assertEqual((rc, out), (EXIT_OK, "vlm over vezuru 4.6\n"))


class UnpreparedChannel(ScratchTest):
    def test_missing_property_fails(self):
        rc, _, err = run_vlm("--dir", program_path(self.client), "get", "no.such.key")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn('no property "no.such.key"', err)

    def test_print_fails_without_a_readable_index(self):
        rc, out, err = run_vlm("--dir", program_path(self.client), "print")
        self.assertEqual(rc, EXIT_FAILED, err)
        self.assertIn("(1024)", err)
        self.assertIn("index cannot be read", err)
        metadata = os.path.join(self.client, ".tidewell")
        os.makedirs(metadata)
        with open(os.path.join(metadata, "index.vlm"), "wb") as f:
            f.write(b"not an index")
        rc, out, err = run_vlm("--dir", program_path(self.client), "print")
        self.assertEqual(rc, EXIT_FAILED, err)
        self.assertIn("cannot read ", err)
        self.assertIn("(1012)", err)
        self.assertIn("index cannot be read", err)

    def test_update_asks_for_prepare(self):
        rc, _, err = run_vlm("--dir", program_path(self.client), "update")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn("not prepared", err)


class Transmitter:
    """The test transmitter publishing one directory, on free ports."""

    def __init__(self, scratch, published, flags=()):
        self.port_file = os.path.join(scratch, "ports")
        self.process = subprocess.Popen(
            [sys.executable, TRANSMITTER, "--publish", published, "--port-file", self.port_file,
             *flags],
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
        # The size is the transmitter's, of the changed files: an upper bound.
        self.assertRegex(out, r"^update available: 6 changes; the changed files are \d+ bytes "
                              r"\(\S+\) on the transmitter, the most the update fetches\n$")
        self.assertEqual(self.vlm("--quiet", "check"), (EXIT_UPDATE, "", ""))

        rc, out, err = self.vlm("--verbose", "update")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertIn("new file (200): docs/manual.txt\n", out)
        self.assertIn("update finished (110): \n", out)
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
        # A file put back is named by its channel path, whether something
        # stood in its way (the changed manual) or not (the removed settings).
        self.assertEqual(sorted(out.splitlines()),
                         ["  removed  news.txt", "  restored docs/manual.txt",
                          "  restored settings.ini", "the last update was undone"])
        self.assertEqual(tree_of(self.client), original)
        rc, _, err = self.vlm("undo")
        self.assertEqual(rc, EXIT_FAILED)
        self.assertIn("nothing to undo", err)

    def test_verify_repair_clean(self):
        self.prepare()
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        self.assertEqual(self.vlm("verify"), (EXIT_OK, "", ""))
        self.assertEqual(self.vlm("--changes", "verify", "check"),
                         (EXIT_OK, "the channel matches its index\n", ""))
        with open(os.path.join(self.client, "readme.txt"), "a") as f:
            f.write("a local edit\n")
        rc, out, err = self.vlm("verify")
        self.assertEqual(rc, EXIT_DIFFERENCES)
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

    def test_proxy_options_apply_to_their_run_only(self):
        self.prepare()
        port = closed_port()
        # (stored value of the property or None, option)
        cases = [(None, "--http-proxy"), ("proxy.stored:3128", "--http-proxy"),
                 (None, "--socks-proxy"), ("socks.stored:1080", "--socks-proxy")]
        for stored, option in cases:
            key = option[2:].replace("-", ".")
            with self.subTest(stored=stored, option=option):
                if stored:
                    self.assertEqual(self.vlm("set", key, stored)[0], EXIT_OK)
                # The run goes to the proxy given, which refuses it.
                rc, _, err = self.vlm(option, "127.0.0.1:%d" % port, "update")
                self.assertEqual(rc, EXIT_CONNECTION, err)
                self.assertIn("cannot connect to 127.0.0.1:", err)
                if stored:
                    self.assertEqual(self.vlm("get", key), (EXIT_OK, stored + "\n", ""))
                    self.assertEqual(self.vlm("unset", key)[0], EXIT_OK)
                else:
                    self.assertEqual(self.vlm("get", key)[0], EXIT_FAILED)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)

    def test_exit_codes_tell_the_class_of_failure(self):
        self.prepare()
        port = closed_port()
        missing = os.path.join(self.scratch, "no-such-directory")
        base = self.transmitter.url.rsplit("/", 1)[0]
        # (arguments, exit code, text expected in stderr)
        cases = [
            (["--url", "http://127.0.0.1:%d/demo" % port, "check"], EXIT_CONNECTION,
             "cannot connect to 127.0.0.1:%d: connection refused (1002)" % port),
            (["--url", "http//127.0.0.1/demo", "check"], EXIT_USAGE,
             'the url "http//127.0.0.1/demo" is not of the form'),
            (["--url", "ftp://127.0.0.1/demo", "check"], EXIT_USAGE, 'scheme "ftp"'),
            (["--url", base + "/no-such-channel", "check"], EXIT_REFUSED,
             "the transmitter reports an error: 404"),
            (["--dir", program_path(missing), "update"], EXIT_DISK,
             "the channel directory does not exist (1050); create it or give --dir"),
            (["undo"], EXIT_FAILED, "nothing to undo"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                rc, out, err = self.vlm(*args)
                self.assertEqual(rc, code, err)
                self.assertIn(text, err)
                self.assertEqual(out, "")

    def test_cause_comes_before_the_verdict(self):
        self.prepare()
        rc, out, err = self.vlm("--url", "http://127.0.0.1:%d/demo" % closed_port(),
                                "--changes", "update")
        self.assertEqual(rc, EXIT_CONNECTION)
        self.assertEqual(out, "update failed\n")
        self.assertRegex(err, r"^vlm: cannot connect to .*\n$")

    def test_json_reports_what_the_run_did(self):
        self.prepare()
        rc, out, err = self.vlm("--json", "update")
        self.assertEqual(rc, EXIT_OK, err)
        report = json.loads(out)
        self.assertEqual((report["command"], report["exit_code"]), ("update", EXIT_OK))
        self.assertEqual(sorted(report["new"]), sorted(
            ["readme.txt", "settings.ini", "version.txt", "docs/changes.txt", "docs/manual.txt"]))
        self.assertEqual(report["new_directories"], ["docs"])
        self.assertEqual(report["fetched_bytes"], report["total_bytes"])
        self.assertGreater(report["fetched_bytes"], 0)

        with open(os.path.join(self.published, "news.txt"), "w") as f:
            f.write("news\n")
        rc, out, err = self.vlm("--json", "check")
        self.assertEqual(rc, EXIT_UPDATE, err)
        self.assertEqual(json.loads(out), {"command": "check", "exit_code": EXIT_UPDATE,
                                           "update_available": True, "changes": 1,
                                           "new": ["news.txt"], "size_bytes": 5,
                                           "size_is_upper_bound": True})

        # With --verbose one object per event, then the summary.
        rc, out, err = self.vlm("--json", "--verbose", "update")
        self.assertEqual(rc, EXIT_OK, err)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertIn({"event": 200, "name": "new file", "message": "news.txt"}, lines)
        self.assertIn({"event": 110, "name": "update finished", "message": None}, lines)
        self.assertEqual(lines[-1]["command"], "update")

        rc, out, err = self.vlm("--json", "undo")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(json.loads(out), {"command": "undo", "exit_code": EXIT_OK,
                                           "removed": ["news.txt"]})

        rc, out, err = self.vlm("--json", "--url", "http://127.0.0.1:%d/demo" % closed_port(),
                                "update")
        self.assertEqual(rc, EXIT_CONNECTION)
        report = json.loads(out)
        self.assertEqual(report["result"], "update failed")
        self.assertEqual([(e["code"], e["name"]) for e in report["errors"]],
                         [(1002, "no connection")])
        self.assertIn("connection refused", report["errors"][0]["text"])

    def test_properties_round_trip(self):
        self.assertEqual(self.vlm("--url", self.transmitter.url, "prepare")[0], EXIT_OK)
        self.assertEqual(self.vlm("set", "demo.colour", "blue")[0], EXIT_OK)
        self.assertEqual(self.vlm("get", "demo.colour"), (EXIT_OK, "blue\n", ""))
        self.assertEqual(self.vlm("unset", "demo.colour")[0], EXIT_OK)
        self.assertEqual(self.vlm("unset", "demo.colour")[0], EXIT_FAILED)

    @unittest.skipUnless(HAS_PTY, "needs a POSIX pseudo-terminal")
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

    @unittest.skipUnless(HAS_PTY, "needs a POSIX pseudo-terminal")
    def test_the_progress_bar_fits_a_narrow_terminal(self):
        self.prepare()
        # A slow reply, so that the bar is drawn while bytes arrive and has a
        # rate to show.
        self.transmitter.configure({"throttle": 100000})
        started = time.monotonic()
        rc, out = run_on_terminal("--dir", self.client, "update", columns=50)
        elapsed = time.monotonic() - started
        self.assertEqual(rc, EXIT_OK, out)
        self.assertIn("  new      docs/manual.txt\n", out)
        self.assertRegex(out, r"6 new, 0 changed, 0 removed; 196\.\dKb fetched, \d+% saved\n$")
        # What is drawn over (ended by a carriage return) is the bar.
        draws = [part for line in out.split("\n") for part in line.split("\r")[:-1]]
        bars = [d for d in draws if d.strip()]
        self.assertTrue(bars, out)
        for drawn in draws:
            # Within 49 columns, the last one left free: no line wraps.
            self.assertLessEqual(len(drawn), 49, repr(drawn))
        for bar in bars:
            self.assertRegex(bar, r"^\[[#.]+\] +\d+% ")
        self.assertTrue(any(re.search(r"/s +\d+:\d\d left", bar) for bar in bars), bars)
        # A few redraws a second at most, however many progress events came.
        self.assertLessEqual(len(bars), 5 * elapsed + 2, bars)

    @unittest.skipUnless(HAS_PTY, "needs a POSIX pseudo-terminal")
    def test_ctrl_c_at_the_password_prompt_ends_vlm(self):
        self.prepare()
        self.transmitter.configure({"auth": {"user": "demo", "password": "s3cret"}})
        terminal = Terminal(["--dir", self.client, "--credentials", "-", "update"],
                            interactive=True)
        self.addCleanup(terminal.process.kill)
        self.assertTrue(terminal.read_until("transmitter user"), terminal.output)
        os.write(terminal.master, b"demo\n")
        self.assertTrue(terminal.read_until("password: "), terminal.output)
        terminal.process.send_signal(signal.SIGINT)
        rc, out = terminal.finish(timeout=30)
        self.assertEqual(rc, EXIT_STOPPED, out)
        self.assertIn("stopped at the prompt", out)
        self.assertTrue(terminal.echo_after, "the echo stayed off")
        self.assertEqual(tree_of(self.client), {})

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
        refused = "the transmitter refused the credentials (1027"
        # (arguments, exit code, text expected in stderr)
        cases = [
            ([], EXIT_AUTHENTICATION, refused),
            (["--credentials", program_path(files["wrong"])], EXIT_AUTHENTICATION, refused),
            (["--credentials", program_path(files["malformed"])], EXIT_AUTHENTICATION,
             'must be "user:password"'),
            (["--credentials", program_path(files["right"] + ".missing")], EXIT_AUTHENTICATION,
             "cannot read transmitter credentials"),
            (["--credentials", program_path(files["right"])], EXIT_UPDATE, ""),
            # stdin is not a terminal
            (["--credentials", "-"], EXIT_AUTHENTICATION, "there is no terminal"),
        ]
        for args, code, expected in cases:
            with self.subTest(args=args):
                rc, _, err = self.vlm(*args, "check")
                self.assertEqual(rc, code, err)
                self.assertIn(expected, err)
                if code == EXIT_UPDATE:
                    self.assertNotIn("(1027", err)

    def test_a_stalled_reply_ends_at_the_time_out(self):
        self.prepare()
        self.transmitter.add_rule({"match": "getfiles", "fault": "stall_mid_body", "seconds": 3600})
        rc, _, err = self.vlm("--timeout", "2000", "update", timeout=60)
        # The read of the file's content failed: the network's fault, not the disk's.
        self.assertEqual(rc, EXIT_CONNECTION, err)
        self.assertIn("the connection broke or timed out, receiving docs/manual.txt (1015)", err)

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
        while b"request sent (102): " not in seen:
            line = process.stdout.readline()
            self.assertTrue(line, "the run ended before its request was sent")
            seen += line
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        out = out.replace(b"\r\n", b"\n")
        self.assertLess(time.monotonic() - started, 30, "the cancel waited for the reply")
        self.assertEqual(process.returncode, EXIT_STOPPED, err)
        self.assertIn(b"stopped (111): ", out)
        self.assertTrue(out.endswith(b"stopped\n"), out)


class NamesFromTheTransmitter(ScratchTest):
    """A name in UTF-8, as a transmitter on Linux sends it."""

    def test_a_name_the_code_page_cannot_show_is_warned_about(self):
        published = os.path.join(self.scratch, "names")
        os.makedirs(published)
        with open(os.path.join(published, "caf\u00e9.txt"), "w") as f:
            f.write("menu\n")
        transmitter = Transmitter(self.scratch, published)
        self.addCleanup(transmitter.stop)
        client = program_path(self.client)
        self.assertEqual(run_vlm("--dir", client, "--url", transmitter.url, "prepare")[0], EXIT_OK)
        rc, out, err = run_vlm("--dir", client, "--json", "update")
        self.assertEqual(rc, EXIT_OK, err)
        report = json.loads(out)
        if UNDER_WINE:
            # The library writes the bytes as they came, in the system code
            # page (1252 under Wine here): vlm says so.
            self.assertIn("looks like UTF-8, but this system's code page is", err)
            self.assertEqual(len(report["warnings"]), 1)
        else:
            self.assertEqual(err, "")
            self.assertEqual(report["new"], ["caf\u00e9.txt"])
            self.assertEqual(list(tree_of(self.client)), ["caf\u00e9.txt"])


def copied_program(scratch, security=False, roots=None):
    """vlm and the library copied into a directory of their own, with the
    security library beside them only when security is set, and with roots
    (PEM text) as its file of trusted roots: (program, environment)."""
    program = VLM[-1]
    source = os.path.dirname(program)
    target = os.path.join(scratch, "bin")
    os.makedirs(target)
    names = r"(vlm|vezuru|libvezuru|zuzodoz|libzuzodoz)\b" if security else r"(vlm|vezuru|libvezuru)\b"
    for name in os.listdir(source):
        if re.match(names, name):
            shutil.copy2(os.path.join(source, name), target)
    if roots is not None:
        with open(os.path.join(target, "zuzodoz-roots.pem"), "w") as f:
            f.write(roots)
    env = dict(os.environ)
    # Natively vlm finds the library through its run path; this comes first.
    env["LD_LIBRARY_PATH"] = target + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    return VLM[:-1] + [os.path.join(target, os.path.basename(program))], env


def without_security_library(scratch):
    return copied_program(scratch)


class Https(ScratchTest):
    """An https channel: the transmitter serves TLS with a certificate for
    localhost from a test CA, which the security library beside vlm trusts
    through its roots file."""

    def setUp(self):
        super().setUp()
        self.published = os.path.join(self.scratch, "demo")
        shutil.copytree(SAMPLE, self.published)
        ca, server, key = certs.make(os.path.join(self.scratch, "tls"))
        chain = os.path.join(self.scratch, "tls", "chain.pem")
        with open(chain, "w") as out, open(server) as leaf, open(ca) as root:
            out.write(leaf.read() + root.read())
        self.transmitter = Transmitter(self.scratch, self.published,
                                       ["--tls-cert", chain, "--tls-key", key])
        self.addCleanup(self.transmitter.stop)
        self.url = self.transmitter.url.replace("http://127.0.0.1:", "https://localhost:")
        with open(ca) as f:
            self.ca = f.read()

    def vlm(self, program, *args):
        return run_vlm("--dir", program_path(self.client), *args, program=program[0], env=program[1])

    def test_update_over_https(self):
        program = copied_program(os.path.join(self.scratch, "trusting"), True, self.ca)
        self.assertEqual(self.vlm(program, "--url", self.url, "prepare")[0], EXIT_OK)
        rc, out, err = self.vlm(program, "update")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(tree_of(self.client), tree_of(self.published))
        requests = [r for r in self.transmitter.record() if r.get("type") != "tls-error"]
        self.assertTrue(requests)
        self.assertTrue(all(r["tls"] for r in requests), requests)

    def test_an_untrusted_server_is_refused(self):
        program = copied_program(os.path.join(self.scratch, "doubting"), True)
        self.assertEqual(self.vlm(program, "--url", self.url, "prepare")[0], EXIT_OK)
        rc, out, err = self.vlm(program, "update")
        # The library reports a refused server as a failed connection.
        self.assertEqual(rc, EXIT_CONNECTION, err)
        self.assertIn("(1002)", err)
        self.assertEqual(tree_of(self.client), {})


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
                self.assertEqual(rc, EXIT_SECURITY, err)
                self.assertIn("signature cannot be checked", err)
                self.assertIn("--allow-unverified", err)
                self.assertNotIn("not prepared", err)
                self.assertFalse(out.endswith("stopped\n"), out)
                self.assertEqual(tree_of(self.client), {})

        rc, out, err = self.vlm("--allow-unverified", "update")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertIn("installing it unverified", err)
        self.assertEqual(tree_of(self.client), tree_of(self.published))

    def test_https_says_the_security_library_is_missing(self):
        url = self.transmitter.url.replace("http://", "https://")
        self.assertEqual(self.vlm("--url", url, "prepare")[0], EXIT_OK)
        rc, out, err = self.vlm("check")
        self.assertEqual(rc, EXIT_SECURITY, err)
        self.assertIn("the security library (zuzodoz) is not loaded (1043); put it beside", err)


def main():
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
