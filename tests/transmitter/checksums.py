"""File checksums (MD5 mapped to two 64-bit halves), their texts, and the
directory checksum rule that the client recomputes over its own index."""

import base64
import hashlib

PRIMES = (
    8803, 7159, 7121, 7127, 7129, 8093, 8389, 8647, 8819, 7699, 7829,
    7723, 7687, 8123, 8291, 7237, 8677, 7213, 8537, 7573, 7789, 7307,
    8563, 7349, 8243, 7907, 7951, 8287, 8179, 8741, 7411, 7499, 7433,
    7151, 7457, 8599, 8429, 8443, 8753, 7489, 7933, 7297, 8353, 8329,
    7529, 8431, 7901, 7243, 8837, 7559, 7517, 8147, 7577, 7877, 7589,
    8597, 7193, 8011, 7351, 7459, 7643, 7477, 8513, 7247, 7681, 7649,
    7369, 7207, 8221, 7211, 8171, 7867, 8377, 8543, 8527, 8317, 7321,
    7793, 7741, 8521, 7759, 8101, 7103, 7823, 8311, 7607, 7883, 7757,
    7541, 8681, 7487, 8783, 7451, 8237, 8447, 8039, 7963, 7109, 7537,
    7187, 8293, 8009, 8629, 8363, 8663, 8849, 8087, 8689, 7481, 8059,
    8839, 8737, 8609, 7549, 8467, 7603, 8501, 7691, 7177, 8053, 8831,
    8269, 8017, 8779, 8273, 7283, 7937, 8231, 8369, 8707, 8461, 8731,
    8297, 7873, 7523, 7841, 7309, 8233, 8713, 7927, 7817, 7507, 8419,
    7703, 8887, 7673, 8219, 8627, 8573, 7229, 7639, 8623, 8641, 8747,
    7669, 7591, 8581, 8669, 8111, 8387, 8167, 8807, 7993, 7717, 8867,
    8263, 8539, 8191, 7219, 8161, 7561, 8423, 7393, 8693, 7583, 7417,
    7621, 8719, 7333, 7949, 8069, 7753, 8209, 8761, 7727, 7331, 8117,
    7919, 7253, 8821, 7547, 7853, 8699, 7879, 8861, 8863, 8089, 8081,
)
assert len(PRIMES) == 198

EMPTY_DIR = (0xDEADBEEF, 0xDEADBEEF)
MASK64 = 0xFFFFFFFFFFFFFFFF
EXCLUDED = 0x20


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def string_hash(text):
    """The client's text hash: characters are signed bytes, arithmetic wraps
    at 32 bits; long texts sample about eight characters."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    h = 0
    n = len(text)
    if n < 16:
        for c in text:
            h = s32(h * 37 + (c - 256 if c >= 128 else c))
        return h
    step = n // 8
    i = 0
    r = n
    while r > 0:
        c = text[i]
        h = s32(h * 39 + (c - 256 if c >= 128 else c))
        i += step
        r -= step
    return h


def from_digest(d):
    return (int.from_bytes(d[0:8], "little"), int.from_bytes(d[8:16], "little"))


def md5_checksum(data):
    return from_digest(hashlib.md5(data).digest())


def md5_file(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 16), b""):
            h.update(piece)
    return from_digest(h.digest())


def byte_form(cs):
    """The 16 bytes the wire and the index file carry."""
    return cs[0].to_bytes(8, "big") + cs[1].to_bytes(8, "big")


def hex_text(cs):
    """Upper-case MD5 hex digest order (d[0] .. d[15])."""
    return (cs[0].to_bytes(8, "little") + cs[1].to_bytes(8, "little")).hex().upper()


def from_hex_text(text):
    return from_digest(bytes.fromhex(text))


def urn_text(cs):
    return "urn:md5:" + base64.b64encode(byte_form(cs)).decode("ascii")


def is_set(cs):
    return cs[0] != 0 and cs[1] != 0


def directory_checksum(children):
    """children: (name bytes, checksum, mode, default mode) in name order.

    The default mode is 7 for a directory that has children and 3 for a file
    or an empty directory, as the client sees them after reading its index
    file."""
    if not children:
        return EMPTY_DIR
    a = b = 0
    k = 0
    for name, cs, mode, default_mode in children:
        if mode & EXCLUDED:
            continue
        m = s32(string_hash(name) * PRIMES[k % 198])
        if k > 198:
            m = s32(m * PRIMES[k // 198])
        t = s16(default_mode ^ mode)
        if t:
            m = s32(m ^ s32(PRIMES[(k + 1) % 198] * t))
        a = (a + cs[0] * m) & MASK64
        b = (b + cs[1] * m) & MASK64
        k += 1
    return (a, b)
