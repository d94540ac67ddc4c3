// Built-in variables read from data-capability providers: ADVANCE and
// DECLINE (market breadth), ISJYDATE (provider readiness) and the
// derivative bar fields VOLINSTK, QHJSJ and HKSHORTVOL.
#include <unordered_map>

#include "core/text/unicode.h"
#include "market-sdk/datacapability/datacapability.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

namespace dc = market_sdk::datacapability;
using core::errors::Fail;

namespace {

constexpr const char* kNotConfigured = "provider not configured";

// Keeps order and duplicates, so element i of the result is the instant of bar i and back() is the
// last bar.
std::vector<core::time::Time> instants(const Times& times) {
  std::vector<core::time::Time> out;
  out.reserve(times.size());
  for (int64_t t : times) out.push_back(instant(t));
  return out;
}

}  // namespace

// Takes the market from a two-letter prefix after trimming and lowercasing: " SH600000 " gives
// "sh". A code without one of the three prefixes comes back whole in lower case, and an empty
// security gives an empty market.
std::string marketFromSecurity(std::string_view security) {
  const std::string code = core::text::ToLower(core::text::TrimSpace(security));
  if (code.size() > 1) {
    const std::string_view prefix = std::string_view(code).substr(0, 2);
    if (prefix == "sh" || prefix == "sz" || prefix == "bj") return std::string(prefix);
  }
  return code;
}

// Days and months are added on the exchange calendar, so the window does
// not depend on the machine's zone or its daylight-saving days.
std::pair<core::time::Time, core::time::Time> breadthObservationWindow(const core::time::Time& target,
                                                                       std::string_view period) {
  const std::string p = core::text::ToLower(core::text::TrimSpace(period));
  const core::time::Time local = target.In(core::time::ExchangeZone());
  static const std::pair<const char*, int64_t> kMinutes[] = {
      {"1m", 1}, {"5m", 5}, {"15m", 15}, {"30m", 30}, {"60m", 60}, {"120m", 120}};
  // One day is the starting value, and it stays for a period that matches nothing below. At most
  // one later test can match, so their order does not matter.
  core::time::Time end = local.AddDate(0, 0, 1);
  for (const auto& [name, minutes] : kMinutes) {
    if (p == name) end = local.Add(core::time::Duration::Minutes(minutes));
  }
  if (p == "week") end = local.AddDate(0, 0, 7);
  if (p == "month") end = local.AddDate(0, 1, 0);
  // The window stops one nanosecond before the next period starts, so that instant belongs to the
  // next window only. With "30m" and a target of 10:00:00 it runs through 10:29:59.999999999. The
  // start is the target unchanged, and the end is put back in the target's own zone.
  return {target, end.Add(core::time::Duration::Nanoseconds(-1)).In(target.zone())};
}

// Asks a provider only when the program uses one of its names, so an unconfigured provider is an
// error just for programs that need it. The first failure ends the call and no partial map is
// returned.
Expected<SeriesMap> capabilityEnvironment(const ir::Program& program, const Times& times,
                                        const ExecutionContext& execution) {
  SeriesMap out;
  const size_t n = times.size();
  const std::vector<core::time::Time> at = instants(times);
  // Read once, so the breadth and readiness queries of one run share the same moment.
  const core::time::Time now = execution.Clock ? execution.Clock() : core::time::Now();
  const dc::Set& caps = execution.DataCapabilities;

  // Either name loads both series, because one breadth point carries both counts and a single
  // query serves them.
  if (programUsesName(program, {"ADVANCE", "DECLINE"})) {
    if (!caps.MarketBreadth) return Fail(dc::New("DC-MARKET-BREADTH", "ADVANCE/DECLINE", kNotConfigured));
    Series advance = NewSeries(n), decline = NewSeries(n);
    // Without bars there is no target bar: nothing to ask for.
    if (n > 0) {
      dc::BreadthQuery q;
      q.Market = marketFromSecurity(execution.Security);
      q.Times = at;
      q.TargetTime = at.back();
      std::tie(q.ObservationFrom, q.ObservationThrough) = breadthObservationWindow(q.TargetTime, execution.Period);
      q.AsOf = now;
      auto points = caps.MarketBreadth->Breadth(execution.Context, q);
      RETURN_IF_ERROR(points);
      // Points are matched to bars by exact Unix second, not by position, so the provider may
      // return them in any order or leave some out. When two share a second the later one wins.
      // The pointers refer into *points, which must outlive this map.
      std::unordered_map<int64_t, const dc::BreadthPoint*> filed;
      for (const dc::BreadthPoint& p : *points) filed[p.Time.Unix()] = &p;
      for (size_t i = 0; i < n; ++i) {
        auto it = filed.find(times[i]);
        // A bar without a point is skipped and not marked valid, so an absent count is not turned
        // into a zero count.
        if (it == filed.end()) continue;
        advance.Values[i] = static_cast<double>(it->second->AdvanceCount);
        decline.Values[i] = static_cast<double>(it->second->DeclineCount);
        advance.Valid[i] = decline.Valid[i] = 1;
      }
    }
    out.emplace("ADVANCE", std::move(advance));
    out.emplace("DECLINE", std::move(decline));
  }

  if (programUsesName(program, {"ISJYDATE"})) {
    if (!caps.ProviderReadiness) return Fail(dc::New("DC-PROVIDER-READINESS", "ISJYDATE", kNotConfigured));
    auto r = caps.ProviderReadiness->Readiness(execution.Context,
                                               dc::ReadinessQuery{marketFromSecurity(execution.Security), now});
    RETURN_IF_ERROR(r);
    // Readiness is one answer as of now, not a history, so all n bars get the same 1 or 0.
    out.emplace("ISJYDATE", Constant(n, r->Initialized ? 1 : 0));
  }

  static const std::pair<const char*, std::string_view> kFields[] = {
      {"VOLINSTK", dc::kFieldOpenInterest},
      {"QHJSJ", dc::kFieldSettlementPrice},
      {"HKSHORTVOL", dc::kFieldShortSaleVolume},
  };
  // Each field the program uses costs one provider request. Unlike breadth, the request is also
  // made when there are no bars, and it carries the full security code and not just its market.
  for (const auto& [name, field] : kFields) {
    if (!programUsesName(program, {name})) continue;
    if (!caps.DerivativeBars) return Fail(dc::New("DC-DERIVATIVE-BAR", name, kNotConfigured));
    auto values = caps.DerivativeBars->DerivativeField(
        execution.Context, dc::DerivativeBarQuery{execution.Security, execution.Period, std::string(field), at});
    RETURN_IF_ERROR(values);
    std::unordered_map<int64_t, double> filed;
    // Same matching as for breadth: by Unix second, with the later of two equal times kept.
    for (const dc::TimedValue& v : *values) filed[v.Time.Unix()] = v.Value;
    Series s = NewSeries(n);
    for (size_t i = 0; i < n; ++i) {
      auto it = filed.find(times[i]);
      if (it == filed.end()) continue;
      s.Values[i] = it->second;
      s.Valid[i] = 1;
    }
    out.emplace(name, std::move(s));
  }
  return out;
}

}  // namespace revudir_sdk::runtime
