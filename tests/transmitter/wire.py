"""Big-endian wire primitives and the printable six-bit body encoding."""

import struct


class WireError(Exception):
    """The bytes ended early or do not follow the expected layout."""


class Writer:
    def __init__(self):
        self.parts = []

    def u8(self, v):
        self.parts.append(struct.pack(">B", v & 0xFF))
        return self

    def u16(self, v):
        self.parts.append(struct.pack(">H", v & 0xFFFF))
        return self

    def u32(self, v):
        self.parts.append(struct.pack(">I", v & 0xFFFFFFFF))
        return self

    def u64(self, v):
        self.parts.append(struct.pack(">Q", v & 0xFFFFFFFFFFFFFFFF))
        return self

    def checksum(self, cs):
        return self.u64(cs[0]).u64(cs[1])

    def string(self, s):
        if isinstance(s, str):
            s = s.encode("latin-1")
        self.u16(len(s))
        self.parts.append(bytes(s))
        return self

    def raw(self, b):
        self.parts.append(bytes(b))
        return self

    def block(self, b):
        """A u32 length followed by the bytes."""
        return self.u32(len(b)).raw(b)

    def bytes(self):
        return b"".join(self.parts)


class Reader:
    def __init__(self, data, pos=0):
        self.data = bytes(data)
        self.pos = pos

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise WireError("need %d bytes at offset %d, have %d" % (n, self.pos, self.remaining()))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def s16(self):
        return struct.unpack(">h", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def s32(self):
        return struct.unpack(">i", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def checksum(self):
        return (self.u64(), self.u64())

    def string(self):
        n = self.u16()
        if n >= 0x8000:
            raise WireError("string length %#x" % n)
        return self.take(n)


def sixbit_length(n):
    return (n * 8 + 5) // 6


def sixbit_encode(data):
    out = bytearray()
    bits = 0
    count = 0
    for b in data:
        bits = ((bits << 8) | b) & 0xFFFFFFFF
        count += 8
        while count >= 6:
            count -= 6
            out.append(0x20 + ((bits >> count) & 0x3F))
    if count > 0:
        out.append(0x20 + ((bits << (6 - count)) & 0x3F))
    return bytes(out)


def sixbit_decode(text):
    """Inverse of sixbit_encode: the trailing pad bits are dropped."""
    out = bytearray()
    bits = 0
    count = 0
    for c in text:
        v = c - 0x20
        if not 0 <= v < 64:
            raise WireError("character %#x outside the six-bit alphabet" % c)
        bits = ((bits << 6) | v) & 0xFFFF
        count += 6
        if count >= 8:
            count -= 8
            out.append((bits >> count) & 0xFF)
    return bytes(out)
