#!/usr/bin/env python3
"""Many simultaneous clients of one small update against one
vezuru-transmitter on loopback: each client opens a connection, sends the
root checksum of version 1 (the transmitter answers with the listing to
version 2) and, on the same kept connection, a getfiles request for the
changed file. Reports requests per second, the slowest client and the
transmitter's peak RSS.

Requests are built and parsed by the test transmitter's independent client
code (tests/transmitter/fakeclient.py), not by the library.

usage: server_load_bench.py [--clients N] [--bin DIR] [--threads N]
"""
import argparse
import asyncio
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "transmitter"))

import channel  # noqa: E402
import fakeclient  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def request(path, body, request_type):
    head = ("POST /%s HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-length: %d\r\n"
            "Content-type: application/velmora\r\nRequest-type: %s\r\n\r\n"
            % (path, len(body), request_type))
    return head.encode() + body


async def read_reply(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    body = await reader.readexactly(length)
    return int(head.split(b" ")[1]), body


async def one_client(port, update, getfiles, latencies):
    started = time.monotonic()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write(update)
        status, body = await read_reply(reader)
        assert status == 200 and fakeclient.parse_reply(body)["command"] == 2, status
        writer.write(getfiles)
        status, body = await read_reply(reader)
        assert status == 200 and fakeclient.parse_reply(body)["command"] == 9, status
    finally:
        writer.close()
    latencies.append(time.monotonic() - started)


async def run_clients(port, count, update, getfiles):
    latencies = []
    started = time.monotonic()
    results = await asyncio.gather(*(one_client(port, update, getfiles, latencies)
                                     for _ in range(count)), return_exceptions=True)
    wall = time.monotonic() - started
    failures = [r for r in results if isinstance(r, BaseException)]
    return wall, latencies, failures


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--bin", default=os.path.join(TOP, "build", "release", "bin"))
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    for tool in ("vezuru-publish", "vezuru-transmitter"):
        if not os.access(os.path.join(args.bin, tool), os.X_OK):
            sys.exit("server_load_bench: %s is missing (scripts/build release)" % tool)
    work = tempfile.mkdtemp(prefix="vezuru-load-")
    server = None
    try:
        source, store = os.path.join(work, "source"), os.path.join(work, "store")
        for i in range(100):
            write(os.path.join(source, "d%d" % (i % 10), "f%03d.txt" % i), b"file %d\n" % i * 100)
        publish = [os.path.join(args.bin, "vezuru-publish"), "--store", store, "publish", "demo", source]
        subprocess.run(publish, check=True, stdout=subprocess.DEVNULL)
        root = channel.version_view(channel.scan(source, channel.ContentStore()), 14).checksum
        changed = b"the small update\n" * 50
        write(os.path.join(source, "d3", "f003.txt"), changed)
        subprocess.run(publish, check=True, stdout=subprocess.DEVNULL)

        port_file = os.path.join(work, "port")
        server = subprocess.Popen(
            [os.path.join(args.bin, "vezuru-transmitter"), "--store", store, "--quiet",
             "--listen", "127.0.0.1:0", "--port-file", port_file, "--threads", str(args.threads),
             "--max-connections", str(args.clients + 10)], stderr=subprocess.DEVNULL)
        while not os.path.exists(port_file):
            time.sleep(0.02)
        with open(port_file) as f:
            port = int(f.read())
        update = request("demo", fakeclient.update_body("demo", 14, root=root), "update/14")
        getfiles = request("demo", fakeclient.getfiles_body(
            "demo", [(1, fakeclient.md5(changed), None, 0)]), "getfiles/3")
        rss_idle = peak_rss_kib(server.pid)
        # Enough descriptors for every client at once.
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * args.clients)), hard))
        wall, latencies, failures = asyncio.run(run_clients(port, args.clients, update, getfiles))
        latencies.sort()
        print("%d clients at once, %d requests each, %d transmitter threads"
              % (args.clients, 2, args.threads))
        print("  wall                 %.3f s" % wall)
        print("  requests per second  %.0f" % (2 * len(latencies) / wall))
        if latencies:
            print("  client time median   %.3f s, slowest %.3f s"
                  % (latencies[len(latencies) // 2], latencies[-1]))
        print("  failed clients       %d" % len(failures))
        print("  transmitter peak RSS %.1f MiB (%.1f MiB before the clients)"
              % (peak_rss_kib(server.pid) / 1024, rss_idle / 1024))
        return 1 if failures else 0
    finally:
        if server:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
