// generation: the cached reference-file generation of one station under a
// local cache directory, described through a sync coordinator. Nothing is
// fetched and no station is contacted.
#include <string>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "core/url/url.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/sync.h"
#include "market-sdk/source/source.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace datahost = market_sdk::datahost;
namespace source = market_sdk::source;
using errors::Fail;

std::string firstStationFromEnv() {
  auto urls = datahost::BaseURLsFromEnv();
  if (!urls) return "";
  for (const auto& piece : *urls) {
    std::string_view address = core::text::TrimSpace(piece);
    if (!address.empty()) return std::string(address);
  }
  return "";
}

errors::Result<std::string> transportOf(std::string_view address) {
  auto parsed = core::url::Parse(address);
  if (!parsed) return Fail(fmt::Errorf("站点地址不合法：%w", parsed.error()));
  const std::string scheme = core::text::ASCIIToLower(parsed->scheme);
  for (std::string_view t : {source::TransportHTTP, source::TransportHTTPS, source::TransportTCP}) {
    if (scheme == t) return std::string(t);
  }
  return Fail(fmt::Errorf("站点地址要带 http/https/tcp scheme，收到 %q", address));
}

errors::Status runGeneration(const core::context::Context& ctx, const std::string& cache,
                             const std::string& station, const businessOptions& opt) {
  // The blanks are trimmed for this test only; the coordinator gets the path as typed.
  if (core::text::TrimSpace(cache).empty()) {
    return Fail(errors::Error::New("generation 需要 -cache 指向本地缓存目录"));
  }
  // An explicit -station wins over the environment, and one made of blanks counts as not given.
  std::string address(core::text::TrimSpace(station));
  if (address.empty()) address = firstStationFromEnv();
  if (address.empty()) {
    return Fail(fmt::Errorf("generation 需要 -station 或 %s 里的站点地址", "REVUDIR_DATAHOST_BASE_URLS"));
  }
  // The scheme is checked before the coordinator is built, so a bad address is reported as such.
  auto transport = transportOf(address);
  RETURN_IF_ERROR(transport);

  source::Descriptor descriptor{.Kind = "datahost",
                                .Name = "ravu-datafeed",
                                .Address = address,
                                .Transport = *transport,
                                .Enabled = true};
  auto coordinator = datahost::NewSyncCoordinator(descriptor, cache, {});
  RETURN_IF_ERROR(coordinator);
  // Runs under the one-shot deadline carried by ctx.
  auto status = (*coordinator)->Generation(ctx);
  RETURN_IF_ERROR(status);
  // JSON output passes on the whole status record, while the text form below picks single fields
  // and fits them on one line.
  if (opt.asJSON) return dump(*status);
  return writeStdout(fmt::Sprintf("代次 %s 站点=%s 文件=%d 字节=%d 发布于 %s\n", printable(status->ID),
                                 status->Station, status->Files, status->Bytes,
                                 status->PublishedAt.Format(core::time::RFC3339)));
}

}  // namespace market_sdk_cmd::ravu_datafeed
