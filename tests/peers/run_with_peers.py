#!/usr/bin/env python3
"""Runs a test program with real proxy peers on loopback ports.

usage: run_with_peers.py [--squid] [--squid-basic] [--squid-ntlm]
                         [--squid-challenge] [--dante] -- PROGRAM [ARGS...]

Starts squid (HTTP proxy) and/or danted (SOCKS 4) on free ports of
127.0.0.1 with configurations written into a temporary directory, tells the
program where they are through environment variables, runs it (PROGRAM may
be "wine prog.exe"), stops the peers and returns the program's exit status.

  VEZURU_TEST_SQUID_PORT        squid's http_port
  VEZURU_TEST_SQUID_BASIC_PORT  the port of a squid that demands Basic proxy
                                authentication (--squid-basic), and
  VEZURU_TEST_SQUID_BASIC_CREDENTIALS  the "user:password" it accepts
  VEZURU_TEST_SQUID_NTLM_PORT   (--squid-ntlm) a squid that demands NTLM
                                proxy authentication,
  VEZURU_TEST_SQUID_NTLM_BASIC_PORT  one that offers NTLM and then Basic,
  VEZURU_TEST_SQUID_NEGOTIATE_PORT   one that demands Negotiate (NTLM tokens
                                only: Kerberos has no keytab here),
  VEZURU_TEST_SQUID_NTLM_DROP_PORT   and a relay to the first that passes
                                on its NTLM challenge, then takes the
                                client's answer and closes the connection
                                (a proxy that drops the connection in
                                mid-exchange);
  VEZURU_TEST_SQUID_NTLM_USER   the user name they accept (any domain; the
                                password is not checked, see
                                ntlm_user_helper.py)
  VEZURU_TEST_SQUID_KEEPING_BASIC_PORT  (--squid-challenge, with
                                --squid-basic and --squid-ntlm) a squid as
                                the Basic one, and
  VEZURU_TEST_SQUID_KEEPING_NTLM_PORT   one as the NTLM one, whose 407s
                                carry a 20 KB error page and, as older
                                squids sent it, "Proxy-Connection:
                                keep-alive";
  VEZURU_TEST_SQUID_NTLM_SLOW_BODY_PORT  a relay to the NTLM squid that
                                passes on each 407's head and the start of
                                its body at once and the rest after a pause
                                (a challenge body that is still on its way)
  VEZURU_TEST_SOCKS_PORT        danted's port
  VEZURU_TEST_SOCKS_BLOCKED_PORT a target port that danted refuses
"""
import argparse
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log_tail(log):
    if not log or not os.path.exists(log):
        return ""
    with open(log, errors="replace") as f:
        return f"--- {log}\n" + f.read()[-4000:]


def start_listening(name, log, launch, attempts=3):
    """Starts a peer with launch(port) -> process on a free port and waits
    until it listens: (port, process). A port found free may be taken by
    another test before the peer binds it, so a peer that exits at start-up
    is tried again on a new port."""
    for attempt in range(attempts):
        port = free_port()
        process = launch(port)
        try:
            wait_listening(port, process, name)
            return port, process
        except RuntimeError as error:
            stop(process)
            if attempt + 1 == attempts:
                raise RuntimeError(f"{error}\n{log_tail(log)}")


def wait_listening(port, process, name, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{name} exited with {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"{name} does not listen on {port}")


# The user and password that the authenticating squid accepts (a test
# account of the tests' own, handed to the program through the environment).
BASIC_USER = "vezuru"
BASIC_PASSWORD = "proxy-test"


# The user name that the NTLM squids accept.
NTLM_USER = "vezuru"


def ntlm_access(work, basic, negotiate=False):
    # squid runs its helpers as its effective user, which may not reach the
    # source tree (a checkout under /root): the helper goes into the work
    # directory, and runs on the system's python.
    helper = os.path.join(work, "ntlm_user_helper.py")
    if not os.path.exists(helper):
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "ntlm_user_helper.py"), helper)
        os.chmod(helper, 0o644)
    ntlm = f"/usr/bin/python3 {helper} {NTLM_USER} -- /usr/lib/squid/ntlm_fake_auth"
    if negotiate:
        # Negotiate carrying NTLM tokens (as clients without Kerberos send
        # them) goes to the NTLM helper; Kerberos tokens to squid's
        # Kerberos helper, which has no keytab here and refuses them.
        access = ("auth_param negotiate program /usr/lib/squid/negotiate_wrapper_auth "
                  f"--ntlm {ntlm} --kerberos /usr/lib/squid/negotiate_kerberos_auth\n"
                  "auth_param negotiate children 2 startup=1 idle=1\n")
    else:
        access = (f"auth_param ntlm program {ntlm}\n"
                  "auth_param ntlm children 2 startup=1 idle=1\n")
    if basic:
        # Offered after NTLM, in the order of the auth_param lines.
        access += ("auth_param basic program /usr/lib/squid/basic_fake_auth\n"
                   "auth_param basic children 1 startup=1 idle=1\n"
                   "auth_param basic realm vezuru-test\n")
    return access + ("acl authenticated proxy_auth REQUIRED\n"
                     "http_access deny !authenticated\n"
                     "http_access allow localhost\n")


# The size of the error page that the keeping squids send with a 407.
CHALLENGE_PAGE_BYTES = 20000


def challenge_pages(logs):
    """An error_directory of squid's own pages, but for the page of a 407,
    which is CHALLENGE_PAGE_BYTES long; with the lines for squid.conf."""
    pages = os.path.join(logs, "errors")
    shutil.copytree("/usr/share/squid/errors/templates", pages)
    line = "<p>Authenticate to the proxy before you ask it again.</p>\n"
    with open(os.path.join(pages, "ERR_CACHE_ACCESS_DENIED"), "w") as f:
        f.write("<html><body>\n")
        f.write(line * ((CHALLENGE_PAGE_BYTES - 30) // len(line)))
        f.write("</body></html>\n")
    for root, dirs, files in os.walk(pages):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    return (f"error_directory {pages}\n"
            "reply_header_add Proxy-Connection keep-alive all\n")


def start_squid(work, env, basic=False, ntlm=None, keeping=False):
    """A squid; basic: demanding Basic; ntlm: "ntlm", "ntlm-basic" or
    "negotiate", demanding NTLM as run_with_peers' doc says; keeping: with
    the large 407 page and Proxy-Connection of the keeping squids."""
    name = ("squid-" + ntlm if ntlm else "squid-basic") if basic or ntlm else "squid"
    if keeping:
        name = name.replace("squid-", "squid-keeping-")
    logs = os.path.join(work, name)
    os.makedirs(logs)
    if os.geteuid() == 0:
        # squid drops to its effective user, which must write the logs.
        proxy = pwd.getpwnam("proxy")
        os.chown(logs, proxy.pw_uid, proxy.pw_gid)
    access = "http_access allow localhost\n"
    if basic:
        # Basic proxy authentication against a password file of its own.
        passwords = os.path.join(logs, "passwords")
        digest = subprocess.run(["openssl", "passwd", "-apr1", BASIC_PASSWORD],
                                check=True, capture_output=True, text=True).stdout.strip()
        with open(passwords, "w") as f:
            f.write(f"{BASIC_USER}:{digest}\n")
        os.chmod(passwords, 0o644)
        access = (f"auth_param basic program /usr/lib/squid/basic_ncsa_auth {passwords}\n"
                  "auth_param basic realm vezuru-test\n"
                  "acl authenticated proxy_auth REQUIRED\n"
                  "http_access deny !authenticated\n"
                  "http_access allow localhost\n")
    if ntlm:
        access = ntlm_access(work, ntlm == "ntlm-basic", ntlm == "negotiate")
    if keeping:
        access = challenge_pages(logs) + access
    conf = os.path.join(work, name + ".conf")
    cache_log = os.path.join(logs, "cache.log")

    def launch(port):
        with open(conf, "w") as f:
            f.write(f"""http_port 127.0.0.1:{port}
pid_filename {logs}/squid.pid
cache_log {cache_log}
access_log {logs}/access.log
coredump_dir {logs}
cache deny all
cache_mem 4 MB
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
acl localhost src 127.0.0.1/32
acl CONNECT method CONNECT
{access}http_access deny all
""")
            if os.geteuid() == 0:
                f.write("cache_effective_user proxy\n")
        return subprocess.Popen(["squid", "-N", "-f", conf], cwd=logs,
                                start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    port, process = start_listening(name, cache_log, launch)
    if keeping:
        env["VEZURU_TEST_" + name.upper().replace("-", "_") + "_PORT"] = str(port)
    elif ntlm:
        env["VEZURU_TEST_SQUID_" + ntlm.upper().replace("-", "_") + "_PORT"] = str(port)
        env["VEZURU_TEST_SQUID_NTLM_USER"] = NTLM_USER
    elif basic:
        env["VEZURU_TEST_SQUID_BASIC_PORT"] = str(port)
        env["VEZURU_TEST_SQUID_BASIC_CREDENTIALS"] = f"{BASIC_USER}:{BASIC_PASSWORD}"
    else:
        env["VEZURU_TEST_SQUID_PORT"] = str(port)
    return process, cache_log


def content_length(head):
    """The Content-Length of a message head (bytes), or None."""
    for line in head.lower().split(b"\r\n"):
        if line.startswith(b"content-length:"):
            return int(line.split(b":", 1)[1])
    return None


class Relay:
    """A peer of the test's own between the program and a proxy on port
    target: it listens on a port of its own, named in env[variable], and
    passes each connection on, on a thread of its own, with
    relay(client, upstream)."""

    def __init__(self, target, env, variable):
        self.target = target
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        env[variable] = str(self.listener.getsockname()[1])
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target))
        except OSError:
            client.close()
            return
        self.relay(client, upstream)

    def relay(self, client, upstream):
        raise NotImplementedError

    def poll(self):
        return None

    def stop(self):
        self.listener.close()


class DroppingRelay(Relay):
    """Passes connections on to a proxy; once it has passed on a response
    that carries an NTLM challenge, it takes the client's next request (the
    answer to the challenge) without passing it on and closes the
    connection."""

    CHALLENGE = b"Proxy-Authenticate: NTLM T"

    @staticmethod
    def complete(seen, needle=b""):
        """Whether seen holds a whole message (after needle, when given)."""
        at = seen.rfind(needle) if needle else 0
        if at < 0:
            return False
        head_end = seen.find(b"\r\n\r\n", at)
        if head_end < 0:
            return False
        length = content_length(seen[:head_end]) or 0
        return len(seen) - (head_end + 4) >= length

    def relay(self, client, upstream):
        challenged = threading.Event()

        def responses():
            seen = b""
            try:
                while not challenged.is_set():
                    data = upstream.recv(65536)
                    if not data:
                        break
                    client.sendall(data)
                    seen += data
                    if self.complete(seen, self.CHALLENGE):
                        challenged.set()
            except OSError:
                pass

        threading.Thread(target=responses, daemon=True).start()
        held = b""
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if challenged.is_set():
                    held += data
                    if self.complete(held):
                        break
                else:
                    upstream.sendall(data)
        except OSError:
            pass
        for s in (client, upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


class SlowChallengeRelay(Relay):
    """Passes connections on to a proxy, byte for byte; of each 407 it
    passes on the head and the first bytes of the body at once and the rest
    of the body after a pause. From the first other response on it only
    passes bytes (the tunnel's, or the replies on a kept connection)."""

    EARLY_BODY_BYTES = 100
    PAUSE_SECONDS = 0.5

    @staticmethod
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def responses(self, upstream, client):
        seen = b""
        try:
            while True:
                head_end = seen.find(b"\r\n\r\n")
                if head_end < 0:
                    data = upstream.recv(65536)
                    if not data:
                        client.sendall(seen)
                        break
                    seen += data
                    continue
                head = seen[:head_end + 4]
                length = content_length(head)
                if not head.startswith(b"HTTP/1.1 407") or length is None:
                    client.sendall(seen)
                    self.pipe(upstream, client)
                    return
                while len(seen) < len(head) + length:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    seen += data
                early = len(head) + min(self.EARLY_BODY_BYTES, length)
                client.sendall(seen[:early])
                time.sleep(self.PAUSE_SECONDS)
                client.sendall(seen[early:len(head) + length])
                seen = seen[len(head) + length:]
        except OSError:
            pass
        try:
            client.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def relay(self, client, upstream):
        answers = threading.Thread(target=self.responses, args=(upstream, client), daemon=True)
        answers.start()
        self.pipe(client, upstream)
        answers.join()
        for s in (client, upstream):
            s.close()


def start_dante(work, env):
    blocked = free_port()
    conf = os.path.join(work, "danted.conf")
    log = os.path.join(work, "danted.log")

    def launch(port):
        with open(conf, "w") as f:
            f.write(f"""logoutput: {log}
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks block {{ from: 0.0.0.0/0 to: 127.0.0.1/32 port = {blocked} }}
socks pass {{ from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }}
""")
        return subprocess.Popen(["danted", "-f", conf, "-p", os.path.join(work, "danted.pid")],
                                start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    port, process = start_listening("danted", log, launch)
    env["VEZURU_TEST_SOCKS_PORT"] = str(port)
    env["VEZURU_TEST_SOCKS_BLOCKED_PORT"] = str(blocked)
    return process, log


def stop(process):
    """Ends the peer and every child it forked (its own process group)."""
    if isinstance(process, (DroppingRelay, SlowChallengeRelay)):
        process.stop()
        return
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    try:
        os.killpg(process.pid, signal.SIGKILL)  # children that outlived it
    except (ProcessLookupError, PermissionError):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--squid", action="store_true")
    parser.add_argument("--dante", action="store_true")
    parser.add_argument("--squid-basic", action="store_true",
                        help="also a squid that demands Basic proxy authentication")
    parser.add_argument("--squid-ntlm", action="store_true",
                        help="also the squids that demand NTLM proxy authentication")
    parser.add_argument("--squid-challenge", action="store_true",
                        help="also the keeping squids and the slow relay "
                             "(with --squid-basic and --squid-ntlm)")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        parser.error("no program")
    env = dict(os.environ)
    work = tempfile.mkdtemp(prefix="vezuru-peers-")
    os.chmod(work, 0o755)
    peers = []
    try:
        if args.squid:
            peers.append(start_squid(work, env))
        if args.squid_basic:
            peers.append(start_squid(work, env, basic=True))
        if args.squid_ntlm:
            peers.append(start_squid(work, env, ntlm="ntlm"))
            peers.append(start_squid(work, env, ntlm="ntlm-basic"))
            peers.append(start_squid(work, env, ntlm="negotiate"))
            relay = DroppingRelay(int(env["VEZURU_TEST_SQUID_NTLM_PORT"]), env,
                                 "VEZURU_TEST_SQUID_NTLM_DROP_PORT")
            peers.append((relay, ""))
        if args.squid_challenge:
            peers.append(start_squid(work, env, basic=True, keeping=True))
            peers.append(start_squid(work, env, ntlm="ntlm", keeping=True))
            relay = SlowChallengeRelay(int(env["VEZURU_TEST_SQUID_NTLM_PORT"]), env,
                                       "VEZURU_TEST_SQUID_NTLM_SLOW_BODY_PORT")
            peers.append((relay, ""))
        if args.dante:
            peers.append(start_dante(work, env))
        result = subprocess.run(program, env=env)
        if result.returncode != 0:
            for _, log in peers:
                sys.stderr.write(log_tail(log))
        return result.returncode
    except RuntimeError as error:
        sys.stderr.write(f"run_with_peers: {error}\n")
        for _, log in peers:
            sys.stderr.write(log_tail(log))
        return 1
    finally:
        for process, _ in reversed(peers):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
