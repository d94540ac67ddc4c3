// The frame of ravu-trade: start-up and the version words, the vault's token
// exchanger, the usage page, the one flag set every subcommand shares, the
// HTTP client that adds the relay's routing headers (and a bearer token when
// the vault holds a real one), the trading client built from RAVU_TRADE_URL
// before the subcommand is looked at, one deadline per run, and the eight
// subcommands with their text and JSON output.
//
// Results go to standard output; the usage page, the error line
// "ravu-trade: <error>" and the flag parser's messages go to standard error.
// Exit statuses: 0 success (also help and the version words), 1 an error,
// 2 a flag error (the flag parser ends the process itself). A run sends at
// most one request to the service (two for place: the mode is asked first),
// none when the arguments are refused. Texts from the service are shown with
// control characters escaped; JSON output carries them as they are.
//
// Main runs on the calling thread, reads the environment and writes the
// process's standard streams: call it once per process.
#ifndef TRADE_SDK_CMD_RAVU_TRADE_FRAME_H_
#define TRADE_SDK_CMD_RAVU_TRADE_FRAME_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "core/time/duration.h"
#include "trade-sdk/client.h"

namespace trade_sdk_cmd::ravu_trade {

inline constexpr std::string_view kEnvURL = "RAVU_TRADE_URL";

// The routing variables and the headers they fill, in the usage page's order.
struct routingVariable {
  std::string_view env;
  std::string_view header;
};
inline constexpr routingVariable kRouting[] = {
    {"RAVU_TRADE_ACCOUNT_TYPE", "X-Ravu-Account-Type"},
    {"RAVU_TRADE_BROKER", "X-Ravu-Broker"},
    {"RAVU_TRADE_PROPERTY", "X-Ravu-Property"},
    {"RAVU_TRADE_HOST_TYPE", "X-Ravu-Host-Type"},
};

// The flag values, in declaration order.
struct flags {
  std::string id{};           // -id
  std::string side{};         // -side
  std::string price{};        // -price
  std::string qty{};          // -qty
  std::string requireMode{};  // -require-mode
  bool asJSON = false;        // -json
  core::time::Duration timeout{};  // -timeout
  std::string caFile{};       // -ca-file
  bool insecure = false;      // -insecure
};

// The process entry: args are the arguments after the program name.
int Main(const std::vector<std::string>& args);
core::errors::Status run(const std::vector<std::string>& args);

// Adds fixed headers to every request on its way to the base transport,
// replacing values of the same name; the caller's request is not changed.
// Immutable; used from any thread. The values (a bearer token among them)
// are wiped when it goes.
class headerTransport final : public core::http::Transport {
 public:
  headerTransport(std::map<std::string, std::string> headers,
                  std::shared_ptr<core::http::Transport> base)
      : headers_(std::move(headers)), base_(std::move(base)) {}
  ~headerTransport() override;

  core::errors::Result<core::http::Response> Do(const core::context::Context& ctx,
                                                 const core::http::Request& request) override;

 private:
  std::map<std::string, std::string> headers_;
  std::shared_ptr<core::http::Transport> base_;
};

// The HTTP client of a run: routing headers from the vault and the
// environment, the bearer token when it is real, the TLS flags, -timeout.
// A failure of the "trade-account" lookup other than not configured and
// not in the ledger is returned, as is a CA file that does not serve.
core::errors::Result<std::shared_ptr<core::http::Transport>> routedHTTPClient(const flags& f);

// The subcommands; handled is false for a name they do not know.
struct outcome {
  bool handled = false;
  core::errors::Status result;
};
outcome dispatch(const core::context::Context& ctx, const trade_sdk::trade::Client& client,
                 std::string_view command, const std::string& arg, const flags& f);

// The order of place, checked before anything is sent.
core::errors::Result<trade_sdk::trade::PlaceRequest> buildPlaceRequest(const std::string& arg,
                                                                       const flags& f);
// A refusal of the service with its retry advice and request id; an order
// whose reply failed the mode test with the id and state the service
// reported; a failure that matches ErrMayHaveActed (a 5xx refusal included)
// followed by the `mayHaveActed` line when one is given; any other error
// unchanged.
core::errors::Error describe(const core::errors::Error& err, std::string_view mayHaveActed = {});

void usage();
std::string usageText();

}  // namespace trade_sdk_cmd::ravu_trade

#endif  // TRADE_SDK_CMD_RAVU_TRADE_FRAME_H_
