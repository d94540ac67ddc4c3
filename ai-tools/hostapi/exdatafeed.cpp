// The extended data feed: the four routes (market data, quantitative
// research, web search, AI data query) under one domain. Most actions are
// other names of the routes' own handlers; the research route does not
// exist yet and says so on every call.
#include <string>
#include <vector>

#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/domains.h"

namespace ai_tools::hostapi {

namespace {

// 248 bytes; never replaced by an empty answer, so callers can tell "no
// data" from "no such route yet".
constexpr std::string_view kQuantResearchMissing =
    "量化研究（quantresearch）这一路尚未落地：它依赖的 OSS 与 ORM 数据服务尚未就绪，排期在四路的最后。"
    "本动作显式失败，绝不返回伪零——调用方分不清「没有数据」和「这一路还不存在」";

Response quantResearch(Engine&, const Request&) { return Answer(kUnavailable, std::string(kQuantResearchMissing)); }

// The probe's payload declares no key: an empty object passes, any key is
// refused.
struct noKeys {
  static const core::json::Fields<noKeys>& JSONFields() {
    static const core::json::Fields<noKeys> fields{};
    return fields;
  }
};

struct routeReport {
  std::string Route;
  bool Reachable = false;
  int Code = kOK;
  std::string Message;

  static const core::json::Fields<routeReport>& JSONFields() {
    static const core::json::Fields<routeReport> fields{
        {"route", &routeReport::Route},
        {"reachable", &routeReport::Reachable},
        {"code", &routeReport::Code},
        {"message", &routeReport::Message, core::json::OmitEmpty},
    };
    return fields;
  }
};

routeReport report(std::string route, const Response& probe) {
  if (probe.Ok) return {std::move(route), true, kOK, {}};
  return {std::move(route), false, probe.Code, probe.Message};
}

// Each route's own probe with an empty payload, one after the other on this
// thread, each under its own deadline and through the same client cache as
// a direct call. Failed routes are reported, never fatal.
Response probe(Engine& e, const Request& req) {
  noKeys none;
  if (auto f = DecodeOptional(req.Payload, &none); !f.OK()) return f.ToResponse();
  const Request empty;
  const Response datafeed = DatafeedProbe(e, empty);
  const Response websearch = WebsearchProbe(e, empty);
  const Response aiquery = AIQueryProbe(e, empty);
  const std::vector<routeReport> reports{
      report("datafeed", datafeed),
      {"quantresearch", false, kUnavailable, std::string(kQuantResearchMissing)},
      report("websearch", websearch),
      report("aiquery", aiquery),
  };
  return Marshal(reports);
}

constexpr Action kExdatafeedActions[] = {
    {"exdatafeed.quote", DatafeedQuote},
    {"exdatafeed.bars", DatafeedBars},
    {"exdatafeed.minute", DatafeedMinute},
    {"exdatafeed.quantresearch", quantResearch},
    {"exdatafeed.websearch", WebsearchSearch},
    {"exdatafeed.aiqueryTables", AIQueryTables},
    {"exdatafeed.aiquerySql", AIQuerySQL},
    {"exdatafeed.aiqueryEmbed", AIQueryEmbed},
    {"exdatafeed.probe", probe},
};

}  // namespace

std::span<const Action> ExdatafeedActions() { return kExdatafeedActions; }

}  // namespace ai_tools::hostapi
