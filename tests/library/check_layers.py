#!/usr/bin/env python3
"""The folders of src/ are layers: a file includes headers of its own folder
and of the folders below it, never of one above. Fails, naming each file and
header, when one does; also when a folder of src/ has no place in the order
or a listed exception no longer occurs (so the list only shrinks).

usage: check_layers.py SRC_DIR
"""
import os
import re
import sys
import tempfile

# Bottom up.
LAYERS = [
    "platform",          # the operating-system seam
    "util",              # containers, MD5, Base64, checksum texts
    "security_binding",  # the security library's entry points, certificates
    "io",                # IoHandle, buffers, digest stream, six-bit, inflate
    "net",               # transport, connection, HTTP, SOCKS, proxy auth
    "store",             # index, files, holding area, install, undo, verify
    "security",          # signed channels
    "protocol",          # exchanges, listing, file transfer, repeaters
    "plugin",            # the plugin connection
    "interface",         # every exported function, UpdateContext, run control
]

# (file under src/, included header) pairs still waiting to be mended.
KNOWN_EXCEPTIONS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".cc")


def violations(src):
    """Every (file, header, problem) under src, paths relative to src."""
    rank = {name: i for i, name in enumerate(LAYERS)}
    found = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in rank:
            found.append((folder, "", "folder has no layer"))
            continue
        for root, _, names in os.walk(os.path.join(src, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(root, name)
                relative = os.path.relpath(path, src).replace(os.sep, "/")
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    top = header.split("/")[0]
                    if "/" not in header or top not in rank:
                        continue  # the public header, or one beside the file
                    if rank[top] > rank[folder]:
                        found.append((relative, header, "includes a higher layer"))
    return found


def self_test():
    """The check itself: an upward include is found, a downward one is not."""
    with tempfile.TemporaryDirectory() as src:
        for folder, text in [("util", '#include "interface/a.h"\n'),
                             ("interface", '#include "util/b.h"\n#include "vezuru.h"\n')]:
            os.mkdir(os.path.join(src, folder))
            with open(os.path.join(src, folder, "x.cc"), "w") as f:
                f.write(text)
        got = violations(src)
        want = [("util/x.cc", "interface/a.h", "includes a higher layer")]
        if got != want:
            sys.exit("check_layers: self-test found %r, wanted %r" % (got, want))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    self_test()
    found = violations(sys.argv[1])
    failed = False
    for file, header, problem in found:
        if (file, header) in KNOWN_EXCEPTIONS:
            continue
        print("%s: %s %s" % (file, problem, header))
        failed = True
    seen = {(file, header) for file, header, _ in found}
    for file, header in sorted(KNOWN_EXCEPTIONS - seen):
        print("%s: no longer includes %s; remove it from KNOWN_EXCEPTIONS" % (file, header))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
