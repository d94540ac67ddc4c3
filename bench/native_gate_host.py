"""A Python host calling libravunative from several threads through ctypes:
what the library's fork gate costs a host's calls at 1, 2, 4 and 6 threads.

Cases, each for a fixed time, counted as calls per second of the whole
process:
  - free(NULL): RavuNativeFreeString(NULL), which only passes the gate;
  - version: RavuNativeCall of revudir.version, then its free;
  - yardstick: the C library's free(NULL) through the same kind of ctypes
    call, in the same run.
ctypes lets go of the interpreter's lock during a foreign call, so the
threads' calls into the library overlap. With a gate whose cost does not
grow with the threads, free(NULL) keeps its ratio to the yardstick at every
thread count. Give several libraries to compare builds in one run.

Run by hand, not by CI:

    python3 -B bench/native_gate_host.py build/ai-tools/capi/libravunative.so [OTHER.so ...] [--seconds 1]
"""

import argparse
import ctypes
import ctypes.util
import threading
import time

VERSION = b'{"fn":"revudir.version"}'


def load(path):
    lib = ctypes.CDLL(path)
    lib.RavuNativeCall.restype = ctypes.c_void_p
    lib.RavuNativeCall.argtypes = [ctypes.c_char_p]
    lib.RavuNativeFreeString.restype = None
    lib.RavuNativeFreeString.argtypes = [ctypes.c_void_p]
    return lib


def rate(step, threads, seconds):
    """Calls per second of `threads` threads running step() for `seconds`."""
    stop = threading.Event()
    counts = [0] * threads
    start = threading.Barrier(threads + 1)

    def run(i):
        start.wait()
        n = 0
        while not stop.is_set():
            for _ in range(256):
                step()
            n += 256
        counts[i] = n

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - began)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("libraries", nargs="+")
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()

    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.free.restype = None
    libc.free.argtypes = [ctypes.c_void_p]
    libs = [(path, load(path)) for path in args.libraries]

    print("calls per second (thousands), whole process; ratio to the yardstick of the same thread count")
    print(f"{'threads':>7}  {'case':<10} {'library':<60} {'calls/s':>9} {'ratio':>6}")
    for threads in (1, 2, 4, 6):
        base = rate(lambda: libc.free(None), threads, args.seconds)
        print(f"{threads:>7}  {'yardstick':<10} {'libc free(NULL)':<60} {base / 1e3:>9.0f} {1:>6.3f}")
        for path, lib in libs:
            free_null = rate(lambda: lib.RavuNativeFreeString(None), threads, args.seconds)
            print(f"{threads:>7}  {'free(NULL)':<10} {path[-60:]:<60} {free_null / 1e3:>9.0f} {free_null / base:>6.3f}")

            def version(lib=lib):
                lib.RavuNativeFreeString(lib.RavuNativeCall(VERSION))

            v = rate(version, threads, args.seconds)
            print(f"{threads:>7}  {'version':<10} {path[-60:]:<60} {v / 1e3:>9.0f} {v / base:>6.3f}")


if __name__ == "__main__":
    main()
