"""A Python host of libravunative through ctypes: the datafeed ranking and
column-mode actions against a fake DataHost station on 127.0.0.1. Loads the
library named on the command line; exits 0 when every check passes."""

import json
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from native_host import FakeStation, check, finish, load  # noqa: E402

lib = load(sys.argv[1])

# What the station answers per path.
ANSWERS = {
    "/dh/r": {"datas": [{"sec": "sh600000", "idatas": [1704159000, 5], "fdatas": [1.5, 2.25]}]},
    "/dh/i": {"datas": [{"sec": "sh000001", "close": 3000.5, "prev_close": "2990.25",
                         "total_money": 1000, "open": 2995, "volume": 7}]},
    "/dh/scm": {"sec": ["sh600000"], "time": [1], "open": [1], "now": [1.5], "high": [2], "low": [1],
                "volume": [3], "money": [4], "up_limit": [5], "down_limit": [0.5], "prev_close": [1]},
    "/dh/rd": {"col": [{"sec": "sh600000", "pdp": 2, "datas": [{"time": 1704187800, "close": 1050}]}]},
}


station = FakeStation({path: json.dumps(body).encode() for path, body in ANSWERS.items()})
base = station.base


def asked(i):
    path, body = station.asked[i]
    return path, json.loads(body)


def call(fn, **payload):
    payload["stations"] = [base]
    return lib.call(fn, payload=json.dumps(payload))


names = lib.actions()
for name in ("datafeed.rank", "datafeed.capitalGame", "datafeed.replay", "datafeed.rangeRank",
             "datafeed.blockData", "datafeed.capitalFlowTop", "datafeed.indexOverview", "datafeed.realData",
             "datafeed.snapshotColumns", "datafeed.rankColumns"):
    check(name in names, "%s listed" % name)

rank = call("datafeed.rank", blockId=7, columnId=20, descending=True, rowCount=10)
check(rank["ok"], "rank %r" % rank)
if rank["ok"]:
    value = json.loads(rank["value"])
    check(value["function"] == "rank" and value["source"] == base
          and value["rows"] == [{"security": "sh600000", "values": [1.5, 2.25], "timeUnix": 1704159000,
                                 "status": 5, "suspended": True}], "rank value %r" % value)
check(asked(-1) == ("/dh/r", {"block_id": 7, "filter": 0, "row_count": 10, "sort_id": 20,
                                      "sort_kind": 1, "start_idx": 0, "zsmin": 0}), "rank asked %r" % (asked(-1),))

index = call("datafeed.indexOverview", securities=["sh000001", "399001"])
check(index["ok"] and json.loads(index["value"])["missing"] == ["sz399001"], "indexOverview %r" % index)

columns = call("datafeed.snapshotColumns", securities=["600000"])
check(columns["ok"] and columns["value"].startswith('{"rejected":null,"rows":[{"security":"sh600000"'),
      "snapshotColumns %r" % columns)

real = call("datafeed.realData", blockId=8, daily=True, begin="not a time")
check(real["ok"] and json.loads(real["value"])["series"][0]["bars"][0]["close"] == 10.5, "realData %r" % real)
check(asked(-1) == ("/dh/rd", {"block_id": 8, "type": 2}), "realData asked %r" % (asked(-1),))

before = len(station.asked)
for fn, payload, code, message in (
        ("datafeed.replay", dict(blockId=1, replayTime="2024-01-02", mode="Minute"), 5,
         "mode 只认 tick | minute，收到 \"Minute\"（日回放服务端答 415，不提供）"),
        ("datafeed.blockData", dict(columnIds=[1]), 2, "缺少 blockId"),
        ("datafeed.realData", dict(blockId=8), 2, "缺少 begin（分钟线要显式区间）"),
        ("datafeed.rankColumns", dict(security="600000", blockId=1), 7,
         "security and block id are mutually exclusive"),
        ("datafeed.rank", dict(), 2, None)):
    got = call(fn, **payload)
    check(got["ok"] is False and got["code"] == code and "value" not in got, "%s %r" % (fn, got))
    if message is not None:
        check(got.get("message") == message, "%s message %r" % (fn, got))
check(len(station.asked) == before, "refused calls asked the station %r" % station.asked[before:])

# A station without the service: a remote failure.
flow = call("datafeed.capitalFlowTop", window=1)
check(flow["code"] == 7, "capitalFlowTop %r" % flow)
station.stop()
finish()
