"""Test host for the ctypes scripts: loads the built libravunative as a host
application does and calls it only through its four exports. check() records
a failed expectation; a script exits with finish()."""

import json
import sys

import ravunative_ctypes

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def finish():
    if failures:
        sys.exit(1)
    print("ok")


class Host:
    def __init__(self, path):
        self.lib = ravunative_ctypes.load(path)
        self.take = ravunative_ctypes.taker(self.lib, check)

    def call_raw(self, request):
        return self.take(self.lib.RavuNativeCall(None if request is None else request.encode("utf-8")))

    def call(self, fn, **fields):
        frame = dict(fn=fn, **fields)
        return json.loads(self.call_raw(json.dumps(frame)))
