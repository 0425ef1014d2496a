#!/usr/bin/env python3
"""Runs a test program that needs host commands it cannot run itself.

usage: run_with_host.py PROGRAM [ARGS...]

The security library's tests make keys and certificates with the openssl
command line and run Python TLS peers. Under Wine the test program cannot
start them, so this wrapper runs them for it as host processes: it listens
on 127.0.0.1 and tells the program the port in VEZURU_TEST_COMMAND_PORT.
One connection per command; the program sends

  run <command>\\n    the reply is "<exit status>\\n" and the command's output
  start <command>\\n  the reply is the first line of the command's output;
                      the connection closes when the command has exited

Under Wine a quoted path 'C:\\...' in a command is the host path that the
drive names in the Wine prefix ($WINEPREFIX/dosdevices/c:/...).
"""
import os
import re
import socket
import subprocess
import sys
import threading

WINDOWS_PATH = re.compile(r"'([A-Za-z]):\\([^']*)'")


def host_command(command):
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return WINDOWS_PATH.sub(
        lambda m: "'%s/dosdevices/%s:/%s'" % (prefix, m.group(1).lower(),
                                             m.group(2).replace("\\", "/")), command)


def read_request(conn):
    request = b""
    while not request.endswith(b"\n"):
        piece = conn.recv(4096)
        if not piece:
            return None
        request += piece
    return request[:-1].decode()


def serve(conn):
    with conn:
        request = read_request(conn)
        if request is None or " " not in request:
            return
        verb, command = request.split(" ", 1)
        command = host_command(command)
        if verb == "run":
            done = subprocess.run(command, shell=True, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
            conn.sendall(b"%d\n" % done.returncode + done.stdout)
        elif verb == "start":
            process = subprocess.Popen(command, shell=True, stdout=subprocess.PIPE)
            conn.sendall(process.stdout.readline())
            process.stdout.read()
            process.wait()


def accept_forever(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[0] == "":
        argv = argv[1:]  # no emulator in the native build
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=accept_forever, args=(listener,), daemon=True).start()
    env = dict(os.environ)
    env["VEZURU_TEST_COMMAND_PORT"] = str(listener.getsockname()[1])
    try:
        return subprocess.call(argv, env=env)
    finally:
        listener.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
