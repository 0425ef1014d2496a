import os
import random
import unittest

import delta
from wire import WireError


class Decoding(unittest.TestCase):
    def test_opcode_table(self):
        old = bytes(range(256)) * 300  # 76800 bytes: offsets beyond 16 bits
        cases = [
            ("one-byte data", "0141FF", b"A"),
            ("empty data", "00FF", b""),
            ("F8 copy", "F80002 0003 FF", old[2:5]),
            ("F4 copy", "F4 00010000 00000002 FF", old[0x10000:0x10002]),
            ("F5 copy", "F5 00010001 0002 FF", old[0x10001:0x10003]),
            ("F6 copy", "F6 00010002 02 FF", old[0x10002:0x10004]),
            ("F7 copy", "F7 0100 00000003 FF", old[0x100:0x103]),
            ("F9 copy", "F9 0100 03 FF", old[0x100:0x103]),
            ("FC copy", "FC 10 00000002 FF", old[0x10:0x12]),
            ("FD copy", "FD 10 0002 FF", old[0x10:0x12]),
            ("FE copy", "FE 10 02 FF", old[0x10:0x12]),
            ("F2 data", "F2 00000002 5859 FF", b"XY"),
            ("F3 data", "F3 0002 5859 FF", b"XY"),
            ("FA data", "FA" + "41" * 250 + "FF", b"A" * 250),
            ("FB data", "FB" + "42" * 251 + "FF", b"B" * 251),
        ]
        for label, text, want in cases:
            with self.subTest(label):
                self.assertEqual(delta.apply_delta(old, bytes.fromhex(text.replace(" ", ""))), want)

    def test_example(self):
        self.assertEqual(delta.apply_delta(b"abcdefgh", bytes.fromhex("0141F80002000" "3FF")), b"Acde")

    def test_malformed(self):
        for text in ("05414141", "F80006 0005 FF", "F8"):
            with self.subTest(text), self.assertRaises(WireError):
                delta.apply_delta(b"abcdefgh", bytes.fromhex(text.replace(" ", "")))


class Encoding(unittest.TestCase):
    def test_round_trips(self):
        rnd = random.Random(7)
        old = bytes(rnd.getrandbits(8) for _ in range(70000))
        cases = [
            ("identical", old, old),
            ("insertion", old, old[:1000] + b"inserted" + old[1000:]),
            ("moved blocks", old, old[40000:] + old[:40000]),
            ("tail appended", old, old + bytes(300)),
            ("unrelated", old[:100], bytes(rnd.getrandbits(8) for _ in range(600))),
            ("from nothing", b"", b"new content"),
            ("to nothing", old, b""),
        ]
        for label, o, n in cases:
            for style in ("compact", "cycle"):
                with self.subTest(label, style=style):
                    d = delta.make_delta(o, n, style)
                    self.assertEqual(d[-1], 0xFF)
                    self.assertEqual(delta.apply_delta(o, d), n)

    def test_prefers_copies(self):
        old = os.urandom(20000)
        new = old[:5000] + b"XYZ" + old[5000:]
        ops = delta.find_ops(old, new)
        copied = sum(op[2] for op in ops if op[0] == "copy")
        self.assertEqual(copied, len(old))
        self.assertLess(len(delta.make_delta(old, new)), 40)

    def test_cycle_uses_every_opcode(self):
        old = os.urandom(80000)
        pieces = [(o, n) for o in (16, 200, 1000, 5000, 66000, 70000, 30) for n in (40, 300)] * 9
        new = b"".join(old[o:o + n] + b"<%d>" % i for i, (o, n) in enumerate(pieces))
        d = delta.make_delta(old, new, "cycle")
        self.assertEqual(delta.apply_delta(old, d), new)
        seen = set()
        i = 0
        while d[i] != 0xFF:  # walk the operations to collect their opcodes
            op = d[i]
            seen.add(op if op > 0xF1 else "short")
            if op <= 0xF1:
                i += 1 + op
            elif op == 0xF2:
                i += 5 + int.from_bytes(d[i + 1:i + 5], "big")
            elif op == 0xF3:
                i += 3 + int.from_bytes(d[i + 1:i + 3], "big")
            elif op in (0xFA, 0xFB):
                i += 1 + 250 + (op - 0xFA)
            else:
                ow, lw = next(k for k, v in delta.COPY_OPCODES.items() if v == op)
                i += 1 + ow + lw
        self.assertTrue({0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFC, 0xFD, 0xFE, "short"} <= seen, seen)


if __name__ == "__main__":
    unittest.main()
