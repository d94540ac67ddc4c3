/*
 * Takes one command line from parsing to the subcommand that answers it. Main gives run to
 * console::Main together with a start-up step that installs the token exchanger. Within run, the
 * parsed flags feed the transport, the transport goes into the trading client, and dispatch gets
 * the client under the run's deadline. Parsing, transport or client failures return at once, so
 * dispatch only ever sees a client that was built.
 */
#include "trade-sdk-cmd/ravu-trade/frame.h"

#include <cstdlib>

#include "core/console/console.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "credvault/exchange/exchange.h"

namespace trade_sdk_cmd::ravu_trade {

namespace console = core::console;
namespace errors = core::errors;
namespace flag = core::flag;
namespace fmt = core::fmt;
namespace trade = trade_sdk::trade;
using core::time::Duration;

namespace {

// The flag set keeps pointers into f, so f has to outlive parsing. Price and quantity stay strings
// here so that buildPlaceRequest can quote them exactly as typed, as with "16.90".
void defineFlags(flag::FlagSet& fs, flags& f) {
  fs.StringVar(&f.id, "id", "", "委托 ID（place，必填；由调用方生成以便幂等重试）");
  fs.StringVar(&f.side, "side", "", "buy | sell（place）");
  fs.StringVar(&f.price, "price", "", "最小货币单位的整数价（place）");
  fs.StringVar(&f.qty, "qty", "", "整数股数（place）");
  fs.StringVar(&f.requireMode, "require-mode", "", "只接受这个执行模式的响应");
  fs.BoolVar(&f.asJSON, "json", false, "输出 JSON");
  fs.DurationVar(&f.timeout, "timeout", Duration::Seconds(15), "请求超时");
  fs.StringVar(&f.caFile, "ca-file", "", "额外信任这份 PEM 里的证书（自建部署走这条）");
  fs.BoolVar(&f.insecure, "insecure", false, "跳过证书校验——对任何证书都放行，只该出现在本机联调里");
}

// An unset variable and an empty one both come back as "". The name is copied because a
// string_view need not end in a null byte, which std::getenv requires.
std::string getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}

}  // namespace

std::string usageText() {
  std::string out =
      "用法：ravu-trade <子命令> [flags] [参数]\n"
      "\n"
      "子命令（与 surface 契约的八个方法一一对应）：\n"
      "  health                       主机是否在答，报的是什么模式\n"
      "  capabilities                 主机支持哪些能力\n"
      "  account                      资金：现金、冻结、可用\n"
      "  positions                    持仓\n"
      "  orders                       委托\n"
      "  trades                       成交\n"
      "  place  -id ID -side buy|sell -price 价 -qty 量 <证券>\n"
      "                               下单。价是最小货币单位的整数（1690.00 元写 169000），\n"
      "                               量是股数整数——这里不收小数，收了就会有人被四舍五入\n"
      "  cancel <委托ID>              撤单\n"
      "\n"
      "通用 flags：\n"
      "  -require-mode M              只接受报 M 模式的主机（simulation | live | mixed）。\n"
      "                               回测与开发环境设 simulation，之后不必逐条核对\n"
      "  -json                        输出 JSON\n"
      "  -timeout D                   请求超时（默认 15s）\n"
      "\n"
      "环境变量：\n";
  // Entry 0 belongs to kEnvURL and entries 1 to 4 follow the order of kRouting. A variable added
  // to kRouting needs its text at the matching place here, or the loop below reads past the end.
  const std::string_view descriptions[] = {
      "必填，主机地址（必须 https）",
      "路由：账号类型（@Type）",
      "路由：券商 ID（@QSID）",
      "路由：站点属性（@Prop，可选）",
      "路由：站点类别 securities|futures|options",
  };
  out += fmt::Sprintf("  %-28s %s\n", kEnvURL, descriptions[0]);
  for (size_t i = 0; i < std::size(kRouting); ++i) {
    out += fmt::Sprintf("  %-28s %s\n", kRouting[i].env, descriptions[i + 1]);
  }
  out +=
      "\n"
      "路由账号（@ZH）从凭据库取：credvault set -i trade-account -u <账号> <名称>\n"
      "——account-password 形态不走环境变量。单后端部署可不设路由；中继挂着\n"
      "多家券商时不给路由会得到 unknown-route-target。\n";
  return out;
}

void usage() { console::WriteStderr(usageText()); }

errors::Status run(const std::vector<std::string>& args) {
  flags f;
  auto sub =
      console::ParseSubcommand(args, usage, [&](flag::FlagSet& fs) { defineFlags(fs, f); });
  RETURN_IF_ERROR(sub);
  // Help returns success before any environment variable or vault entry is read, so it works on an
  // unconfigured machine.
  if (sub->help) return {};
  const std::string& command = sub->name;

  // The client comes before the subcommand is looked at, so that a missing
  // address is reported for every subcommand, an unknown one included.
  auto transport = routedHTTPClient(f);
  RETURN_IF_ERROR(transport);
  auto client = trade::Client::New(getenv(kEnvURL), {.HTTPClient = std::move(*transport),
                                                     .Timeout = f.timeout,
                                                     .RequireMode = f.requireMode});
  if (!client) {
    return errors::Fail(
        fmt::Errorf("%w\n提示：主机地址从环境变量 %s 读，必须是 https", client.error(), kEnvURL));
  }

  // One deadline spans the whole dispatch, so the two requests of place share the default 15
  // seconds.
  console::RequestDeadline deadline(f.timeout);
  const std::string arg(core::text::TrimSpace(console::JoinArgs(sub->args)));
  outcome o = dispatch(deadline.ctx(), *client, command, arg, f);
  // A known subcommand that fails returns its own error here; the usage page is printed only for a
  // name dispatch does not know.
  if (o.handled) return o.result;
  usage();
  return errors::Fail(fmt::Errorf("不认识的子命令 %q", command));
}

int Main(const std::vector<std::string>& args) {
  // The exchanger comes before the subcommand is looked at; a broken issuers
  // table is reported there and the program goes on without one.
  return console::Main("ravu-trade", args, run, [] { (void)credvault::exchange::Install(); });
}

}  // namespace trade_sdk_cmd::ravu_trade
