#!/usr/bin/env python3
"""squid's NTLM helper for the tests: squid's own ntlm_fake_auth, which
makes the real NTLM handshake and accepts whoever completes it, with one
check in front: the user name in the client's final (type 3) message must
be the test account's, or the helper answers "NA" and squid refuses the
credentials. The password is not checked (that would take the account's
secret in a domain controller).

ntlm_fake_auth's challenge (type 2) is of the short early form and carries
a wrong offset for its target name (squid 5.7 writes 0xaaaaaaae); strict
clients (gss-ntlmssp, Samba's ntlm_auth) refuse it, and NTLMv2 clients
want the server's names in a target information block. So the challenge is
rebuilt in the current layout before it goes to squid: the same server
challenge and flags, the target name in UTF-16, a target information block
with the domain and computer names, and a version field.

usage: ntlm_user_helper.py USER -- HELPER [ARGS...]
"""
import base64
import struct
import subprocess
import sys

NEGOTIATE_UNICODE = 0x00000001


def user_of(blob):
    """The user name of an NTLM type 3 message, or None."""
    try:
        message = base64.b64decode(blob)
    except ValueError:
        return None
    if len(message) < 64 or message[:8] != b"NTLMSSP\0":
        return None
    if struct.unpack_from("<I", message, 8)[0] != 3:
        return None
    length, _, offset = struct.unpack_from("<HHI", message, 36)
    flags = struct.unpack_from("<I", message, 60)[0]
    raw = message[offset:offset + length]
    return raw.decode("utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1", "replace")


NEGOTIATE_OEM = 0x00000002
NEGOTIATE_TARGET_INFO = 0x00800000
NEGOTIATE_VERSION = 0x02000000
COMPUTER = "SQUID"
# Windows 7 (6.1, build 7601), NTLM revision 15.
VERSION = bytes([6, 1, 0xb1, 0x1d, 0, 0, 0, 15])


def repaired_challenge(line):
    """A "TT <type 2>" answer in the current layout."""
    words = line.split()
    if len(words) != 2 or words[0] != "TT":
        return line
    message = base64.b64decode(words[1])
    if len(message) < 32 or message[:8] != b"NTLMSSP\0":
        return line
    length = struct.unpack_from("<H", message, 12)[0]
    flags = struct.unpack_from("<I", message, 20)[0]
    server_challenge = message[24:32]
    domain = message[len(message) - length:].decode("latin-1")
    name = domain.encode("utf-16-le")
    flags = ((flags | NEGOTIATE_UNICODE | NEGOTIATE_TARGET_INFO | NEGOTIATE_VERSION)
             & ~NEGOTIATE_OEM)
    # (type, value) pairs: NetBIOS computer and domain, DNS computer and
    # domain, then the end of the list.
    info = b""
    for kind, value in ((1, COMPUTER), (2, domain), (3, COMPUTER.lower()),
                        (4, domain.lower())):
        text = value.encode("utf-16-le")
        info += struct.pack("<HH", kind, len(text)) + text
    info += struct.pack("<HH", 0, 0)
    fixed = 56
    rebuilt = (b"NTLMSSP\0" + struct.pack("<I", 2)
               + struct.pack("<HHI", len(name), len(name), fixed)
               + struct.pack("<I", flags) + server_challenge + bytes(8)
               + struct.pack("<HHI", len(info), len(info), fixed + len(name))
               + VERSION + name + info)
    return "TT " + base64.b64encode(rebuilt).decode() + "\n"


def main():
    accepted = sys.argv[1]
    helper = sys.argv[sys.argv.index("--") + 1:]
    child = subprocess.Popen(helper, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, bufsize=1)
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "KK":
            user = user_of(words[1])
            if user is None or user.lower() != accepted.lower():
                sys.stdout.write("NA unknown user\n")
                sys.stdout.flush()
                continue
        child.stdin.write(line)
        child.stdin.flush()
        sys.stdout.write(repaired_challenge(child.stdout.readline()))
        sys.stdout.flush()
    child.stdin.close()
    child.wait()


if __name__ == "__main__":
    main()
