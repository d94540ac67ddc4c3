"""A Python host of libravunative through ctypes: the AI data query and web
search actions against a fake data-asset platform and a fake search gateway
on 127.0.0.1, with credentials from the environment and an empty vault of
its own. Exits 0 when every check passes."""

import http.server
import json
import os
import sys
import tempfile
import threading

from native_host import check, finish, load  # noqa: E402


ASSET_KEY = "asset-key-0123456789"
SEARCH_KEY = "search-key-0123456789"
USER = "u-42"

# The library reads the environment on every call; set it before loading.
vault = tempfile.TemporaryDirectory()
os.environ["RAVU_CREDVAULT_DIR"] = os.path.join(vault.name, "vault")
os.environ["RAVU_CREDVAULT_KEYFILE"] = os.path.join(vault.name, "key", "user.key")
for name in ("RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "XDG_DATA_HOME", "RAVU_ASSET_ENDPOINT",
             "RAVU_ASSET_PREFIX", "RAVU_ASSET_EMBED_ENDPOINT"):
    os.environ.pop(name, None)
os.environ["RAVU_ASSET_API_KEY"] = ASSET_KEY
os.environ["RAVU_SEARCH_API_KEY"] = SEARCH_KEY
os.environ["RAVU_SEARCH_USER_ID"] = USER

lib = load(sys.argv[1])


def call(fn, payload):
    frame = {"fn": fn, "payload": payload if isinstance(payload, str) else json.dumps(payload)}
    return json.loads(lib.call_raw(json.dumps(frame)))


class Fake(http.server.BaseHTTPRequestHandler):
    """Answers POSTs from `replies` (path -> body) after checking the key
    header the peer expects; records every request."""
    protocol_version = "HTTP/1.1"
    asked = []
    replies = {}

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Fake.asked.append((self.path, dict(self.headers), body.decode("utf-8")))
        if self.path == "/search":
            allowed = self.headers.get("authorization") == "Bearer " + SEARCH_KEY
        else:
            allowed = self.headers.get("X-MCP-API-KEY") == ASSET_KEY
        status, reply = (200, Fake.replies.get(self.path, "{}")) if allowed else (401, "denied")
        data = reply.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Fake)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d" % server.server_address[1]
tools = "/api/asset/mcp/tools"

names = lib.actions()
for want in ("aiquery.tables", "aiquery.sql", "aiquery.embed", "aiquery.probe", "websearch.search",
             "websearch.probe"):
    check(want in names, "%s listed" % want)

# Table search: the client's records as the value.
Fake.replies[tools + "/search-tables"] = json.dumps({"success": True, "data": {"matches": [
    {"displayName": "日线行情", "tableName": "stock_daily", "entityType": "table", "context": "c", "score": 0.5}]}})
got = call("aiquery.tables", {"endpoint": base, "query": "日线", "limit": 2})
check(got["ok"] and json.loads(got["value"]) == [{"DisplayName": "日线行情", "TableKey": "stock_daily",
                                                  "EntityType": "table", "Context": "c", "Score": 0.5}],
      "tables %r" % got)
check(Fake.asked[-1][2] == '{"limit":2,"query":"日线"}', "tables request %r" % (Fake.asked[-1],))

# Columns and securities: the client's match records; the schema document
# exactly as the platform sent it.
Fake.replies[tools + "/search-columns"] = json.dumps({"success": True, "data": {"matches": [
    {"name": "close", "displayName": "收盘价", "tableName": "stock_daily", "entityName": "行情", "context": "c",
     "fieldType": "DECIMAL", "score": 1}]}})
got = call("aiquery.columns", {"endpoint": base, "query": "收盘", "table": "stock_daily"})
check(got["ok"] and json.loads(got["value"])[0]["Name"] == "close", "columns %r" % got)
check(call("aiquery.columns", {"endpoint": base})["message"] == "缺少 query", "columns without a query")
Fake.replies[tools + "/search-security"] = json.dumps({"success": True, "data": {"matches": [
    {"code": "600000", "displayName": "浦发银行", "fieldName": "security_code", "type": "stock", "score": 0.5}]}})
got = call("aiquery.security", {"endpoint": base, "query": "600000", "byCode": True})
check(got["ok"] and json.loads(got["value"])[0]["Code"] == "600000", "security %r" % got)
check(call("aiquery.security", {"endpoint": base})["code"] == 2, "security without a query")
Fake.replies[tools + "/get-schema"] = '{"success": true, "data": [ 1.50, "x" ]}'
got = call("aiquery.schema", {"endpoint": base, "tableKey": "stock_daily"})
check(got["ok"] and got["value"] == '[ 1.50, "x" ]', "schema %r" % got)
check(call("aiquery.schema", {"endpoint": base})["message"] == "缺少 tableKey", "schema without a key")

# SQL: rows keep each value's JSON text.
Fake.replies[tools + "/execute-sql"] = (
    '{"success":true,"data":{"columns":["c"],"rows":[{"c":1.50}],"executedSql":"SELECT c FROM t","warnings":["w"]}}')
got = call("aiquery.sql", {"endpoint": base, "statement": "SELECT c FROM t"})
check(got["ok"] and got["value"] == '{"Columns":["c"],"Records":[{"c":1.50}],"ExecutedSQL":"SELECT c FROM t",'
      '"Warnings":["w"]}', "sql %r" % got)
got = call("aiquery.sql", {"endpoint": base, "statement": "DELETE FROM t"})
check(got["code"] == 2 and got["message"].startswith("aiquery: invalid request"), "delete %r" % got)

# Probe, from the environment's endpoint.
os.environ["RAVU_ASSET_ENDPOINT"] = base
got = call("aiquery.probe", "")
check(got == {"ok": True, "code": 0,
              "value": json.dumps({"embeddingEndpoint": "", "endpoint": base + tools, "reachable": True},
                                  separators=(",", ":"))}, "aiquery probe %r" % got)
got = call("aiquery.embed", {"inputs": ["x"]})
check(got["code"] == 5, "embed without a service %r" % got)
got = call("aiquery.tables", "   ")
check(got == {"ok": False, "code": 2, "message": "缺少 payload：这个动作的参数是一段 JSON 对象"}, "blank %r" % got)

# Web search and its probe.
Fake.replies["/search"] = json.dumps({"results": [{"title": "t", "url": "https://e.test/a", "confidence": 0.5}],
                                      "meta": {"provider": "p", "request_id": "r"}})
got = call("websearch.search", {"endpoint": base + "/search", "text": "宁德时代", "maxResults": 3})
check(got["ok"], "search %r" % got)
if got["ok"]:
    result = json.loads(got["value"])
    check(result["Evidence"][0]["Title"] == "t" and result["Meta"]["Provider"] == "p"
          and result["Degraded"] is False, "search result %r" % result)
path, headers, body = Fake.asked[-1]
check(headers.get("x-ravu-user-id") == USER and "x-ravu-group-id" not in headers, "search headers %r" % headers)
check(body == '{"max_results":3,"query":"宁德时代"}', "search body %r" % body)
got = call("websearch.probe", {"endpoint": base + "/search"})
check(got == {"ok": True, "code": 0, "value": '{"endpoint":"%s/search","reachable":true}' % base},
      "search probe %r" % got)
got = call("websearch.search", {"endpoint": base + "/search", "query": "宁德时代"})
check(got["code"] == 2 and got["message"].startswith("payload 不是合法的 JSON 对象："), "undeclared %r" % got)

# Without the credential nothing is sent.
del os.environ["RAVU_SEARCH_API_KEY"]
asked = len(Fake.asked)
got = call("websearch.search", {"endpoint": base + "/search", "text": "宁德时代"})
check(got == {"ok": False, "code": 6,
              "message": "凭据 search-api-key 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量"},
      "no credential %r" % got)
check(len(Fake.asked) == asked, "nothing sent without a credential")

server.shutdown()
finish()
