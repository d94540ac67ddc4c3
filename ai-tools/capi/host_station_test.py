"""A Python host of libravunative through ctypes: the security detail and
station service actions against a fake DataHost station on 127.0.0.1.
Exits 0 when every check passes."""

import json
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from native_host import FakeStation, check, finish, load  # noqa: E402

lib = load(sys.argv[1])


def call(fn, payload):
    return lib.call(fn, payload=json.dumps(payload))


def asked(i):
    path, body = station.asked[i]
    return path, json.loads(body)


REPLIES = {
    "/dh/tradingtime": {"time": [1704159000]},
    "/dh/a": {"datas": [{"time": 1704187500000, "price": 1230, "volume": 300, "buyv": 20}], "pdp": 2},
    "/dh/scf": {"hisdatas": [{"bs_money": 10.5, "date": 20240103}]},
    "/dh/status": {"datas": [{"market": "SZ", "tradingday": 20240105}, {"market": "SH", "tradingday": 20240104}]},
    "/dh/k": {"left_datas": [{"time": 1704153600, "open": 1000, "close": 1020, "high": 1030, "low": 990,
                              "volume": 5, "money": "9999"}], "left_pdp": 2},
    "/dh/m": {"left_pdp": 2, "left_datas": [{"tradingday": 20240102, "datas": [
        {"time": 1704159000, "now": 1012, "volume": 10, "avg_price": 10.05}]}]},
    "/dh/p": {"datas": [{"price": 1234, "nbuy": 10, "nsell": 20}], "pdp": 2},
    "/dh/t": {"datas": [{"time": 1704159000000, "price": 1234, "volume": 100}], "pdp": 2},
    "/dh/tradingday": {"date": [20240105]},
}


station = FakeStation({path: json.dumps(body).encode() for path, body in REPLIES.items()})
base = station.base
at = {"stations": [base]}

moved = call("datafeed.tradingTime", dict(at, security="sh600000", anchor="2024-01-02T01:00:00Z", offset=30))
check(moved["ok"], "tradingTime %r" % moved)
if moved["ok"]:
    value = json.loads(moved["value"])
    check(list(value) == ["offset", "security", "tradingTime"] and value["offset"] == 30, "tradingTime %r" % value)
check(asked(-1) == ("/dh/tradingtime",
                    {"data": [{"offset": 30, "sec": "sh600000", "start_time": "20240102 010000"}]}),
      "tradingTime asked %r" % (station.asked[-1:],))
bad = call("datafeed.tradingTime", dict(at, security="sh600000", anchor="2024/01/02"))
check(bad == {"ok": False, "code": 2,
              "message": 'anchor 不是合法时刻 "2024/01/02"（要 RFC3339 或 YYYY-MM-DD）'}, "bad anchor %r" % bad)

auction = call("datafeed.auction", dict(at, security="600000"))
check(auction["ok"] and json.loads(auction["value"])["entries"][0]["price"] == 12.3, "auction %r" % auction)
check(call("datafeed.auction", dict(at, security="600000", days=1))["code"] == 2, "auction with days")

flow = call("datafeed.capitalFlow", dict(at, security="600000", days=5))
check(flow["ok"] and json.loads(flow["value"])["history"][0]["buySellMoney"] == 10.5, "capitalFlow %r" % flow)
check(asked(-1) == ("/dh/scf", {"sec": "sh600000", "range": 5}), "capitalFlow asked %r" % (station.asked[-1:],))
check(call("datafeed.capitalFlow", dict(at, security="600000", days=128))["code"] == 7, "capitalFlow days 128")

status = call("datafeed.status", at)
check(status["ok"] and json.loads(status["value"]) == [{"Market": "SH", "TradingDay": 20240104},
                                                       {"Market": "SZ", "TradingDay": 20240105}],
      "status %r" % status)
check(call("datafeed.clock", dict(at, unknown=1))["code"] == 2, "clock with an unknown key")

# The other queries: each main path, and the refusal most likely to meet
# a host (a missing field) sending nothing.
for fn, members, piece in (("datafeed.bars", dict(security="600000", count=50), '"close":10.2'),
                           ("datafeed.minute", dict(security="sh600000", days=1), "20240102"),
                           ("datafeed.priceDistribution", dict(security="sh600000"), "12.34"),
                           ("datafeed.trades", dict(security="sh600000", count=1), "12.34"),
                           ("datafeed.tradingDay", dict(security="sh600000", offset=1), "2024-01-05T00:00:00Z")):
    got = call(fn, dict(at, **members))
    check(got["ok"] and piece in got["value"], "%s %r" % (fn, got))
    sent = len(station.asked)
    refused = call(fn, at)
    check(refused["code"] == 2 and refused["message"].startswith("缺少 security"), "%s refused %r" % (fn, refused))
    check(len(station.asked) == sent, "%s refused sent nothing" % fn)

before = len(station.asked)
probe = call("datafeed.probe", at)
check(probe["ok"] and json.loads(probe["value"])[0]["Error"] == "", "probe %r" % probe)
listed = call("datafeed.stations", at)
check(listed["ok"] and json.loads(listed["value"])[0]["address"] == base, "stations %r" % listed)
check(len(station.asked) == before + 1, "only the probe reached the station")
station.stop()
finish()
