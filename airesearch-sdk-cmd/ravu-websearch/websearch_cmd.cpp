/*
 * Runs one web search from the command line. Main gives run to cmdline::Main; run parses the
 * flags, joins the remaining arguments into the query, obtains a credential, opens a client and
 * searches under a deadline. The result goes to standard output, either as JSON or as the text
 * built by render. Failures return as a Status, some with a hint added for the user.
 */
#include "airesearch-sdk-cmd/ravu-websearch/websearch_cmd.h"

#include "airesearch-sdk-cmd/cmdline/cmdline.h"
#include "core/console/console.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"

namespace airesearch_sdk_cmd::ravu_websearch {

namespace errors = core::errors;
namespace console = core::console;
namespace websearch = airesearch_sdk::websearch;
using core::fmt::Errorf;
using core::fmt::Sprintf;
using core::time::Duration;

namespace {

constexpr std::string_view kProgram = "ravu-websearch";
constexpr std::string_view kIdentity = "search-api-key";
// Both variable names serve only the help and error texts in this code; the key and account
// themselves come from obtainCredential.
constexpr std::string_view kKeyEnv = "RAVU_SEARCH_API_KEY";
constexpr std::string_view kUserEnv = "RAVU_SEARCH_USER_ID";

struct flags {
  std::string endpoint, intent, market, timeRange, user, group, requestID;
  bool pdf = false;
  int64_t limit = 0;
  bool asJSON = false;
  Duration timeout;
};

// The flag set keeps pointers to the fields of f and writes through them in Parse, so f must
// outlive fs's parsing and not move. The value lists and the 1..10 range are help text; nothing
// here checks them.
void defineFlags(core::flag::FlagSet& fs, flags& f) {
  fs.StringVar(&f.endpoint, "endpoint", "", "搜索服务地址，留空用生产入口");
  fs.StringVar(&f.intent, "intent", "", "news | research_report | policy | paper | docs");
  fs.StringVar(&f.market, "market", "", "CN | HK | US | global");
  fs.StringVar(&f.timeRange, "time-range", "", "day | week | month | year");
  fs.BoolVar(&f.pdf, "pdf", false, "只要 PDF");
  // Zero stands for "not given" and is passed on as MaxResults unchanged.
  fs.Int64Var(&f.limit, "n", 0, "返回条数 1..10，留空用服务端默认");
  fs.StringVar(&f.user, "user", "", "限流分桶用的稳定标识，也可用 RAVU_SEARCH_USER_ID");
  fs.StringVar(&f.group, "group", "", "组/租户 id，用于审计元数据");
  fs.StringVar(&f.requestID, "request-id", "", "trace id，留空由服务端生成");
  fs.BoolVar(&f.asJSON, "json", false, "输出 JSON 而不是人读格式");
  fs.DurationVar(&f.timeout, "timeout", Duration::Seconds(20), "请求超时");
}

// Goes to standard error, which keeps standard output free for results.
void usage(const core::flag::FlagSet& fs) {
  console::WriteStderr("用法：ravu-websearch [flags] <检索词>\n"
                       "\n"
                       "环境变量：\n" +
                       Sprintf("  %s  必填，keyloom API key\n", kKeyEnv) +
                       Sprintf("  %s  限流分桶标识（也可用 -user）\n", kUserEnv) +
                       "\n"
                       "flags：\n");
  fs.PrintDefaults();
}

// Text the gateway sent, made safe for the terminal.
std::string shown(std::string_view text) { return core::text::EscapeControl(text); }

}  // namespace

// Builds the readable form: an optional stale-cache warning, the numbered hits, then a line with
// the provider, cache state and request id. That last line is printed even when there are no hits.
std::string render(const websearch::Result& result) {
  std::string out;
  if (result.Degraded) {
    out += Sprintf("⚠ 结果来自过期缓存（provider 当时失败）：%s\n\n", shown(result.Meta.DegradedReason));
  }
  if (result.Evidence.empty()) out += "没有匹配结果。\n";
  for (size_t i = 0; i < result.Evidence.size(); ++i) {
    const websearch::Evidence& e = result.Evidence[i];
    out += Sprintf("%d. %s\n", i + 1, shown(e.Title));
    out += Sprintf("   %s\n", shown(e.URL));
    std::vector<std::string> parts;
    // Empty fields are left out so that no bare separators appear. With source a, no date, type
    // news, file type html, confidence 0.5 and no full text, the line reads [a | news | heur=0.50
    // | 不可取全文].
    for (const std::string* p : {&e.Source, &e.PublishedAt, &e.SourceType}) {
      if (!p->empty()) parts.push_back(shown(*p));
    }
    // The type html is not mentioned; only other file types are worth a note.
    if (!e.FileType.empty() && e.FileType != "html") parts.push_back(shown(e.FileType));
    parts.push_back(Sprintf("heur=%.2f", e.Confidence));
    parts.push_back(e.CanFetchFulltext ? "可取全文" : "不可取全文");
    out += Sprintf("   [%s]\n", core::text::Join(parts, " | "));
    if (!e.Snippet.empty()) out += Sprintf("   %s\n", shown(e.Snippet));
    out += "\n";
  }
  out += Sprintf("provider=%s cache=%s request_id=%s\n", shown(result.Meta.Provider),
                 shown(result.Meta.Cache), shown(result.Meta.RequestID));
  return out;
}

errors::Status run(const std::vector<std::string>& args) {
  core::flag::FlagSet fs("ravu-websearch", core::flag::ErrorHandling::kExitOnError);
  flags f;
  defineFlags(fs, f);
  // Must be set before Parse, which may need the usage text and then end the process.
  fs.SetUsage([&fs] { usage(fs); });
  // A refused flag (or -h / -help) ends the process here.
  core::errors::IgnoreError(fs.Parse(args));

  // Joining lets a query of several words be typed without quotes. The trimmed copy serves only
  // the empty check; the search gets the text as joined.
  const std::string text = core::console::JoinArgs(fs.Args());
  if (core::text::TrimSpace(text).empty()) {
    usage(fs);
    return errors::Fail(errors::Error::New("缺少检索词"));
  }
  // Comes after the query check, so a call without a query ends before any credential is asked
  // for.
  cmdline::Credential cred = cmdline::obtainCredential(kProgram, kIdentity);
  // The -user flag wins over the account that came with the credential.
  const std::string user = f.user.empty() ? cred.Account : f.user;
  auto client = websearch::Open({.Endpoint = f.endpoint, .APIKey = cred.Value, .UserID = user,
                                 .GroupID = f.group, .Timeout = f.timeout});
  if (!client) {
    // Only a missing configuration gets the setup hint; other errors from Open are returned
    // unchanged.
    if (errors::Is(client.error(), websearch::ErrNotConfigured)) {
      return errors::Fail(Errorf(
          "%w\n提示：录入 credvault set -i search-api-key -u <用户> <名称>；或设 %s（令牌）与 %s（用户），"
          "用户也可用 -user 传",
          client.error(), kKeyEnv, kUserEnv));
    }
    return errors::Fail(client.error());
  }
  // The same timeout is given to the client above and to this deadline, which must stay alive
  // while Search uses its context.
  core::console::RequestDeadline deadline(f.timeout);
  auto result = client->Search(deadline.ctx(), {.Text = text,
                                                .Intent = f.intent,
                                                .Market = f.market,
                                                .TimeRange = f.timeRange,
                                                .RequirePDF = f.pdf,
                                                .MaxResults = f.limit,
                                                .RequestID = f.requestID});
  if (!result) {
    const auto* rl = errors::As<websearch::RateLimitError>(result.error());
    // A rate limit without a positive wait time falls through to the plain error, which avoids
    // advice to wait zero seconds.
    if (rl != nullptr && rl->RetryAfter.ns > 0) {
      return errors::Fail(Errorf("%w（建议等待 %s 后重试）", result.error(), rl->RetryAfter.String()));
    }
    return errors::Fail(result.error());
  }
  // JSON output takes the result as it is, without the omissions and layout of render.
  if (f.asJSON) return console::PrintJSON(*result);
  return console::WriteStdout(render(*result));
}

int Main(const std::vector<std::string>& args) { return cmdline::Main(kProgram, args, run); }

}  // namespace airesearch_sdk_cmd::ravu_websearch
