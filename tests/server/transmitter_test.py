#!/usr/bin/env python3
"""The real client (vlm) against the real vezuru-transmitter on loopback,
serving a store that vezuru-publish wrote: prepare and update, an update
that goes as a delta and from a stored version's root, a resumed transfer,
check-only, Basic authentication, a signed channel checked by the real
security library, time-outs, hostile requests and a clean stop on SIGTERM.

usage: transmitter_test.py --publish PUBLISH --transmitter TRANSMITTER --vlm VLM
                           --security LIBZUZODOZ
"""
import argparse
import base64
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOOLS = {}

# vlm's exit codes.
EXIT_OK, EXIT_UPDATE, EXIT_AUTHENTICATION = 0, 5, 8


def tree_of(root):
    """{channel path: bytes} of every file under root, metadata left out."""
    files = {}
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".tidewell")]
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def run(*args, **kw):
    done = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=kw.pop("timeout", 120), **kw)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


class Transmitter:
    """vezuru-transmitter on a free loopback port, its log in a file."""

    def __init__(self, scratch, store, *options, descriptors=None):
        self.log_path = os.path.join(scratch, "transmitter-%d.log" % time.monotonic_ns())
        port_file = self.log_path + ".port"
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [TOOLS["transmitter"], "--store", store, "--listen", "127.0.0.1:0",
             "--port-file", port_file, "--threads", "2"] + list(options),
            stdout=self.log, stderr=self.log,
            preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors)))
            if descriptors else None)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the transmitter did not start: " + self.text())
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def url(self, channel):
        return "http://127.0.0.1:%d/%s" % (self.port, channel)

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def lines(self):
        """The request lines of the log."""
        return [line for line in self.text().splitlines() if '"POST ' in line or '"GET ' in line]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=30)
        self.log.close()
        return code

    def exchange(self, data, timeout=10):
        """Sends raw bytes, reads until the transmitter closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        return reply


class TransmitterTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vezuru-server-")
        self.store = os.path.join(self.scratch, "store")
        self.source = os.path.join(self.scratch, "source")
        self.client = os.path.join(self.scratch, "client")
        os.makedirs(self.client)
        rnd = random.Random(7)
        self.big = bytes(rnd.getrandbits(8) for _ in range(300000))
        write(os.path.join(self.source, "readme.txt"), "read me\n")
        write(os.path.join(self.source, "data", "big.bin"), self.big)
        write(os.path.join(self.source, "data", "empty"), b"")
        write(os.path.join(self.source, "a dir", "b+c.txt"), "odd names\n")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def publish(self, channel="demo"):
        rc, out, err = run(TOOLS["publish"], "--store", self.store, "publish", channel, self.source)
        self.assertEqual(rc, 0, err)
        return out

    def start(self, *options):
        t = Transmitter(self.scratch, self.store, *options)
        self.addCleanup(t.stop)
        return t

    def vlm(self, *args, **kw):
        return run(TOOLS["vlm"], "--dir", self.client, *args, **kw)

    def prepare(self, t, channel="demo"):
        self.assertEqual(self.vlm("--url", t.url(channel), "prepare")[0], EXIT_OK)

    def test_prepare_update_change_and_delta(self):
        self.publish()
        t = self.start()
        self.prepare(t)
        self.assertEqual(self.vlm("check")[0], EXIT_UPDATE)
        rc, out, err = self.vlm("--changes", "update")
        self.assertEqual(rc, EXIT_OK, err + t.text())
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        self.assertEqual(self.vlm("check"), (EXIT_OK, "up to date\n", ""))

        # A small edit of the big file, a new file and a removed one.
        edited = bytearray(self.big)
        edited[150000:150010] = b"0123456789"
        write(os.path.join(self.source, "data", "big.bin"), bytes(edited))
        write(os.path.join(self.source, "news.txt"), "news\n")
        os.remove(os.path.join(self.source, "readme.txt"))
        # The big file's delta is made at publish, ahead of any client.
        self.assertIn("made 1 deltas from version 1", self.publish())
        rc, out, err = self.vlm("--changes", "update")
        self.assertEqual(rc, EXIT_OK, err + t.text())
        for line in ("  new      news.txt\n", "  changed  data/big.bin\n", "  removed  readme.txt\n"):
            self.assertIn(line, out)
        saved = re.search(r"(\d+)% saved", out)
        self.assertTrue(saved and int(saved.group(1)) > 90, out)
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        lines = t.lines()
        # The client's root was a stored version's: its listing came at once,
        # without the whole index; the edit went as a delta.
        update = [l for l in lines if "type=update" in l][-1]
        self.assertIn("command=2", update)
        self.assertIn("from=1", update)
        self.assertIn("delta=1", [l for l in lines if "type=getfiles" in l][-1])
        # An empty client gets the whole listing at once too.
        self.assertFalse(any("command=5" in l for l in lines))

        # Undo goes back to version 1; an update from there is a cached listing.
        self.assertEqual(self.vlm("undo")[0], EXIT_OK)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        self.assertIn("cached", [l for l in t.lines() if "type=update" in l][-1])

    def test_a_client_the_store_does_not_know_sends_its_index(self):
        self.publish()
        t = self.start()
        # A client that indexed files of its own: a root no version has.
        write(os.path.join(self.client, "readme.txt"), "changed here\n")
        write(os.path.join(self.client, "local only.txt"), "mine\n")
        self.assertEqual(self.vlm("--url", t.url("demo"), "prepare", "scan")[0], EXIT_OK)
        rc, _, err = self.vlm("--overwrite-unlisted", "update")
        self.assertEqual(rc, EXIT_OK, err + t.text())
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        kinds = [re.search(r"command=(\d+)", l).group(1) for l in t.lines() if "type=update" in l]
        # The whole index was asked for, then listed against. (Lines are
        # written as replies end, so their order can vary.)
        self.assertEqual(sorted(kinds), ["2", "5"])

    def test_resume_takes_up_a_cut_transfer(self):
        self.publish()
        t = self.start()
        self.prepare(t)
        # A slow transfer, cut once some of the big file has arrived.
        slow = subprocess.Popen([TOOLS["vlm"], "--dir", self.client, "--max-receive-rate", "60000",
                                 "update"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        holding = None
        while holding is None and time.monotonic() < deadline and slow.poll() is None:
            for base, _dirs, names in os.walk(self.client):
                for name in names:
                    path = os.path.join(base, name)
                    if ".tidewell" in path and os.path.getsize(path) >= 65536 and \
                            os.path.getsize(path) < len(self.big):
                        holding = path
            time.sleep(0.05)
        slow.kill()
        slow.wait()
        self.assertIsNotNone(holding, "no partial holding file appeared")
        rc, _, err = self.vlm("update")
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        self.assertIn("resumed=1", [l for l in t.lines() if "type=getfiles" in l][-1])

    def test_a_reply_of_many_files_holds_few_descriptors(self):
        for i in range(300):
            write(os.path.join(self.source, "many", "f%03d" % i), "file %d\n" % i)
        self.publish()
        t = Transmitter(self.scratch, self.store, descriptors=64)
        self.addCleanup(t.stop)
        self.prepare(t)
        rc, _, err = self.vlm("update")
        self.assertEqual(rc, EXIT_OK, err + t.text())
        self.assertEqual(tree_of(self.client), tree_of(self.source))

    def test_check_only(self):
        self.publish()
        t = self.start()
        self.prepare(t)
        rc, out, _ = self.vlm("check")
        self.assertEqual(rc, EXIT_UPDATE)
        self.assertIn("%d bytes" % (len(self.big) + 18), out)
        self.assertTrue(any("check-only" in l for l in t.lines()))
        self.assertEqual(tree_of(self.client), {})

    def test_basic_authentication(self):
        self.publish()
        rc, hashed, err = run("openssl", "passwd", "-6", "s3cret")
        self.assertEqual(rc, 0, err)
        passwords = os.path.join(self.scratch, "passwords")
        write(passwords, "# users\ndemo:%s\n" % hashed.strip())
        t = self.start("--passwords", passwords)
        self.prepare(t)
        files = {}
        for name, text in (("right", "demo:s3cret\n"), ("wrong", "demo:guess\n"), ("nobody", "eve:s3cret\n")):
            files[name] = os.path.join(self.scratch, name)
            write(files[name], text)
        cases = [([], EXIT_AUTHENTICATION), (["--credentials", files["wrong"]], EXIT_AUTHENTICATION),
                 (["--credentials", files["nobody"]], EXIT_AUTHENTICATION),
                 (["--credentials", files["right"]], EXIT_UPDATE)]
        for args, code in cases:
            with self.subTest(args=args):
                rc, _, err = self.vlm(*args, "check")
                self.assertEqual(rc, code, err)
        self.assertEqual(self.vlm("--credentials", files["right"], "update")[0], EXIT_OK)
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        self.assertNotIn("s3cret", t.text())

    def test_configuration_file(self):
        self.publish()
        rc, hashed, err = run("openssl", "passwd", "-6", "s3cret")
        self.assertEqual(rc, 0, err)
        passwords = os.path.join(self.scratch, "pass words")  # a value with a blank
        write(passwords, "demo:%s\n" % hashed.strip())
        config = os.path.join(self.scratch, "transmitter.conf")
        write(config, "# the store's users\n\n  passwords %s  \n--quiet\n" % passwords)
        t = self.start("--config", config)
        self.prepare(t)
        self.assertEqual(self.vlm("check")[0], EXIT_AUTHENTICATION)
        self.assertNotIn("POST", t.text())  # quiet
        cases = [("bogus value\n", 2, "unknown option --bogus"),
                 ("config other.conf\n", 1, "not an option"),
                 (None, 1, "cannot read the configuration")]
        for text, code, message in cases:
            with self.subTest(text=text):
                bad = os.path.join(self.scratch, "bad.conf")
                if text is None:
                    os.remove(bad)
                else:
                    write(bad, text)
                rc, _, err = run(TOOLS["transmitter"], "--config", bad, "--store", self.store,
                                 "--listen", "127.0.0.1:0")
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)

    def test_bad_password_file_is_refused_at_start(self):
        self.publish()
        passwords = os.path.join(self.scratch, "passwords")
        write(passwords, "demo:s3cret\n")  # in the clear: not a hash
        rc, _, err = run(TOOLS["transmitter"], "--store", self.store, "--listen", "127.0.0.1:0",
                         "--passwords", passwords)
        self.assertEqual(rc, 1)
        self.assertIn("line 1", err)

    def test_unknown_channel_and_hostile_requests(self):
        self.publish()
        t = self.start("--metrics", "127.0.0.1:0")
        rc, _, err = self.vlm("--url", t.url("absent"), "prepare")
        self.assertEqual(self.vlm("check")[0], 7, err)  # refused: no such channel (1006)
        head = b"POST /demo HTTP/1.0\r\nContent-length: %d\r\n\r\n"
        cases = [
            (head % 4 + b"\xca\xfe\xbe\xef", b" 400 "),             # cut after the magic
            (head % 5 + b"hello", b" 400 "),                       # not a request body
            (b"POST /demo HTTP/1.0\r\nContent-length: 999999999999\r\n\r\n", b" 413 "),
            (b"GET /demo HTTP/1.0\r\n\r\n", b" 405 "),
            (b"POST /demo?plugin HTTP/1.0\r\nContent-length: 0\r\n\r\n", b" 404 "),  # no plug-in
            (b"POST /demo?other HTTP/1.0\r\nContent-length: 0\r\n\r\n", b" 501 "),
            (b"nonsense\r\n\r\n", b" 400 "),
        ]
        for request, status in cases:
            with self.subTest(request=request[:40]):
                reply = t.exchange(request)
                self.assertIn(status, reply.split(b"\r\n")[0])
        # A header that never ends is cut off.
        try:
            self.assertEqual(t.exchange(b"POST /demo HTTP/1.0\r\nX: " + b"y" * 70000), b"")
        except ConnectionResetError:
            pass
        # Still serving.
        self.prepare(t)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)

    def test_silent_client_times_out(self):
        self.publish()
        t = self.start("--io-timeout", "1", "--idle-timeout", "1")
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", t.port), timeout=30) as s:
            s.sendall(b"POST /demo HTTP/1.0\r\nContent-length: 100\r\n\r\nonly a part")
            self.assertEqual(s.recv(100), b"")  # closed by the transmitter
        self.assertLess(time.monotonic() - started, 20)

    def test_sigterm_stops_cleanly_with_idle_connections(self):
        self.publish()
        t = Transmitter(self.scratch, self.store)
        idle = socket.create_connection(("127.0.0.1", t.port), timeout=30)
        self.prepare(t)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        self.assertEqual(t.stop(), 0)
        self.assertEqual(idle.recv(10), b"")
        idle.close()
        text = t.text()
        self.assertIn("vezuru-transmitter: stopped", text)
        self.assertRegex(text, r"vezuru_transmitter_records_whole [1-9]")

    def make_signer(self):
        """A test root and a code-signing certificate under it, made now."""
        d = os.path.join(self.scratch, "pki")
        os.makedirs(d)
        ext = os.path.join(d, "ext")
        write(ext, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=codeSigning\n")
        steps = [
            ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
             "-days", "2", "-subj", "/CN=Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign"],
            ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
             "-subj", "/CN=Publisher/O=Vezuru Test"],
            ["x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", ext]]
        for step in steps:
            rc, _, err = run("openssl", *step, cwd=d)
            self.assertEqual(rc, 0, err)
        return d

    def test_signed_channel(self):
        pki = self.make_signer()
        rc, out, err = run(TOOLS["publish"], "--store", self.store, "publish", "demo", self.source,
                           "--sign-key", os.path.join(pki, "signer.key"),
                           "--sign-cert", os.path.join(pki, "signer.pem"))
        self.assertEqual(rc, 0, err)
        t = self.start()
        # vlm with the security library beside it, trusting the test root.
        bindir = os.path.join(self.scratch, "bin")
        os.makedirs(bindir)
        vlm_dir = os.path.dirname(TOOLS["vlm"])
        for name in os.listdir(vlm_dir):
            if re.match(r"(vlm|libvezuru)\b", name):
                shutil.copy2(os.path.join(vlm_dir, name), bindir)
        shutil.copy2(TOOLS["security"], bindir)
        env = dict(os.environ, LD_LIBRARY_PATH=bindir)
        vlm = os.path.join(bindir, "vlm")
        cases = [("untrusted", {}, 11, "(1045)"),
                 ("trusted", {"SSL_CERT_FILE": os.path.join(pki, "ca.pem")}, EXIT_OK, "")]
        for name, extra, code, text in cases:
            with self.subTest(name):
                client = os.path.join(self.scratch, "client-" + name)
                os.makedirs(client)
                rc, _, err = run(vlm, "--dir", client, "--url", t.url("demo"), "prepare")
                self.assertEqual(rc, 0, err)
                rc, _, err = run(vlm, "--dir", client, "update", env=dict(env, **extra))
                self.assertEqual(rc, code, err)
                self.assertIn(text, err)
        signed = tree_of(os.path.join(self.scratch, "client-trusted"))
        expected = tree_of(self.source)
        self.assertEqual({k: v for k, v in signed.items() if not k.startswith("channel.")}, expected)
        with open(os.path.join(pki, "signer.pem"), "rb") as f:
            self.assertEqual(signed["channel.cert"], f.read())
        # The same signature comes from the openssl command line over the
        # signed content: each file's path and checksum text, in name order.
        content = b""
        for path in sorted(signed, key=lambda p: [c.encode() for c in p.split("/")]):
            if not path.endswith("channel.sig"):
                content += b"/" + path.encode() + hashlib.md5(signed[path]).hexdigest().upper().encode()
        write(os.path.join(pki, "content"), content)
        done = subprocess.run(["openssl", "dgst", "-sha256", "-sign", os.path.join(pki, "signer.key"),
                               os.path.join(pki, "content")], stdout=subprocess.PIPE, check=True)
        self.assertEqual(base64.b64decode(signed["channel.sig"]), done.stdout)

    def test_a_mirror_serves_the_same_versions(self):
        self.publish()
        metrics = free_port()
        origin = self.start("--metrics", "127.0.0.1:%d" % metrics, "--mirror-source")
        mirror_store = os.path.join(self.scratch, "mirror")

        def mirror():
            return run(TOOLS["publish"], "--store", mirror_store, "mirror", "127.0.0.1:%d" % metrics)

        rc, out, err = mirror()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "mirrored demo version 1: 4 contents fetched\n")
        repeater = Transmitter(self.scratch, mirror_store)
        self.addCleanup(repeater.stop)
        self.prepare(repeater)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        self.assertEqual(tree_of(self.client), tree_of(self.source))

        edited = bytearray(self.big)
        edited[1000:1004] = b"EDIT"
        write(os.path.join(self.source, "data", "big.bin"), bytes(edited))
        self.publish()
        rc, out, err = mirror()
        self.assertEqual((rc, out), (0, "mirrored demo version 2: 1 contents fetched\n"), err)
        self.assertEqual(mirror()[1], "demo: version 2 already here\n")
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        self.assertEqual(tree_of(self.client), tree_of(self.source))
        # The mirror keeps the origin's numbers and roots: a delta from version 1.
        self.assertIn("from=1", [l for l in repeater.lines() if "type=update" in l][-1])
        self.assertIn("delta=1", [l for l in repeater.lines() if "type=getfiles" in l][-1])

        # Only the store's own files, and only from a mirror source.
        for target in ("/store/../lock", "/store/channels/demo/versions/1/../../../../lock",
                       "/store/lock", "/store/channels/demo/versions/1/other", "/metricsx"):
            with self.subTest(target=target):
                with socket.create_connection(("127.0.0.1", metrics), timeout=10) as sock:
                    sock.sendall(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
                    self.assertIn(b" 404 ", sock.recv(100))
        plain_metrics = free_port()
        self.start("--metrics", "127.0.0.1:%d" % plain_metrics)
        rc, _, err = run(TOOLS["publish"], "--store", mirror_store, "mirror",
                         "127.0.0.1:%d" % plain_metrics, "demo")
        self.assertEqual(rc, 1)
        self.assertIn("404", err)

    def test_publish_list_and_prune(self):
        self.publish()
        write(os.path.join(self.source, "readme.txt"), "second\n")
        self.publish()
        rc, out, _ = run(TOOLS["publish"], "--store", self.store, "list", "demo")
        self.assertEqual(rc, 0)
        self.assertEqual([l.split()[0] for l in out.splitlines()], ["1", "*"])
        t = self.start()
        self.prepare(t)
        self.assertEqual(self.vlm("update")[0], EXIT_OK)
        rc, out, err = run(TOOLS["publish"], "--store", self.store, "prune", "demo", "--keep", "1")
        self.assertEqual(rc, 0, err)
        self.assertIn("1 versions, 1 contents removed", out)
        self.assertEqual(self.vlm("check")[0], EXIT_OK)
        rc, _, err = run(TOOLS["publish"], "--store", self.store, "publish", "demo", "/nonexistent")
        self.assertEqual(rc, 1)
        self.assertIn("nothing was published", err)


def main():
    parser = argparse.ArgumentParser()
    for name in ("publish", "transmitter", "vlm", "security"):
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    TOOLS.update(publish=args.publish, transmitter=args.transmitter, vlm=args.vlm,
                 security=args.security)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
