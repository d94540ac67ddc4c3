"""A Python host of libravunative through ctypes: the extended data feed's
research stub, an alias and the route probe, with the stations of the
environment faked on 127.0.0.1 and no web search or AI credential."""

import json
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the sources
from native_host import FakeStation, check, finish, load  # noqa: E402

station = FakeStation({"/dh/status": b'{"datas":[]}'})
vault = tempfile.TemporaryDirectory()
os.environ["RAVU_CREDVAULT_DIR"] = os.path.join(vault.name, "vault")
os.environ["RAVU_CREDVAULT_KEYFILE"] = os.path.join(vault.name, "key", "user.key")
os.environ["XDG_DATA_HOME"] = os.path.join(vault.name, "data")
for name in ("RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "RAVU_ASSET_API_KEY", "RAVU_SEARCH_API_KEY",
             "RAVU_SEARCH_USER_ID"):
    os.environ.pop(name, None)
os.environ["REVUDIR_DATAHOST_BASE_URLS"] = station.base

lib = load(sys.argv[1])

stub = lib.call("exdatafeed.quantresearch", payload="anything")
check(stub["ok"] is False and stub["code"] == 5 and len(stub["message"].encode()) == 248, "stub %r" % stub)

# Each alias answers as its target (here the missing-field refusals, which
# contact nothing).
for alias, target, message in (("exdatafeed.quote", "datafeed.quote", "缺少 security"),
                               ("exdatafeed.bars", "datafeed.bars", "缺少 security"),
                               ("exdatafeed.minute", "datafeed.minute", "缺少 security"),
                               ("exdatafeed.websearch", "websearch.search", "缺少 text"),
                               ("exdatafeed.aiqueryTables", "aiquery.tables", "缺少 query"),
                               ("exdatafeed.aiquerySql", "aiquery.sql", "缺少 statement"),
                               ("exdatafeed.aiqueryEmbed", "aiquery.embed", "缺少 inputs：至少一段文本")):
    same = [lib.call(fn, payload="{}") for fn in (alias, target)]
    check(same[0] == same[1] and same[0]["message"] == message, "alias %s %r" % (alias, same))

probe = lib.call("exdatafeed.probe", payload="{}")
check(probe["ok"] is True and probe["code"] == 0, "probe %r" % probe)
if probe["ok"]:
    reports = json.loads(probe["value"])
    check([r["route"] for r in reports] == ["datafeed", "quantresearch", "websearch", "aiquery"], "routes %r" % reports)
    check(reports[0] == {"route": "datafeed", "reachable": True, "code": 0}, "datafeed %r" % reports[0])
    check(reports[1]["code"] == 5 and reports[1]["reachable"] is False, "quantresearch %r" % reports[1])
    check(reports[2]["code"] == 6 and "search-api-key" in reports[2]["message"], "websearch %r" % reports[2])
    check(reports[3]["code"] == 6 and "ostra-mcp-key" in reports[3]["message"], "aiquery %r" % reports[3])

refused = lib.call("exdatafeed.probe", payload='{"stations":[]}')
check(refused["code"] == 2 and refused["message"].startswith("payload 不是合法的 JSON 对象："), "keyed %r" % refused)

station.stop()
finish()
