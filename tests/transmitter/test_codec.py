import os
import unittest

import checksums
import fakeclient as fc
import requests
from wire import Reader, WireError, Writer, sixbit_decode, sixbit_encode, sixbit_length

# The head of a version-14 request from client 1 for transmitter t:80.
HEAD_V14 = bytes.fromhex("CAFEBEEF000E0000000000000001000174000000500003")


class Primitives(unittest.TestCase):
    def test_writer(self):
        w = Writer().u16(0x1234).u16(-1).u32(0xCAFEBEEF).u64(0x0102030405060708).string("").string("ab")
        self.assertEqual(w.bytes().hex(), "1234ffffcafebeef0102030405060708" "0000" "00026162")

    def test_reader_fails_on_short_input(self):
        with self.assertRaises(WireError):
            Reader(b"\x00\x01\x02").u32()
        with self.assertRaises(WireError):
            Reader(b"\x80\x00").string()  # negative as a signed 16-bit count
        self.assertEqual(Reader(b"\x00\x05hello").string(), b"hello")

    def test_sixbit(self):
        self.assertEqual(sixbit_encode(b"abc"), b"86)C")
        self.assertEqual(sixbit_encode(b"\xff"), b"_P")
        self.assertEqual([sixbit_length(n) for n in range(5)], [0, 2, 3, 4, 6])
        for n in range(12):
            data = os.urandom(n)
            enc = sixbit_encode(data)
            self.assertEqual(len(enc), sixbit_length(n))
            self.assertTrue(all(0x20 <= c <= 0x5F for c in enc))
            self.assertEqual(sixbit_decode(enc), data)
        with self.assertRaises(WireError):
            sixbit_decode(b"a")


class RequestDecoding(unittest.TestCase):
    def test_update_head_bytes(self):
        body = HEAD_V14 + bytes.fromhex("00000000" "02") + fc.platform(Writer(), 14, "chan").bytes() \
            + bytes.fromhex("00000000" "00000000") + Writer().checksum((5, 6)).bytes()
        info, tree = requests.decode(body)
        self.assertEqual((info["version"], info["client"], info["transmitter_host"], info["transmitter_port"]),
                         (14, 1, "t", 80))
        self.assertEqual((info["options"], info["kind"], info["parameters"]), (3, 2, []))
        self.assertEqual((info["locale"], info["utc_offset"], info["channel"]), ("en_US", 60, "chan"))
        self.assertEqual(info["root_halves"], [5, 6])
        self.assertIsNone(tree)
        self.assertNotIn("trailing_bytes", info)

    def test_version_12_has_no_locale_and_counts_minutes_west(self):
        body = fc.update_body("chan", version=12, root=(1, 1))
        self.assertIn(bytes.fromhex("FFC4") + b"\x00\x04chan", body)
        info, _ = requests.decode(body)
        self.assertNotIn("locale", info)
        self.assertEqual((info["utc_offset"], info["utc_offset_raw"]), (60, 0xFFC4))

    def test_parameters_and_logs(self):
        body = fc.update_body("c", root=(1, 1), params=[("L_L", "en"), ("toRepeater", "false")],
                              logs=[(1000, "abc")], app=b"\x01\x02")
        info, _ = requests.decode(body)
        self.assertEqual(info["parameters"], [["L_L", "en"], ["toRepeater", "false"]])
        self.assertEqual(info["log_total"], 13)
        self.assertEqual(info["logs"], [{"time": 1000, "text": "abc"}])
        self.assertEqual(info["app_data_hex"], "0102")

    def test_whole_index(self):
        a = checksums.md5_checksum(b"a")
        index = bytes.fromhex("0000" "0001" "000161" "FFFF") + checksums.byte_form(a) + bytes.fromhex("0007")
        prefix = fc.update_body("c", tree={})[:-4]  # everything before the empty tree
        info, tree = requests.decode(prefix + index)
        self.assertEqual(info["kind"], 1)
        self.assertEqual(tree.children[b"a"].checksum, a)
        self.assertEqual(info["index"], {"a": {"md5": checksums.hex_text(a), "mode": 7}})
        # Version 12 file entries carry no mode.
        info, tree = requests.decode(fc.update_body("c", version=12, tree={"d": {"f": (a, 7)}}))
        self.assertEqual(tree.find(b"d/f").mode, 3)

    def test_fixed_form(self):
        w = fc.head(13, kind=6).string("news/daily").string("")
        fc.encode_tree(w, {"x": ((1, 2), 3)}, 13)
        info, tree = requests.decode(w.bytes())
        self.assertEqual((info["kind_name"], info["channel"]), ("update-fixed", "news/daily"))
        self.assertEqual(tree.children[b"x"].checksum, (1, 2))

    def test_getfiles_and_redirect(self):
        body = fc.getfiles_body("c", [(1, (1, 2), None, 64), (2, (3, 4), (5, 6), 0), (3, (7, 8), (9, 10), 128)],
                                options=7)
        info, _ = requests.decode(body)
        self.assertTrue(info["check_only"])
        self.assertEqual([(e["kind"], e["checksum"], e.get("old"), e["offset"]) for e in info["entries"]],
                         [(1, (1, 2), None, 64), (2, (3, 4), (5, 6), 0), (3, (7, 8), (9, 10), 128)])
        body = fc.redirect_body("c", [("r1", 8080), ("r2", 80)])
        self.assertTrue(body.endswith(bytes.fromhex("0002" "00027231" "1F90" "00027232" "0050")))
        info, _ = requests.decode(body)
        self.assertEqual(info["tried_hosts"], [["r1", 8080], ["r2", 80]])

    def test_malformed(self):
        good = fc.update_body("c", root=(1, 1))
        for label, body in (("wrong magic", b"\x3c\x68\x74\x6d" + good[4:]),
                            ("cut short", good[:-3]),
                            ("unknown kind", good[:HEAD_V14.__len__() + 4] + b"\x09")):
            with self.subTest(label), self.assertRaises(WireError):
                requests.decode(body)


if __name__ == "__main__":
    unittest.main()
