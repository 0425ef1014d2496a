#!/usr/bin/env python3
"""Memory benchmark: the peak RSS of vlm per file of the channel, at several
channel sizes, for a first sync and for an update with nothing to do, so
that both the level and the growth show.

usage: memory_bench.py [--vlm PATH] [--sizes N,N,...] [--work DIR] [--keep]

Each size is a tree of small files (32 bytes on average, ten to a
directory) served by vezuru-transmitter when it is built beside vlm, else by
the test transmitter. Reported per scenario: the peak RSS, the same divided
by the files, and the growth per file from the smallest size (the part that
depends on the channel, the program's own fixed cost left out). The same
run measures rsync against a daemon on the same tree as the reference.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import e2e_bench as e2e


def peak_rss_kib(command, scratch):
    rss_file = os.path.join(scratch, "rss")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(rss_file) as f:
        return int(f.read().split()[-1])


def measure(files, args, work):
    """{(scenario, tool): peak RSS in KiB} for one tree of files."""
    top = os.path.join(work, str(files))
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    source = os.path.join(top, "tree")
    e2e.generate_tree(source, files, max(1, files // 10), files * 32)
    bindir = os.path.dirname(os.path.abspath(args.vlm))
    built = os.access(os.path.join(bindir, "vezuru-transmitter"), os.X_OK)
    server = e2e.ServerTransmitter(source, top, bindir) if built else e2e.Transmitter(source, top)
    daemon = e2e.RsyncDaemon(source, top)
    found = {}
    try:
        client = os.path.join(top, "client-vlm")
        os.makedirs(client)
        subprocess.run([args.vlm, "--quiet", "--dir", client, "--url", server.url, "prepare"],
                       check=True)
        update = [args.vlm, "--quiet", "--dir", client, "update"]
        found[("first sync", "vlm")] = peak_rss_kib(update, top)
        found[("no change", "vlm")] = peak_rss_kib(update, top)
        mirror = os.path.join(top, "client-rsync")
        os.makedirs(mirror)
        sync = ["rsync", "-rlt", "--delete", daemon.url, mirror + "/"]
        found[("first sync", "rsync")] = peak_rss_kib(sync, top)
        found[("no change", "rsync")] = peak_rss_kib(sync, top)
    finally:
        server.stop()
        daemon.stop()
        if not args.keep:
            shutil.rmtree(top, ignore_errors=True)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vlm", default=os.path.join(e2e.TOP, "build", "release", "bin", "vlm"))
    parser.add_argument("--sizes", default="12500,25000,50000,100000")
    parser.add_argument("--work", help="scratch directory (default: a new one under the temp dir)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directories")
    args = parser.parse_args()
    sizes = sorted(int(n) for n in args.sizes.split(","))
    for program in ("rsync", "/usr/bin/time"):
        if not shutil.which(program):
            sys.exit("memory_bench: %s is missing (scripts/install-deps installs it)" % program)
    if not os.access(args.vlm, os.X_OK):
        sys.exit("memory_bench: %s is missing (scripts/build release)" % args.vlm)
    work = args.work or tempfile.mkdtemp(prefix="vezuru-memory-")
    os.makedirs(work, exist_ok=True)
    try:
        results = {}
        for files in sizes:
            print("%d files ..." % files, flush=True)
            results[files] = measure(files, args, work)
        for scenario in ("first sync", "no change"):
            print("\n== %s: peak RSS" % scenario)
            print("%10s %12s %12s %16s %12s %12s %16s"
                  % ("files", "vlm KiB", "vlm B/file", "vlm growth B/f",
                     "rsync KiB", "rsync B/file", "rsync growth B/f"))
            base = sizes[0]
            for files in sizes:
                row = [files]
                for tool in ("vlm", "rsync"):
                    kib = results[files][(scenario, tool)]
                    growth = ((kib - results[base][(scenario, tool)]) * 1024.0 / (files - base)
                              if files > base else float("nan"))
                    row += [kib, kib * 1024.0 / files, growth]
                print("%10d %12d %12.0f %16.0f %12d %12.0f %16.0f" % tuple(row))
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
