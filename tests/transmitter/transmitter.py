#!/usr/bin/env python3
"""Test transmitter: publishes channel directories to the update client.

Prints "transmitter=PORT control=PORT [r1=PORT ...]" as the first line of
standard output (and into --port-file) once every port is listening."""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import channel  # noqa: E402
import control  # noqa: E402
import httpserver  # noqa: E402
import server  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", help="every directory under ROOT is a channel, its path the channel path")
    p.add_argument("--channel", action="append", default=[], metavar="PATH=DIR",
                   help="publish DIR as the channel PATH (repeatable)")
    p.add_argument("--publish", action="append", default=[], metavar="DIR",
                   help="publish DIR as the channel named after its last component")
    p.add_argument("--port", type=int, default=0, help="transmitter port (0: a free one)")
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--repeaters", type=int, default=0, help="also run N repeaters r1..rN")
    p.add_argument("--port-file", help="write the ports line to this file too")
    p.add_argument("--config", help="JSON scenario: {\"listeners\": {name: settings}, \"rules\": [...]}")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--tls-listeners", help="comma-separated listeners that accept TLS (default: all)")
    p.add_argument("--ssl-only", action="store_true", help="answer plain requests 500 SSL Enabled Host")
    p.add_argument("--auth", metavar="USER:PASSWORD")
    p.add_argument("--realm")
    p.add_argument("--inline-max", type=int)
    p.add_argument("--compress", help="never, always, or a minimum size")
    p.add_argument("--no-delta", action="store_true")
    p.add_argument("--delta-opcodes", choices=("compact", "cycle"))
    p.add_argument("--log", action="store_true", help="print one line per request on standard error")
    p.add_argument("--history", action="append", default=[], metavar="DIR",
                   help="contents under DIR are known old versions for deltas")
    return p.parse_args(argv)


def settings_from_flags(a):
    s = {}
    if a.ssl_only:
        s["ssl_only"] = True
    if a.auth:
        user, _, password = a.auth.partition(":")
        s["auth"] = {"user": user, "password": password, "realm": a.realm}
    if a.inline_max is not None:
        s["inline_max"] = a.inline_max
    if a.compress:
        s["compress"] = a.compress
    if a.no_delta:
        s["delta"] = False
    if a.delta_opcodes:
        s["delta_opcodes"] = a.delta_opcodes
    return s


def start(argv):
    """Start everything; returns (app, control). Used by main and by tests."""
    a = parse_args(argv)
    explicit = {}
    for item in a.channel:
        path, _, d = item.partition("=")
        explicit[path.strip("/").encode("latin-1")] = d
    for d in a.publish:
        explicit[os.path.basename(os.path.normpath(d)).encode("latin-1")] = d
    app = server.Transmitter(channel.Channels(a.root, explicit))
    if a.log:
        app.log = lambda entry: print(control.record_line(entry), file=sys.stderr, flush=True)
    scenario = {}
    if a.config:
        with open(a.config) as f:
            scenario = json.load(f)
    flags = settings_from_flags(a)
    names = ["transmitter"] + ["r%d" % i for i in range(1, a.repeaters + 1)]
    tls_names = set(a.tls_listeners.split(",")) if a.tls_listeners else set(names)
    tls = httpserver.make_tls_context(a.tls_cert, a.tls_key) if a.tls_cert else None
    for name in names:
        overrides = dict(flags)
        overrides.update(scenario.get("listeners", {}).get(name, {}))
        app.add_listener_config(name, overrides)
        port = a.port if name == "transmitter" else 0
        lst = httpserver.Listener(name, app.handle, port, tls if name in tls_names else None)
        lst.throttle = int(app.config[name].get("throttle") or 0)
        lst.on_event = app.note
        app.listeners[name] = lst
    for rule in scenario.get("rules", []):
        rule = dict(rule)
        app.add_rule(rule.pop("listener", "transmitter"), rule)
    for d in a.history:
        app.store.remember_dir(d)
    done = threading.Event()
    ctl = control.Control(app, a.control_port, on_quit=done.set)
    ctl.done = done
    line = ctl.ports_line()
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(line + "\n")
        os.replace(tmp, a.port_file)
    return app, ctl, line


def main(argv=None):
    app, ctl, line = start(sys.argv[1:] if argv is None else argv)
    print(line, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: ctl.done.set())
    try:
        ctl.done.wait()
    except KeyboardInterrupt:
        pass
    return 0


def stop(app, ctl):
    """Close every listening socket (tests start several transmitters)."""
    for lst in list(app.listeners.values()) + [ctl.listener]:
        lst.close()


if __name__ == "__main__":
    sys.exit(main())

