"""Shared fixture of the server tests: a transmitter started in this process
on free ports over a temporary channel root."""

import json
import os
import shutil
import socket
import tempfile
import unittest
import urllib.request

import fakeclient as fc
import transmitter


class ServerCase(unittest.TestCase):
    args = []          # extra command-line flags
    repeaters = 0

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.root = os.path.join(cls.tmp, "root")
        os.makedirs(cls.root)
        flags = ["--root", cls.root, "--repeaters", str(cls.repeaters)] + cls.extra_args()
        cls.app, cls.ctl, cls.ports_line = transmitter.start(flags)
        cls.port = cls.app.listeners["transmitter"].port
        cls.control_port = cls.ctl.listener.port

    @classmethod
    def extra_args(cls):
        return list(cls.args)

    @classmethod
    def tearDownClass(cls):
        transmitter.stop(cls.app, cls.ctl)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.control("POST", "/reset")
        chan = os.path.join(self.root, "chan")
        shutil.rmtree(chan, ignore_errors=True)
        os.makedirs(chan)
        self.chan = chan
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()

    # --- helpers ---------------------------------------------------------------

    def put(self, path, data):
        p = os.path.join(self.chan, path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return fc.md5(data)

    def control(self, method, path, data=None):
        body = json.dumps(data).encode() if data is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.control_port, path), body, method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            text = r.read().decode()
        return json.loads(text) if text.startswith(("[", "{")) else text

    def rule(self, **rule):
        self.control("POST", "/rule", rule)

    def config(self, **settings):
        self.control("POST", "/config", settings)

    def client(self, port=None, **kw):
        c = fc.Http(port or self.port, **kw)
        self.clients.append(c)
        return c

    def post(self, body, path="chan", request_type="update/14", port=None, **kw):
        return self.client(port).post(path, body, request_type, **kw)

    def reply(self, body, path="chan", request_type="update/14", version=14, **kw):
        status, _reason, _headers, data = self.post(body, path, request_type, **kw)
        self.assertEqual(status, 200)
        return fc.parse_reply(data, version)

    def raw_exchange(self, data, port=None):
        """Send bytes and read until the server closes the connection."""
        with socket.create_connection(("127.0.0.1", port or self.port), timeout=10) as s:
            s.sendall(data)
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return got
                got += chunk

    def last(self):
        return self.control("GET", "/record/last")
