// The "websearch" and "aiquery" routes and the opening of their clients.
#include <cstdlib>

#include "airesearch-sdk-cmd/cmdline/cmdline.h"
#include "core/console/console.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk-cmd/ravu-exdatafeed/routes.h"

namespace market_sdk_cmd::ravu_exdatafeed {

namespace errors = core::errors;
namespace console = core::console;
namespace cmdline = airesearch_sdk_cmd::cmdline;
namespace aiquery = airesearch_sdk::aiquery;
namespace websearch = airesearch_sdk::websearch;
using core::fmt::Errorf;
using core::fmt::Sprintf;
using core::time::Duration;

namespace {

// An unset variable and one set to nothing both come back as an empty string, so callers can't
// tell them apart. The null check matters because a std::string must not be built from a null
// pointer.
std::string getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

// The credential supplies two values, the key and the account that becomes the user ID. Only a
// client that reports itself as not configured gets the hint on how to store a key.
errors::Result<websearch::Client> openWebsearch(Duration timeout, const Options& options) {
  cmdline::Credential cred = cmdline::obtainCredential(kProgram, "search-api-key");
  auto client = websearch::Open({.Endpoint = options.SearchEndpoint,
                                 .APIKey = cred.Value,
                                 .UserID = cred.Account,
                                 .Timeout = timeout});
  // The %w keeps the client's error inside the new one, so its own text still comes first. Other
  // failures are returned unchanged, since advice about keys would mislead there.
  if (!client && errors::Is(client.error(), websearch::ErrNotConfigured)) {
    return errors::Fail(Errorf(
        "%w\n提示：录入 credvault set -i search-api-key -u <用户> <名称>；或设 %s（令牌）与 %s（用户）",
        client.error(), "RAVU_SEARCH_API_KEY", "RAVU_SEARCH_USER_ID"));
  }
  return client;
}

// Endpoint, prefix and embedding address come straight from the environment, while the key goes
// through obtainCredential. A blank embedding address doesn't stop the client from opening: the
// table and SQL actions work without it.
errors::Result<aiquery::Client> openAIQuery(Duration timeout) {
  const std::string endpoint = getenv("RAVU_ASSET_ENDPOINT");
  const std::string prefix = getenv("RAVU_ASSET_PREFIX");
  cmdline::Credential cred = cmdline::obtainCredential(kProgram, "ostra-mcp-key");
  const std::string embed = getenv("RAVU_ASSET_EMBED_ENDPOINT");
  auto client = aiquery::Open({.Endpoint = endpoint,
                               .Prefix = prefix,
                               .APIKey = cred.Value,
                               .EmbeddingEndpoint = embed,
                               .Timeout = timeout});
  if (!client && errors::Is(client.error(), aiquery::ErrNotConfigured)) {
    return errors::Fail(Errorf("%w\n提示：API key 从 %s 读", client.error(), "RAVU_ASSET_API_KEY"));
  }
  return client;
}

// Checks run from cheap to costly: flags, then the search text, then the credential and client,
// and last the request.
errors::Status runWebsearch(const std::vector<std::string>& args, const Options& options) {
  core::flag::FlagSet fs("websearch", core::flag::ErrorHandling::kExitOnError);
  std::string intent;
  int64_t limit = 0;
  Duration timeout;
  fs.StringVar(&intent, "intent", "", "news | research_report | policy | paper | docs");
  fs.Int64Var(&limit, "n", 0, "返回条数 1..10，留空用服务端默认");
  fs.DurationVar(&timeout, "timeout", Duration::Seconds(20), "请求超时");
  // A refused flag (or a help flag) ends the process here.
  core::errors::IgnoreError(fs.Parse(args));

  const std::string text(core::text::TrimSpace(console::JoinArgs(fs.Args())));
  // Tested before the client is opened, so an empty search is reported even when no key is set.
  if (text.empty()) return errors::Fail(errors::Error::New("websearch 需要一个检索词"));
  auto client = openWebsearch(timeout, options);
  RETURN_IF_ERROR(client);
  // Started after the client is open, so time spent on getting the credential isn't taken from the
  // request. The object has to stay alive while its context is in use.
  console::RequestDeadline deadline(timeout);
  // A limit of 0 means the flag was left out. The range 1..10 is checked by the client, not here.
  auto result = client->Search(deadline.ctx(), {.Text = text, .Intent = intent, .MaxResults = limit});
  RETURN_IF_ERROR(result);
  return console::PrintJSON(*result);
}

// The first argument is the action and the rest are parsed as flags and words, so flags must
// follow the action.
errors::Status runAIQuery(const std::vector<std::string>& args) {
  if (args.empty()) {
    return errors::Fail(errors::Error::New("aiquery 需要一个动作：tables | sql | embed"));
  }
  const std::string& action = args[0];
  core::flag::FlagSet fs("aiquery " + action, core::flag::ErrorHandling::kExitOnError);
  int64_t limit = 0;
  Duration timeout;
  fs.Int64Var(&limit, "n", 0, "返回条数，留空用服务端默认（tables）");
  fs.DurationVar(&timeout, "timeout", Duration::Seconds(30), "请求超时");
  // A refused flag (or a help flag) ends the process here.
  core::errors::IgnoreError(fs.Parse(std::vector<std::string>(args.begin() + 1, args.end())));

  const std::string query(core::text::TrimSpace(console::JoinArgs(fs.Args())));
  // Opened before the action is known, so a missing key is reported first.
  auto client = openAIQuery(timeout);
  RETURN_IF_ERROR(client);
  console::RequestDeadline deadline(timeout);
  const core::context::Context& ctx = deadline.ctx();

  // Takes the raw arguments rather than the joined query: "a" "b c" are two texts and give two
  // vectors.
  if (action == "embed") {
    const std::vector<std::string>& texts = fs.Args();
    if (texts.empty()) return errors::Fail(errors::Error::New("aiquery embed 需要至少一段文本"));
    auto vectors = client->Embed(ctx, texts);
    RETURN_IF_ERROR(vectors);
    std::string out;
    for (size_t i = 0; i < vectors->size(); ++i) {
      // Prints the index and length of a vector, not its numbers, for example "0: 1024 维".
      out += Sprintf("%d: %d 维\n", i, (*vectors)[i].size());
    }
    return console::WriteStdout(out);
  }
  if (action == "tables") {
    if (query.empty()) return errors::Fail(errors::Error::New("aiquery tables 需要一个关键词"));
    // The one action that uses the -n limit; the others accept the flag and ignore it.
    auto matches = client->SearchTables(ctx, query, limit);
    RETURN_IF_ERROR(matches);
    return console::PrintJSON(*matches);
  }
  if (action == "sql") {
    if (query.empty()) return errors::Fail(errors::Error::New("aiquery sql 需要一条 SELECT 语句"));
    auto rows = client->SQL(ctx, query);
    RETURN_IF_ERROR(rows);
    return console::PrintJSON(*rows);
  }
  return errors::Fail(Errorf("aiquery 不认识的动作 %q（tables | sql | embed）", action));
}

}  // namespace market_sdk_cmd::ravu_exdatafeed
