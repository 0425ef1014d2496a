#!/usr/bin/env python3
"""Crash points of one update, each in a real process that is killed.

usage: crash_points.py [--flags N] [--] [EMULATOR] CHILD

Runs under run_with_transmitter.py. Publishes an old version, prepares a
channel with it (plus local files that the index does not list), then
publishes a new version with every kind of change. A reference run of the
update counts its file-system changes; then for every N from 1 to that count
a fresh copy of the old channel is updated by a child that is killed (SIGKILL,
or TerminateProcess under Wine) right before its N-th change. A new child
then updates (the run repairs first): the channel must be byte for byte the
new version with an index that matches it and the client identity kept;
without NO_UNDO a third child undoes it: byte for byte the old version. Prints the figures and
fails unless every point recovered (and undid) exactly.
"""
import os
import shutil
import subprocess
import sys
import time

NO_UNDO = 0x80
CHANNEL = "crash"

OLD = {
    "a.txt": b"alpha\n",
    "readme.txt": b"read me\n",
    "gone.txt": b"soon gone\n",
    "f": b"a file that becomes a directory\n",
    "g/inside": b"a directory that becomes a file\n",
    "d/x": b"ex\n",
    "d/y/z": b"zed\n",
    "sub/deep/z": b"deep\n",
}
OLD.update({"keep/%d" % i: b"kept %d\n" % i for i in range(8)})

NEW = {
    "a.txt": b"alpha, changed\n",
    "README.TXT": b"READ ME, renamed in case\n",
    "f/1": b"one\n",
    "f/2": b"two\n",
    "g": b"now a file\n",
    "sub/deep/z": b"deeper\n",
    "dup1": b"shared content\n",
    "dup2": b"shared content\n",
    "e/empty-dir/": None,
    "u.txt": b"theirs\n",
    "v.txt": b"published v\n",
}
NEW.update({"keep/%d" % i: b"kept %d\n" % i for i in range(8)})
NEW.update({"b/%d.dat" % i: (b"new %d " % i) * (40 * i + 1) for i in range(6)})

# On disk, not in the old index: one where the update puts a file (moved to
# "~u.txt"), and a user's own "~" file beside a name the update adds.
UNLISTED = {"u.txt": b"mine\n", "~v.txt": b"my own\n"}


def write_tree(top, files):
    for path, content in files.items():
        full = os.path.join(top, *path.rstrip("/").split("/"))
        if content is None:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def snapshot(top):
    """Channel path -> bytes, None for a directory; metadata left out."""
    files = {}
    for root, dirs, names in os.walk(top):
        rel = os.path.relpath(root, top)
        if rel == ".":
            dirs[:] = [d for d in dirs if d.lower() != ".tidewell"]
        for d in dirs:
            files[os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/")] = None
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")] = f.read()
    return files


def expected_tree(files):
    tree = {}
    for path, content in files.items():
        parts = path.rstrip("/").split("/")
        for i in range(1, len(parts)):
            tree["/".join(parts[:i])] = None
        tree["/".join(parts)] = content
    return tree


def diff(got, want):
    lines = []
    for path in sorted(set(got) | set(want)):
        if got.get(path, "<missing>") != want.get(path, "<missing>"):
            lines.append("  %s: got %r, want %r" % (
                path, got.get(path, "<missing>"), want.get(path, "<missing>")))
    return "\n".join(lines[:12])


class Child:
    def __init__(self, command, under_wine, url, flags):
        self.command = command
        self.under_wine = under_wine
        self.url = url
        self.flags = flags

    def path(self, host_path):
        return "Z:" + host_path.replace("/", "\\") if self.under_wine else host_path

    def run(self, mode, directory, die_at=0):
        args = self.command + [mode, self.path(directory), self.url, str(self.flags)]
        if die_at:
            args.append(str(die_at))
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
        values = {}
        for line in done.stdout.decode(errors="replace").splitlines():
            key, _, value = line.partition("=")
            values[key] = value
        return done.returncode, values, done.stderr.decode(errors="replace")


def killed(code):
    # SIGKILL natively; the exit code given to TerminateProcess under Wine.
    return code in (-9, 137)


def main(argv):
    flags = 0
    if argv[:1] == ["--flags"]:
        flags = int(argv[1], 0)
        argv = argv[2:]
    if argv[:1] == ["--"]:
        argv = argv[1:]
    if argv and argv[0] == "":
        argv = argv[1:]  # no emulator in the native build
    under_wine = bool(argv) and os.path.basename(argv[0]) == "wine"
    scratch = os.environ["VEZURU_TEST_SCRATCH_HOST"]
    url = "http://127.0.0.1:%s/%s" % (os.environ["VEZURU_TEST_TRANSMITTER_PORT"], CHANNEL)
    child = Child(argv, under_wine, url, flags)
    undo = not (flags & NO_UNDO)
    # Under Wine every process start would otherwise start a server too.
    holder = None
    if under_wine:
        flag = os.path.join(scratch, "hold-%x" % flags)
        open(flag, "w").close()
        holder = subprocess.Popen(argv + ["hold", child.path(flag)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        # Two processes that start the server at once can hang it.
        deadline = time.monotonic() + 60
        while not os.path.exists(flag + ".up") and time.monotonic() < deadline:
            time.sleep(0.1)
    try:
        return run_points(child, flags, undo, scratch)
    finally:
        if holder is not None:
            os.remove(flag)
            holder.wait(timeout=60)


def run_points(child, flags, undo, scratch):

    published = os.path.join(scratch, "published", CHANNEL)
    work = os.path.join(scratch, "crash-%x" % flags)
    template = os.path.join(work, "template")
    os.makedirs(template)
    write_tree(published, OLD)
    code, values, err = child.run("prepare", template)
    if code != 0:
        print("prepare failed: %r\n%s" % (values, err), file=sys.stderr)
        return 1
    client_id = values.get("id")
    write_tree(template, UNLISTED)
    old = snapshot(template)
    if old != expected_tree({**OLD, **UNLISTED}):
        print("the old version is not in place:\n" + diff(old, expected_tree({**OLD, **UNLISTED})),
              file=sys.stderr)
        return 1

    shutil.rmtree(published)
    write_tree(published, NEW)
    reference = os.path.join(work, "reference")
    shutil.copytree(template, reference)
    code, values, err = child.run("update", reference)
    if code != 0:
        print("the reference update failed: %r\n%s" % (values, err), file=sys.stderr)
        return 1
    changes = int(values["changes"])
    new = snapshot(reference)
    want = expected_tree({**NEW, "~u.txt": UNLISTED["u.txt"], "~v.txt": UNLISTED["~v.txt"]})
    if new != want:
        print("the reference update did not give the new version:\n" + diff(new, want),
              file=sys.stderr)
        return 1

    tried = recovered = undone = 0
    failures = []
    for die_at in range(1, changes + 1):
        channel = os.path.join(work, "point")
        shutil.rmtree(channel, ignore_errors=True)
        shutil.copytree(template, channel)
        code, values, err = child.run("update", channel, die_at)
        if not killed(code):
            failures.append("point %d: the child was not killed (exit %d)\n%s" % (die_at, code, err))
            continue
        tried += 1
        code, values, err = child.run("recover", channel)
        got = snapshot(channel)
        if code != 0 or got != new or values.get("id") != client_id or \
                values.get("repairNeeded") != "0":
            failures.append("point %d: not recovered (exit %d, %r)\n%s%s" % (
                die_at, code, values, diff(got, new), err))
            continue
        recovered += 1
        if values.get("canUndo") != ("1" if undo else "0"):
            failures.append("point %d: vlmCanUndo gives %s" % (die_at, values.get("canUndo")))
            continue
        if not undo:
            continue
        code, values, err = child.run("undo", channel)
        got = snapshot(channel)
        if code != 0 or got != old:
            failures.append("point %d: undo not exact (exit %d, %r)\n%s%s" % (
                die_at, code, values, diff(got, old), err))
            continue
        undone += 1

    figures = "crash points (flags 0x%x): %d changes, %d tried, %d recovered" % (
        flags, changes, tried, recovered)
    if undo:
        figures += ", %d undo exact" % undone
    print(figures)
    for failure in failures[:10]:
        print(failure, file=sys.stderr)
    return 0 if not failures and tried == changes else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
