"""Deltas of a new content against an old one: a greedy block matcher that
prefers copies from the old version, the opcode encoding, and a decoder used
to check what the encoder emits."""

import struct

from wire import Reader, WireError

END = 0xFF
BLOCK = 8            # shortest copy worth its opcode
MAX_CANDIDATES = 8   # old offsets kept per block, to bound the work


def find_ops(old, new):
    """[('copy', offset, length) | ('data', bytes)] rebuilding new from old."""
    index = {}
    # Every position of a small old version; aligned blocks of a large one
    # (a shifted match is still found, after at most BLOCK literal bytes).
    step = 1 if len(old) <= (256 << 10) else BLOCK
    for i in range(0, len(old) - BLOCK + 1, step):
        slot = index.setdefault(old[i:i + BLOCK], [])
        if len(slot) < MAX_CANDIDATES:
            slot.append(i)
    ops = []
    literal = bytearray()
    i = 0
    n = len(new)
    while i < n:
        best_off, best_len = -1, 0
        for off in index.get(new[i:i + BLOCK], ()) if i + BLOCK <= n else ():
            length = _match_length(old, off, new, i)
            if length > best_len:
                best_off, best_len = off, length
        if best_len >= BLOCK:
            if literal:
                ops.append(("data", bytes(literal)))
                literal = bytearray()
            ops.append(("copy", best_off, best_len))
            i += best_len
        else:
            literal.append(new[i])
            i += 1
    if literal:
        ops.append(("data", bytes(literal)))
    return ops


def _match_length(old, off, new, i):
    """Length of the common run of old[off:] and new[i:], compared in
    large pieces first."""
    length = 0
    piece = 4096
    limit = min(len(old) - off, len(new) - i)
    while piece:
        while length + piece <= limit and old[off + length:off + length + piece] == new[i + length:i + length + piece]:
            length += piece
        piece //= 8
    while length < limit and old[off + length] == new[i + length]:
        length += 1
    return length


# Copy opcodes by (offset width, length width).
COPY_OPCODES = {
    (4, 4): 0xF4, (4, 2): 0xF5, (4, 1): 0xF6,
    (2, 4): 0xF7, (2, 2): 0xF8, (2, 1): 0xF9,
    (1, 4): 0xFC, (1, 2): 0xFD, (1, 1): 0xFE,
}
WIDTH_FORMAT = {1: ">B", 2: ">H", 4: ">I"}


def _width(v):
    return 1 if v < 0x100 else 2 if v < 0x10000 else 4


def encode_copy(offset, length, widths=None):
    ow, lw = widths or (_width(offset), _width(length))
    return bytes([COPY_OPCODES[(ow, lw)]]) + struct.pack(WIDTH_FORMAT[ow], offset) + struct.pack(WIDTH_FORMAT[lw], length)


def encode_data(data, form=None):
    """One data operation. form: None (shortest), 'short', 'u16', 'u32'."""
    n = len(data)
    if form is None:
        form = "short" if n <= 0xF1 or n in (250, 251) else "u16" if n <= 0xFFFF else "u32"
    if form == "short":
        op = {250: 0xFA, 251: 0xFB}.get(n, n)
        if op > 0xF1 and op not in (0xFA, 0xFB):
            raise ValueError("no one-byte opcode for %d data bytes" % n)
        return bytes([op]) + data
    if form == "u16":
        return b"\xF3" + struct.pack(">H", n) + data
    return b"\xF2" + struct.pack(">I", n) + data


def encode_ops(ops, style="compact"):
    """style 'compact' takes the shortest opcode; 'cycle' rotates through
    every opcode wide enough for each operation, so that a client meets all
    of them."""
    out = bytearray()
    rot = drot = 0
    for op in ops:
        if op[0] == "copy":
            _, off, length = op
            if style == "cycle":
                fits = [k for k in sorted(COPY_OPCODES) if k[0] >= _width(off) and k[1] >= _width(length)]
                out += encode_copy(off, length, fits[rot % len(fits)])
                rot += 1
            else:
                out += encode_copy(off, length)
        else:
            data = op[1]
            while data:
                if style == "cycle":
                    forms = ["short", "u16", "u32"]
                    form = forms[drot % 3]
                    drot += 1
                    piece = data[:0xF1] if form == "short" else data[:0xFFFF]
                    if form == "short" and len(data) in (250, 251):
                        piece = data
                    out += encode_data(piece, form)
                else:
                    piece = data[:0xFFFFFFFF]
                    out += encode_data(piece)
                data = data[len(piece):]
    out.append(END)
    return bytes(out)


def make_delta(old, new, style="compact"):
    return encode_ops(find_ops(old, new), style)


def apply_delta(old, delta):
    """Rebuild the new content; raises WireError for a malformed delta."""
    r = Reader(delta)
    out = bytearray()
    while True:
        op = r.u8()
        if op == END:
            break
        if op <= 0xF1:
            out += r.take(op)
        elif op in (0xFA, 0xFB):
            out += r.take(250 if op == 0xFA else 251)
        elif op == 0xF2:
            out += r.take(r.u32())
        elif op == 0xF3:
            out += r.take(r.u16())
        else:
            ow, lw = next(k for k, v in COPY_OPCODES.items() if v == op)
            read = {1: r.u8, 2: r.u16, 4: r.u32}
            off = read[ow]()
            length = read[lw]()
            if off + length > len(old):
                raise WireError("copy %d+%d beyond the old %d bytes" % (off, length, len(old)))
            out += old[off:off + length]
    return bytes(out)
