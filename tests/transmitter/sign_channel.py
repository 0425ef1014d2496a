#!/usr/bin/env python3
"""Sign a published channel directory as a publisher does, with the openssl
command line.

usage: sign_channel.py DIR --key KEY.pem --cert CERT.pem [--chain A.der,B.der]
                       [--pss] [--scope signed/]

Copies CERT (PEM) to DIR/channel.cert; with --chain, copies each DER file to
DIR/.signinfo/ and lists their names in DIR/.signinfo/signinfo.txt
("velmora.channel.cert.chain"). Then makes the signed content: for every
file of DIR in the listing's order (names compared as bytes, a directory's
files and sub-directories together), its path from the channel root
("/a/b") followed by the upper-case hexadecimal MD5 of its bytes, leaving
out files whose names end in "channel.sig". With --scope signed/ the pair
goes to DIR/signed/ and signs less: "/properties.txt" and the MD5 of
DIR/properties.txt, then the files under DIR/signed/ with their paths from
there. Signs the content with
`openssl dgst -sha256 -sign KEY` (RSA: PKCS#1 v1.5, or PSS with a salt as
long as the digest with --pss; EC: ECDSA) and writes the Base64 text of the
signature, `openssl base64`, to DIR/channel.sig. Prints the content's
length.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import tempfile


def md5_text(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest().upper().encode()


def signed_content(root, scope="/"):
    pieces = []
    if scope != "/":
        pieces.append(b"/properties.txt" + md5_text(os.path.join(root, "properties.txt")))
        root = os.path.join(root, scope)

    def walk(directory, path):
        for entry in sorted(os.scandir(directory), key=lambda e: os.fsencode(e.name)):
            child = path + b"/" + os.fsencode(entry.name)
            if entry.is_dir(follow_symlinks=False):
                walk(entry.path, child)
            elif not child.endswith(b"channel.sig"):
                pieces.append(child + md5_text(entry.path))

    walk(root, b"")
    return b"".join(pieces)


def sign(root, key, cert, chain=(), pss=False, scope="/"):
    pair = root if scope == "/" else os.path.join(root, scope)
    os.makedirs(pair, exist_ok=True)
    shutil.copyfile(cert, os.path.join(pair, "channel.cert"))
    if chain:
        info = os.path.join(root, ".signinfo")
        os.makedirs(info, exist_ok=True)
        for name in chain:
            shutil.copyfile(name, os.path.join(info, os.path.basename(name)))
        with open(os.path.join(info, "signinfo.txt"), "w", newline="") as f:
            f.write("velmora.channel.cert.chain=%s\r\n"
                    % ",".join(os.path.basename(n) for n in chain))
    signature = os.path.join(pair, "channel.sig")
    if os.path.exists(signature):
        os.remove(signature)
    content = signed_content(root, scope)
    with tempfile.TemporaryDirectory() as scratch:
        content_file = os.path.join(scratch, "content")
        raw = os.path.join(scratch, "signature")
        with open(content_file, "wb") as f:
            f.write(content)
        options = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"] if pss else []
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, *options, "-out", raw,
                        content_file], check=True, capture_output=True)
        subprocess.run(["openssl", "base64", "-in", raw, "-out", signature], check=True,
                       capture_output=True)
    return len(content)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("dir")
    p.add_argument("--key", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--chain", default="")
    p.add_argument("--pss", action="store_true")
    p.add_argument("--scope", default="/", choices=["/", "signed/"])
    a = p.parse_args()
    chain = [c for c in a.chain.split(",") if c]
    print(sign(a.dir, a.key, a.cert, chain, a.pss, a.scope))


if __name__ == "__main__":
    main()
