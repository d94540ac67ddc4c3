"""A Python host pushing bars into a 10,000-bar MACD session of
libravunative, through ctypes only, the loop of a real host:

    RavuNativeCall, copy the text, RavuNativeFreeString, json.loads

Per push it reads getrusage(RUSAGE_SELF).ru_minflt around RavuNativeCall
(the library's own page faults) and around the whole loop step, and times the
call and json.loads of the frame it returned. Prints the medians, the faults
per push and the ratio of the push to json.loads, and a SHA-256 of every
frame pushed (equal bars give equal frames: compare two builds with it).

Run by hand, not by CI:

    python3 -B bench/native_push_host.py build/ai-tools/capi/libravunative.so [--pushes 300]

Targets: at most 50 minor faults per push at 10,000 bars in steady state,
and a push median at most 4 x json.loads of its frame. Pin it to one core
(taskset -c 2) on a busy machine.

The host's own allocations (the copy, the decoded text, json.loads's
strings, some megabytes a push) are glibc's to place: with its default
settings it maps and trims them anew on many pushes, and their faults show
in the json.loads and whole-step lines, not in the push's. --tune-malloc
sets the host process's mmap and trim thresholds first (mallopt, as
MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_ would), to show the loop
with those faults gone too; that is the host's choice, not the library's.
"""

import argparse
import ctypes
import hashlib
import json
import random
import resource
import statistics
import sys
import time

MACD = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2;"


def bars(n):
    """A seeded random walk of consistent minute bars."""
    rng = random.Random(42)
    out, price = [], 10.0
    for i in range(n):
        open_ = price
        price *= 1 + rng.gauss(0, 0.01)
        out.append({"time": 1704038400 + i * 60, "open": open_,
                    "high": max(open_, price) * (1 + rng.uniform(0, 0.01)),
                    "low": min(open_, price) * (1 - rng.uniform(0, 0.01)),
                    "close": price, "volume": 1000, "amount": 1000 * price})
    return out


def minflt():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("--bars", type=int, default=10000, help="bars in the session before the pushes")
    ap.add_argument("--pushes", type=int, default=300, help="pushes measured")
    ap.add_argument("--warmup", type=int, default=20, help="pushes before the measured ones")
    ap.add_argument("--tune-malloc", action="store_true",
                    help="raise glibc's mmap and trim thresholds of this process first")
    args = ap.parse_args()
    if args.tune_malloc:
        libc = ctypes.CDLL(None)
        M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
        if not (libc.mallopt(M_MMAP_THRESHOLD, 32 << 20) and libc.mallopt(M_TRIM_THRESHOLD, 64 << 20)):
            sys.exit("mallopt failed")

    lib = ctypes.CDLL(args.library)
    lib.RavuNativeCall.restype = ctypes.c_void_p
    lib.RavuNativeCall.argtypes = [ctypes.c_char_p]
    lib.RavuNativeFreeString.restype = None
    lib.RavuNativeFreeString.argtypes = [ctypes.c_void_p]

    def call(frame):
        p = lib.RavuNativeCall(json.dumps(frame).encode())
        text = ctypes.string_at(p).decode()
        lib.RavuNativeFreeString(p)
        return json.loads(text)

    compiled = call({"fn": "revudir.compile", "dialect": "tdx", "source": MACD})
    assert compiled["ok"], compiled
    opened = call({"fn": "revudir.sessionOpen", "handle": compiled["handle"]})
    assert opened["ok"], opened
    session = opened["handle"]
    all_bars = bars(args.bars + args.warmup + args.pushes)
    replaced = call({"fn": "revudir.sessionReplace", "session": session,
                     "payload": json.dumps(all_bars[:args.bars])})
    assert replaced["ok"], replaced["message"] if "message" in replaced else replaced

    requests = [json.dumps({"fn": "revudir.sessionPush", "session": session, "payload": json.dumps(b)}).encode()
                for b in all_bars[args.bars:]]
    push_s, loads_s, step_s, call_faults, step_faults, loads_faults = [], [], [], [], [], []
    digest = hashlib.sha256()
    size = 0
    for i, request in enumerate(requests):
        f0 = minflt()
        t0 = time.perf_counter()
        p = lib.RavuNativeCall(request)
        t1 = time.perf_counter()
        f1 = minflt()
        raw = ctypes.string_at(p)
        lib.RavuNativeFreeString(p)
        text = raw.decode()
        f2 = minflt()
        t2 = time.perf_counter()
        frame = json.loads(text)
        t3 = time.perf_counter()
        f3 = minflt()
        if not frame["ok"]:
            sys.exit("push %d failed: %r" % (i, frame.get("message")))
        digest.update(raw)
        size = len(raw)
        if i < args.warmup:
            continue
        push_s.append(t1 - t0)
        loads_s.append(t3 - t2)
        step_s.append(t3 - t0)
        call_faults.append(f1 - f0)
        step_faults.append(f3 - f0)
        loads_faults.append(f3 - f2)

    def ms(v):
        return statistics.median(v) * 1e3

    print("MACD session of %d bars, %d pushes measured after %d, frame %d bytes%s"
          % (args.bars, args.pushes, args.warmup, size, ", host malloc tuned" if args.tune_malloc else ""))
    print("push (RavuNativeCall)   median %7.2f ms  mean %7.2f  min %7.2f  max %7.2f"
          % (ms(push_s), statistics.mean(push_s) * 1e3, min(push_s) * 1e3, max(push_s) * 1e3))
    print("json.loads of the frame median %7.2f ms" % ms(loads_s))
    print("whole loop step         median %7.2f ms  (call, copy, free, decode, json.loads)" % ms(step_s))
    print("minor faults per push   median %6.0f  mean %8.1f  max %6d  (around RavuNativeCall; target <= 50)"
          % (statistics.median(call_faults), statistics.mean(call_faults), max(call_faults)))
    print("minor faults per step   median %6.0f  mean %8.1f  max %6d  (whole loop step)"
          % (statistics.median(step_faults), statistics.mean(step_faults), max(step_faults)))
    print("  of which json.loads   median %6.0f  mean %8.1f  max %6d  (the host's own allocations)"
          % (statistics.median(loads_faults), statistics.mean(loads_faults), max(loads_faults)))
    print("push / json.loads        %5.2f  (target <= 4)" % (ms(push_s) / ms(loads_s)))
    print("frames sha256 %s" % digest.hexdigest())


if __name__ == "__main__":
    main()
