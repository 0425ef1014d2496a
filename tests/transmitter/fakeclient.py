"""A minimal client for the transmitter's own tests: builds request bodies,
sends them over HTTP/1.0 and parses the replies."""

import socket
import ssl
import zlib

import checksums
from wire import Reader, Writer


def head(version=14, client=1, host="t", port=80, options=3, params=(), kind=2):
    w = Writer().u32(0xCAFEBEEF).u16(version).u64(client).string(host).u32(port).u16(options)
    if params:
        p = Writer().u8(len(params))
        for name, value in params:
            p.string(name).block(value.encode())
        w.block(p.bytes())
    else:
        w.u32(0)
    return w.u8(kind)


def encode_tree(w, node, version):
    """node: dict name -> subtree, or (checksum, mode) for a file."""
    if isinstance(node, tuple):
        w.u16(0xFFFF).checksum(node[0])
        if version >= 13:
            w.u16(node[1])
        return
    kids = [(k, v) for k, v in sorted(node.items()) if not (isinstance(v, tuple) and v[1] & 0x20)]
    w.u16(len(kids))
    for name, child in kids:
        w.string(name)
        encode_tree(w, child, version)


def platform(w, version, channel, offset=60):
    w.string("Windows NT").string("x86").string("6.1")
    if version >= 13:
        w.string("en_US")
    w.u16(-offset if version < 13 else offset)
    return w.string(channel)


def update_body(channel, version=14, root=None, tree=None, logs=(), app=None, **kw):
    w = head(version, kind=2 if root is not None else 1, **kw)
    platform(w, version, channel)
    lw = Writer()
    for t, text in logs:
        lw.u64(t).string(text)
    w.block(lw.bytes())
    w.block(app or b"")
    if root is not None:
        w.checksum(root)
    else:
        w.string("")
        encode_tree(w, tree or {}, version)
    return w.bytes()


def getfiles_body(channel, entries, version=14, options=3):
    """entries: (kind, checksum, old, offset)."""
    w = head(version, options=options, kind=4).string(channel).u32(len(entries))
    for kind, cs, old, offset in entries:
        w.u8(kind).checksum(cs)
        if kind in (2, 3):
            w.checksum(old)
        if kind in (1, 3):
            w.u32(offset)
    return w.bytes()


def redirect_body(channel, tried, version=14):
    w = head(version, kind=5)
    platform(w, version, channel)
    w.u32(0).u16(len(tried))
    for host, port in tried:
        w.string(host).u16(port)
    return w.bytes()


class Http:
    """One client connection; keeps it open between requests when asked."""

    def __init__(self, port, tls_ca=None):
        self.port = port
        self.tls_ca = tls_ca
        self.sock = None
        self.buf = b""

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        if self.tls_ca:
            ctx = ssl.create_default_context(cafile=self.tls_ca)
            s = ctx.wrap_socket(s, server_hostname="localhost")
        self.sock, self.buf = s, b""

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def post(self, path, body, request_type="update/14", headers=(), keepalive=True):
        if self.sock is None:
            self.connect()
        lines = ["POST /%s HTTP/1.0" % path, "User-Agent: test"]
        if keepalive:
            lines.append("Connection: Keep-Alive")
        lines.append("Content-length: %d" % len(body))
        lines += ["Pragma: no-cache", "Content-type: application/velmora"]
        if request_type:
            lines.append("Request-type: " + request_type)
        lines += ["%s: %s" % h for h in headers]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        return self.response()

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def response(self):
        """(status, reason, headers dict lower-cased, body)."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head_, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head_.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            n, _, v = line.partition(":")
            headers[n.strip().lower()] = v.strip()
        n = int(headers.get("content-length", "0"))
        while len(self.buf) < n:
            self._fill()
        body, self.buf = self.buf[:n], self.buf[n:]
        if headers.get("connection", "").lower() != "keep-alive":
            self.close()
        return int(parts[1]), parts[2] if len(parts) > 2 else None, headers, body


def parse_reply(body, version=14):
    """Reply header and command payload as a dict."""
    r = Reader(body)
    out = {"magic": r.u32(), "version": r.u16()}
    out["extension"] = r.take(r.u32())
    c = out["command"] = r.u8()
    if c == 1:
        out["version_to"] = r.u16()
    elif c == 2:
        out["listing"] = parse_listing(r, version)
    elif c == 6:
        out["code"] = r.u16()
    elif c == 7:
        out["minutes"] = r.u16()
        out["repeaters"] = [(r.string().decode(), r.u32()) for _ in range(r.s16())]
    elif c == 10:
        out["code"] = r.u32()
        out["text"] = r.string().decode()
    elif c in (9, 11) and r.remaining() == 8:
        out["check"] = (r.u32(), r.u32())
    elif c in (9, 11) and r.remaining():
        out["records"] = parse_file_data(r)
    out["rest"] = r.remaining()
    return out


def parse_listing(r, version):
    total, count = r.u32(), r.u32()
    prefix = b""
    entries = []
    while len(entries) < count:
        kind = r.u8()
        if kind == 5:
            name = r.string()
            prefix = name + b"/" if name else b""
            continue
        e = {"kind": kind}
        if kind in (1, 2, 3, 4):
            e["path"] = (prefix + r.string()).decode()
        if kind in (1, 3):
            e["checksum"] = r.checksum()
            e["size"] = r.u32()
            if version < 13:
                b = r.u8()
                e["attributes"] = {1: 0x4003, 2: 0x8003}.get(b, 3)
            else:
                e["attributes"] = r.u16()
            if e["attributes"] & 0xC000:
                e["inline"] = r.take(r.u32())
        entries.append(e)
    return {"total": total, "entries": entries}


def parse_file_data(r):
    count, total = r.u32(), r.s32()
    records = []
    for _ in range(count):
        rec = {"kind": r.u8(), "flags": r.u16(), "checksum": r.checksum()}
        if rec["kind"] in (2, 3):
            rec["old"] = r.checksum()
        rec["offset"] = r.u32() if rec["kind"] in (1, 3) else 0
        data = r.take(r.u32())
        if rec["flags"] & 1:
            data = zlib.decompress(data, -15)
        rec["data"] = data
        records.append(rec)
    return {"total": total, "records": records}


def md5(data):
    return checksums.md5_checksum(data)
