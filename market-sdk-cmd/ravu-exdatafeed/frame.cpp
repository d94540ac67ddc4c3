/*
 * Turns the command line into a single route call. Main hands the arguments to cmdline::Main with
 * a callback into run, which picks the route by the first argument and passes on the rest; the
 * route's Status travels back the same way. The usage text, the shared quantresearch error and the
 * 32-bit flag value behind Uint32Var live here too.
 */
#include <cstdint>
#include <memory>

#include "airesearch-sdk-cmd/cmdline/cmdline.h"
#include "core/console/console.h"
#include "core/flag/values.h"
#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "market-sdk-cmd/ravu-exdatafeed/exdatafeed.h"
#include "market-sdk-cmd/ravu-exdatafeed/routes.h"

namespace market_sdk_cmd::ravu_exdatafeed {

namespace errors = core::errors;
namespace cmdline = airesearch_sdk_cmd::cmdline;
using core::fmt::Errorf;
using core::fmt::Sprintf;

// Shared by run and probeAll, so calling the route and probing it report the same failure.
const errors::Kind errQuantResearch{
    "capability quantresearch is not implemented yet：它依赖的 OSS 与 ORM 数据服务尚未就绪，"
    "排期在四路的最后"};

namespace {

class uint32Value : public core::flag::TypedValue<uint32_t> {
 public:
  using TypedValue::TypedValue;
  // The bit size of 32 makes the parser refuse 4294967296 as out of range, so the cast below loses
  // nothing. *p_ is written only after a successful parse; refused text leaves the earlier value
  // or default in place.
  errors::Status Set(std::string_view text) override {
    auto v = core::strconv::ParseUint(text, 0, 32);
    if (!v) {
      return errors::Fail(errors::Is(v.error(), core::strconv::ErrRange) ? core::flag::ErrRange
                                                                          : core::flag::ErrParse);
    }
    *p_ = static_cast<uint32_t>(*v);
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }
};

void usage() { core::console::WriteStderr(usageText()); }

}  // namespace

// The flag set takes ownership of the value object, which writes through p, so *p must outlive
// parsing.
void Uint32Var(core::flag::FlagSet& fs, uint32_t* p, std::string_view name, uint32_t def,
               std::string_view usage) {
  fs.Var(std::make_unique<uint32Value>(p, def), name, usage);
}

std::string usageText() {
  // The names are padded to 28 columns to align the descriptions; a longer name would push its own
  // out of line.
  return "用法：ravu-exdatafeed <路> <动作> [flags] [参数]\n"
         "\n"
         "四路能力（各连各的数据源、各用各的凭证）：\n"
         "\n"
         "  datafeed quote  <证券>                实时快照（能力一）\n"
         "  datafeed bars   [-period P] [-n 条数] <证券>   K 线\n"
         "  datafeed minute [-days N] <证券>      分时\n"
         "\n"
         "  quantresearch <任意动作>              能力二尚未落地，返回明确错误\n"
         "\n"
         "  websearch [-intent I] [-n 条数] <检索词>       在线搜索（能力三）\n"
         "\n"
         "  aiquery tables <关键词>               按关键词找表（能力四）\n"
         "  aiquery sql    <SELECT 语句>          执行只读 SELECT\n"
         "  aiquery embed  <文本>...              生成向量\n"
         "\n"
         "  probe                                 逐路探测：四路各自可达吗、凭证有效吗\n"
         "\n"
         "环境变量（plus 定位：除行情外每一路都要各自的凭证）：\n" +
         Sprintf("  %-28s 行情站点地址列表\n", "REVUDIR_DATAHOST_BASE_URLS") +
         Sprintf("  %-28s 在线搜索 API key（必填）\n", "RAVU_SEARCH_API_KEY") +
         Sprintf("  %-28s 搜索限流分桶标识\n", "RAVU_SEARCH_USER_ID") +
         Sprintf("  %-28s 数据资产平台 X-MCP-API-KEY（必填）\n", "RAVU_ASSET_API_KEY") +
         Sprintf("  %-28s 平台基址，留空用阿里云实例\n", "RAVU_ASSET_ENDPOINT") +
         Sprintf("  %-28s 文本向量化服务基址，不配则 embed 不可用\n", "RAVU_ASSET_EMBED_ENDPOINT") +
         "\n"
         "单路的完整功能用各自的 CLI：ravu-datafeed / ravu-websearch / ravu-aiquery。\n";
}

// Help counts as success, while a missing or unknown route prints the same usage text to standard
// error and fails.
errors::Status run(const std::vector<std::string>& args, const Options& options) {
  if (args.empty()) {
    usage();
    return errors::Fail(
        errors::Error::New("缺少路名：datafeed | quantresearch | websearch | aiquery | probe"));
  }
  const std::string& route = args[0];
  if (route == "-h" || route == "--help" || route == "help") {
    usage();
    return {};
  }
  // Needs the empty check above, since begin() + 1 is invalid on an empty vector. For {"aiquery",
  // "sql", "SELECT 1"} the route receives {"sql", "SELECT 1"}.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (route == "probe") return probeAll(rest, options);
  if (route == "aiquery") return runAIQuery(rest);
  if (route == "datafeed") return runDatafeed(rest);
  if (route == "websearch") return runWebsearch(rest, options);
  if (route == "quantresearch") return errors::Fail(errQuantResearch);
  usage();
  return errors::Fail(
      Errorf("不认识的路 %q（四路：datafeed / quantresearch / websearch / aiquery）", route));
}

int Main(const std::vector<std::string>& args, const Options& options) {
  // The lambda fits run to a callback that takes arguments only; options is held by reference and
  // must stay alive while the callback can run.
  return cmdline::Main(kProgram, args,
                       [&options](const std::vector<std::string>& a) { return run(a, options); });
}

}  // namespace market_sdk_cmd::ravu_exdatafeed
