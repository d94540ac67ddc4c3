// Test helper: fixture texts built from a sound base with parts replaced.
#ifndef REVUDIR_SDK_COMPAT_TEST_FIXTURE_H_
#define REVUDIR_SDK_COMPAT_TEST_FIXTURE_H_

#include <map>
#include <string>

namespace revudir_sdk::compat::testing {

// Keys in the order written; a value replaces the base's, "" drops the key,
// and extra keys are appended.
inline std::string FixtureText(std::map<std::string, std::string> over = {}) {
  const std::pair<std::string, std::string> base[] = {
      {"schemaVersion", "1"},
      {"id", R"("close-echo")"},
      {"dialect", R"("tdx")"},
      {"revudir", R"("X:C;")"},
      {"provenance",
       R"({"kind":"documented-example","platform":"TDX","version":"7.6","exportedAt":"2024-01-02T03:04:05Z","source":"manual"})"},
      {"market", R"({"security":"sh600000","period":"day","adjustment":"none"})"},
      {"tolerance", R"({"absolute":0,"relative":0})"},
      {"bars",
       R"([{"time":1704153600,"open":10,"high":11,"low":9,"close":10.5,"volume":100,"amount":1050},)"
       R"({"time":1704240000,"open":10.5,"high":12,"low":10,"close":11,"volume":200,"amount":2200}])"},
      {"expected", R"({"X":[10.5,11]})"},
  };
  std::string out = "{";
  auto add = [&](const std::string& k, const std::string& v) {
    if (v.empty()) return;
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  };
  for (const auto& [k, v] : base) {
    auto it = over.find(k);
    if (it == over.end()) {
      add(k, v);
    } else {
      add(k, it->second);
      over.erase(it);
    }
  }
  for (const auto& [k, v] : over) add(k, v);
  return out + "}";
}

}  // namespace revudir_sdk::compat::testing

#endif  // REVUDIR_SDK_COMPAT_TEST_FIXTURE_H_
