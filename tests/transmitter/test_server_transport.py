import base64
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

import certs
import fakeclient as fc
from harness import ServerCase
from wire import sixbit_encode

HERE = os.path.dirname(os.path.abspath(__file__))


def http_post(path, body, extra=""):
    return (b"POST /%s HTTP/1.0\r\nConnection: Keep-Alive\r\nRequest-type: update/14\r\n%sContent-length: %d\r\n\r\n"
            % (path.encode(), extra.encode(), len(body)) + body)


class Connections(ServerCase):
    def test_keepalive(self):
        c = self.client()
        body = fc.update_body("chan", root=(1, 1))
        self.assertEqual(c.post("chan", body)[2]["connection"], "Keep-Alive")
        first = c.sock
        self.assertEqual(c.post("chan", body)[0], 200)
        self.assertIs(c.sock, first)
        peers = {tuple(e["target"] for e in self.control("GET", "/record"))}
        self.assertEqual(peers, {("/chan", "/chan")})
        # Without the client's keep-alive, or with it turned off, the server closes.
        for setting in (None, False):
            with self.subTest(keepalive=setting):
                if setting is False:
                    self.config(keepalive=False)
                _s, _r, headers, _b = self.client().post("chan", body, keepalive=setting is not None)
                self.assertNotIn("connection", headers)

    def test_faults(self):
        body = fc.update_body("chan", root=(1, 1))
        req = http_post("chan", body)
        closing = http_post("chan", body, "Connection: close\r\n").replace(b"Connection: Keep-Alive\r\n", b"")
        normal = self.raw_exchange(closing)
        head, _, reply = normal.partition(b"\r\n\r\n")
        cases = [
            ("close_before_status", {}, lambda got: got == b""),
            ("garbage", {}, lambda got: got and not got.startswith(b"HTTP/")),
            ("close_mid_body", {"at": 5}, lambda got: got.endswith(b"\r\n\r\n" + reply[:5])
             and b"Content-length: %d" % len(reply) in got),
            ("wrong_length", {"delta": 10}, lambda got: b"Content-length: %d" % (len(reply) + 10) in got
             and got.endswith(reply)),
            ("keepalive_close", {}, lambda got: b"Connection: Keep-Alive" in got and got.endswith(reply)),
        ]
        for name, extra, check in cases:
            with self.subTest(name):
                self.rule(fault=name, **extra)
                self.assertTrue(check(self.raw_exchange(req)))
        # A stall or a drip in the middle of the body: the bytes all come,
        # late.
        for name, extra in (("stall_mid_body", {"seconds": 0.3}), ("drip", {"interval": 0.05})):
            with self.subTest(name):
                self.rule(fault=name, at=len(reply) - 4, **extra)
                t0 = time.time()
                got = self.raw_exchange(closing)
                self.assertTrue(got.endswith(reply))
                self.assertGreaterEqual(time.time() - t0, 0.2)
        self.rule(fault="stall", seconds=0.3)
        t0 = time.time()
        self.assertEqual(self.post(body)[0], 200)
        self.assertGreaterEqual(time.time() - t0, 0.3)
        # A slow server, and the pace a client asks for.
        for paced in ({"config": {"throttle": 500}}, {"headers": [("transfer-rate", "500")]}):
            with self.subTest(paced):
                self.config(**paced.get("config", {}))
                t0 = time.time()
                self.assertEqual(self.post(body, headers=paced.get("headers", ()))[3], reply)
                self.assertGreaterEqual(time.time() - t0, 0.15)
                self.config(throttle=0)

    def test_plain_and_tls_refusals(self):
        got = self.raw_exchange(b"\x16\x03\x01\x00\x05hello")
        self.assertEqual(got, b"HTTP/1.0 500 Non-SSL Enabled Host\r\n\r\n")
        self.config(ssl_only=True)
        status, reason, _h, _b = self.post(fc.update_body("chan", root=(1, 1)))
        self.assertEqual((status, reason), (500, "SSL Enabled Host"))

    def test_basic_authentication(self):
        self.config(auth={"user": "u", "password": "p"})
        body = fc.update_body("chan", root=(1, 1))
        status, _r, headers, _b = self.post(body)
        self.assertEqual((status, headers["www-authenticate"]), (401, 'Basic realm="chan"'))
        status = self.post(body, headers=[("Authorization", "Basic " + base64.b64encode(b"u:x").decode())])[0]
        self.assertEqual(status, 401)
        good = [("Authorization", "Basic " + base64.b64encode(b"u:p").decode())]
        self.assertEqual(self.post(body, headers=good)[0], 200)
        # Redirect requests carry no credentials and are not asked for them.
        self.assertEqual(self.post(fc.redirect_body("chan", []), request_type="redirect/14")[0], 200)
        self.config(auth={"user": "u", "password": "p", "realm": "other"})
        self.assertEqual(self.post(body)[2]["www-authenticate"], 'Basic realm="other"')
        # A server that names another realm at every refusal.
        self.config(auth={"user": "u", "password": "p", "realms": ["a", "b"]})
        named = [self.post(body)[2]["www-authenticate"] for _ in range(3)]
        self.assertEqual(named, ['Basic realm="a"', 'Basic realm="b"', 'Basic realm="a"'])

    def test_plugin(self):
        hdrs = [("Varne-id", "z"), ("Segment", "win/en")]
        status, _r, _h, body = self.post(b"hello", path="chan?plugin", request_type=None, headers=hdrs)
        self.assertEqual((status, body), (200, b"hello"))
        e = self.last()
        self.assertEqual((e["type"], e["target"]), ("plugin", "/chan?plugin"))
        self.assertIn(["Varne-id", "z"], e["headers"])
        self.config(plugin={"status": 201, "reason": "Made", "headers": [["X-Reply", "1"]], "body": "ok"})
        status, reason, headers, body = self.post(sixbit_encode(b"0123456789"), path="chan?plugin",
                                                  request_type=None, headers=[("Content-Encoding", "true")])
        self.assertEqual((status, reason, headers["x-reply"], body), (201, "Made", "1", b"ok"))
        self.assertEqual(self.last()["body_hex"], b"0123456789".hex())
        self.assertEqual(self.last()["body_length"], 14)


class Repeaters(ServerCase):
    repeaters = 2

    def test_redirect_and_repeater_behaviours(self):
        r1, r2 = self.app.listeners["r1"].port, self.app.listeners["r2"].port
        self.assertTrue(re.fullmatch(r"transmitter=%d control=%d r1=%d r2=%d" % (self.port, self.control_port, r1, r2),
                                     self.ports_line))
        self.config(redirect={"minutes": 30, "repeaters": ["r1", "r2", "r3:0"]})
        rep = self.reply(fc.redirect_body("chan", [("r9", 8080)]), request_type="redirect/14")
        self.assertEqual((rep["command"], rep["minutes"]), (7, 30))
        self.assertEqual(rep["repeaters"], [("127.0.0.1", r1), ("127.0.0.1", r2), ("r3", 0)])
        self.assertEqual(self.last()["decoded"]["tried_hosts"], [["r9", 8080]])
        # Repeaters carry the same channels, and can be told to fail.
        self.put("a", b"a")
        body = fc.update_body("chan", root=(1, 1))
        self.assertEqual(self.reply(body, port=r1)["command"], 5)
        self.control("POST", "/rule", {"listener": "r1", "command": 4})
        self.control("POST", "/rule", {"listener": "r2", "status": 502})
        self.assertEqual(self.reply(body, port=r1)["command"], 4)
        self.assertEqual(self.post(body, port=r2)[0], 502)
        self.assertEqual([e["listener"] for e in self.control("GET", "/record")][-3:], ["r1", "r1", "r2"])
        self.control("POST", "/listener", {"name": "r1", "refuse": True})
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", r1), timeout=5)
        self.control("POST", "/listener", {"name": "r1", "refuse": False})
        self.assertEqual(self.reply(body, port=r1)["command"], 5)


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
class Tls(ServerCase):
    @classmethod
    def extra_args(cls):
        cls.ca, cert, key = certs.make(os.path.join(cls.tmp, "certs"))
        return ["--tls-cert", cert, "--tls-key", key]

    def test_tls_and_plain_on_one_port(self):
        body = fc.update_body("chan", root=(1, 1))
        c = self.client(tls_ca=self.ca)
        status, _r, _h, data = c.post("chan", body)
        self.assertEqual((status, fc.parse_reply(data)["command"]), (200, 5))
        self.assertTrue(self.last()["tls"])
        self.assertEqual(self.post(body)[0], 200)
        self.config(ssl_only=True)
        self.assertEqual(self.post(body)[:2], (500, "SSL Enabled Host"))
        self.assertEqual(self.client(tls_ca=self.ca).post("chan", body)[0], 200)

    def test_failed_handshake_is_recorded(self):
        with self.assertRaises(ssl.SSLError):
            self.client(tls_ca=certs.make(os.path.join(self.tmp, "other"))[0]).post("chan", b"")
        for _ in range(50):
            rec = self.control("GET", "/record")
            if rec:
                break
            time.sleep(0.02)
        self.assertEqual(rec[-1]["type"], "tls-error")
        self.assertIn("type=tls-error", self.control("GET", "/record?format=text"))


class CommandLine(unittest.TestCase):
    def test_process_prints_ports_and_quits(self):
        with tempfile.TemporaryDirectory() as tmp:
            port_file = os.path.join(tmp, "ports")
            scenario = os.path.join(tmp, "scenario.json")
            with open(scenario, "w") as f:
                json.dump({"listeners": {"transmitter": {"inline_max": 1000}},
                           "rules": [{"match": "update", "command": 12}]}, f)
            proc = subprocess.Popen([sys.executable, os.path.join(HERE, "transmitter.py"), "--channel",
                                     "demo=" + tmp, "--port-file", port_file, "--config", scenario],
                                    stdout=subprocess.PIPE, text=True)
            try:
                line = proc.stdout.readline().strip()
                m = re.fullmatch(r"transmitter=(\d+) control=(\d+)", line)
                self.assertIsNotNone(m, line)
                with open(port_file) as f:
                    self.assertEqual(f.read().strip(), line)
                c = fc.Http(int(m.group(1)))
                self.assertEqual(fc.parse_reply(c.post("demo", fc.update_body("demo", tree={}))[3])["command"], 12)
                rep = fc.parse_reply(c.post("demo", fc.update_body("demo", tree={}))[3])
                c.close()
                by = {e["path"]: e for e in rep["listing"]["entries"]}
                self.assertEqual(by["scenario.json"]["attributes"], 0x4003)  # inline, as the scenario says
                with socket.create_connection(("127.0.0.1", int(m.group(2))), timeout=5) as s:
                    s.sendall(b"POST /quit HTTP/1.0\r\nContent-length: 0\r\n\r\n")
                    self.assertIn(b"200", s.recv(100))
                self.assertEqual(proc.wait(timeout=10), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdout.close()
