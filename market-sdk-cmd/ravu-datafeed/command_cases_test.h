// Test support of the subprocess tests: runs the built program with a table
// of argument lists against one fake HTTP station and compares standard
// output, standard error and the exit status; "SRC" in the expected texts
// stands for the station's address.
#ifndef MARKET_SDK_CMD_RAVU_DATAFEED_COMMAND_CASES_TEST_H_
#define MARKET_SDK_CMD_RAVU_DATAFEED_COMMAND_CASES_TEST_H_

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_http_station/fake_http_station.h"
#include "testing/subprocess/subprocess.h"

namespace market_sdk_cmd::ravu_datafeed::testing {

inline constexpr const char* kProgram = RAVU_DATAFEED_PROGRAM;

inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A name as a hostile peer or file might write it: a line feed, a carriage
// return, a terminal escape, bidirectional controls, the line and paragraph
// separators, DEL, a C1 control and a byte that is no UTF-8; and the same
// as the program must show it, on the line it belongs to.
inline constexpr std::string_view kOdd =
    "x\n伪造\r\x1b[31m\u202e\u2066\u2028\u2029\x7f\xc2\x85\xff";
inline constexpr std::string_view kOddShown =
    "x\\n伪造\\r\\x1b[31m\\u202e\\u2066\\u2028\\u2029\\x7f\\u0085\\xff";

struct Case {
  std::vector<std::string> args{};
  std::string out{};  // the station's address as SRC
  std::string err{};
  int status = 0;
  std::string tz = "Asia/Shanghai";
};

inline void RunCases(const fakes::FakeHttpStation& st, std::span<const Case> cases) {
  for (const Case& tc : cases) {
    std::string label;
    for (const auto& a : tc.args) label += a + " ";
    auto got = testsupport::RunProgram(
        kProgram, tc.args, {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", tc.tz}});
    EXPECT_EQ(got.out, Replace(tc.out, "SRC", st.BaseURL())) << label;
    EXPECT_EQ(got.err, Replace(tc.err, "SRC", st.BaseURL())) << label;
    EXPECT_EQ(got.status, tc.status) << label;
  }
}

}  // namespace market_sdk_cmd::ravu_datafeed::testing

#endif  // MARKET_SDK_CMD_RAVU_DATAFEED_COMMAND_CASES_TEST_H_
