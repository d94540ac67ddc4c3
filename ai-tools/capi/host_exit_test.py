"""A Python host of libravunative that calls it from Python's own exit
handlers (run as the interpreter finalises): one registered before the
library's first call and one after, each making the calls main made and
expecting the same answers. Exits 0 when every check passes."""

import atexit
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from native_host import check, failures, load  # noqa: E402

lib = load(sys.argv[1])
BARS = json.dumps([{"time": 1704067200, "open": 10, "high": 11, "low": 9, "close": 10.5},
                   {"time": 1704153600, "open": 10.5, "high": 12, "low": 10, "close": 11.5}])


def calls():
    """The answers of a spread of calls, handles left out."""
    got = [lib.version(), lib.actions(), lib.call_raw(None), lib.call_raw("x"),
           lib.call_raw('{"fn":"revudir.version"}'), lib.call_raw('{"fn":"revudir.Version"}')]
    compiled = lib.call("revudir.compile", dialect="tdx", source="X:C-O;")
    handle = compiled.pop("handle", None)
    got += [compiled, lib.call("revudir.execute", handle=handle, payload=BARS),
            lib.call("revudir.functionCatalog", dialect="tdx"), lib.call("revudir.free", handle=handle),
            lib.call("aiquery.tables", payload="{} {}")]
    return got


def at_exit(phase):
    got = calls()
    check(got == main, "%s: %r" % (phase, [g for g, m in zip(got, main) if g != m][:2]))
    if failures:
        os._exit(1)  # an exception in an exit handler would not change the status


atexit.register(at_exit, "registered before the first call")
main = calls()
check(main[0] == "0.1.0" and main[7]["ok"] and main[8]["ok"], "main: %r" % main[6:9])
atexit.register(at_exit, "registered after the first call")
if failures:
    sys.exit(1)
print("ok")
