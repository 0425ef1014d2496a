#!/usr/bin/env python3
"""End-to-end benchmark: vlm against the test transmitter and against
vezuru-transmitter (when it is built beside vlm), compared in the same run
with an rsync daemon on 127.0.0.1 (plain and with --fsync, the durable
reference), on one generated tree.

usage: e2e_bench.py [--quick] [--files N] [--dirs N] [--megabytes N]
                    [--changed PERCENT] [--repeat N] [--work DIR] [--vlm PATH]
                    [--no-syscalls] [--keep] [--no-server]

Scenarios, each measured for every tool against the same tree:
  first sync  an empty client directory
  no change   the client already up to date
  N% changed  a block overwritten in N% of the files (size kept)
  added/removed  ten new files, ten files removed
  check-only  after another N% changed: vlm check against rsync -n

For each: wall time, the client's CPU (user + system, its children included),
its peak RSS and, in a separate untimed pass, its system calls per file
(perf stat on the system-call tracepoints, or strace -c -f without perf). The server's CPU over the same run is read from /proc (the
transmitter's threads; the rsync daemon's forked children once reaped), so the
client's share of a vlm run (wall minus the transmitter's CPU) can be set
against rsync's wall time. Figures are medians over --repeat runs.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
TRANSMITTER = os.path.join(TOP, "tests", "transmitter", "transmitter.py")
TICKS = os.sysconf("SC_CLK_TCK")

SCENARIOS = ("first sync", "no change", "changed", "added/removed", "check-only")
TOOLS = ["vlm", "rsync", "rsync --fsync"]
SERVER_TOOL = "vlm+server"  # vlm against vezuru-transmitter


# --- the tree ---------------------------------------------------------------

def generate_tree(root, files, dirs, total_bytes, seed=1):
    """files spread over dirs directories two levels deep; sizes drawn from
    an exponential distribution around the mean so that a few are large."""
    rng = random.Random(seed)
    mean = max(1, total_bytes // max(1, files))
    fanout = max(1, int(dirs ** 0.5))
    dir_names = [os.path.join("d%03d" % (i // fanout), "e%03d" % (i % fanout)) for i in range(dirs)]
    for d in dir_names:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    paths = []
    for i in range(files):
        size = min(int(rng.expovariate(1.0 / mean)), 64 * mean)
        path = os.path.join(root, dir_names[i % dirs], "f%05d.bin" % i)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        paths.append(path)
    return paths


def change_files(paths, percent, seed):
    """Overwrites a 1 KiB block in the middle of percent% of the files."""
    rng = random.Random(seed)
    chosen = rng.sample(paths, max(1, len(paths) * percent // 100))
    for path in chosen:
        size = os.path.getsize(path)
        block = min(1024, size)
        with open(path, "r+b") as f:
            f.seek((size - block) // 2)
            f.write(rng.randbytes(block))
    # The mtime must move even on a coarse clock, or rsync's quick check misses it.
    later = time.time() + 2
    for path in chosen:
        os.utime(path, (later, later))
    return chosen


def add_and_remove(paths, count, seed):
    """Removes count files and adds count new ones beside others; paths is
    updated in place. The new files, for check_copy."""
    rng = random.Random(seed)
    for path in rng.sample(paths, count):
        os.remove(path)
        paths.remove(path)
    added = []
    for i in range(count):
        beside = rng.choice(paths)
        path = os.path.join(os.path.dirname(beside), "new%d-%05d.bin" % (seed, i))
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randrange(1000, 50000)))
        added.append(path)
    paths.extend(added)
    return added


def check_copy(source, client, changed):
    """The client holds the source's files with their sizes, and the changed
    ones byte for byte: a tool that skipped work would look fast."""
    def listing(root):
        found = {}
        for directory, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".tidewell")]
            for name in files:
                if not name.startswith(".tidewell"):
                    path = os.path.join(directory, name)
                    found[os.path.relpath(path, root)] = os.path.getsize(path)
        return found
    if listing(source) != listing(client):
        sys.exit("e2e_bench: %s differs from the source tree" % client)
    for path in changed:
        with open(path, "rb") as a, open(os.path.join(client, os.path.relpath(path, source)), "rb") as b:
            if a.read() != b.read():
                sys.exit("e2e_bench: %s in %s differs from the source" % (path, client))


def tree_bytes(paths):
    return sum(os.path.getsize(p) for p in paths)


# --- servers ------------------------------------------------------------------

def process_cpu(pid):
    """User + system seconds of pid, its threads and its reaped children."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime is field 14, cstime field 17.
    return sum(int(x) for x in fields[11:15]) / TICKS


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit("e2e_bench: %s exited at start" % what)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("e2e_bench: %s did not start" % what)


class Transmitter:
    def __init__(self, source, work):
        port_file = os.path.join(work, "transmitter.ports")
        self.log = open(os.path.join(work, "transmitter.log"), "w")
        # The test transmitter gives a send 30 s, too little for a large
        # first sync on a loaded machine: it runs here with a longer one.
        launcher = ("import runpy, sys; sys.path.insert(0, %r); import httpserver; "
                    "httpserver.IDLE_TIMEOUT = 3600.0; sys.argv = sys.argv[1:]; "
                    "runpy.run_path(sys.argv[0], run_name='__main__')"
                    % os.path.dirname(TRANSMITTER))
        self.process = subprocess.Popen(
            [sys.executable, "-c", launcher, TRANSMITTER, "--publish", source,
             "--port-file", port_file],
            stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and os.path.getsize(port_file)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                sys.exit("e2e_bench: the transmitter did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            ports = dict(item.split("=") for item in f.read().split())
        self.url = "http://127.0.0.1:%s/%s" % (ports["transmitter"], os.path.basename(source))

    def cpu(self):
        return process_cpu(self.process.pid)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class ServerTransmitter:
    """vezuru-transmitter serving a store that vezuru-publish fills from the
    tree; republish() makes the changed tree the next version (untimed, as
    the rsync daemon also serves a tree that was changed beforehand)."""

    def __init__(self, source, work, bindir):
        self.source = source
        self.store = os.path.join(work, "store")
        self.publisher = os.path.join(bindir, "vezuru-publish")
        shutil.rmtree(self.store, ignore_errors=True)
        self.republish()
        self.port, self.metrics = free_port(), free_port()
        self.log = open(os.path.join(work, "vezuru-transmitter.log"), "w")
        self.process = subprocess.Popen(
            [os.path.join(bindir, "vezuru-transmitter"), "--store", self.store, "--quiet",
             "--listen", "127.0.0.1:%d" % self.port, "--metrics", "127.0.0.1:%d" % self.metrics],
            stdout=self.log, stderr=self.log)
        wait_for_port(self.port, self.process, "vezuru-transmitter")
        wait_for_port(self.metrics, self.process, "vezuru-transmitter's metrics")
        self.url = "http://127.0.0.1:%d/tree" % self.port

    def traffic(self):
        """(bytes received, bytes sent) so far, HTTP heads included."""
        with socket.create_connection(("127.0.0.1", self.metrics), timeout=10) as sock:
            sock.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
            reply = b""
            while chunk := sock.recv(65536):
                reply += chunk
        counters = dict(line.split() for line in reply.decode().split("\r\n\r\n", 1)[1].splitlines())
        return (int(counters["vezuru_transmitter_bytes_in"]),
                int(counters["vezuru_transmitter_bytes_out"]))

    def republish(self):
        subprocess.run([self.publisher, "--store", self.store, "publish", "tree", self.source],
                       check=True, stdout=subprocess.DEVNULL)

    def cpu(self):
        return process_cpu(self.process.pid)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class RsyncDaemon:
    def __init__(self, source, work):
        self.port = free_port()
        config = os.path.join(work, "rsyncd.conf")
        with open(config, "w") as f:
            f.write("use chroot = no\nuid = %d\ngid = %d\nlog file = %s\n"
                    "[tree]\npath = %s\nread only = yes\n"
                    % (os.getuid(), os.getgid(), os.path.join(work, "rsyncd.log"), source))
        self.process = subprocess.Popen(
            ["rsync", "--daemon", "--no-detach", "--address=127.0.0.1",
             "--port=%d" % self.port, "--config=" + config],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process, "the rsync daemon")
        self.url = "rsync://127.0.0.1:%d/tree/" % self.port

    def cpu(self):
        # The daemon reaps a connection's child when the next one arrives or
        # on SIGCHLD; give it a moment so the child's time is counted.
        time.sleep(0.2)
        return process_cpu(self.process.pid)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# --- runs ---------------------------------------------------------------------

class Run:
    def __init__(self, wall, cpu, rss_kib, server_cpu, up=float("nan"), down=float("nan")):
        self.wall, self.cpu, self.rss_kib, self.server_cpu = wall, cpu, rss_kib, server_cpu
        self.up, self.down = up, down  # bytes client to server and back; nan: not known


def timed(command, server, scratch, ok_codes=(0,)):
    """Runs command; its peak RSS comes from GNU time, which forks it: a child
    forked from this Python process would inherit its high-water mark."""
    rss_file = os.path.join(scratch, "rss")
    out_file = os.path.join(scratch, "stdout")
    traffic = getattr(server, "traffic", None)
    traffic_before = traffic() if traffic else None
    before = server.cpu()
    start = time.monotonic()
    with open(out_file, "wb") as out:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command,
                                   stdout=out, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode not in ok_codes:
        sys.exit("e2e_bench: %s exited with %d\n%s" % (command[0], process.returncode, error[-2000:]))
    with open(rss_file) as f:
        rss_kib = int(f.read().split()[-1])
    run = Run(wall, usage.ru_utime + usage.ru_stime, rss_kib, server.cpu() - before)
    if traffic_before:
        after = traffic()
        run.up, run.down = after[0] - traffic_before[0], after[1] - traffic_before[1]
    else:
        # rsync --stats: what the client sent and received.
        with open(out_file, errors="replace") as f:
            for line in f:
                if line.startswith("Total bytes sent:"):
                    run.up = int(line.split(":")[1].replace(",", ""))
                elif line.startswith("Total bytes received:"):
                    run.down = int(line.split(":")[1].replace(",", ""))
    return run


# The calls that perf counts one by one (all of them are in the total): a
# tracepoint per call of the system would make each fork slow.
COUNTED_CALLS = (
    "openat", "close", "read", "write", "pread64", "pwrite64", "newfstatat", "statx",
    "lseek", "fcntl", "getdents64", "fsync", "fdatasync", "syncfs", "renameat2",
    "rename", "unlink", "unlinkat", "mkdir", "rmdir", "fchmod", "fchmodat", "utimensat",
    "lgetxattr", "poll", "ppoll", "select", "pselect6", "recvfrom", "sendto",
    "mmap", "munmap", "brk", "futex", "clock_nanosleep", "ioctl")


def perf_usable():
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "--", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def syscall_counter():
    """perf stat on the system-call tracepoints where it works (little
    overhead), else strace -c -f (slow: the test transmitter may time out)."""
    return "perf" if perf_usable() else "strace" if shutil.which("strace") else None


def counted_calls(counter, command, output, ok_codes=(0,)):
    """Runs command, its children included, counting system calls:
    (total, {name: calls}), or None when it failed (said on stderr)."""
    if counter == "perf":
        wrapper = ["perf", "stat", "-x,", "-o", output, "-e", "raw_syscalls:sys_enter"]
        for name in COUNTED_CALLS:
            wrapper += ["-e", "syscalls:sys_enter_" + name]
        wrapper.append("--")
    else:
        wrapper = ["strace", "-c", "-f", "-o", output]
    run = subprocess.run(wrapper + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if run.returncode not in ok_codes:
        print("e2e_bench: under %s %s exited with %d\n%s"
              % (counter, command[0], run.returncode,
                 run.stderr.decode(errors="replace")[-2000:]), file=sys.stderr)
        return None
    calls = {}
    total = 0
    with open(output) as f:
        for line in f:
            if counter == "perf":
                fields = line.strip().split(",")
                if len(fields) < 3 or not fields[0].isdigit():
                    continue
                count, event = int(fields[0]), fields[2]
                if event == "raw_syscalls:sys_enter":
                    total = count
                elif count and event.startswith("syscalls:sys_enter_"):
                    calls[event[len("syscalls:sys_enter_"):]] = count
                continue
            parts = line.split()
            if len(parts) < 5 or not parts[0][0].isdigit():
                continue
            # % time, seconds, usecs/call, calls, [errors], name
            count = int(parts[3])
            if parts[-1] == "total":
                total = count
            else:
                calls[parts[-1]] = count
    return total, calls


class Tool:
    def __init__(self, name, command_for, server, check_for):
        self.name, self.command_for, self.server = name, command_for, server
        self.check_for = check_for  # the command that only asks what would change


def vlm_tool(vlm, transmitter, name="vlm"):
    def command(client):
        return [vlm, "--quiet", "--dir", client, "update"]

    def check(client):
        return [vlm, "--quiet", "--dir", client, "check"]
    return Tool(name, command, transmitter, check)


def rsync_tool(daemon, durable):
    def command(client):
        return ["rsync", "-rlt", "--delete", "--stats"] + (["--fsync"] if durable else []) + \
            [daemon.url, client + "/"]

    def check(client):
        return ["rsync", "-rlt", "--delete", "--stats", "-n", daemon.url, client + "/"]
    return Tool("rsync --fsync" if durable else "rsync", command, daemon, check)


def prepare_client(tool, client, vlm):
    shutil.rmtree(client, ignore_errors=True)
    os.makedirs(client)
    if tool.name.startswith("vlm"):
        subprocess.run([vlm, "--quiet", "--dir", client, "--url", tool.server.url, "prepare"],
                       check=True)


def run_sequence(tools, paths, args, work, vlm, transmitter, sequence, counter=None):
    """first sync, no change, changed, for every tool; returns
    {(scenario, tool): Run} or, with a counter, {(scenario, tool): (total, calls)}."""
    results = {}
    clients = {t.name: os.path.join(work, "client-" + t.name.replace(" ", "").replace("-", ""))
               for t in tools}
    for t in tools:
        prepare_client(t, clients[t.name], vlm)

    def republish():
        for t in tools:
            if hasattr(t.server, "republish"):
                t.server.republish()

    def measure(scenario, check=False):
        for t in tools:
            command = (t.check_for if check else t.command_for)(clients[t.name])
            # check answers 5 when an update is available
            ok_codes = (0, 5) if check else (0,)
            if counter:
                # "added/removed" names a file, not a directory
                name = scenario.replace(" ", "").replace("/", "-")
                out = os.path.join(work, "calls-%s-%s.txt" % (name, t.name.replace(" ", "")))
                results[(scenario, t.name)] = counted_calls(counter, command, out, ok_codes)
            else:
                results[(scenario, t.name)] = timed(command, t.server, work, ok_codes)

    measure("first sync")
    measure("no change")
    changed = change_files(paths, args.changed, seed=1000 + sequence)
    republish()
    measure("changed")
    for t in tools if not counter else []:
        check_copy(os.path.join(work, "tree"), clients[t.name], changed)
    added = add_and_remove(paths, 10, seed=3000 + sequence)
    republish()
    measure("added/removed")
    for t in tools if not counter else []:
        check_copy(os.path.join(work, "tree"), clients[t.name], added)
    change_files(paths, args.changed, seed=2000 + sequence)
    republish()
    measure("check-only", check=True)
    return results


# --- report -------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def label_of(scenario, args):
    return "%d%% changed" % args.changed if scenario == "changed" else scenario


def report(timings, files, args):
    vlms = [t for t in TOOLS if t.startswith("vlm")]
    for scenario in SCENARIOS:
        m = {}
        for tool in TOOLS:
            runs = [r[(scenario, tool)] for r in timings]
            m[tool] = {
                "wall": median([r.wall for r in runs]),
                "cpu": median([r.cpu for r in runs]),
                "server": median([r.server_cpu for r in runs]),
                "share": median([r.wall - r.server_cpu for r in runs]),
                "rss": median([r.rss_kib for r in runs]) / 1024,
                "up": median([r.up for r in runs]) / 1024,
                "down": median([r.down for r in runs]) / 1024,
            }
        ratios = ["%s/rsync" % t for t in vlms]
        print("\n== %s (%d files, medians of %d)" % (label_of(scenario, args), files, len(timings)))
        print("%-34s" % "" + "".join(" %14s" % t for t in TOOLS + ratios))
        rows = [("wall s", "wall"), ("client CPU s", "cpu"),
                ("server CPU s (transmitter/daemon)", "server"),
                ("wall minus server CPU s", "share"), ("peak RSS MiB", "rss"),
                ("KiB up (client to server)", "up"), ("KiB down", "down")]
        for title, key in rows:
            v = [m[t][key] for t in TOOLS]
            print("%-34s" % title + "".join(" %14.3f" % x for x in v)
                  + "".join(" %14.2f" % ratio(m[t][key], m["rsync"][key]) for t in vlms))
    sys.stdout.flush()


def report_syscalls(syscalls, files, args, counter):
    for scenario in SCENARIOS:
        counted = {t: syscalls.get((scenario, t)) for t in TOOLS}
        per_file = [counted[t][0] / files if counted[t] else float("nan") for t in TOOLS]
        print("\n== system calls per file, %s (%s, client side only)" % (label_of(scenario, args), counter))
        print("%-34s" % "all" + "".join(" %10.2f" % x for x in per_file))
        for tool in TOOLS:
            if not counted[tool]:
                continue
            calls = counted[tool][1]
            top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
            top += [(n, calls[n]) for n in ("fsync", "fdatasync", "syncfs")
                    if n in calls and n not in dict(top)]
            print("  %-14s %s" % (tool, ", ".join("%s %.2f" % (n, c / files) for n, c in top)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="a small tree (1,000 files, 12 MB, 100 directories), one run")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--dirs", type=int, default=1000)
    parser.add_argument("--megabytes", type=int, default=120)
    parser.add_argument("--changed", type=int, default=1, help="percent of files changed")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per scenario (median)")
    parser.add_argument("--work", help="scratch directory (default: a new one under the temp dir)")
    parser.add_argument("--vlm", default=os.path.join(TOP, "build", "release", "bin", "vlm"))
    parser.add_argument("--no-syscalls", action="store_true", help="skip the system-call pass")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("--no-server", action="store_true",
                        help="leave vezuru-transmitter out even when it is built")
    args = parser.parse_args()
    if args.quick:
        args.files, args.dirs, args.megabytes, args.repeat = 1000, 100, 12, 1
    for program in ("rsync", "/usr/bin/time"):
        if not shutil.which(program):
            sys.exit("e2e_bench: %s is missing (scripts/install-deps installs it)" % program)
    counter = None if args.no_syscalls else syscall_counter()
    if not os.access(args.vlm, os.X_OK):
        sys.exit("e2e_bench: %s is missing (scripts/build release)" % args.vlm)

    work = args.work or tempfile.mkdtemp(prefix="vezuru-e2e-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "tree")
    shutil.rmtree(source, ignore_errors=True)
    transmitter = daemon = server = None
    bindir = os.path.dirname(os.path.abspath(args.vlm))
    with_server = not args.no_server and os.access(os.path.join(bindir, "vezuru-transmitter"), os.X_OK)
    if with_server:
        TOOLS.insert(1, SERVER_TOOL)
    try:
        started = time.monotonic()
        paths = generate_tree(source, args.files, args.dirs, args.megabytes * 1000 * 1000)
        print("tree: %d files, %.1f MB in %d directories (%s); vlm: %s"
              % (len(paths), tree_bytes(paths) / 1e6, args.dirs, source, args.vlm))
        print("system calls: %s" % ("counted by %s, client side only, in a separate untimed pass"
                                    % counter if counter else "not counted"))
        transmitter = Transmitter(source, work)
        daemon = RsyncDaemon(source, work)
        tools = [vlm_tool(args.vlm, transmitter), rsync_tool(daemon, False), rsync_tool(daemon, True)]
        if with_server:
            server = ServerTransmitter(source, work, bindir)
            tools.insert(1, vlm_tool(args.vlm, server, SERVER_TOOL))
        # The transmitter digests the tree on its first listing; do that now
        # so that the first sync measures the transfer, not the digest cache.
        warm = os.path.join(work, "client-warm")
        prepare_client(tools[0], warm, args.vlm)
        subprocess.run([args.vlm, "--quiet", "--dir", warm, "check"], stdout=subprocess.DEVNULL)
        shutil.rmtree(warm, ignore_errors=True)

        timings = []
        for sequence in range(args.repeat):
            print("run %d of %d ..." % (sequence + 1, args.repeat), flush=True)
            timings.append(run_sequence(tools, paths, args, work, args.vlm, transmitter, sequence))
        report(timings, len(paths), args)
        if counter:
            print("\nsystem-call pass (%s, untimed) ..." % counter, flush=True)
            syscalls = run_sequence(tools, paths, args, work, args.vlm, transmitter,
                                    args.repeat, counter)
            report_syscalls(syscalls, len(paths), args, counter)
        print("\nfinished in %.0f s" % (time.monotonic() - started))
    finally:
        if transmitter:
            transmitter.stop()
        if daemon:
            daemon.stop()
        if server:
            server.stop()
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
