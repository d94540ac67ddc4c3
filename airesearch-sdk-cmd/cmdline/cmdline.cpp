/*
 * Wraps the console entry point and the vault lookup for the command-line programs. Main hands the
 * program's run function to console::Main together with a hook that installs the token exchanger,
 * and obtainCredential is then called from within that run.
 */
#include "airesearch-sdk-cmd/cmdline/cmdline.h"

#include <cstdlib>

#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "credvault/exchange/exchange.h"
#include "credvault/secrets/secrets.h"

namespace airesearch_sdk_cmd::cmdline {

namespace errors = core::errors;
namespace console = core::console;

int Main(std::string_view program, const std::vector<std::string>& args,
         const std::function<errors::Status(const std::vector<std::string>&)>& run) {
  return console::Main(program, args, run, [] { (void)credvault::exchange::Install(); });
}

Credential obtainCredential(std::string_view program, std::string_view identity) {
  namespace secrets = credvault::secrets;
  auto c = secrets::Obtain(identity, "");
  if (!c) {
    if (errors::Is(c.error(), secrets::ErrNotConfigured) ||
        errors::Is(c.error(), secrets::ErrNotInLedger)) {
      return {};
    }
    console::WriteStderr(console::FailureLine(program, c.error().text()));
    std::exit(1);
  }
  if (secrets::IsMockToken(c->Value)) {
    console::WriteStderr(core::fmt::Sprintf(
        "%s: 注意：%s 是模拟换取的令牌（真实换取待接 tavrel），打真服务会 401\n", program, identity));
  }
  // The value is moved out here, so the mock-token test above has to come first: it still needs
  // the string in c.
  return Credential{.Value = std::move(c->Value), .Account = std::move(c->Account)};
}

}  // namespace airesearch_sdk_cmd::cmdline
