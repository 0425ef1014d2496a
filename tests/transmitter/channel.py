"""Published channels: a directory scanned into a tree of files with
checksums, the content store that keeps old versions for deltas, and the two
URL forms under which clients ask for a channel."""

import os
import threading

import checksums

DEFAULT_FILE_MODE = 3
DIR_MODE = 7


class Node:
    """One file or directory of a channel tree (the server's or a client's)."""

    __slots__ = ("name", "children", "checksum", "size", "mode", "attributes")

    def __init__(self, name=b"", children=None, checksum=(0, 0), size=-1, mode=DIR_MODE, attributes=None):
        self.name = name
        self.children = children  # dict name -> Node for a directory, None for a file
        self.checksum = checksum
        self.size = size
        self.mode = mode
        self.attributes = attributes  # listing attributes for server files

    @property
    def is_dir(self):
        return self.children is not None

    def sorted_children(self):
        return [self.children[k] for k in sorted(self.children)]

    def default_mode(self):
        # A directory read back from an index file has a children array only
        # when it has children.
        return 7 if self.is_dir and self.children else 3

    def find(self, path):
        node = self
        for part in path.split(b"/"):
            if not part:
                continue
            if not node.is_dir or part not in node.children:
                return None
            node = node.children[part]
        return node

    def walk_files(self, prefix=b""):
        for child in self.sorted_children() if self.is_dir else []:
            path = prefix + child.name
            if child.is_dir:
                yield from child.walk_files(path + b"/")
            else:
                yield path, child


def refresh(node):
    """Compute every directory checksum below node (files keep theirs)."""
    if not node.is_dir:
        return node.checksum
    kids = []
    for child in node.sorted_children():
        refresh(child)
        kids.append((child.name, child.checksum, child.mode, child.default_mode()))
    node.checksum = checksums.directory_checksum(kids)
    return node.checksum


def attributes_to_mode(attributes):
    return (attributes & 0x3F) | (0x20 if attributes & 0x8000 else 0)


def version_view(tree, version):
    """The tree as a client of this version will hold it: version 12 carries
    only the inline/excluded byte, so every file has mode 3 (0x23 excluded)."""
    if not tree.is_dir:
        attrs = tree.attributes if tree.attributes is not None else tree.mode
        if version < 13:
            mode = 0x23 if attrs & 0x8000 else 3
        else:
            mode = attributes_to_mode(attrs)
        return Node(tree.name, None, tree.checksum, tree.size, mode, attrs)
    copy = Node(tree.name, {}, (0, 0), -1, DIR_MODE)
    for name, child in tree.children.items():
        copy.children[name] = version_view(child, version)
    refresh(copy)
    return copy


class ContentStore:
    """Every content seen, by checksum: kept in memory up to a budget, and
    otherwise read again from the file it came from (if unchanged)."""

    def __init__(self, memory_limit=256 << 20, per_file_limit=16 << 20):
        self.lock = threading.Lock()
        self.memory = {}
        self.locations = {}
        self.used = 0
        self.memory_limit = memory_limit
        self.per_file_limit = per_file_limit
        self.digests = {}  # (path, size, mtime_ns, ino) -> checksum

    def checksum_of(self, path, st):
        key = (path, st.st_size, st.st_mtime_ns, st.st_ino)
        with self.lock:
            cs = self.digests.get(key)
        if cs is not None:
            return cs
        with open(path, "rb") as f:
            data = f.read()
        cs = checksums.md5_checksum(data)
        self.add(cs, data, path)
        with self.lock:
            self.digests[key] = cs
        return cs

    def add(self, cs, data, path=None):
        with self.lock:
            if path is not None:
                self.locations[cs] = path
            if cs not in self.memory and len(data) <= self.per_file_limit \
                    and self.used + len(data) <= self.memory_limit:
                self.memory[cs] = bytes(data)
                self.used += len(data)

    def get(self, cs):
        with self.lock:
            data = self.memory.get(cs)
            path = self.locations.get(cs)
        if data is not None:
            return data
        if path is None:
            return None
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return None
        return data if checksums.md5_checksum(data) == cs else None

    def remember_dir(self, root):
        """Keep every file under root as a known old version."""
        for dirpath, _dirs, files in os.walk(root):
            for name in files:
                p = os.path.join(dirpath, name)
                try:
                    self.checksum_of(p, os.stat(p))
                except OSError:
                    pass


def scan(directory, store, attributes=None):
    """The channel tree of a directory. attributes maps channel paths (text)
    to listing attributes that replace the ones taken from the file system."""
    attributes = attributes or {}
    root = Node(b"", {})

    def visit(node, fs_path, rel):
        try:
            entries = sorted(os.scandir(fs_path), key=lambda e: os.fsencode(e.name))
        except OSError:
            return
        for entry in entries:
            name = os.fsencode(entry.name)
            path = rel + name
            if entry.is_dir(follow_symlinks=True):
                child = Node(name, {})
                node.children[name] = child
                visit(child, entry.path, path + b"/")
            elif entry.is_file(follow_symlinks=True):
                st = entry.stat()
                cs = store.checksum_of(entry.path, st)
                mode = 1 | (2 if os.access(entry.path, os.W_OK) and st.st_mode & 0o200 else 0)
                attrs = attributes.get(path.decode("latin-1"), mode)
                node.children[name] = Node(name, None, cs, st.st_size, attributes_to_mode(attrs), attrs)

    visit(root, directory, b"")
    refresh(root)
    return root


# --- channel URL forms -----------------------------------------------------

def channel_name_of(path):
    if isinstance(path, str):
        path = path.encode("latin-1")
    return bytes(c if (48 <= c <= 57 or 65 <= c <= 90 or 97 <= c <= 122 or c == 95) else 95 for c in path)


def form_encode(text):
    if isinstance(text, str):
        text = text.encode("latin-1")
    out = []
    for c in text:
        if 48 <= c <= 57 or 65 <= c <= 90 or 97 <= c <= 122 or c in b"-_.*":
            out.append(chr(c))
        elif c == 32:
            out.append("+")
        else:
            out.append("%%%02x" % c)
    return "".join(out)


def url_path_of(channel_path):
    if isinstance(channel_path, str):
        channel_path = channel_path.encode("latin-1")
    return "/".join(form_encode(p) for p in channel_path.split(b"/"))


def form_decode(text):
    if isinstance(text, str):
        text = text.encode("latin-1")
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == 0x2B:
            out.append(32)
        elif c == 0x25 and _is_hex(text[i + 1:i + 3]):
            out.append(int(text[i + 1:i + 3], 16))
            i += 2
        else:
            out.append(c)
        i += 1
    return bytes(out)


def _is_hex(two):
    return len(two) == 2 and all(c in b"0123456789abcdefABCDEF" for c in two)


class Channels:
    """Channel paths to directories: explicit ones, then those under a root."""

    def __init__(self, root=None, explicit=None):
        self.root = root
        self.explicit = dict(explicit or {})  # channel path (bytes) -> dir

    def add(self, path, directory):
        if isinstance(path, str):
            path = path.encode("latin-1")
        self.explicit[path.strip(b"/")] = directory

    def candidates(self):
        """All channel paths known, explicit first, then every directory
        under the root (shallow first, in name order)."""
        seen = dict(self.explicit)
        if self.root:
            level = [(b"", self.root)]
            for _depth in range(6):
                nxt = []
                for rel, fs in level:
                    try:
                        entries = sorted(os.scandir(fs), key=lambda e: os.fsencode(e.name))
                    except OSError:
                        continue
                    for e in entries:
                        if e.is_dir():
                            p = rel + os.fsencode(e.name)
                            seen.setdefault(p, e.path)
                            nxt.append((p + b"/", e.path))
                level = nxt
        return seen

    def resolve(self, url_path):
        """(channel path, directory) for a request path in either form."""
        if isinstance(url_path, str):
            url_path = url_path.encode("latin-1")
        url_path = url_path.strip(b"/")
        decoded = b"/".join(form_decode(p) for p in url_path.split(b"/"))
        if decoded in self.explicit:
            return decoded, self.explicit[decoded]
        if self.root and decoded:
            d = os.path.join(self.root, os.fsdecode(decoded))
            if os.path.isdir(d) and ".." not in decoded.split(b"/"):
                return decoded, d
        for path, d in self.candidates().items():
            if channel_name_of(path) == url_path:
                return path, d
        return None, None
