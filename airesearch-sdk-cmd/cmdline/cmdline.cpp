#include "airesearch-sdk-cmd/cmdline/cmdline.h"

#include <cstdlib>
#include <limits>

#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "credvault/exchange/exchange.h"
#include "credvault/secrets/secrets.h"

namespace airesearch_sdk_cmd::cmdline {

namespace errors = core::errors;
namespace console = core::console;
using core::time::Duration;

int Main(std::string_view program, const std::vector<std::string>& args,
         const std::function<errors::Status(const std::vector<std::string>&)>& run) {
  if (console::VersionAsked(args)) {
    (void)console::WriteStdout(std::string(Version) + "\n");
    return 0;
  }
  (void)credvault::exchange::Install();
  if (auto st = run(args); !st) {
    console::WriteStderr(std::string(program) + ": " + st.error().text() + "\n");
    return 1;
  }
  return 0;
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

RequestDeadline::RequestDeadline(Duration timeout) {
  int64_t ns = 0;
  if (__builtin_add_overflow(timeout.ns, Duration::Seconds(5).ns, &ns)) {
    ns = std::numeric_limits<int64_t>::max();
  }
  auto [ctx, cancel] = core::context::WithDeadline(
      core::context::Background(), core::context::DeadlineAfter(std::chrono::nanoseconds(ns)));
  ctx_ = ctx;
  cancel_ = cancel;
}

Credential obtainCredential(std::string_view program, std::string_view identity) {
  namespace secrets = credvault::secrets;
  auto c = secrets::Obtain(identity, "");
  if (!c) {
    if (errors::Is(c.error(), secrets::ErrNotConfigured) ||
        errors::Is(c.error(), secrets::ErrNotInLedger)) {
      return {};
    }
    console::WriteStderr(std::string(program) + ": " + c.error().text() + "\n");
    std::exit(1);
  }
  if (secrets::IsMockToken(c->Value)) {
    console::WriteStderr(core::fmt::Sprintf(
        "%s: 注意：%s 是模拟换取的令牌（真实换取待接 tavrel），打真服务会 401\n", program, identity));
  }
  return Credential{.Value = std::move(c->Value), .Account = std::move(c->Account)};
}

}  // namespace airesearch_sdk_cmd::cmdline
