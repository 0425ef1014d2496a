#!/usr/bin/env python3
"""Writes the seeds of getfiles_reply_fuzz into fuzz/corpus/getfiles_reply_fuzz/:
well-formed getfiles replies for the contents that the target plans (the
same contents as its plannedContents and localFiles). Test fixtures, made
from the wire format alone.

usage: fuzz/make_getfiles_seeds.py
"""
import hashlib
import os
import struct
import zlib

SEPARATOR = b"\r\n--next-reply--\r\n"
# The target's listener is the first of the in-memory socket system.
LISTENER_PORT = 40000

CHECK_ONLY, VERSION_13, BYTE_EVENTS, STOP_AT_SECOND, REPEAT_LAST, PROXIED = 1, 2, 4, 8, 16, 32


def lines(name, first, count):
    return "".join("%s line %d\n" % (name, i) for i in range(first, first + count)).encode()


WHOLE = lines("whole", 0, 12)
DELTA_OLD = lines("delta", 0, 12)
DELTA_NEW = lines("delta", 0, 6) + b"inserted\n" + lines("delta", 6, 6)
RESUME = lines("resume", 0, 20)
MOVED_OLD = lines("moved", 0, 10)
MOVED = lines("moved", 0, 12)
OTHER = lines("other", 0, 8)
GONE = lines("gone", 0, 8)
EMPTY = b""


def checksum(content):
    digest = hashlib.md5(content).digest()
    return struct.pack(">QQ", int.from_bytes(digest[:8], "little"),
                       int.from_bytes(digest[8:], "little"))


def deflate_raw(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def http(body):
    return b"HTTP/1.0 200 OK\r\nContent-type: application/velmora\r\n\r\n" + body


def reply(command, fields=b""):
    return http(struct.pack(">IHIB", 0xCAFEBEEF, 14, 0, command) + fields)


def record(kind, content, data, offset=0, old=None, compressed=False):
    if compressed:
        data = deflate_raw(data)
    out = struct.pack(">BH", kind, 1 if compressed else 0) + checksum(content)
    if kind in (2, 3):
        out += checksum(old)
    if kind in (1, 3):
        out += struct.pack(">I", offset)
    return out + struct.pack(">I", len(data)) + data


def whole(content, offset=0, compressed=False):
    return record(1, content, content[offset:], offset, compressed=compressed)


def file_data(records, total=-1, command=9):
    return reply(command, struct.pack(">Ii", len(records), total) + b"".join(records))


def copy(offset, length):
    return struct.pack(">BII", 0xF4, offset, length)


def data_op(data):
    return struct.pack(">BH", 0xF3, len(data)) + data


END = b"\xff"
SPLIT = len(lines("delta", 0, 6))
# delta.txt against its old version: the first six lines, one new, the rest.
DELTA_OPS = copy(0, SPLIT) + bytes([9]) + b"inserted\n" + copy(SPLIT, len(DELTA_OLD) - SPLIT) + END
# sub/moved.txt from 64 on, against other.txt (a file of the index).
MOVED_OPS = data_op(MOVED[64:]) + END
# The same against its relocated old version: the rest of its ten lines,
# then two new ones.
MOVED_FROM_OLD_OPS = copy(64, len(MOVED_OLD) - 64) + data_op(MOVED[len(MOVED_OLD):]) + END

ALL_WHOLE = [whole(WHOLE), whole(DELTA_NEW), whole(RESUME), whole(MOVED), whole(EMPTY)]

SEEDS = {
    "whole": (0, [file_data(ALL_WHOLE)]),
    "whole_v13_byte_events": (VERSION_13 | BYTE_EVENTS, [file_data(ALL_WHOLE)]),
    "resumed": (0, [file_data([whole(WHOLE), whole(DELTA_NEW), whole(RESUME, 128),
                               whole(MOVED, 64), whole(EMPTY)], total=400)]),
    "delta": (0, [file_data([whole(WHOLE), record(2, DELTA_NEW, DELTA_OPS, old=DELTA_OLD),
                             whole(RESUME, 128),
                             record(3, MOVED, MOVED_OPS, 64, old=OTHER), whole(EMPTY)])]),
    "delta_relocated_old": (0, [file_data([whole(WHOLE), whole(DELTA_NEW), whole(RESUME),
                                           record(3, MOVED, MOVED_FROM_OLD_OPS, 64,
                                                  old=MOVED_OLD),
                                           whole(EMPTY)])]),
    # The old version's local file is missing: fetched whole in the next pass.
    "delta_missing_old": (0, [file_data([whole(WHOLE), whole(DELTA_NEW), whole(RESUME),
                                         record(3, MOVED, MOVED_OPS, 64, old=GONE),
                                         whole(EMPTY)]),
                              file_data([whole(MOVED)])]),
    "compressed": (BYTE_EVENTS, [file_data([whole(WHOLE, compressed=True),
                                            record(2, DELTA_NEW, DELTA_OPS, old=DELTA_OLD,
                                                   compressed=True),
                                            whole(RESUME, 128, compressed=True),
                                            whole(MOVED, compressed=True),
                                            whole(EMPTY, compressed=True)])]),
    # Two passes: the first leaves three files out, the same reply again fails.
    "passes": (REPEAT_LAST, [file_data([whole(WHOLE), whole(EMPTY)], command=11),
                             file_data([whole(DELTA_NEW), whole(RESUME), whole(MOVED)])]),
    "wrong_md5": (0, [file_data([whole(WHOLE)[:-1] + b"X"])]),
    "stop": (STOP_AT_SECOND, [file_data(ALL_WHOLE)]),
    "check_result": (CHECK_ONLY, [reply(11, struct.pack(">II", 500, 3))]),
    "error": (0, [reply(10, struct.pack(">IH", 7, 6) + b"no way")]),
    "switch_version": (0, [reply(1, struct.pack(">H", 12))]),
    "repeaters": (0, [reply(7, struct.pack(">HH", 30, 2) + struct.pack(">H", 9) + b"127.0.0.1"
                            + struct.pack(">I", LISTENER_PORT) + struct.pack(">H", 8)
                            + b"10.0.0.1" + struct.pack(">I", 80)),
                      file_data(ALL_WHOLE)]),
    "no_channel_code": (0, [reply(6, struct.pack(">H", 3))]),
    # Found by the target: a host answering 407 to every request, without a
    # proxy, kept the transfer asking for ever.
    "direct_407_repeated": (REPEAT_LAST, [b"HTTP/1.0 407 Proxy\r\n\r\n"]),
    # Found by hand with the target: a proxy's challenge without parameters
    # looked new each time, and its 407s never ended.
    "proxy_challenge_without_realm": (PROXIED | REPEAT_LAST,
                                      [b"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Basic\r\n\r\n"]),
    # Found by hand with the target: a status of -1 read as a stale kept
    # connection, and the request went out again for ever.
    "negative_status_repeated": (REPEAT_LAST, [b"HTTP/1.0 -1 Odd\r\n\r\n"]),
    "transmitter_challenge": (0, [b"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                  b"Content-Length: 0\r\n\r\n", file_data(ALL_WHOLE)]),
    "proxied": (PROXIED, [file_data(ALL_WHOLE)]),
    "proxy_challenge": (PROXIED, [b"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                                  b"Content-Length: 0\r\n\r\n", file_data(ALL_WHOLE)]),
    "proxy_challenge_kept": (PROXIED | REPEAT_LAST,
                             [b"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                              b"Proxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n"]),
}


def main():
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus",
                          "getfiles_reply_fuzz")
    os.makedirs(corpus, exist_ok=True)
    for name, (options, replies) in SEEDS.items():
        with open(os.path.join(corpus, name), "wb") as out:
            out.write(bytes([options]) + SEPARATOR.join(replies))


if __name__ == "__main__":
    main()
