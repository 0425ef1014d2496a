import os

import checksums
import delta
import fakeclient as fc
from harness import ServerCase


class Getfiles(ServerCase):
    def fetch(self, entries, options=3, **kw):
        return self.reply(fc.getfiles_body("chan", entries, options=options), request_type="getfiles/3", **kw)

    def test_whole_and_from_offset(self):
        data = os.urandom(3000)
        cs = self.put("f", data)
        rep = self.fetch([(1, cs, None, 0), (1, cs, None, 960)])
        self.assertEqual(rep["command"], 9)
        recs = rep["records"]["records"]
        self.assertEqual([(r["kind"], r["offset"], r["data"]) for r in recs],
                         [(1, 0, data), (1, 960, data[960:])])
        self.assertEqual(rep["records"]["total"], 3000 + 2040)
        self.config(ignore_offset=True, total=-1)
        rep = self.fetch([(1, cs, None, 960)])
        self.assertEqual((rep["records"]["records"][0]["offset"], rep["records"]["total"]), (0, -1))

    def test_delta_against_the_old_version(self):
        old = os.urandom(5000)
        old_cs = self.put("f", old)
        self.reply(fc.update_body("chan", root=(1, 1)))  # the transmitter sees the old version
        new = old[:2000] + b"changed" + old[2000:]
        cs = self.put("f", new)
        rep = self.fetch([(2, cs, old_cs, 0), (3, cs, old_cs, 1024)])
        d, d_off = rep["records"]["records"]
        self.assertEqual((d["kind"], d["old"], d["offset"]), (2, old_cs, 0))
        self.assertEqual(delta.apply_delta(old, d["data"]), new)
        self.assertLess(len(d["data"]), 100)
        self.assertEqual((d_off["kind"], d_off["offset"]), (3, 1024))
        self.assertEqual(delta.apply_delta(old, d_off["data"]), new[1024:])
        # An old version the transmitter never had, or deltas turned off: whole contents.
        rep = self.fetch([(2, cs, (5, 5), 0)])
        self.assertEqual(rep["records"]["records"][0]["kind"], 1)
        self.config(delta=False)
        rep = self.fetch([(3, cs, old_cs, 64)])
        self.assertEqual([(r["kind"], r["offset"]) for r in rep["records"]["records"]], [(1, 64)])

    def test_remembered_history(self):
        hist = os.path.join(self.tmp, "history")
        os.makedirs(hist, exist_ok=True)
        old = os.urandom(4000)
        with open(os.path.join(hist, "f.old"), "wb") as f:
            f.write(old)
        self.control("POST", "/remember", {"dir": hist})
        new = old[100:] + b"tail"
        cs = self.put("f", new)
        self.config(delta_opcodes="cycle")
        rep = self.fetch([(2, cs, fc.md5(old), 0)])
        self.assertEqual(delta.apply_delta(old, rep["records"]["records"][0]["data"]), new)

    def test_compressed_records(self):
        data = b"compressible " * 500
        cs = self.put("f", data)
        small = self.put("s", b"xy")
        self.config(compress=100)
        raw = self.post(fc.getfiles_body("chan", [(1, cs, None, 0), (1, small, None, 0)]), request_type="getfiles/3")[3]
        rep = fc.parse_reply(raw)
        big_rec, small_rec = rep["records"]["records"]
        self.assertEqual((big_rec["flags"], big_rec["data"]), (1, data))
        self.assertEqual((small_rec["flags"], small_rec["data"]), (0, b"xy"))
        self.assertLess(len(raw), len(data) // 4)
        self.assertEqual(rep["records"]["total"], len(data) + 2)
        self.config(compress="always", compress_pad=3)
        rep = self.fetch([(1, small, None, 0)])
        self.assertEqual(rep["records"]["records"][0]["data"], b"xy")  # the inflater stops at the stream's end
        raw = self.post(fc.getfiles_body("chan", [(1, small, None, 0)]), request_type="getfiles/3")[3]
        self.assertTrue(raw.endswith(b"\0\0\0"))

    def test_left_out_files_and_check_only(self):
        a, b = self.put("a", b"aaaa"), self.put("b", b"bbbbbbbb")
        self.config(omit=1, omit_replies=1)
        rep = self.fetch([(1, a, None, 0), (1, b, None, 0)])
        self.assertEqual([r["checksum"] for r in rep["records"]["records"]], [a])
        rep = self.fetch([(1, b, None, 0)])
        self.assertEqual([r["checksum"] for r in rep["records"]["records"]], [b])
        self.assertEqual(self.last()["reply"]["omitted"], 0)
        rep = self.fetch([(1, a, None, 0), (1, b, None, 4)], options=7)
        self.assertEqual((rep["command"], rep["check"]), (11, (12, 8)))
        self.config(check_result=[500, 3])
        self.assertEqual(self.fetch([(1, a, None, 0)], options=7)["check"], (500, 3))

    def test_unknown_content(self):
        rep = self.fetch([(1, (7, 7), None, 0)])
        self.assertEqual((rep["command"], rep["code"]), (10, 3))
        self.assertIn(checksums.urn_text((7, 7)), rep["text"])

    def test_cut_and_corrupt_records(self):
        data = os.urandom(1000)
        cs = self.put("f", data)
        self.rule(match="getfiles", fault="truncate")
        body = fc.getfiles_body("chan", [(1, cs, None, 0)])
        got = self.raw_exchange(b"POST /chan HTTP/1.0\r\nRequest-type: getfiles/3\r\n"
                                b"Content-length: %d\r\n\r\n" % len(body) + body)
        head, _, rest = got.partition(b"\r\n\r\n")
        self.assertIn(b"Content-length: %d" % (11 + 8 + 1 + 2 + 16 + 4 + 4 + 1000), head)
        self.assertEqual(len(rest), 46 + 500)
        self.assertTrue(rest.endswith(data[:500]))
        self.rule(match="getfiles", corrupt=True)
        rec = self.fetch([(1, cs, None, 0)])["records"]["records"][0]
        self.assertEqual(len(rec["data"]), 1000)
        self.assertNotEqual(fc.md5(rec["data"]), cs)
