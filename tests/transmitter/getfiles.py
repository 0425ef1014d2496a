"""File records of a getfiles reply: whole, from an offset, or as deltas
against the client's old version, each optionally raw-deflate compressed."""

import zlib

import checksums
import delta
from wire import Writer

COMPRESSED = 0x0001


def deflate_raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def should_compress(policy, data):
    if policy in (None, False, "never"):
        return False
    if policy in (True, "always"):
        return True
    return len(data) >= int(policy)


class Record:
    """One file record; data holds the bytes as they go on the wire."""

    def __init__(self, kind, flags, checksum, old, offset, data, content_bytes):
        self.kind, self.flags, self.checksum, self.old = kind, flags, checksum, old
        self.offset, self.data, self.content_bytes = offset, data, content_bytes

    def encode(self):
        w = Writer().u8(self.kind).u16(self.flags).checksum(self.checksum)
        if self.kind in (2, 3):
            w.checksum(self.old)
        if self.kind in (1, 3):
            w.u32(self.offset)
        return w.block(self.data).bytes()

    def summary(self):
        out = {"kind": self.kind, "md5": checksums.hex_text(self.checksum), "offset": self.offset,
               "compressed": bool(self.flags & COMPRESSED), "length": len(self.data)}
        if self.old is not None:
            out["old_md5"] = checksums.hex_text(self.old)
        return out


def build_record(entry, store, cfg, corrupt=False):
    """The record answering one request entry, or None when the content is
    unknown. cfg: 'delta' (bool), 'delta_opcodes', 'compress', 'compress_pad',
    'ignore_offset'."""
    content = store.get(entry["checksum"])
    if content is None:
        return None
    offset = entry["offset"]
    if cfg.get("ignore_offset"):
        offset = 0
    offset = min(offset, len(content))
    old = None
    if entry["kind"] in (2, 3) and cfg.get("delta", True):
        old_content = store.get(entry["old"])
        if old_content is not None:
            old = entry["old"]
    part = content[offset:]
    if corrupt and part:
        part = part[:-1] + bytes([part[-1] ^ 0xFF])
    if old is not None:
        kind = 3 if offset else 2
        data = delta.make_delta(old_content, part, cfg.get("delta_opcodes", "compact"))
    else:
        kind = 1
        data = part
    flags = 0
    if should_compress(cfg.get("compress", "never"), data):
        flags |= COMPRESSED
        # Bytes after the end of the deflate stream, inside the record, that
        # the client has to skip.
        data = deflate_raw(data) + b"\0" * int(cfg.get("compress_pad", 0))
    return Record(kind, flags, entry["checksum"], old, offset, data, len(part))


def encode_file_data(records, total=None):
    """Record count, total (the content bytes the records bring, or an
    override such as -1), then the records."""
    if total is None:
        total = sum(r.content_bytes for r in records)
    w = Writer().u32(len(records)).u32(total)
    for r in records:
        w.raw(r.encode())
    return w.bytes()
