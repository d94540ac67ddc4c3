"""A Python host of libravunative that forks its workers the way
multiprocessing does by default on Linux: after the parent has called the
library (deadlines armed, clients opened with their connections), while a
thread of the parent keeps calling it. Each child must get the bars of its
own security, every time, and a call's deadline must fire in it. Exits 0
when every check passes."""

import json
import multiprocessing
import os
import signal
import socket
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
from native_host import FakeStation, check, failures, finish, load  # noqa: E402

SECURITIES = ["sh600000", "sz000001", "sh600519", "sz300750"]


def kline(body):
    """Bars whose prices and volumes tell the securities apart."""
    for i, security in enumerate(SECURITIES):
        if security[2:] in body.decode():
            price = 1000 + 100 * i
            return json.dumps({"left_datas": [{"time": 20240102, "open": price, "close": price, "high": price,
                                               "low": price, "volume": 7 + i, "money": 1}],
                               "left_pdp": 2}).encode()
    return b"{}"


def serve_apart(answers):
    """The base URL of a FakeStation served by a process of its own, and
    that process's id. A station served by this interpreter would need the
    GIL, which the forking thread keeps while the fork waits for the calls
    under way, and so for that station's answers."""
    up, down = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(up)
        os.write(down, FakeStation(answers).base.encode())
        os.close(down)
        while True:
            time.sleep(3600)
    os.close(down)
    base = os.read(up, 100).decode()
    os.close(up)
    return base, pid


lib = load(sys.argv[1])
station_base, station_pid = serve_apart({"/dh/k": kline})
# A peer that takes connections and never answers: nobody accepts from it.
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(64)
vault = tempfile.TemporaryDirectory()
os.environ.update(RAVU_CREDVAULT_DIR=os.path.join(vault.name, "vault"),
                  RAVU_CREDVAULT_KEYFILE=os.path.join(vault.name, "user.key"),
                  RAVU_ASSET_API_KEY="asset-key-0123456789")
for name in ("RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "RAVU_ASSET_PREFIX", "RAVU_ASSET_EMBED_ENDPOINT"):
    os.environ.pop(name, None)
TABLES = json.dumps({"endpoint": "http://127.0.0.1:%d" % silent.getsockname()[1], "query": "x", "timeoutMs": 1000})


def bars(i):
    payload = {"stations": [station_base], "security": SECURITIES[i], "count": 50, "timeoutMs": 3000}
    return lib.call("datafeed.bars", payload=json.dumps(payload))


want = [bars(i).get("value") for i in range(len(SECURITIES))]
check(None not in want and len(set(want)) == len(want), "the stations' bars: %r" % (want,))
check(lib.call("aiquery.tables", payload=TABLES)["code"] == 7, "the silent platform in the parent")


def own_bars(i, rounds):
    for _ in range(rounds):
        got = bars(i)
        check(got.get("value") == want[i], "process %d asked %s, got %r" % (os.getpid(), SECURITIES[i], got))


def worker(i):
    own_bars(i, 30)
    start = time.monotonic()
    got = lib.call("aiquery.tables", payload=TABLES)
    # The call's own time-out (1 s), with the call's 5 s margin to spare.
    check(got["code"] == 7 and time.monotonic() - start < 6, "child's silent platform: %r" % (got,))
    sys.exit(1 if failures else 0)


stop = threading.Event()


def keep_calling():
    while not stop.is_set():
        own_bars(0, 1)


busy = threading.Thread(target=keep_calling)
busy.start()
fork = multiprocessing.get_context("fork")
children = []
for n in range(12):
    children.append(fork.Process(target=worker, args=(1 + n % 3,)))
    children[-1].start()
    time.sleep(0.005)
own_bars(0, 30)
stop.set()
busy.join()
deadline = time.monotonic() + 60
for child in children:
    child.join(max(0, deadline - time.monotonic()))
    if child.is_alive():
        child.kill()
        child.join()
    check(child.exitcode == 0, "child %d ended with %r" % (child.pid, child.exitcode))
os.kill(station_pid, signal.SIGKILL)
os.waitpid(station_pid, 0)
finish()
