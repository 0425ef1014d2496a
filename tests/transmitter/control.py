"""The control interface: a plain HTTP port on which tests choose
behaviours, queue one-shot rules and read the record of what came in."""

import json
import threading

from httpserver import Listener, Response

TEXT_FIELDS = ("version", "kind", "options", "channel")


def record_line(e):
    d = e.get("decoded") or {}
    reply = e.get("reply") or {}
    items = [("seq", e["seq"]), ("listener", e["listener"]), ("type", e["type"]),
             ("request_type", e.get("request_type")), ("target", e["target"]),
             ("tls", int(e["tls"])), ("six_bit", int(e["six_bit"]))]
    if "error" in e and not e.get("target"):
        return " ".join("%s=%s" % (k, str(v).replace(" ", "%20")) for k, v in items[:3] + [("error", e["error"])])
    items += [(k, d.get(k)) for k in TEXT_FIELDS]
    if "root" in d:
        items.append(("root", d["root"]))
    if "entries" in d:
        items.append(("files", len(d["entries"])))
    items += [("status", reply.get("status")), ("command", reply.get("command")),
              ("fault", reply.get("fault")), ("error", e.get("error"))]
    return " ".join("%s=%s" % (k, str(v).replace(" ", "%20")) for k, v in items if v is not None)


class Control:
    def __init__(self, app, port=0, on_quit=None):
        self.app = app
        self.on_quit = on_quit
        self.listener = Listener("control", self._handle, port)

    def ports_line(self):
        parts = ["%s=%d" % (n, l.port) for n, l in self.app.listeners.items()]
        parts.insert(1 if parts else 0, "control=%d" % self.listener.port)
        return " ".join(parts)

    def _handle(self, _listener, req):
        path, _, query = req.target.partition("?")
        try:
            data = json.loads(req.body.decode("utf-8")) if req.body.strip() else {}
            result = self._dispatch(req.method, path.rstrip("/") or "/", query, data)
        except (KeyError, ValueError, TypeError) as e:
            return Response(400, ("error: %s\n" % e).encode())
        if isinstance(result, Response):
            return result
        if isinstance(result, str):
            return Response(200, result.encode("utf-8"), [("Content-type", "text/plain")])
        return Response(200, (json.dumps(result, indent=1) + "\n").encode("utf-8"),
                        [("Content-type", "application/json")])

    def _dispatch(self, method, path, query, data):
        app = self.app
        if path == "/health":
            return "ok\n"
        if path == "/ports":
            return self.ports_line() + "\n"
        if path == "/record":
            with app.lock:
                rec = list(app.record)
            if query == "format=text":
                return "".join(record_line(e) + "\n" for e in rec)
            return rec
        if path == "/record/last":
            with app.lock:
                return app.record[-1] if app.record else {}
        if method != "POST":
            return Response(404, b"unknown control path\n")
        if path == "/record/clear":
            with app.lock:
                app.record = []
            return "ok\n"
        if path == "/config":
            name = data.pop("listener", "transmitter")
            app.configure(name, data)
            return "ok\n"
        if path == "/rule":
            rules = data if isinstance(data, list) else [data]
            for r in rules:
                app.add_rule(r.pop("listener", "transmitter"), r)
            return "ok\n"
        if path == "/reset":
            app.reset()
            return "ok\n"
        if path == "/channel":
            app.channels.add(data["path"], data["dir"])
            return "ok\n"
        if path == "/remember":
            app.store.remember_dir(data["dir"])
            return "ok\n"
        if path == "/listener":
            app.listeners[data["name"]].set_refusing(bool(data.get("refuse")))
            return "ok\n"
        if path == "/quit":
            if self.on_quit:
                threading.Timer(0.1, self.on_quit).start()
            return "ok\n"
        return Response(404, b"unknown control path\n")
