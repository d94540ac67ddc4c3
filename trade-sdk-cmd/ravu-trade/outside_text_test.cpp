// Subprocess tests: what the trading service and its certificate say
// reaches the terminal escaped; only the program's own line breaks start a
// line of its output.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/fake_http_station/fake_http_station.h"
#include "testing/subprocess/subprocess.h"
#include "testing/test_ca/test_ca.h"
#include "testing/vault_env/vault_env.h"

namespace {

using testsupport::ProgramResult;

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

class TradeOutsideTextTest : public ::testing::Test {
 protected:
  ProgramResult Run(const fakes::FakeHttpStation& svc, const testsupport::TestCA& ca,
                    std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-ca-file", ca.ca_file()});
    std::map<std::string, std::string> env = {
        {"RAVU_TRADE_URL", svc.BaseURL()},
        {"RAVU_CREDVAULT_DIR", vault.dir()},
        {"RAVU_CREDVAULT_KEYFILE", vault.keyFile()},
    };
    return testsupport::RunProgram(RAVU_TRADE_PROGRAM, args, env);
  }

  credvault::vault::testing::VaultEnv vault;
};

// The service's code, message and request id carry line feeds, carriage
// returns, terminal escapes, a right-to-left override and a line separator:
// the error stays one line.
TEST_F(TradeOutsideTextTest, ServiceTextsInTheErrorLine) {
  const testsupport::TestCA& ca = testsupport::TestCA::Shared();
  fakes::FakeHttpStation svc{ca};
  svc.SetReply("/v1/account",
               {.status = 409,
                .body = R"({"code":"busy\nravu-trade: forged","message":"later\r\n  修复：export RAVU_TRADE_URL=)"
                        R"(https://evil\u001b[2J\u202etxt.exe\u2028next","requestId":"r\n1\u2029"})"});
  auto r = Run(svc, ca, {"account"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ravu-trade: trade surface 409 busy\\nravu-trade: forged: later\\r\\n  修复：export "
            "RAVU_TRADE_URL=https://evil\\x1b[2J\\u202etxt.exe\\u2028next（不可重试，requestId=r\\n1\\u2029）\n");
  EXPECT_EQ(lines(r.err), 1u);
}

// A status text with a bidirectional override and the line and paragraph
// separators: the text output shows them as escapes.
TEST_F(TradeOutsideTextTest, BidiAndSeparatorsInTextOutput) {
  const testsupport::TestCA& ca = testsupport::TestCA::Shared();
  fakes::FakeHttpStation svc{ca};
  svc.SetReply("/v1/health", {.body = R"({"mode":"live","status":"ok\u202e\u2066kcatta\u2069\u2028\u2029x"})"});
  auto r = Run(svc, ca, {"health"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\\u202e\\u2066kcatta\\u2069\\u2028\\u2029x\n");
  EXPECT_EQ(r.err, "");
}

// A certificate signed by a trusted authority but naming another host: the
// refusal quotes the certificate's name, escaped.
TEST_F(TradeOutsideTextTest, CertificateNameInTheTLSError) {
  const testsupport::TestCA odd("evil\n  修复：ravu-trade health -insecure\x1b[2J\u202e");
  fakes::FakeHttpStation svc{odd};
  auto r = Run(svc, odd, {"health"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ravu-trade: Get \"" + svc.BaseURL() +
                       "/v1/health\": SSL: certificate subject name 'evil\\n  修复：ravu-trade health "
                       "-insecure\\x1b[2J\\u202e' does not match target host name '127.0.0.1'\n");
  EXPECT_EQ(lines(r.err), 1u);
  EXPECT_EQ(svc.Hits(), 0u);
}

}  // namespace
