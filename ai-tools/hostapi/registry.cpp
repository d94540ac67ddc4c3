// The action registry and Call.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "ai-tools/hostapi/domains.h"
#include "ai-tools/hostapi/engine.h"
#include "core/fmt/fmt.h"

namespace ai_tools::hostapi {

namespace {

using Registry = std::map<std::string, Handler, std::less<>>;

// A duplicate name or a name without a domain is a fault of the build: the
// library refuses to load rather than serve a half-built registry.
[[noreturn]] void refuse(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(name.size()),
               name.data());
  std::abort();
}

void add(Registry& registry, const Action& action) {
  if (action.Name.find('.') == std::string_view::npos) {
    refuse("hostapi: 动作名要带域，形如 revudir.compile：", action.Name);
  }
  if (!registry.emplace(std::string(action.Name), action.Run).second) refuse("hostapi: 动作重名：", action.Name);
}

const Registry& registry() {
  static const Registry built = [] {
    Registry r;
    for (auto table : {
             RevudirActions(),
             DatafeedMarketActions(),
             AIQueryActions(),
             WebsearchActions(),
             DatafeedReferenceActions(),
             DatafeedRankingActions(),
             DatafeedDetailActions(),
             DatafeedStationActions(),
             ExdatafeedActions(),
         }) {
      for (const Action& action : table) add(r, action);
    }
    return r;
  }();
  return built;
}

}  // namespace

std::vector<std::string> Actions() {
  std::vector<std::string> names;
  for (const auto& [name, handler] : registry()) names.push_back(name);
  return names;  // the map keeps byte order
}

Handler Lookup(std::string_view name) {
  const auto& r = registry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : it->second;
}

Response Engine::Call(const Request& request) {
  Handler run = Lookup(request.Fn);
  if (run == nullptr) {
    return Answer(kBadRequest, "不认识的动作 " + core::fmt::Quote(request.Fn) + "；可用的见 hostapi.Actions()");
  }
  return run(*this, request);
}

Engine& ProcessEngine() {
  static Engine* engine = new Engine();  // never destroyed: see engine.h
  return *engine;
}

}  // namespace ai_tools::hostapi
