"""A Python host of libravunative through ctypes: the reference actions over a
tiny generation this script publishes (a calendar file and a code table) in
a temporary directory. Exits 0 when every check passes."""

import json
import os
import shutil
import sqlite3
import sys
import tempfile

from native_host import check, finish, load

host = load(sys.argv[1])


def call(fn, payload):
    return host.call(fn, payload=json.dumps(payload))


def publish(root, generation):
    directory = os.path.join(root, "generations", generation)
    os.makedirs(directory)
    with open(os.path.join(directory, "notrade_day.txt"), "w") as f:
        f.write("20240101\n20240209\n20240212\n")
    db = sqlite3.connect(os.path.join(directory, "CodeTable.db3"))
    db.execute("CREATE TABLE SecTable(code TEXT, name TEXT, pinyin TEXT, market TEXT)")
    db.executemany("INSERT INTO SecTable VALUES(?, ?, ?, ?)",
                   [("600519", "贵州茅台", "GZMT", "sh"), ("000001", "平安银行", "PAYH", "sz"),
                    ("601398", "工商银行", "GSYH", "sh")])
    db.commit()
    db.close()
    with open(os.path.join(root, "generations", "CURRENT"), "w") as f:
        f.write(generation + "\n")


base = tempfile.mkdtemp(prefix="ravu-reference-")
try:
    root = os.path.join(base, "root")
    publish(root, "20240301")

    day = call("datafeed.calendar", {"files": root, "date": "2024-02-09"})
    check(day == {"ok": True, "code": 0,
                  "value": '{"generation":"20240301","sourceFile":"notrade_day.txt","date":"2024-02-09",'
                           '"isTrading":false,"previous":"2024-02-08","next":"2024-02-13"}'}, "calendar day %r" % day)
    span = call("datafeed.calendar", {"files": root, "anchor": "2024-02-10", "days": 3})
    check(span["ok"] and json.loads(span["value"])["nonTradingDates"] == ["2024-02-09", "2024-02-12"],
          "calendar range %r" % span)

    found = call("datafeed.search", {"files": root, "query": "银行", "limit": 1})
    check(found["ok"], "search %r" % found)
    if found["ok"]:
        result = json.loads(found["value"])
        check(result["generation"] == "20240301" and result["hasMore"] is True
              and [item["code"] for item in result["items"]] == ["000001"], "search result %r" % result)

    # Failures: the payload's own faults are code 2 before anything is read;
    # the file store's refusals and missing files are code 7.
    fresh = os.path.join(base, "fresh")
    label = "asOf（股本按观测日期问，默认成今天会让回测用上未来的股本）"
    for fn, payload, code, message in [
        ("datafeed.search", {"files": " ", "query": "银行"}, 2,
         "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）"),
        ("datafeed.calendar", {"files": root}, 2, "缺少 date（查单日）或 anchor（查区间）"),
        ("datafeed.shareChange", {"files": fresh, "security": "sh600519"}, 2, "缺少 " + label),
        ("datafeed.members", {"files": root, "blockName": " "}, 2, "缺少 blockId 或 blockName"),
        ("datafeed.calendar", {"files": root, "date": "2024-02-30"}, 7, "invalid reference query"),
        # This generation has no corporate-action database.
        ("datafeed.dividends", {"files": root, "security": "sh600519"}, 7, "read xrxd.db3: "),
        ("datafeed.calendar", {"files": fresh, "date": "2024-02-09"}, 7,
         "no market file generation has been published"),
        ("datafeed.members", {"files": fresh, "blockName": "沪深300"}, 2, ""),
        ("datafeed.search", {"files": root, "query": "银行", "page": 2}, 2, "payload 不是合法的 JSON 对象："),
    ]:
        got = call(fn, payload)
        check(got["ok"] is False and got["code"] == code and got["message"].startswith(message)
              and "value" not in got, "%s %r: %r" % (fn, payload, got))
    check(os.path.isdir(os.path.join(fresh, "generations")), "a read creates the generations directory")
finally:
    shutil.rmtree(base, ignore_errors=True)

finish()
