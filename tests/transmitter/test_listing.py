import unittest

import listing
from channel import Node, attributes_to_mode, refresh
from fakeclient import parse_listing
from wire import Reader


def tree(shape):
    """dict name -> subtree, or (checksum, mode, size) for a file."""
    root = Node(b"", {})
    for name, v in shape.items():
        n = name.encode()
        if isinstance(v, dict):
            child = tree(v)
            child.name = n
        else:
            cs, mode, size = v
            child = Node(n, None, cs, size, attributes_to_mode(mode), mode)
        root.children[n] = child
    refresh(root)
    return root


def summary(entries):
    return [(k, (d + n).decode()) for k, d, n, _ in entries]


A, B = (1, 1), (2, 2)


class Diff(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("identical", {"a": (A, 3, 1)}, {"a": (A, 3, 1)}, []),
            ("new file", {}, {"a": (A, 3, 1)}, [(1, "a")]),
            ("changed content", {"a": (A, 3, 1)}, {"a": (B, 3, 1)}, [(3, "a")]),
            ("changed mode only", {"a": (A, 3, 1)}, {"a": (A, 1, 1)}, [(3, "a")]),
            ("removed", {"a": (A, 3, 1), "d": {"x": (A, 3, 1)}}, {}, [(4, "a"), (4, "d")]),
            ("new directory first, then its content", {},
             {"d": {"e": {"f": (A, 3, 1)}}, "z": (B, 3, 1)},
             [(2, "d"), (1, "z"), (2, "d/e"), (1, "d/e/f")]),
            ("file becomes directory", {"x": (A, 3, 1)}, {"x": {"y": (B, 3, 1)}},
             [(4, "x"), (2, "x"), (1, "x/y")]),
            ("directory becomes file", {"x": {"y": (B, 3, 1)}}, {"x": (A, 3, 1)}, [(4, "x"), (1, "x")]),
            ("nested change", {"d": {"a": (A, 3, 1), "b": (A, 3, 1)}}, {"d": {"a": (A, 3, 1), "b": (B, 3, 1)}},
             [(3, "d/b")]),
        ]
        for label, client, server, want in cases:
            with self.subTest(label):
                self.assertEqual(summary(listing.diff(tree(client), tree(server))), want)
        self.assertEqual(summary(listing.diff(None, tree({"a": (A, 3, 1)}))), [(1, "a")])


class Encoding(unittest.TestCase):
    server = {"a": (A, 3, 3), "d": {"e": {"f": (B, 1, 2)}}, "x": (B, 0x8003, 2)}

    def encode(self, version, inline=(), prefixes=True, client=None):
        c = tree(client) if client is not None else None
        entries = listing.diff(c, tree(self.server))
        body = listing.encode(entries, version, lambda p, n: p in inline,
                              lambda n: b"abc" if n.checksum == A else b"xy", prefixes, c)
        r = Reader(body)
        return body, parse_listing(r, version), r.remaining()

    def test_prefixes_and_counts(self):
        body, parsed, rest = self.encode(14)
        self.assertEqual(rest, 0)
        self.assertEqual(parsed["total"], 3 + 2 + 2)
        self.assertEqual([(e["kind"], e["path"]) for e in parsed["entries"]],
                         [(1, "a"), (2, "d"), (1, "x"), (2, "d/e"), (1, "d/e/f")])
        self.assertIn(b"\x05\x00\x03d/e\x01\x00\x01f", body)  # prefix entry, then a bare name
        body, parsed, _ = self.encode(14, prefixes=False)
        self.assertNotIn(b"\x05\x00", body)
        self.assertIn(b"\x01\x00\x05d/e/f", body)
        self.assertEqual(parsed["entries"][-1]["path"], "d/e/f")

    def test_attributes_and_inline_per_version(self):
        _, v14, _ = self.encode(14, inline={b"a"})
        by = {e["path"]: e for e in v14["entries"]}
        self.assertEqual((by["a"]["attributes"], by["a"]["inline"]), (0x4003, b"abc"))
        self.assertEqual(by["d/e/f"]["attributes"], 1)
        self.assertNotIn("inline", by["d/e/f"])
        self.assertEqual((by["x"]["attributes"], by["x"]["inline"]), (0x8003, b"xy"))  # excluded: inline always
        body, v12, rest = self.encode(12, inline={b"a"})
        by = {e["path"]: e for e in v12["entries"]}
        self.assertEqual(rest, 0)
        self.assertEqual([by[p]["attributes"] for p in ("a", "d/e/f", "x")], [0x4003, 3, 0x8003])
        self.assertIn(b"\x01\x00\x01f" + (B[0]).to_bytes(8, "big") + B[1].to_bytes(8, "big") + b"\x00\x00\x00\x02\x00",
                      body)

    def test_total_leaves_out_attribute_changes(self):
        client = {"a": (A, 1, 3), "d": {"e": {"f": (B, 1, 2)}}}
        _, parsed, _ = self.encode(14, client=client)
        self.assertEqual([(e["kind"], e["path"]) for e in parsed["entries"]], [(3, "a"), (1, "x")])
        self.assertEqual(parsed["total"], 2)


if __name__ == "__main__":
    unittest.main()
