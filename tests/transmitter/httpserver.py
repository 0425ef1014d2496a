"""A small HTTP/1.0 server: one thread per connection, keep-alive when the
client asks for it, TLS told apart from plain HTTP by the first byte, and
the faults that tests ask for when a response is written."""

import socket
import ssl
import threading
import time
import traceback

IDLE_TIMEOUT = 30.0
GARBAGE = bytes(range(14, 256)) + b"\x00\x01garbage"
MAX_LINE = 8192
REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
           500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable",
           504: "Gateway Timeout"}


class Request:
    def __init__(self):
        self.method = self.target = self.version = None
        self.headers = []  # (name, value) in arrival order
        self.body = b""
        self.tls = False
        self.peer = None
        self.connection = 0  # which connection of its listener, from 1

    def header(self, name):
        name = name.lower()
        for n, v in self.headers:
            if n.lower() == name:
                return v
        return None


class Response:
    def __init__(self, status=200, body=b"", headers=None, reason=None):
        self.status = status
        self.reason = reason if reason is not None else REASONS.get(status, "Status")
        self.headers = list(headers or [])
        self.body = body
        self.fault = None         # dict: {"fault": name, ...}
        self.keepalive = True     # False: always close after this response
        self.raw = None           # bytes sent instead of a whole response
        self.rate = 0             # bytes per second for this response, 0 = the listener's


class ConnectionClosed(Exception):
    pass


class Stream:
    """Buffered reading of lines and counted bytes from a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionClosed()
        self.buf += chunk

    def line(self):
        while b"\r\n" not in self.buf:
            if len(self.buf) > MAX_LINE:
                raise ConnectionClosed()
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def read(self, n):
        while len(self.buf) < n:
            self._fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data


def read_request(stream):
    """Request line, headers and body; None at a clean end of input."""
    try:
        line = stream.line()
    except ConnectionClosed:
        return None
    req = Request()
    parts = line.decode("latin-1").split(" ")
    if len(parts) < 3:
        raise ConnectionClosed()
    req.method, req.target, req.version = parts[0], parts[1], " ".join(parts[2:])
    if req.target.lower().startswith("http://"):
        # The absolute form that a client sends to a proxy.
        rest = req.target[7:]
        req.target = rest[rest.find("/"):] if "/" in rest else "/"
    while True:
        h = stream.line()
        if not h:
            break
        text = h.decode("latin-1")
        if ":" in text:
            name, value = text.split(":", 1)
            req.headers.append((name.strip(), value.strip()))
    length = req.header("Content-length")
    if (req.header("Transfer-Encoding") or "").lower() == "chunked":
        req.body = read_chunked(stream)
    elif length is not None and length.isdigit():
        req.body = stream.read(int(length))
    return req


def read_chunked(stream):
    body = b""
    while True:
        size = int(stream.line().split(b";")[0].strip() or b"0", 16)
        if size == 0:
            while stream.line():
                pass
            return body
        body += stream.read(size)
        stream.line()


def wants_keepalive(req):
    for name in ("Connection", "Proxy-Connection"):
        v = req.header(name)
        if v is not None and v.lower() == "keep-alive":
            return True
    return False


class Listener:
    """One listening socket (the transmitter or a repeater)."""

    def __init__(self, name, handler, port=0, tls_context=None):
        self.name = name
        self.handler = handler
        self.tls_context = tls_context
        self.port = port
        self.throttle = 0  # bytes per second, 0 = unlimited
        self.on_event = None  # called with events that are not requests
        self.sock = None
        self.refusing = False
        self.closed = False
        self.accepted = 0  # connections accepted so far
        self.lock = threading.Lock()
        self._open()
        self.thread = threading.Thread(target=self._accept_loop, daemon=True, name="listen-" + name)
        self.thread.start()

    def _open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(64)
        self.port = s.getsockname()[1]
        self.sock = s

    def set_refusing(self, refusing):
        """Close the listening socket so that connections are refused, or
        open it again on the same port."""
        with self.lock:
            if refusing and not self.refusing:
                self.refusing = True
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.sock.close()
            elif not refusing and self.refusing:
                self._open()
                self.refusing = False

    def close(self):
        self.closed = True
        self.set_refusing(True)

    def _accept_loop(self):
        while not self.closed:
            sock = self.sock
            try:
                conn, peer = sock.accept()
            except OSError:
                # Closed to refuse connections: wait until it is opened again.
                while self.refusing and not self.closed:
                    time.sleep(0.02)
                continue
            self.accepted += 1
            threading.Thread(target=self._serve, args=(conn, peer, self.accepted),
                             daemon=True).start()

    def _serve(self, conn, peer, number):
        conn.settimeout(IDLE_TIMEOUT)
        tls = False
        try:
            first = conn.recv(1, socket.MSG_PEEK)
            if not first:
                return
            if first == b"\x16":
                if self.tls_context is None:
                    # A TLS hello at a plain server: answer in plain HTTP.
                    conn.sendall(b"HTTP/1.0 500 Non-SSL Enabled Host\r\n\r\n")
                    linger_close(conn)
                    return
                try:
                    conn = self.tls_context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    if self.on_event:
                        self.on_event(self, {"type": "tls-error", "error": str(e)})
                    return
                tls = True
            stream = Stream(conn)
            while True:
                req = read_request(stream)
                if req is None:
                    return
                req.tls, req.peer, req.connection = tls, peer, number
                try:
                    resp = self.handler(self, req)
                except Exception:  # a bug here must not look like a network fault
                    traceback.print_exc()
                    resp = Response(500, b"", reason="Transmitter Error")
                keep = self._write(conn, req, resp)
                if not keep:
                    return
        except (ConnectionClosed, OSError, ssl.SSLError, socket.timeout):
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _send(self, conn, data, rate=0):
        rates = [r for r in (rate, self.throttle) if r > 0]
        rate = min(rates) if rates else 0
        if not rate:
            conn.sendall(data)
            return
        piece = max(1, rate // 20)
        for i in range(0, len(data), piece):
            conn.sendall(data[i:i + piece])
            time.sleep(len(data[i:i + piece]) / rate)

    def _write(self, conn, req, resp):
        """Send the response with its fault; True to keep the connection."""
        fault = resp.fault or {}
        name = fault.get("fault")

        def send(data):
            self._send(conn, data, resp.rate)

        if name == "stall":
            time.sleep(float(fault.get("seconds", 5)))
        if name == "close_before_status":
            return False
        if name == "garbage":
            # No line end anywhere, so that no status line can be read.
            send(bytes.fromhex(fault["bytes_hex"]) if "bytes_hex" in fault else GARBAGE)
            return False
        if resp.raw is not None:
            send(resp.raw)
            return False
        body = resp.body
        keep = resp.keepalive and wants_keepalive(req) and name not in (
            "close_mid_body", "truncate", "wrong_length")
        length = len(body) + int(fault.get("delta", 0)) if name == "wrong_length" else len(body)
        head = ["HTTP/1.0 %d %s" % (resp.status, resp.reason)] if resp.reason else ["HTTP/1.0 %d" % resp.status]
        for n, v in resp.headers:
            head.append("%s: %s" % (n, v))
        head.append("Content-length: %d" % max(length, 0))
        if keep or name == "keepalive_close":
            head.append("Connection: Keep-Alive")
        data = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
        if name == "close_mid_body":
            cut = int(fault.get("at", len(body) // 2))
            send(data + body[:cut])
            return False
        if name == "truncate":
            send(data + body[:int(fault["at"])])
            return False
        if name == "stall_mid_body":
            cut = int(fault.get("at", len(body) // 2))
            send(data + body[:cut])
            time.sleep(float(fault.get("seconds", 5)))
            send(body[cut:])
            return keep
        if name == "drip":
            # The head and the body up to "at" at once, then one byte every
            # "interval" seconds: slow enough to be useless, never silent.
            cut = int(fault.get("at", len(body) // 2))
            send(data + body[:cut])
            for i in range(cut, len(body)):
                time.sleep(float(fault.get("interval", 0.3)))
                conn.sendall(body[i:i + 1])
            return keep
        send(data + body)
        if name == "keepalive_close":
            return False
        return keep


def linger_close(conn):
    """Close after reading what the peer already sent, so that the close is
    a FIN and not a reset that could destroy the reply in flight."""
    try:
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(0.5)
        while conn.recv(65536):
            pass
    except OSError:
        pass


def make_tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx
