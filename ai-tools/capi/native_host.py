"""Test support of the Python hosts of libravunative: the library loaded with
ctypes and called only through its four exports, a record of failed checks,
and a fake DataHost station on 127.0.0.1 that answers scripted JSON bodies by
path and records what it was asked.

    lib = native_host.load(sys.argv[1])
    station = native_host.FakeStation({"/dh/k": b'{"left_datas":[]}'})
    got = lib.call("revudir.fetchBars", payload=json.dumps({"stations": [station.base], ...}))
    native_host.check(got["ok"], "fetchBars %r" % (got,))
    native_host.finish()
"""

import ctypes
import http.server
import json
import sys
import threading

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def finish():
    """Ends the run: status 1 when any check failed."""
    if failures:
        sys.exit(1)
    print("ok")


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        for name in ("RavuNativeVersion", "RavuNativeActions"):
            getattr(self.lib, name).restype = ctypes.c_void_p
            getattr(self.lib, name).argtypes = []
        self.lib.RavuNativeCall.restype = ctypes.c_void_p
        self.lib.RavuNativeCall.argtypes = [ctypes.c_char_p]
        self.lib.RavuNativeFreeString.restype = None
        self.lib.RavuNativeFreeString.argtypes = [ctypes.c_void_p]

    def take(self, ptr):
        """The text of a string the library returned, freed at once."""
        check(ptr is not None, "the library returned a null pointer")
        text = ctypes.string_at(ptr).decode("utf-8")
        self.lib.RavuNativeFreeString(ptr)
        return text

    def free(self, ptr):
        self.lib.RavuNativeFreeString(ptr)

    def version(self):
        return self.take(self.lib.RavuNativeVersion())

    def actions(self):
        return json.loads(self.take(self.lib.RavuNativeActions()))

    def call_raw(self, request):
        """The response text of a request text; None is passed as a null pointer."""
        return self.take(self.lib.RavuNativeCall(None if request is None else request.encode("utf-8")))

    def call(self, fn, **fields):
        """The decoded response of the frame fn plus fields."""
        return json.loads(self.call_raw(json.dumps(dict(fn=fn, **fields))))


def load(path):
    return Library(path)


class FakeStation:
    """Answers a POST to a path in `answers` with its body (or, where the
    answer is a function, with what it makes of the request body), any
    other with 404; `asked` lists (path, body bytes) in arrival order."""

    def __init__(self, answers):
        station = self
        self.answers = answers
        self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                station.asked.append((self.path, body))
                reply = station.answers.get(self.path)
                if callable(reply):
                    reply = reply(body)
                self.send_response(404 if reply is None else 200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply or b"")))
                self.end_headers()
                self.wfile.write(reply or b"")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
