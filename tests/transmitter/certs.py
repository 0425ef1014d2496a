#!/usr/bin/env python3
"""Make a test certificate authority and a server certificate for
127.0.0.1/localhost with the openssl command:
    certs.py OUTDIR  ->  OUTDIR/ca.pem, ca.key, server.pem, server.key"""

import os
import subprocess
import sys


def make(outdir, cn="localhost"):
    os.makedirs(outdir, exist_ok=True)
    p = lambda name: os.path.join(outdir, name)  # noqa: E731
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)  # noqa: E731
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
        "-days", "30", "-subj", "/CN=vezuru test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"),
        "-subj", "/CN=" + cn)
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s,DNS:localhost,IP:127.0.0.1\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % cn)
    run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("server.pem"), "-days", "30", "-extfile", p("server.ext"))
    return p("ca.pem"), p("server.pem"), p("server.key")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print("\n".join(make(sys.argv[1])))
