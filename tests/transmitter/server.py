"""The transmitter's answers: update, getfiles, redirect and plug-in
requests, shaped by each listener's settings and by one-shot rules that
tests queue through the control interface."""

import base64
import copy
import threading
import time

import channel
import checksums
import getfiles
import listing
import requests
from httpserver import Response
from wire import WireError, Writer, sixbit_decode

MAGIC = 0xCAFEBEEF

DEFAULTS = {
    "ssl_only": False,          # plain requests get "500 SSL Enabled Host"
    "keepalive": True,
    "auth": None,               # {"user", "password", "realm" (default: the request path),
                                #  "realms": [...] named in turn by successive 401s}
    "inline_max": -1,           # files up to this size go inline in listings (-1: none)
    "inline": [],               # channel paths always sent inline
    "attributes": {},           # channel path -> listing attributes
    "prefixes": True,           # group listing entries under directory prefixes
    "compress": "never",        # "never", "always", or a minimum size
    "compress_pad": 0,          # zero bytes after each deflate stream, inside the record
    "delta": True,
    "delta_opcodes": "compact",  # or "cycle"
    "ignore_offset": False,     # answer resume requests with whole contents
    "omit": 0,                  # entries left out of each getfiles reply ...
    "omit_replies": 0,          # ... for this many replies
    "getfiles_command": 9,
    "total": None,              # file-data total override (e.g. -1)
    "check_result": None,       # [a, b] for check-only getfiles
    "root_mismatch": "index",   # "index": command 5; "listing": full listing
    "switch_version": None,     # command 1 to requests of another version
    "redirect": {"minutes": 30, "repeaters": []},
    "plugin": {"status": 200, "reason": None, "headers": [], "body": None, "body_hex": None},
    "throttle": 0,              # bytes per second
    "honour_transfer_rate": True,  # pace replies to the client's "transfer-rate"
}


def _request_kind(req):
    path, _, query = req.target.partition("?")
    if query == "plugin":
        return "plugin"
    rt = req.header("Request-type") or ""
    return rt.split("/", 1)[0] or "unknown"


def reply_body(command, payload=b"", rule=None):
    rule = rule or {}
    w = Writer().u32(rule.get("magic", MAGIC)).u16(rule.get("reply_version", 14))
    ext = bytes.fromhex(rule.get("extension_hex", ""))
    w.block(ext).u8(command)
    return w.bytes() + payload


class Transmitter:
    def __init__(self, channels, store=None):
        self.channels = channels
        self.store = store or channel.ContentStore()
        self.lock = threading.Lock()
        self.config = {}     # listener name -> settings
        self.startup = {}
        self.rules = {}      # listener name -> [rule]
        self.record = []
        self.listeners = {}  # name -> httpserver.Listener
        self.log = None      # called with each finished record entry

    # --- settings ----------------------------------------------------------

    def add_listener_config(self, name, overrides=None):
        cfg = copy.deepcopy(DEFAULTS)
        cfg.update(copy.deepcopy(overrides or {}))
        self.config[name] = cfg
        self.startup[name] = copy.deepcopy(cfg)
        self.rules[name] = []

    def configure(self, name, settings):
        names = list(self.config) if name == "*" else [name]
        with self.lock:
            for n in names:
                if n not in self.config:
                    raise KeyError("no listener %s" % n)
                self.config[n].update(copy.deepcopy(settings))
                if n in self.listeners:
                    self.listeners[n].throttle = int(self.config[n].get("throttle") or 0)

    def add_rule(self, name, rule):
        with self.lock:
            for n in (list(self.rules) if name == "*" else [name]):
                self.rules[n].append(dict(rule))

    def reset(self):
        with self.lock:
            for n in self.config:
                self.config[n] = copy.deepcopy(self.startup[n])
                self.rules[n] = []
                if n in self.listeners:
                    self.listeners[n].throttle = int(self.config[n].get("throttle") or 0)
                    self.listeners[n].set_refusing(False)
            self.record = []

    def _take_rule(self, name, kind, info):
        with self.lock:
            for rule in self.rules.get(name, []):
                if rule.get("match", "any") not in ("any", kind):
                    continue
                if "match_kind" in rule and info.get("kind") != rule["match_kind"]:
                    continue
                if "match_version" in rule and info.get("version") != rule["match_version"]:
                    continue
                times = rule.get("times", 1)
                if times == 0:
                    continue
                if times > 0:
                    rule["times"] = times - 1
                return rule
        return None

    def resolve_host(self, item):
        """A repeater list entry: a listener name, "host:port", or [host, port]."""
        if isinstance(item, (list, tuple)):
            return str(item[0]), int(item[1])
        if item in self.listeners:
            return "127.0.0.1", self.listeners[item].port
        host, _, port = str(item).partition(":")
        return host, int(port) if port else 80

    # --- entry point ---------------------------------------------------------

    def note(self, listener, event):
        """Record something that is not a request (a failed TLS handshake)."""
        entry = {"listener": listener.name, "time": time.time(), "target": None, "tls": True,
                 "six_bit": False, "headers": [], **event}
        with self.lock:
            entry["seq"] = len(self.record) + 1
            self.record.append(entry)

    def handle(self, listener, req):
        cfg = self.config[listener.name]
        kind = _request_kind(req)
        body = req.body
        six = (req.header("Content-Encoding") or "").lower() == "true"
        entry = {"seq": 0, "listener": listener.name, "connection": req.connection,
                 "time": time.time(), "tls": req.tls,
                 "method": req.method, "target": req.target, "headers": [list(h) for h in req.headers],
                 "type": kind, "request_type": req.header("Request-type"), "six_bit": six,
                 "body_length": len(req.body)}
        decoded, tree = {}, None
        try:
            if six:
                body = sixbit_decode(body)
            entry["body_hex"] = body[:65536].hex()
            if kind in ("update", "getfiles", "redirect"):
                decoded, tree = requests.decode(body)
        except WireError as e:
            entry["error"] = str(e)
        entry["decoded"] = decoded
        req.decoded_body = body
        with self.lock:
            entry["seq"] = len(self.record) + 1
            self.record.append(entry)
        resp = self._answer(listener, cfg, req, kind, entry, decoded, tree)
        resp.keepalive = resp.keepalive and cfg.get("keepalive", True)
        rate = req.header("transfer-rate") or ""
        if cfg.get("honour_transfer_rate", True) and rate.isdigit():
            resp.rate = int(rate)
        entry["reply"] = {"status": resp.status, **getattr(resp, "summary", {})}
        if resp.fault:
            entry["reply"]["fault"] = resp.fault.get("fault")
        if self.log:
            self.log(entry)
        return resp

    def _answer(self, listener, cfg, req, kind, entry, info, tree):
        if cfg.get("ssl_only") and not req.tls:
            return Response(500, reason="SSL Enabled Host")
        rule = dict(self._take_rule(listener.name, kind, info) or {})
        rule.setdefault("reply_version", info.get("version", 14))
        resp = self._scripted(rule)
        if resp is None:
            resp = self._check_auth(cfg, req, kind)
        if resp is None:
            if "error" in entry:
                resp = Response(400)
                resp.summary = {"note": "undecodable request"}
            elif kind == "update":
                resp = self._update(cfg, req, info, tree, rule)
            elif kind == "getfiles":
                resp = self._getfiles(cfg, req, info, rule)
            elif kind == "redirect":
                resp = self._redirect(cfg, info, rule)
            elif kind == "plugin":
                resp = self._plugin(cfg, req.decoded_body)
            else:
                resp = Response(400)
        if rule.get("fault"):
            resp.fault = dict(rule)
            if rule["fault"] == "truncate" and "at" not in rule:
                resp.fault["at"] = getattr(resp, "truncate_at", len(resp.body) // 2)
        return resp

    def _scripted(self, rule):
        """A reply fixed by the rule itself, or None for the normal one."""
        if "status" in rule:
            r = Response(int(rule["status"]), bytes.fromhex(rule.get("body_hex", "")), reason=rule.get("reason"),
                         headers=rule.get("headers"))
            r.summary = {"scripted": True}
            return r
        if "body_hex" in rule:
            r = Response(200, bytes.fromhex(rule["body_hex"]), headers=[("Content-type", "application/velmora")])
            r.summary = {"scripted": True}
            return r
        if "command" not in rule:
            return None
        c = int(rule["command"])
        w = Writer()
        if c == 1:
            w.u16(rule.get("version", 13))
        elif c == 6:
            w.u16(rule.get("code", 0))
        elif c == 10:
            w.u32(rule.get("code", 0)).string(rule.get("text", ""))
        elif c == 7:
            w.raw(self._repeater_list(rule))
        elif c == 11 and "check_result" in rule:
            a, b = rule["check_result"]
            w.u32(a).u32(b)
        w.raw(bytes.fromhex(rule.get("payload_hex", "")))
        return self._velmora(c, w.bytes(), rule, {"command": c, "scripted": True})

    def _velmora(self, command, payload, rule, summary):
        r = Response(200, reply_body(command, payload, rule), headers=[("Content-type", "application/velmora")])
        r.summary = summary
        return r

    def _repeater_list(self, source):
        hosts = [self.resolve_host(h) for h in source.get("repeaters", [])]
        w = Writer().u16(source.get("minutes", 30)).u16(source.get("count", len(hosts)))
        for host, port in hosts:
            w.string(host).u32(port)
        return w.bytes()

    def _check_auth(self, cfg, req, kind):
        auth = cfg.get("auth")
        if not auth or kind not in ("update", "getfiles", "plugin"):
            return None
        want = "Basic " + base64.b64encode(("%s:%s" % (auth["user"], auth["password"])).encode("latin-1")).decode()
        if req.header("Authorization") == want:
            return None
        realm = auth.get("realm") or req.target.partition("?")[0].lstrip("/")
        if auth.get("realms"):
            with self.lock:
                turn = auth.get("_turn", 0)
                auth["_turn"] = turn + 1
            realm = auth["realms"][turn % len(auth["realms"])]
        r = Response(401, headers=[("WWW-Authenticate", '%s realm="%s"' % (auth.get("scheme", "Basic"), realm))])
        r.summary = {"note": "authentication required"}
        return r

    # --- channels ------------------------------------------------------------

    def _channel(self, req, info, cfg):
        path, directory = self.channels.resolve(req.target.partition("?")[0])
        if directory is None and info.get("channel"):
            path, directory = self.channels.resolve(info["channel"])
        if directory is None:
            return None, None
        return path, channel.scan(directory, self.store, cfg.get("attributes"))

    def _no_channel(self, rule):
        return self._velmora(10, Writer().u32(404).string("no such channel").bytes(), rule,
                             {"command": 10, "note": "no such channel"})

    # --- update --------------------------------------------------------------

    def _update(self, cfg, req, info, tree, rule):
        version = info["version"]
        if cfg.get("switch_version") and version != cfg["switch_version"]:
            return self._velmora(1, Writer().u16(cfg["switch_version"]).bytes(), rule, {"command": 1})
        path, published = self._channel(req, info, cfg)
        if published is None:
            return self._no_channel(rule)
        view = channel.version_view(published, version)
        if info["kind"] == requests.KIND_UPDATE_ROOT:
            if tuple(info["root_halves"]) == view.checksum:
                return self._velmora(3, b"", rule, {"command": 3})
            if cfg.get("root_mismatch") != "listing":
                return self._velmora(5, b"", rule, {"command": 5})
            tree = None
        entries = listing.diff(tree, view)
        # Clients leave excluded files out of their index, so those alone are
        # no reason for a listing (except for a client that has nothing yet);
        # they ride along with real changes.
        if tree is not None and (not entries or tree.children) and all(k == listing.NEW_FILE and n.mode & 0x20 for k, _d, _n, n in entries):
            return self._velmora(3, b"", rule, {"command": 3})
        inline_paths = {p.encode("latin-1") for p in cfg.get("inline", [])}
        limit = cfg.get("inline_max", -1)

        def wants_inline(p, node):
            return p in inline_paths or (limit >= 0 and node.size <= limit)

        def content_of(node):
            data = self.store.get(node.checksum)
            if data is None:
                raise WireError("content of %s is gone" % checksums.hex_text(node.checksum))
            return data

        payload = listing.encode(entries, version, wants_inline, content_of, cfg.get("prefixes", True), tree)
        summary = {"command": 2, "entries": [[k, (d + n).decode("latin-1")] for k, d, n, _ in entries]}
        return self._velmora(2, payload, rule, summary)

    # --- getfiles ------------------------------------------------------------

    def _getfiles(self, cfg, req, info, rule):
        path, published = self._channel(req, info, cfg)
        entries = info["entries"]
        entry_json = [requests.entry_json(e) for e in entries]
        if info["check_only"]:
            if cfg.get("check_result") or rule.get("check_result"):
                a, b = rule.get("check_result") or cfg["check_result"]
            else:
                a = sum(n.size for _p, n in published.walk_files()) if published else 0
                b = 0
                for e in entries:
                    data = self.store.get(e["checksum"])
                    b += max(0, (len(data) if data is not None else 0) - e["offset"])
            return self._velmora(11, Writer().u32(a).u32(b).bytes(), rule,
                                 {"command": 11, "check_result": [a, b], "requested": entry_json})
        omit = int(rule.get("omit", 0))
        with self.lock:
            if not omit and cfg.get("omit_replies", 0) > 0 and cfg.get("omit", 0) > 0:
                omit = cfg["omit"]
                cfg["omit_replies"] -= 1
        sent = entries[:max(0, len(entries) - omit)] if omit else entries
        records = []
        for e in sent:
            rec = getfiles.build_record(e, self.store, cfg, corrupt=bool(rule.get("corrupt")))
            if rec is None:
                return self._velmora(10, Writer().u32(3).string("unknown content " + checksums.urn_text(e["checksum"])).bytes(),
                                     rule, {"command": 10, "note": "unknown content", "requested": entry_json})
            records.append(rec)
        total = rule.get("total", cfg.get("total"))
        payload = getfiles.encode_file_data(records, total)
        command = int(rule.get("getfiles_command", cfg.get("getfiles_command", 9)))
        resp = self._velmora(command, payload, rule, {
            "command": command, "requested": entry_json, "records": [r.summary() for r in records],
            "omitted": len(entries) - len(sent)})
        if records:
            resp.truncate_at = len(resp.body) - max(1, len(records[-1].data) // 2)
        return resp

    # --- redirect and plug-in --------------------------------------------------

    def _redirect(self, cfg, info, rule):
        redirect = dict(cfg.get("redirect") or {})
        return self._velmora(7, self._repeater_list(redirect), rule, {"command": 7})

    def _plugin(self, cfg, received):
        p = cfg.get("plugin") or {}
        if p.get("body_hex") is not None:
            body = bytes.fromhex(p["body_hex"])
        elif p.get("body") is not None:
            body = p["body"].encode("latin-1")
        else:
            body = None
        # Without a chosen body the plug-in echoes what it received.
        r = Response(int(p.get("status", 200)), body if body is not None else received,
                     headers=[tuple(h) for h in p.get("headers", [])], reason=p.get("reason"))
        r.summary = {"plugin": True}
        return r


