#!/usr/bin/env python3
"""One-connection TLS peer on 127.0.0.1 for the security library's tests.

usage: tls_peer.py MODE CHAIN KEY
Prints the port it listens on, serves one connection, and exits.
  tls12, tls13  a TLS server of only that version; after the handshake it
                sends "sni=<name the client sent>\\n", reads one line and
                answers "echo:<line>", then closes with close_notify
  tls10         a TLS server that speaks only TLS 1.0
  close         reads the client's first bytes and closes mid-handshake
  plain         answers in plain HTTP: "HTTP/1.0 500 Non-SSL Enabled Host"
"""
import socket
import ssl
import sys
import warnings


def server_context(mode, chain, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    version = {"tls10": ssl.TLSVersion.TLSv1, "tls12": ssl.TLSVersion.TLSv1_2,
               "tls13": ssl.TLSVersion.TLSv1_3}[mode]
    if mode == "tls10":
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = version
    context.maximum_version = version
    context.load_cert_chain(chain, key)
    return context


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        piece = conn.recv(1)
        if not piece:
            break
        line += piece
    return line


def main():
    warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 on purpose
    mode, chain, key = sys.argv[1:4]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    try:
        if mode == "close":
            conn.recv(5)
            return
        if mode == "plain":
            conn.recv(5)
            conn.sendall(b"HTTP/1.0 500 Non-SSL Enabled Host\r\n\r\n")
            # Closed with the rest of the hello unread, the socket would
            # send a reset that can overtake the answer.
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(4096):
                pass
            return
        context = server_context(mode, chain, key)
        names = []
        context.sni_callback = lambda sock, name, ctx: names.append(name)
        tls = context.wrap_socket(conn, server_side=True)
        sni = names[0] if names and names[0] else "none"
        tls.sendall(b"sni=" + sni.encode() + b"\n")
        tls.sendall(b"echo:" + read_line(tls))
        tls.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    main()
