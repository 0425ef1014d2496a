#!/usr/bin/env python3
"""vezuru-transmitter against the independent peer's request builder and
reply parser (tests/transmitter/fakeclient.py, which shares no code with
the server): root checksums that the peer computes on its own, protocol
versions 12 to 14, inline contents, every getfiles entry kind, check-only,
deflated records, six-bit bodies, redirect and repeater answers, and the
channel name forms. What vlm alone cannot send.

usage: protocol_test.py --publish PUBLISH --transmitter TRANSMITTER
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "transmitter"))

import channel  # noqa: E402  (the peer's scan and checksum view)
import checksums  # noqa: E402
import delta  # noqa: E402
import fakeclient  # noqa: E402
from wire import sixbit_encode  # noqa: E402

TOOLS = {}
SETS = ("news/daily", "a b")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Server:
    def __init__(self, scratch, store, *options):
        port_file = os.path.join(scratch, "port-%d" % time.monotonic_ns())
        self.log = open(port_file + ".log", "w")
        self.process = subprocess.Popen(
            [TOOLS["transmitter"], "--store", store, "--listen", "127.0.0.1:0", "--port-file",
             port_file, "--threads", "2"] + list(options), stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the transmitter did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def post(self, path, body, **kw):
        http = fakeclient.Http(self.port)
        try:
            return http.post(path, body, **kw)
        finally:
            http.close()

    def ask(self, path, body, version=14, **kw):
        status, _reason, _headers, reply = self.post(path, body, **kw)
        assert status == 200, status
        return fakeclient.parse_reply(reply, version)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.log.close()


class ProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vezuru-protocol-")
        cls.store = os.path.join(cls.scratch, "store")
        cls.source = os.path.join(cls.scratch, "source")
        cls.old_big = bytes(range(256)) * 800
        write(os.path.join(cls.source, "tiny.txt"), b"tiny\n")
        write(os.path.join(cls.source, "sub", "big.bin"), cls.old_big)
        for name in SETS:
            cls.publish(name)
        # Version 2 of news/daily: big.bin edited in the middle.
        cls.new_big = cls.old_big[:100000] + b"EDIT" + cls.old_big[100004:]
        write(os.path.join(cls.source, "sub", "big.bin"), cls.new_big)
        cls.publish("news/daily")
        cls.server = Server(cls.scratch, cls.store, "--inline-max", "16", "--compress", "1000",
                            "--repeater", "r1:8080", "--repeater", "r2:81",
                            "--repeater-minutes", "30")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def publish(cls, name):
        subprocess.run([TOOLS["publish"], "--store", cls.store, "publish", name, cls.source],
                       check=True, stdout=subprocess.DEVNULL)

    def peer_view(self, version):
        """The published tree as the independent peer scans and sums it."""
        return channel.version_view(channel.scan(self.source, channel.ContentStore()), version)

    def test_root_checksums_agree_with_the_peer_for_every_version(self):
        for version in (12, 13, 14):
            with self.subTest(version=version):
                root = self.peer_view(version).checksum
                path = "news_daily" if version == 12 else "news/daily"
                reply = self.server.ask(path, fakeclient.update_body("news/daily", version, root=root),
                                        version, request_type="update/%d" % version)
                self.assertEqual(reply["command"], 3)
                self.assertEqual(reply["version"], version)

    def test_listing_for_an_empty_index(self):
        for version in (12, 14):
            with self.subTest(version=version):
                reply = self.server.ask("news/daily", fakeclient.update_body("news/daily", version, tree={}),
                                        version)
                self.assertEqual(reply["command"], 2)
                listing = reply["listing"]
                entries = {e.get("path"): e for e in listing["entries"]}
                self.assertEqual(sorted(entries), ["sub", "sub/big.bin", "tiny.txt"])
                self.assertEqual(entries["sub"]["kind"], 2)
                # Files up to 16 bytes inline.
                self.assertEqual(entries["tiny.txt"]["inline"], b"tiny\n")
                self.assertNotIn("inline", entries["sub/big.bin"])
                self.assertEqual(entries["sub/big.bin"]["size"], len(self.new_big))
                self.assertEqual(entries["sub/big.bin"]["checksum"], fakeclient.md5(self.new_big))
                self.assertEqual(entries["sub/big.bin"]["attributes"], 3)
                self.assertEqual(listing["total"], len(self.new_big) + 5)
                self.assertEqual(reply["rest"], 0)

    def test_listing_against_an_index(self):
        tree = {"tiny.txt": (fakeclient.md5(b"other"), 3), "gone.txt": (fakeclient.md5(b"x"), 3),
                "sub": {"big.bin": (fakeclient.md5(self.new_big), 7)}}
        reply = self.server.ask("news/daily", fakeclient.update_body("news/daily", 14, tree=tree))
        got = [(e["kind"], e["path"]) for e in reply["listing"]["entries"]]
        # A directory's own changes first, then its subdirectories.
        self.assertEqual(got, [(4, "gone.txt"), (3, "tiny.txt"), (3, "sub/big.bin")])

    def test_a_stored_root_gets_the_listing_from_that_version(self):
        old = channel.version_view(channel.scan(self.source, channel.ContentStore()), 14)
        old.find(b"sub").children[b"big.bin"].checksum = fakeclient.md5(self.old_big)
        old.find(b"sub").checksum = (0, 0)
        channel.refresh(old)
        reply = self.server.ask("news/daily", fakeclient.update_body("news/daily", 14, root=old.checksum))
        self.assertEqual(reply["command"], 2)
        self.assertEqual([(e["kind"], e["path"]) for e in reply["listing"]["entries"]],
                         [(3, "sub/big.bin")])
        unknown = self.server.ask("news/daily", fakeclient.update_body("news/daily", 14, root=(5, 6)))
        self.assertEqual(unknown["command"], 5)

    def test_getfiles_entry_kinds(self):
        new, old = fakeclient.md5(self.new_big), fakeclient.md5(self.old_big)
        tiny = fakeclient.md5(b"tiny\n")
        entries = [(1, tiny, None, 0), (1, new, None, 128), (2, new, old, 0), (3, new, old, 640)]
        reply = self.server.ask("news/daily", fakeclient.getfiles_body("news/daily", entries),
                                request_type="getfiles/3")
        self.assertEqual(reply["command"], 9)
        records = reply["records"]["records"]
        self.assertEqual([(r["kind"], r["offset"]) for r in records], [(1, 0), (1, 128), (2, 0), (1, 640)])
        self.assertEqual(records[0]["data"], b"tiny\n")
        self.assertEqual(records[1]["data"], self.new_big[128:])
        self.assertEqual(records[1]["flags"], 0)  # a resumed content is not deflated
        self.assertEqual(delta.apply_delta(self.old_big, records[2]["data"]), self.new_big)
        self.assertLess(len(records[2]["data"]), 10000)
        self.assertEqual(records[3]["data"], self.new_big[640:])
        self.assertEqual(reply["records"]["total"],
                         5 + 2 * len(self.new_big) - 128 - 640 + len(self.new_big))

    def test_whole_contents_are_deflated_when_asked(self):
        new = fakeclient.md5(self.new_big)
        reply = self.server.ask("news/daily", fakeclient.getfiles_body("news/daily", [(1, new, None, 0)]))
        record = reply["records"]["records"][0]
        self.assertEqual(record["flags"], 1)
        self.assertEqual(record["data"], self.new_big)

    def test_unknown_content_and_check_only(self):
        reply = self.server.ask("news/daily", fakeclient.getfiles_body("news/daily", [(1, (1, 2), None, 0)]))
        self.assertEqual((reply["command"], reply["code"]), (10, 3))
        self.assertIn("unknown content urn:md5:", reply["text"])
        new = fakeclient.md5(self.new_big)
        body = fakeclient.getfiles_body("news/daily", [(1, new, None, 64)], options=7)
        reply = self.server.ask("news/daily", body)
        self.assertEqual(reply["command"], 11)
        self.assertEqual(reply["check"], (len(self.new_big) + 5, len(self.new_big) - 64))

    def test_keep_alive(self):
        """Several requests on one connection while the client asks to keep
        it (as the client's pooled connections do: an update, then its
        getfiles), and a close when it does not ask."""
        root = self.peer_view(14).checksum
        update = fakeclient.update_body("news/daily", 14, root=root)
        getfiles = fakeclient.getfiles_body("news/daily", [(1, fakeclient.md5(self.new_big), None, 0)])
        http = fakeclient.Http(self.server.port)
        try:
            status, _, headers, _ = http.post("news/daily", update)
            self.assertEqual((status, headers.get("connection")), (200, "Keep-Alive"))
            first = http.sock
            for body, kind in ((getfiles, "getfiles/14"), (update, "update/14")):
                status, _, headers, reply = http.post("news/daily", body, request_type=kind)
                self.assertEqual(status, 200)
                self.assertIs(http.sock, first)  # the same connection, kept
        finally:
            http.close()
        # Without the ask: answered, then closed by the transmitter.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"POST /news/daily HTTP/1.0\r\nContent-type: application/velmora\r\n"
                      b"Content-length: %d\r\n\r\n" % len(update) + update)
            answer = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                answer += piece
        head = answer.split(b"\r\n\r\n", 1)[0].lower()
        self.assertIn(b" 200 ", head.split(b"\r\n")[0])
        self.assertNotIn(b"connection:", head)

    def test_check_only_sizes_beyond_32_bits_saturate(self):
        # Contents that no version names, made sparse: what the store holds
        # under a checksum is all the check-only answer looks at.
        entries = []
        for fill, size in ((0xA1, 1 << 31), (0xA2, 1 << 31), (0xA3, 1 << 30)):
            digest = bytes([fill]) * 16
            path = os.path.join(self.store, "contents", digest.hex().upper()[:2], digest.hex().upper())
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.truncate(size)
            entries.append((1, checksums.from_digest(digest), None, 0))
        cases = [(entries[:1], 0x7FFFFFFF),  # 2 GiB: a negative int to the client
                 (entries[:2], 0x7FFFFFFF),  # 4 GiB: would wrap to 0, "nothing to fetch"
                 (entries, 0x7FFFFFFF),      # 5 GiB: would wrap to 1 GiB
                 (entries[2:], 1 << 30)]
        for asked, bring in cases:
            with self.subTest(files=len(asked)):
                body = fakeclient.getfiles_body("news/daily", asked, options=7)
                reply = self.server.ask("news/daily", body)
                self.assertEqual(reply["command"], 11)
                self.assertEqual(reply["check"][1], bring)

    def test_six_bit_body(self):
        root = self.peer_view(14).checksum
        body = sixbit_encode(fakeclient.update_body("news/daily", 14, root=root))
        reply = self.server.ask("news/daily", body, headers=[("Content-Encoding", "true")])
        self.assertEqual(reply["command"], 3)

    def test_redirect_leaves_out_the_hosts_tried(self):
        cases = [([], [("r1", 8080), ("r2", 81)]), ([("r1", 8080)], [("r2", 81)]),
                 ([("r1", 8080), ("r2", 81)], [])]
        for tried, expected in cases:
            with self.subTest(tried=tried):
                reply = self.server.ask("news/daily", fakeclient.redirect_body("news/daily", tried),
                                        request_type="redirect/14")
                self.assertEqual(reply["command"], 7)
                self.assertEqual(reply["minutes"], 30)
                self.assertEqual(reply["repeaters"], expected)

    def test_channel_forms(self):
        # (request path, channel field, command)
        cases = [("a+b", "a+b", 3), ("a%20b", "", 3), ("a_b", "a_b", 3), ("x", "a+b", 3),
                 ("news/daily/", "", 3), ("absent", "absent", 4), ("..%2f..", "", 4)]
        for path, field, command in cases:
            with self.subTest(path=path):
                root = self.peer_view(14).checksum if "news" in path else None
                if root is None:
                    # a b holds version 1: the old big file.
                    view = self.peer_view(14)
                    view.find(b"sub").children[b"big.bin"].checksum = fakeclient.md5(self.old_big)
                    view.find(b"sub").checksum = (0, 0)
                    channel.refresh(view)
                    root = view.checksum
                reply = self.server.ask(path, fakeclient.update_body(field, 14, root=root))
                self.assertEqual(reply["command"], command)


class TlsTest(unittest.TestCase):
    """TLS through OpenSSL, with Python's ssl module (OpenSSL too) as the client."""

    def test_tls_only_transmitter(self):
        scratch = tempfile.mkdtemp(prefix="vezuru-protocol-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        certs = os.path.join(scratch, "certs")
        subprocess.run([sys.executable, os.path.join(HERE, "..", "transmitter", "certs.py"), certs],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        write(os.path.join(scratch, "source", "f"), b"f")
        store = os.path.join(scratch, "store")
        subprocess.run([TOOLS["publish"], "--store", store, "publish", "demo",
                        os.path.join(scratch, "source")], check=True, stdout=subprocess.DEVNULL)
        secure = Server(scratch, store, "--tls-cert", os.path.join(certs, "server.pem"),
                        "--tls-key", os.path.join(certs, "server.key"), "--tls-only")
        self.addCleanup(secure.stop)
        plain = Server(scratch, store)
        self.addCleanup(plain.stop)
        root = channel.version_view(channel.scan(os.path.join(scratch, "source"),
                                                 channel.ContentStore()), 14).checksum
        body = fakeclient.update_body("demo", 14, root=root)
        # A plain request is told to use TLS, in the words clients switch on.
        status, reason, _, _ = secure.post("demo", body)
        self.assertEqual((status, reason), (500, "SSL Enabled Host"))
        http = fakeclient.Http(secure.port, tls_ca=os.path.join(certs, "ca.pem"))
        try:
            for _ in range(2):  # kept open between requests
                status, _, headers, reply = http.post("demo", body)
                self.assertEqual(status, 200)
                self.assertEqual(fakeclient.parse_reply(reply)["command"], 3)
        finally:
            http.close()
        # A TLS hello to a transmitter without TLS.
        with socket.create_connection(("127.0.0.1", plain.port), timeout=10) as s:
            s.sendall(b"\x16\x03\x01\x00\x05hello")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.0 500 Non-SSL Enabled Host\r\n"))


class RepeaterTest(unittest.TestCase):
    def test_clients_of_the_transmitter_are_sent_to_repeaters(self):
        scratch = tempfile.mkdtemp(prefix="vezuru-protocol-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        write(os.path.join(scratch, "source", "f"), b"f")
        store = os.path.join(scratch, "store")
        subprocess.run([TOOLS["publish"], "--store", store, "publish", "demo",
                        os.path.join(scratch, "source")], check=True, stdout=subprocess.DEVNULL)
        server = Server(scratch, store, "--repeater", "r1:8080", "--send-to-repeaters")
        self.addCleanup(server.stop)
        for param, command in (("false", 7), ("true", 5)):
            with self.subTest(toRepeater=param):
                body = fakeclient.update_body("demo", 14, root=(1, 1), params=[("toRepeater", param)])
                reply = server.ask("demo", body)
                self.assertEqual(reply["command"], command)
                if command == 7:
                    self.assertEqual(reply["repeaters"], [("r1", 8080)])


def main():
    parser = argparse.ArgumentParser()
    for name in ("publish", "transmitter"):
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    TOOLS.update(publish=args.publish, transmitter=args.transmitter)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
