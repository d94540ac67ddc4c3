// libFuzzer entry over the flag parser: the input, split at NUL bytes, is an
// argument vector parsed against one flag of every kind. Parsing never ends
// the process in continue mode, and what it leaves is a tail of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/flag/flag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(cur));
  if (args.size() > 64) return 0;

  core::flag::FlagSet fs("fuzz", core::flag::ErrorHandling::kContinueOnError);
  std::ostringstream sink;
  fs.SetOutput(&sink);
  bool b = false;
  std::string s;
  int64_t i = 0, i64 = 0;
  uint64_t u = 0, u64 = 0;
  double f = 0;
  core::time::Duration d;
  fs.BoolVar(&b, "b", false, "a switch");
  fs.StringVar(&s, "s", "x", "a `text`");
  fs.IntVar(&i, "i", 1, "an int");
  fs.Int64Var(&i64, "i64", -1, "an int64");
  fs.UintVar(&u, "u", 2, "a uint");
  fs.Uint64Var(&u64, "u64", 3, "a uint64");
  fs.Float64Var(&f, "f", 0.5, "a float");
  fs.DurationVar(&d, "d", core::time::Duration::Seconds(1), "a duration");
  core::errors::IgnoreError(fs.Parse(args));
  const auto& rest = fs.Args();
  if (rest.size() > args.size()) std::abort();
  for (size_t k = 0; k < rest.size(); k++) {
    if (rest[k] != args[args.size() - rest.size() + k]) std::abort();
  }
  fs.PrintDefaults(sink);
  return 0;
}
