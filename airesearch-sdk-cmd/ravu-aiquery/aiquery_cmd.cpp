/*
 * Turns one command line into one call of the data-asset client and prints the answer. run takes
 * the first argument as the subcommand, parses the flags after it, reads the addresses from the
 * environment and the key from the vault, and opens the client. It then hands the client, the
 * remaining words and a context with a deadline to dispatch, which picks the operation and the
 * printer. Failures travel back as a Status, some with a hint added on the way; a flag error or a
 * vault failure ends the process instead.
 */
#include "airesearch-sdk-cmd/ravu-aiquery/aiquery_cmd.h"

#include <cstdlib>

#include "airesearch-sdk-cmd/cmdline/cmdline.h"
#include "core/console/console.h"
#include "airesearch-sdk-cmd/ravu-aiquery/output.h"
#include "airesearch-sdk/aiquery/aiquery.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"

namespace airesearch_sdk_cmd::ravu_aiquery {

namespace errors = core::errors;
namespace console = core::console;
namespace aiquery = airesearch_sdk::aiquery;
using core::fmt::Errorf;
using core::time::Duration;

namespace {

constexpr std::string_view kProgram = "ravu-aiquery";
constexpr std::string_view kIdentity = "ostra-mcp-key";
constexpr std::string_view kKeyEnv = "RAVU_ASSET_API_KEY";
constexpr std::string_view kEndpointEnv = "RAVU_ASSET_ENDPOINT";
constexpr std::string_view kPrefixEnv = "RAVU_ASSET_PREFIX";
constexpr std::string_view kEmbedEnv = "RAVU_ASSET_EMBED_ENDPOINT";

// Every subcommand gets all flags; each reads only its own.
struct flags {
  std::string table;
  bool byCode = false;
  std::string enumCode;
  // Zero stands for "not given": the request then carries no limit and the service uses its own
  // default.
  int64_t limit = 0;
  bool asJSON = false;
  // Used twice by run: as the client's own time-out and for the deadline around the whole call.
  Duration timeout;
};

// The flag set keeps pointers to the fields of f, so f must stay in place until Parse has
// returned. Parse writes the values there.
void defineFlags(core::flag::FlagSet& fs, flags& f) {
  fs.StringVar(&f.table, "table", "", "限定在某张表内检索（columns）");
  fs.BoolVar(&f.byCode, "code", false, "按代码查而不是按名称（security）");
  fs.StringVar(&f.enumCode, "enum", "", "限定枚举来源：security | block_id（security）");
  fs.Int64Var(&f.limit, "n", 0, "返回条数，留空用服务端默认");
  fs.BoolVar(&f.asJSON, "json", false, "输出 JSON");
  fs.DurationVar(&f.timeout, "timeout", Duration::Seconds(30), "请求超时");
}

// An unset variable and an empty one both give "", so callers cannot tell them apart. The copy
// into a std::string supplies the terminating zero that a string_view does not promise.
std::string getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? "" : v;
}

void usage() { console::WriteStderr(usageText()); }

// A backend that cannot search is not an empty answer: say so.
errors::Error explain(const errors::Error& err) {
  // Other errors pass through untouched. The one explained below is wrapped with %w, so errors::Is
  // still finds its kind afterwards.
  if (!errors::Is(err, aiquery::ErrSearchBackendUnavailable)) return err;
  return Errorf(
      "%w\n这是「查不了」不是「查不到」——检索能力本身不可用，不要当空结果处理。\n"
      "这是后端当下的状态，不是永久如此；现在需要结果的话可改用内网研发实例",
      err);
}

errors::Status dispatch(const core::context::Context& ctx, const aiquery::Client& client,
                        const std::string& command, const std::vector<std::string>& args,
                        const flags& f) {
  // The words are joined with blanks and only the ends are trimmed: the arguments "日线" and " 行情 "
  // become "日线  行情", with both inner blanks kept. A lone " " becomes empty and is refused like a
  // missing keyword.
  const std::string query(core::text::TrimSpace(core::console::JoinArgs(args)));
  if (command == "sql") {
    if (query.empty()) return errors::Fail(errors::Error::New("sql 需要一条 SELECT 语句"));
    auto rows = client.SQL(ctx, query);
    if (!rows) return errors::Fail(explain(rows.error()));
    return f.asJSON ? console::PrintJSON(*rows) : printRows(*rows);
  }
  if (command == "embed") {
    // Tests args and not query, because each argument is a text of its own here: "a b" and "c" are
    // two texts, and joining them would lose that boundary.
    if (args.empty()) return errors::Fail(errors::Error::New("embed 需要至少一条文本"));
    auto vectors = client.Embed(ctx, args);
    if (!vectors) {
      // A missing service address is something the user can set, so this kind gets a hint naming
      // the variable; the other failures go through explain.
      if (errors::Is(vectors.error(), aiquery::ErrEmbeddingNotConfigured)) {
        return errors::Fail(Errorf("%w\n提示：把向量化服务基址放进 %s", vectors.error(), kEmbedEnv));
      }
      return errors::Fail(explain(vectors.error()));
    }
    return f.asJSON ? console::PrintJSON(*vectors) : printVectors(args, *vectors);
  }
  if (command == "probe") {
    // The addresses are printed before the request is made, so they are on standard output even
    // when the probe then fails and show which platform was asked.
    if (auto st = printAddresses(client); !st) return st;
    if (auto st = client.Probe(ctx); !st) return errors::Fail(explain(st.error()));
    return console::WriteStdout("平台可达，凭证有效。\n");
  }
  if (command == "schema") {
    // An empty query is allowed here and asks for the whole catalogue. The -json flag is not
    // looked at, as printSchema gets the document either way.
    auto doc = client.Schema(ctx, query, false);
    if (!doc) return errors::Fail(explain(doc.error()));
    return printSchema(*doc);
  }
  if (command == "tables") {
    if (query.empty()) return errors::Fail(errors::Error::New("tables 需要一个关键词"));
    auto matches = client.SearchTables(ctx, query, f.limit);
    if (!matches) return errors::Fail(explain(matches.error()));
    return f.asJSON ? console::PrintJSON(*matches) : printTables(*matches);
  }
  if (command == "columns") {
    if (query.empty()) return errors::Fail(errors::Error::New("columns 需要一个关键词"));
    auto matches = client.SearchColumns(ctx, query, f.table, f.limit);
    if (!matches) return errors::Fail(explain(matches.error()));
    return f.asJSON ? console::PrintJSON(*matches) : printColumns(*matches);
  }
  if (command == "security") {
    if (query.empty()) return errors::Fail(errors::Error::New("security 需要一个名称或代码"));
    auto matches = client.SearchSecurity(
        ctx, {.Query = query, .ByCode = f.byCode, .EnumCode = f.enumCode, .Limit = f.limit});
    if (!matches) return errors::Fail(explain(matches.error()));
    return f.asJSON ? console::PrintJSON(*matches) : printSecurities(*matches);
  }
  // Each branch above returns, so only a name that matched none of them gets here. By then run has
  // already opened the client.
  usage();
  return errors::Fail(Errorf("未知子命令 %q", command));
}

}  // namespace

std::string usageText() {
  using core::fmt::Sprintf;
  // The batch limit and the variable names are filled in from the constants the code itself uses,
  // so the page cannot drift from them.
  return "用法：ravu-aiquery <子命令> [flags] [参数]\n"
         "\n"
         "子命令：\n"
         "  tables   <关键词>            按关键词找表\n"
         "  columns  <关键词> [-table T] 按关键词找字段\n"
         "  security <名称或代码> [-code] [-enum security|block_id]\n"
         "                               把证券名称/代码解析成可写进 WHERE 的代码\n"
         "  schema   [tableKey]          取数据资产目录，留空取全量（约 280KB）\n"
         "  sql      <SELECT 语句>       执行只读 SELECT\n" +
         Sprintf("  embed    <文本>...           生成 1024 维向量（最多 %d 条）\n",
                 aiquery::EmbeddingMaxBatch) +
         "  probe                        确认平台可达且凭证有效\n"
         "\n"
         "环境变量：\n" +
         Sprintf("  %-24s 必填，X-MCP-API-KEY\n", kKeyEnv) +
         Sprintf("  %-24s 平台基址，留空用公网入口\n", kEndpointEnv) +
         Sprintf("  %-24s 接口前缀，留空按基址推断\n", kPrefixEnv) +
         Sprintf("  %-24s 文本向量化服务基址，不配则 embed 不可用\n", kEmbedEnv) +
         "\n"
         "注意：公网入口已开放。各子命令能不能用取决于后端当下的接入状态，\n"
         "报错会明说是哪一项不可用。连不上不等于永远连不上，请重试或问平台负责人。\n";
}

errors::Status run(const std::vector<std::string>& args) {
  // Must come before args[0] is read, which would be out of range on an empty list.
  if (args.empty()) {
    usage();
    return errors::Fail(errors::Error::New("缺少子命令"));
  }
  const std::string& command = args[0];
  core::flag::FlagSet fs(command, core::flag::ErrorHandling::kExitOnError);
  flags f;
  defineFlags(fs, f);
  // Help is answered before run parses flags, looks up the key or opens the client, so it works
  // without a key. Words after it are ignored: "--help tables" prints the same page.
  if (command == "-h" || command == "--help" || command == "help") {
    usage();
    return {};
  }
  // A refused flag (or a help flag) ends the process here.
  core::errors::IgnoreError(fs.Parse(std::vector<std::string>(args.begin() + 1, args.end())));

  const std::string endpoint = getenv(kEndpointEnv);
  const std::string prefix = getenv(kPrefixEnv);
  // May end the process on a vault failure. A key that is merely not configured comes back empty,
  // and Open below then reports it as ErrNotConfigured, to which the hint is added.
  cmdline::Credential cred = cmdline::obtainCredential(kProgram, kIdentity);
  const std::string embed = getenv(kEmbedEnv);
  // Opened before the subcommand is known, so a missing key is reported first.
  auto client = aiquery::Open({.Endpoint = endpoint, .Prefix = prefix, .APIKey = cred.Value,
                               .EmbeddingEndpoint = embed, .Timeout = f.timeout});
  if (!client) {
    if (errors::Is(client.error(), aiquery::ErrNotConfigured)) {
      return errors::Fail(Errorf("%w\n提示：API key 由 credvault 标识 ostra-mcp-key 提供，或设 %s",
                                 client.error(), kKeyEnv));
    }
    return errors::Fail(client.error());
  }
  // Must live until dispatch has returned: destroying the deadline ends its context, and with it a
  // call still using that context.
  core::console::RequestDeadline deadline(f.timeout);
  // fs.Args() holds what follows the flags. Parsing stops at the first plain word, so "tables 日线
  // -n 2" searches for "日线 -n 2" and leaves the limit at 0.
  return dispatch(deadline.ctx(), *client, command, fs.Args(), f);
}

int Main(const std::vector<std::string>& args) { return cmdline::Main(kProgram, args, run); }

}  // namespace airesearch_sdk_cmd::ravu_aiquery
