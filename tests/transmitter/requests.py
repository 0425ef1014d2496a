"""Decoding of request bodies: the common head, update (whole index, root
checksum, fixed form), getfiles and redirect bodies."""

from channel import Node
import checksums
from wire import Reader, WireError

MAGIC = 0xCAFEBEEF

KIND_UPDATE_INDEX = 1
KIND_UPDATE_ROOT = 2
KIND_GETFILES = 4
KIND_REDIRECT = 5
KIND_UPDATE_FIXED = 6

KIND_NAMES = {1: "update-index", 2: "update-root", 4: "getfiles", 5: "redirect", 6: "update-fixed"}


def _text(b):
    return b.decode("latin-1")


def decode_head(r):
    head = {}
    head["magic"] = r.u32()
    if head["magic"] != MAGIC:
        raise WireError("magic %#x" % head["magic"])
    head["version"] = r.u16()
    head["client"] = r.u64()
    head["transmitter_host"] = _text(r.string())
    head["transmitter_port"] = r.u32()
    head["options"] = r.u16()
    length = r.u32()
    params = []
    if length:
        pr = Reader(r.take(length))
        count = pr.u8()
        for _ in range(count):
            name = _text(pr.string())
            value = _text(pr.take(pr.u32()))
            params.append([name, value])
        if pr.remaining():
            raise WireError("%d stray bytes in the parameter block" % pr.remaining())
    head["parameters_length"] = length
    head["parameters"] = params
    head["kind"] = r.u8()
    return head


def decode_tree(r, version, name=b""):
    n = r.u16()
    if n == 0xFFFF:
        cs = r.checksum()
        mode = r.u16() if version >= 13 else 3
        return Node(name, None, cs, -1, mode)
    node = Node(name, {})
    for _ in range(n):
        child_name = r.string()
        node.children[child_name] = decode_tree(r, version, child_name)
    return node


def tree_to_json(node):
    if not node.is_dir:
        return {"md5": checksums.hex_text(node.checksum), "mode": node.mode}
    return {_text(k): tree_to_json(v) for k, v in sorted(node.children.items())}


def _platform(r, version, out):
    out["system"] = _text(r.string())
    out["processor"] = _text(r.string())
    out["system_version"] = _text(r.string())
    if version >= 13:
        out["locale"] = _text(r.string())
    offset = r.s16()
    # Version 12 counts minutes west of UTC; report minutes east for both.
    out["utc_offset"] = -offset if version < 13 else offset
    out["utc_offset_raw"] = offset & 0xFFFF
    out["channel"] = _text(r.string())


def _app_block(r, out):
    n = r.u32()
    out["app_data_hex"] = r.take(n).hex()
    out["app_data_length"] = n


def decode(body):
    """Decode a request body. Returns (info dict for the record, client tree
    or None). Raises WireError for malformed bodies."""
    r = Reader(body)
    info = decode_head(r)
    version = info["version"]
    kind = info["kind"]
    info["kind_name"] = KIND_NAMES.get(kind, "unknown")
    tree = None
    if kind in (KIND_UPDATE_INDEX, KIND_UPDATE_ROOT):
        _platform(r, version, info)
        total = r.u32()
        lr = Reader(r.take(total))
        logs = []
        while lr.remaining():
            t = lr.u64()
            logs.append({"time": t, "text": _text(lr.take(lr.u16()))})
        info["log_total"] = total
        info["logs"] = logs
        _app_block(r, info)
        if kind == KIND_UPDATE_ROOT:
            info["root"] = checksums.hex_text(r.checksum())
            info["root_halves"] = list(checksums.from_hex_text(info["root"]))
        else:
            info["root_name"] = _text(r.string())
            tree = decode_tree(r, version)
    elif kind == KIND_UPDATE_FIXED:
        info["channel"] = _text(r.string())
        info["root_name"] = _text(r.string())
        tree = decode_tree(r, version)
    elif kind == KIND_GETFILES:
        info["channel"] = _text(r.string())
        entries = []
        for _ in range(r.u32()):
            e = {"kind": r.u8()}
            if e["kind"] not in (1, 2, 3):
                raise WireError("getfiles entry kind %d" % e["kind"])
            e["checksum"] = r.checksum()
            if e["kind"] in (2, 3):
                e["old"] = r.checksum()
            e["offset"] = r.u32() if e["kind"] in (1, 3) else 0
            entries.append(e)
        info["entries"] = entries
        info["check_only"] = bool(info["options"] & 4)
    elif kind == KIND_REDIRECT:
        _platform(r, version, info)
        _app_block(r, info)
        tried = []
        for _ in range(r.u16()):
            host = _text(r.string())
            tried.append([host, r.u16()])
        info["tried_hosts"] = tried
    else:
        raise WireError("request kind %d" % kind)
    if tree is not None:
        info["index"] = tree_to_json(tree)
    if r.remaining():
        info["trailing_bytes"] = r.remaining()
    return info, tree


def entry_json(e):
    out = {"kind": e["kind"], "md5": checksums.hex_text(e["checksum"]), "offset": e["offset"]}
    if "old" in e:
        out["old_md5"] = checksums.hex_text(e["old"])
    return out
