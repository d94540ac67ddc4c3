"""A Python host of libravunative through ctypes: the security detail and
station service actions against a fake DataHost station on 127.0.0.1.
Exits 0 when every check passes."""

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


lib = ctypes.CDLL(sys.argv[1])
lib.RavuNativeCall.restype = ctypes.c_void_p
lib.RavuNativeCall.argtypes = [ctypes.c_char_p]
lib.RavuNativeFreeString.restype = None
lib.RavuNativeFreeString.argtypes = [ctypes.c_void_p]


def call(fn, payload):
    ptr = lib.RavuNativeCall(json.dumps({"fn": fn, "payload": json.dumps(payload)}).encode("utf-8"))
    check(ptr is not None, "the library returned a null pointer")
    text = ctypes.string_at(ptr).decode("utf-8")
    lib.RavuNativeFreeString(ptr)
    return json.loads(text)


REPLIES = {
    "/dh/tradingtime": {"time": [1704159000]},
    "/dh/a": {"datas": [{"time": 1704187500000, "price": 1230, "volume": 300, "buyv": 20}], "pdp": 2},
    "/dh/scf": {"hisdatas": [{"bs_money": 10.5, "date": 20240103}]},
    "/dh/status": {"datas": [{"market": "SZ", "tradingday": 20240105}, {"market": "SH", "tradingday": 20240104}]},
}


class Station(http.server.BaseHTTPRequestHandler):
    asked = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Station.asked.append((self.path, json.loads(body or b"{}")))
        if self.path not in REPLIES:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        reply = json.dumps(REPLIES[self.path]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Station)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d" % server.server_address[1]
at = {"stations": [base]}

moved = call("datafeed.tradingTime", dict(at, security="sh600000", anchor="2024-01-02T01:00:00Z", offset=30))
check(moved["ok"], "tradingTime %r" % moved)
if moved["ok"]:
    value = json.loads(moved["value"])
    check(list(value) == ["offset", "security", "tradingTime"] and value["offset"] == 30, "tradingTime %r" % value)
check(Station.asked[-1] == ("/dh/tradingtime",
                            {"data": [{"offset": 30, "sec": "sh600000", "start_time": "20240102 010000"}]}),
      "tradingTime asked %r" % Station.asked[-1:])
bad = call("datafeed.tradingTime", dict(at, security="sh600000", anchor="2024/01/02"))
check(bad == {"ok": False, "code": 2,
              "message": 'anchor 不是合法时刻 "2024/01/02"（要 RFC3339 或 YYYY-MM-DD）'}, "bad anchor %r" % bad)

auction = call("datafeed.auction", dict(at, security="600000"))
check(auction["ok"] and json.loads(auction["value"])["entries"][0]["price"] == 12.3, "auction %r" % auction)
check(call("datafeed.auction", dict(at, security="600000", days=1))["code"] == 2, "auction with days")

flow = call("datafeed.capitalFlow", dict(at, security="600000", days=5))
check(flow["ok"] and json.loads(flow["value"])["history"][0]["buySellMoney"] == 10.5, "capitalFlow %r" % flow)
check(Station.asked[-1] == ("/dh/scf", {"sec": "sh600000", "range": 5}), "capitalFlow asked %r" % Station.asked[-1:])
check(call("datafeed.capitalFlow", dict(at, security="600000", days=128))["code"] == 7, "capitalFlow days 128")

status = call("datafeed.status", at)
check(status["ok"] and json.loads(status["value"]) == [{"Market": "SH", "TradingDay": 20240104},
                                                       {"Market": "SZ", "TradingDay": 20240105}],
      "status %r" % status)
check(call("datafeed.clock", dict(at, unknown=1))["code"] == 2, "clock with an unknown key")

asked = len(Station.asked)
probe = call("datafeed.probe", at)
check(probe["ok"] and json.loads(probe["value"])[0]["Error"] == "", "probe %r" % probe)
listed = call("datafeed.stations", at)
check(listed["ok"] and json.loads(listed["value"])[0]["address"] == base, "stations %r" % listed)
check(len(Station.asked) == asked + 1, "only the probe reached the station")
server.shutdown()

if failures:
    sys.exit(1)
print("ok")
