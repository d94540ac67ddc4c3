"""A Python host of libravunative through ctypes: loads the library named on
the command line and drives formula actions end to end, with a fake DataHost
station on 127.0.0.1 for the bar fetch. Exits 0 when every check passes."""

import json
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from native_host import FakeStation, check, finish, load  # noqa: E402

lib = load(sys.argv[1])
call = lib.call
call_raw = lib.call_raw

check(lib.version() == "0.1.0", "version")
lib.free(None)
names = lib.actions()
check(names == sorted(names, key=lambda n: n.encode()), "actions sorted")
check("revudir.compile" in names and "revudir.fetchBars" in names, "formula actions listed")

# Frames that do not decode, and one that names no action.
for bad in (None, "", "x", '{"fn":"revudir.execute","handle":"1"}'):
    got = json.loads(call_raw(bad))
    check(got["ok"] is False and got["code"] == 2 and got["message"].startswith("请求帧不是合法 JSON："),
          "bad frame %r: %r" % (bad, got))
check(call_raw("null") == '{"ok":false,"code":2,"message":"不认识的动作 \\"\\"；可用的见 hostapi.Actions()"}',
      "empty frame")
check(call_raw('{"fn":"revudir.version"}') == '{"ok":true,"code":0,"value":"0.1.0"}', "version action")

# Compile, run, free.
bars = [{"time": 1704067200, "open": 10, "high": 11, "low": 9, "close": 10.5},
        {"time": 1704153600, "open": 10.5, "high": 12, "low": 10, "close": 11.5}]
compiled = call("revudir.compile", dialect="tdx", source="DIFF:C-O;")
check(compiled["ok"] and compiled["handle"] > 0 and compiled["diagnostics"] == "[]", "compile %r" % compiled)
run = call("revudir.execute", handle=compiled["handle"], payload=json.dumps({"bars": bars}),
           options=json.dumps({"mode": "screening"}))
check(run["ok"], "execute %r" % run)
result = json.loads(run["value"])
check(result["values"]["DIFF"] == {"values": [0.5, 1], "valid": [True, True]}, "result %r" % result)
check(call("revudir.compile", dialect="tdx", source="")
      == {"ok": False, "code": 2, "message": "source is empty", "diagnostics": "[]"}, "empty source")
bad_dialect = call("revudir.compile", dialect="Tdx", source="X:C;")
check(bad_dialect["code"] == 5 and "handle" not in bad_dialect and "CFG001" in bad_dialect["diagnostics"],
      "dialect %r" % bad_dialect)
session = call("revudir.sessionOpen", handle=compiled["handle"])
check(session["ok"] and session["handle"] > 0 and "value" not in session, "sessionOpen %r" % session)
sid = session["handle"]
for bar in bars:
    pushed = call("revudir.sessionPush", session=sid, payload=json.dumps(bar))
check(pushed["ok"] and json.loads(pushed["value"]) == result, "sessionPush %r" % pushed)
check(call("revudir.sessionLen", session=sid) == {"ok": True, "code": 0, "length": 2}, "sessionLen")
replaced = call("revudir.sessionReplace", session=sid, payload=json.dumps(bars[:1]))
check(replaced["ok"] and json.loads(replaced["value"])["values"]["DIFF"]["values"] == [0.5], "sessionReplace")
check(call("revudir.sessionClose", session=sid) == {"ok": True, "code": 0}, "sessionClose")
check(call("revudir.sessionLen", session=sid)
      == {"ok": False, "code": 2, "message": "unknown session handle", "length": -1}, "closed sessionLen")
check(call("revudir.free", handle=compiled["handle"]) == {"ok": True, "code": 0}, "free")
check(call("revudir.free", handle=compiled["handle"]) == {"ok": True, "code": 0}, "free again")
check(call("revudir.execute", handle=compiled["handle"], payload="[]")
      == {"ok": False, "code": 2, "message": "unknown handle"}, "freed handle")
catalog = call("revudir.functionCatalog", dialect="tdx")
check(catalog["ok"] and isinstance(json.loads(catalog["value"]), list), "catalog")


station = FakeStation({"/dh/k": b'{"left_datas":[{"time":1704153600,"open":1000,"close":1020,"high":1030,'
                                 b'"low":990,"volume":5,"money":"9999"}],"left_pdp":2}'})
base = station.base
fetched = call("revudir.fetchBars",
               payload=json.dumps({"stations": [base], "security": "600000", "period": "day", "count": 50}))
check(fetched["ok"], "fetchBars %r" % fetched)
if fetched["ok"]:
    snapshot = json.loads(fetched["value"])
    check(snapshot["source"] == base and snapshot["bars"][0]["close"] == 10.2, "snapshot %r" % snapshot)
check(len(station.asked) == 1 and station.asked[0][0] == "/dh/k", "station asked %r" % station.asked)
station.stop()
finish()
