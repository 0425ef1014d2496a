import os
import tempfile
import unittest

import channel
import checksums
from checksums import PRIMES, s32, string_hash


def halves(m, cs):
    return ((cs[0] * m) & checksums.MASK64, (cs[1] * m) & checksums.MASK64)


class ChecksumTexts(unittest.TestCase):
    def test_md5_of_abc(self):
        cs = checksums.md5_checksum(b"abc")
        self.assertEqual(cs, (0xB04FD23C98500190, 0x727FE1287D3F96D6))
        self.assertEqual(checksums.hex_text(cs), "900150983CD24FB0D6963F7D28E17F72")
        self.assertEqual(checksums.urn_text(cs), "urn:md5:sE/SPJhQAZByf+EofT+W1g==")
        self.assertEqual(checksums.from_hex_text(checksums.hex_text(cs)), cs)

    def test_string_hash(self):
        self.assertEqual(string_hash(b"a"), 97)
        self.assertEqual(string_hash(b"ab"), 97 * 37 + 98)
        self.assertEqual(string_hash(b"\xff"), -1)  # high bytes count as negative
        # 16 characters: only the even indexes take part (step 2).
        self.assertEqual(string_hash(b"a" * 16), string_hash(b"aXaXaXaXaXaXaXaX"))
        self.assertNotEqual(string_hash(b"a" * 16), string_hash(b"Xa" * 8))
        # 17 characters: indexes 0, 2, ..., 16 (nine of them).
        h = 0
        for _ in range(9):
            h = s32(h * 39 + 97)
        self.assertEqual(string_hash(b"aXaXaXaXaXaXaXaXa"), h)


class DirectoryChecksum(unittest.TestCase):
    def test_rule_examples(self):
        one, two = (1, 2), (5, 7)
        cases = [
            ("empty directory", [], (0xDEADBEEF, 0xDEADBEEF)),
            ("file a mode 3", [(b"a", one, 3, 3)], (853891, 1707782)),
            ("file a mode 7", [(b"a", one, 7, 3)], halves(853891 ^ (7159 * 4), one)),
            ("only child excluded", [(b"a", one, 0x23, 3)], (0, 0)),
            ("excluded child takes no position",
             [(b"a", one, 0x23, 3), (b"b", two, 3, 3)], halves(98 * 8803, two)),
            ("second child weighted by P[1]",
             [(b"a", one, 3, 3), (b"b", two, 3, 3)],
             ((853891 + 7 * 0 + 5 * 98 * 7159) & checksums.MASK64, (1707782 + 7 * 98 * 7159) & checksums.MASK64)),
            ("empty directory read from an index (no array)",
             [(b"d", checksums.EMPTY_DIR, 7, 3)], halves(s32(100 * 8803 ^ (7159 * 4)), checksums.EMPTY_DIR)),
            ("directory with children", [(b"d", one, 7, 7)], halves(100 * 8803, one)),
        ]
        for label, kids, want in cases:
            with self.subTest(label):
                self.assertEqual(checksums.directory_checksum(kids), want)

    def test_positions_beyond_the_table(self):
        # Only the child at the position under test has a non-zero checksum.
        for position, weight in ((198, PRIMES[0]), (199, s32(PRIMES[1] * PRIMES[1]))):
            kids = [(b"n%03d" % i, (0, 0), 3, 3) for i in range(position + 1)]
            kids[position] = (b"x", (1, 1), 3, 3)
            want = s32(s32(120 * PRIMES[position % 198]) * (PRIMES[position // 198] if position > 198 else 1))
            self.assertEqual(want, s32(120 * weight))
            self.assertEqual(checksums.directory_checksum(kids), halves(want, (1, 1)))

    def test_negative_weight_is_sign_extended(self):
        # A long name whose hash times the prime is negative in 32 bits.
        name = b"zzzzzzzzzzzzzz"
        m = s32(string_hash(name) * PRIMES[0])
        self.assertLess(m, 0)
        self.assertEqual(checksums.directory_checksum([(name, (1, 1), 3, 3)]), halves(m, (1, 1)))


class ScannedChannel(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.store = channel.ContentStore()

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, path, data, read_only=False):
        p = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        if read_only:
            os.chmod(p, 0o444)

    def test_root_checksum_of_a_scanned_tree(self):
        self.write("a", b"abc")
        os.mkdir(os.path.join(self.dir, "empty"))
        tree = channel.scan(self.dir, self.store)
        abc = checksums.md5_checksum(b"abc")
        a = halves(97 * 8803, abc)
        e = halves(s32(string_hash(b"empty") * 7159 ^ s32(7121 * 4)), checksums.EMPTY_DIR)
        self.assertEqual(tree.checksum, ((a[0] + e[0]) & checksums.MASK64, (a[1] + e[1]) & checksums.MASK64))
        self.assertEqual(self.store.get(abc), b"abc")

    def test_modes_per_version(self):
        self.write("a", b"abc")
        self.write("ro", b"xyz", read_only=True)
        tree = channel.scan(self.dir, self.store, {"a": 0x8003})
        if os.geteuid() != 0:
            self.assertEqual(tree.children[b"ro"].mode, 1)
        v14 = channel.version_view(tree, 14)
        v12 = channel.version_view(tree, 12)
        self.assertEqual(v14.children[b"a"].mode, 0x23)
        self.assertEqual(v12.children[b"a"].mode, 0x23)
        self.assertEqual(v12.children[b"ro"].mode, 3)
        # The excluded file is left out of the checksum in every version.
        only_ro = channel.Node(b"", {b"ro": v12.children[b"ro"]})
        self.assertEqual(v12.checksum, channel.refresh(only_ro))


class ChannelNames(unittest.TestCase):
    def test_forms(self):
        self.assertEqual(channel.url_path_of("a b/c+d"), "a+b/c%2bd")
        self.assertEqual(channel.channel_name_of("a b/c+d"), b"a_b_c_d")
        self.assertEqual(channel.form_encode(b"\xe9-_.*~"), "%e9-_.*%7e")
        self.assertEqual(channel.form_decode("a+b/c%2bd"), b"a b/c+d")

    def test_resolve_both_forms(self):
        with tempfile.TemporaryDirectory() as root:
            d = os.path.join(root, "a b", "c+d")
            os.makedirs(d)
            chans = channel.Channels(root)
            for form in ("a+b/c%2bd", "/a+b/c%2bd", "a_b_c_d"):
                with self.subTest(form):
                    self.assertEqual(chans.resolve(form), (b"a b/c+d", d))
            self.assertEqual(chans.resolve("nothing"), (None, None))
            self.assertEqual(chans.resolve("../x"), (None, None))


if __name__ == "__main__":
    unittest.main()
