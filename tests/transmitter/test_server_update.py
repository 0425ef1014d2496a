import os

import checksums
import fakeclient as fc
from checksums import MASK64, s32, string_hash
from harness import ServerCase
from wire import sixbit_encode


def tree_of(listing):
    """The client index that a listing from nothing produces."""
    tree = {}
    for e in listing["entries"]:
        parts = e["path"].split("/")
        node = tree
        for p in parts[:-1]:
            node = node.setdefault(p, {})
        if e["kind"] == 2:
            node.setdefault(parts[-1], {})
        elif e["kind"] in (1, 3):
            node[parts[-1]] = (e["checksum"], e["attributes"] & 0x3F)
    return tree


def client_root(tree):
    """The root checksum a client computes over the index it holds."""
    kids = []
    for name, node in sorted(tree.items()):
        if isinstance(node, tuple):
            kids.append((name.encode(), node[0], node[1], 3))
        else:
            kids.append((name.encode(), client_root(node), 7, 7 if node else 3))
    return checksums.directory_checksum(kids)


class UpdateAnswers(ServerCase):
    def test_root_checksum(self):
        abc = self.put("a.txt", b"abc")
        m = s32(string_hash(b"a.txt") * 8803)
        root = ((abc[0] * m) & MASK64, (abc[1] * m) & MASK64)
        self.assertEqual(self.reply(fc.update_body("chan", root=root))["command"], 3)
        self.assertEqual(self.reply(fc.update_body("chan", root=(1, 2)))["command"], 5)
        self.config(root_mismatch="listing")
        rep = self.reply(fc.update_body("chan", root=(1, 2)))
        self.assertEqual([(e["kind"], e["path"]) for e in rep["listing"]["entries"]], [(1, "a.txt")])

    def test_whole_index_round(self):
        self.put("a.txt", b"abc")
        self.put("d/e/f.bin", os.urandom(100))
        os.makedirs(os.path.join(self.chan, "empty"))
        rep = self.reply(fc.update_body("chan", tree={}))
        self.assertEqual(rep["command"], 2)
        self.assertEqual(rep["listing"]["total"], 103)
        self.assertEqual([(e["kind"], e["path"]) for e in rep["listing"]["entries"]],
                         [(1, "a.txt"), (2, "d"), (2, "empty"), (2, "d/e"), (1, "d/e/f.bin")])
        tree = tree_of(rep["listing"])
        self.assertEqual(self.reply(fc.update_body("chan", tree=tree))["command"], 3)
        # The root of that index, as the client computes it, is up to date too.
        self.assertEqual(self.reply(fc.update_body("chan", root=client_root(tree)))["command"], 3)
        changed = dict(tree, **{"a.txt": (fc.md5(b"abd"), 3)})
        rep = self.reply(fc.update_body("chan", tree=changed))
        self.assertEqual([(e["kind"], e["path"]) for e in rep["listing"]["entries"]], [(3, "a.txt")])

    def test_fixed_form_and_versions(self):
        os.makedirs(os.path.join(self.root, "news", "daily"))
        with open(os.path.join(self.root, "news", "daily", "x"), "wb") as f:
            f.write(b"x")
        for version, path in ((12, "news_daily"), (13, "news/daily"), (14, "news/daily")):
            with self.subTest(version=version):
                w = fc.head(version, kind=6).string("news/daily").string("")
                fc.encode_tree(w, {}, version)
                rep = self.reply(w.bytes(), path=path, request_type="update/%d" % version, version=version)
                self.assertEqual(rep["version"], version)
                self.assertEqual([e["path"] for e in rep["listing"]["entries"]], ["x"])
                self.assertEqual(rep["listing"]["entries"][0]["attributes"] & 0x3F, 3)

    def test_version_12_root_uses_mode_3(self):
        x = self.put("x", b"x")
        os.chmod(os.path.join(self.chan, "x"), 0o444)
        self.config(attributes={"x": 7})
        rep = self.reply(fc.update_body("chan", version=12, tree={}), path="chan", request_type="update/12", version=12)
        self.assertEqual(rep["listing"]["entries"][0]["attributes"], 3)
        m = s32(string_hash(b"x") * 8803)
        root = ((x[0] * m) & MASK64, (x[1] * m) & MASK64)
        self.assertEqual(self.reply(fc.update_body("chan", version=12, root=root), request_type="update/12",
                                    version=12)["command"], 3)
        # Version 14 carries mode 7, so the same root is out of date there.
        self.assertEqual(self.reply(fc.update_body("chan", root=root))["command"], 5)

    def test_inline_contents_and_attributes(self):
        self.put("small", b"tiny")
        self.put("big", b"b" * 100)
        self.put("hidden", b"h")
        self.config(inline_max=10, attributes={"hidden": 0x8003})
        rep = self.reply(fc.update_body("chan", tree={}))
        by = {e["path"]: e for e in rep["listing"]["entries"]}
        self.assertEqual((by["small"]["attributes"], by["small"]["inline"]), (0x4003, b"tiny"))
        self.assertEqual((by["hidden"]["attributes"], by["hidden"]["inline"]), (0x8003, b"h"))
        self.assertNotIn("inline", by["big"])
        # The excluded file never comes back in the index: alone it is no
        # change, with another change it is listed again.
        tree = {"small": (fc.md5(b"tiny"), 3), "big": (fc.md5(b"b" * 100), 3)}
        self.assertEqual(self.reply(fc.update_body("chan", tree=tree))["command"], 3)
        tree["big"] = (fc.md5(b"old"), 3)
        rep = self.reply(fc.update_body("chan", tree=tree))
        self.assertEqual([e["path"] for e in rep["listing"]["entries"]], ["big", "hidden"])
        # A client that has nothing yet gets it even when it is all there is.
        os.remove(os.path.join(self.chan, "small"))
        os.remove(os.path.join(self.chan, "big"))
        rep = self.reply(fc.update_body("chan", tree={}))
        self.assertEqual([e["path"] for e in rep["listing"]["entries"]], ["hidden"])

    def test_unknown_channel_and_version_switch(self):
        rep = self.reply(fc.update_body("nowhere", root=(1, 1)), path="nowhere")
        self.assertEqual((rep["command"], rep["code"]), (10, 404))
        self.config(switch_version=13)
        rep = self.reply(fc.update_body("chan", root=(1, 1)))
        self.assertEqual((rep["command"], rep["version_to"]), (1, 13))
        rep = self.reply(fc.update_body("chan", version=13, root=(1, 1)), request_type="update/13", version=13)
        self.assertEqual(rep["command"], 5)


class ScriptedReplies(ServerCase):
    def test_commands(self):
        cases = [
            ({"command": 10, "code": 7, "text": "x"}, {"command": 10, "code": 7, "text": "x"}),
            ({"command": 1, "version": 12}, {"command": 1, "version_to": 12}),
            ({"command": 6, "code": 5}, {"command": 6, "code": 5}),
            ({"command": 7, "minutes": 30, "repeaters": ["r1:8080", ["r2", 80]]},
             {"command": 7, "minutes": 30, "repeaters": [("r1", 8080), ("r2", 80)]}),
            ({"command": 4}, {"command": 4, "rest": 0}),
            ({"command": 9}, {"command": 9}),
            ({"command": 12}, {"command": 12}),
            ({"command": 13}, {"command": 13}),
            ({"command": 3, "extension_hex": "aabbcc"}, {"command": 3, "extension": b"\xaa\xbb\xcc"}),
            ({"magic": 0x3c68746d}, {"magic": 0x3c68746d, "command": 5}),
        ]
        for rule, want in cases:
            with self.subTest(rule):
                self.rule(match="update", **rule)
                rep = self.reply(fc.update_body("chan", root=(1, 1)))
                self.assertEqual({k: rep[k] for k in want}, want)
        # Each rule served once: the normal answer is back.
        self.assertEqual(self.reply(fc.update_body("chan", root=(1, 1)))["command"], 5)

    def test_rule_matching(self):
        self.rule(match="getfiles", command=10, code=1, text="g")
        self.rule(match="update", match_kind=1, times=2, command=12)
        self.assertEqual(self.reply(fc.update_body("chan", root=(1, 1)))["command"], 5)
        for _ in range(2):
            self.assertEqual(self.reply(fc.update_body("chan", tree={}))["command"], 12)
        self.assertEqual(self.reply(fc.update_body("chan", tree={}))["command"], 3)

    def test_http_status_rule(self):
        self.rule(status=503, reason="Busy")
        status, reason, _h, body = self.post(fc.update_body("chan", root=(1, 1)))
        self.assertEqual((status, reason, body), (503, "Busy", b""))


class Record(ServerCase):
    def test_record_of_a_six_bit_request(self):
        body = fc.update_body("chan", root=(1, 1), params=[("toRepeater", "false")])
        rep = self.reply(sixbit_encode(body), headers=[("Content-Encoding", "true")])
        self.assertEqual(rep["command"], 5)
        e = self.last()
        self.assertTrue(e["six_bit"])
        self.assertEqual(e["decoded"]["parameters"], [["toRepeater", "false"]])
        self.assertEqual(e["body_hex"], body.hex())
        self.assertIn(["Request-type", "update/14"], e["headers"])
        text = self.control("GET", "/record?format=text").splitlines()
        self.assertEqual(len(text), 1)
        self.assertIn("type=update request_type=update/14 target=/chan tls=0 six_bit=1 version=14 kind=2", text[0])
        self.assertIn("root=%s" % checksums.hex_text((1, 1)), text[0])
        self.assertTrue(text[0].endswith("status=200 command=5"))

    def test_undecodable_body(self):
        status, _r, _h, _b = self.post(b"\x3c\x68\x74\x6d junk")
        self.assertEqual(status, 400)
        self.assertIn("magic", self.last()["error"])
