"""Update listings: the changes that turn a client's index into the
published tree, and their encoding after reply command 2."""

from wire import Writer

NEW_FILE, NEW_DIR, CHANGED_FILE, REMOVED, PREFIX = 1, 2, 3, 4, 5


def diff(client, server):
    """Entries (kind, directory path, name, server node) in a depth-first
    order: a directory's own changes, then its sub-directories. client may
    be None (the client has nothing)."""
    out = []

    def walk(c, s, dirpath):
        ckids = c.children if c is not None and c.is_dir else {}
        skids = s.children
        subdirs = []
        for name in sorted(set(ckids) | set(skids)):
            cn, sn = ckids.get(name), skids.get(name)
            if sn is None:
                out.append((REMOVED, dirpath, name, None))
            elif cn is None:
                if sn.is_dir:
                    out.append((NEW_DIR, dirpath, name, sn))
                    subdirs.append((None, sn, name))
                else:
                    out.append((NEW_FILE, dirpath, name, sn))
            elif cn.is_dir != sn.is_dir:
                out.append((REMOVED, dirpath, name, None))
                if sn.is_dir:
                    out.append((NEW_DIR, dirpath, name, sn))
                    subdirs.append((None, sn, name))
                else:
                    out.append((NEW_FILE, dirpath, name, sn))
            elif sn.is_dir:
                subdirs.append((cn, sn, name))
            elif cn.checksum != sn.checksum or cn.mode != sn.mode:
                out.append((CHANGED_FILE, dirpath, name, sn))
        for cn, sn, name in subdirs:
            walk(cn, sn, dirpath + name + b"/" if dirpath else name + b"/")

    walk(client, server, b"")
    return out


def content_bytes(entries, client_files=None):
    """Bytes of content the listing brings: new contents, not attribute
    changes."""
    total = 0
    for kind, _d, _n, node in entries:
        if kind == NEW_FILE:
            total += node.size
        elif kind == CHANGED_FILE and client_files is not None:
            old = client_files.get(_d + _n)
            if old is None or old.checksum != node.checksum:
                total += node.size
    return total


def encode(entries, version, wants_inline, content_of, use_prefixes=True, client=None):
    """The listing body after the command byte.

    wants_inline(path, node) -> bool decides inline content; excluded files
    (attribute 0x8000) always go inline since the client expects it."""
    client_files = dict(client.walk_files()) if client is not None else {}
    w = Writer()
    w.u32(content_bytes(entries, client_files))
    w.u32(len(entries))
    prefix = b""
    for kind, dirpath, name, node in entries:
        if use_prefixes:
            if dirpath != prefix:
                w.u8(PREFIX).string(dirpath[:-1])
                prefix = dirpath
            shown = name
        else:
            shown = dirpath + name
        path = dirpath + name
        w.u8(kind).string(shown)
        if kind in (NEW_FILE, CHANGED_FILE):
            attrs = node.attributes if node.attributes is not None else node.mode
            inline = bool(attrs & 0x8000) or bool(attrs & 0x4000) or wants_inline(path, node)
            w.checksum(node.checksum).u32(node.size)
            if version < 13:
                w.u8(2 if attrs & 0x8000 else (1 if inline else 0))
            else:
                if inline and not attrs & 0xC000:
                    attrs |= 0x4000
                w.u16(attrs)
            if inline:
                w.block(content_of(node))
    return w.bytes()
