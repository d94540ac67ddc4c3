// The engine's session operations: opening on program handles, pushes and
// replacements answered as JSON with status codes, the length, closing.
#include <gtest/gtest.h>

#include <string>

#include "revudir-sdk/engineapi/engineapi.h"

namespace revudir_sdk::engineapi {
namespace {

// High and low lie 1 above and below the close, which keeps the bar consistent: a close of 10
// gives high 11 and low 9.
std::string bar(int64_t time, double close) {
  return "{\"time\":" + std::to_string(time) + ",\"open\":" + std::to_string(close) + ",\"high\":" +
         std::to_string(close + 1) + ",\"low\":" + std::to_string(close - 1) + ",\"close\":" + std::to_string(close) +
         ",\"volume\":10,\"amount\":100}";
}

// Bars one minute apart with closes rising from 10. Three bars from 1704067200 end at 1704067320
// with close 12, the same bars the push loop below sends one by one; n of 0 gives an empty array.
std::string bars(int64_t from, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + bar(from + i * 60, 10 + i);
  return s + "]";
}

// X averages two closes, so it depends on the bar before, while Y needs only the current one.
// Comparing with Execute therefore also checks that the session kept its earlier bars.
constexpr const char* kSource = "X:MA(C,2); Y:C*2;";

// Follows one session through its whole life. The steps build on each other: each length and each
// accepted time depends on the bars left by the step before.
TEST(EngineSessionTest, OpenPushReplaceLenClose) {
  Engine engine;
  const int64_t program = engine.Compile("tdx", kSource).Handle;
  // The first handle of a new engine is 1. The session opened next gets 2, since programs and
  // sessions draw their ids from one counter.
  ASSERT_EQ(program, 1);
  // An empty options text opens a chart session under the next id.
  const Answer<int64_t> opened = engine.SessionOpen(program, "");
  ASSERT_EQ(opened.Code, Code::OK) << opened.Message;
  EXPECT_EQ(opened.Value, 2);
  const int64_t s = opened.Value;
  EXPECT_EQ(engine.SessionLen(s).Value, 0);

  // Each push answers with the result over all bars so far, as Execute
  // would over the same bars.
  for (int i = 0; i < 3; ++i) {
    const Answer<std::string> pushed = engine.SessionPush(s, bar(1704067200 + i * 60, 10 + i));
    ASSERT_EQ(pushed.Code, Code::OK) << pushed.Message;
    // After push i the session holds i + 1 bars, so Execute gets that many from the same start and
    // must give identical text.
    EXPECT_EQ(pushed.Value, engine.Execute(program, bars(1704067200, i + 1), "").Value) << i;
  }
  EXPECT_EQ(engine.SessionLen(s).Value, 3);
  // The same time again is refused and the bars stay.
  const Answer<std::string> again = engine.SessionPush(s, bar(1704067320, 99));
  EXPECT_EQ(again.Code, Code::Failed);
  EXPECT_EQ(again.Message,
            "pushed bar time must be greater than 1704067320; use Replace for corrections or time rollback");
  EXPECT_TRUE(again.Value.empty());
  EXPECT_EQ(engine.SessionLen(s).Value, 3);

  // Replace takes either bars form.
  const Answer<std::string> replaced = engine.SessionReplace(s, bars(1704067200, 5));
  ASSERT_EQ(replaced.Code, Code::OK) << replaced.Message;
  EXPECT_EQ(replaced.Value, engine.Execute(program, bars(1704067200, 5), "").Value);
  const Answer<std::string> wrapped = engine.SessionReplace(s, "{\"bars\":" + bars(1704067200, 4) + "}");
  ASSERT_EQ(wrapped.Code, Code::OK) << wrapped.Message;
  // Four bars after five show that Replace swaps the whole series and does not append to it.
  EXPECT_EQ(engine.SessionLen(s).Value, 4);

  // Freeing the program leaves the session working.
  engine.Free(program);
  // The four bars end at 1704067200 + 3 * 60, so this one, a minute later, is accepted as the
  // fifth.
  EXPECT_EQ(engine.SessionPush(s, bar(1704067200 + 4 * 60, 20)).Code, Code::OK);
  EXPECT_EQ(engine.SessionLen(s).Value, 5);

  engine.SessionClose(s);
  // The second close finds no entry and must do nothing.
  engine.SessionClose(s);
  const Answer<int64_t> closed = engine.SessionLen(s);
  EXPECT_EQ(closed.Value, -1);
  EXPECT_EQ(closed.Code, Code::BadInput);
  EXPECT_EQ(closed.Message, "unknown session handle");
  EXPECT_EQ(engine.SessionPush(s, bar(1704069999, 1)).Message, "unknown session handle");
}

// Walks through the refusals of open, push and replace, and checks after them that neither the id
// counter nor the session's bars have moved.
TEST(EngineSessionTest, Refusals) {
  Engine engine;
  const int64_t program = engine.Compile("tdx", kSource).Handle;
  const int64_t s = engine.SessionOpen(program, "{\"mode\":\"screening\"}").Value;
  ASSERT_GT(s, 0);
  struct OpenCase {
    int64_t handle;
    std::string options;
    Code code;
    // Only the start of the message is compared, because the decoder's own text follows it in some
    // cases.
    std::string prefix;
  };
  // The second case passes a session id where a program handle is expected. Ids are unique across
  // both kinds but are looked up in separate tables, so it is unknown here.
  const OpenCase opens[] = {
      {999, "", Code::BadInput, "unknown handle"},
      {s, "", Code::BadInput, "unknown handle"},
      {program, "{", Code::BadInput, "options is not valid JSON: "},
      {program, "{\"mode\":\"live\"}", Code::Unsupported, "unsupported execution mode live"},
  };
  for (const OpenCase& c : opens) {
    const Answer<int64_t> a = engine.SessionOpen(c.handle, c.options);
    EXPECT_EQ(a.Code, c.code) << c.options;
    EXPECT_EQ(a.Value, 0) << c.options;
    EXPECT_TRUE(a.Message.starts_with(c.prefix)) << c.options << ": " << a.Message;
  }
  // Failed opens spent no id.
  EXPECT_EQ(engine.SessionOpen(program, "").Value, s + 1);

  struct PushCase {
    int64_t session;
    std::string bar;
    Code code;
    std::string prefix;
  };
  // The first case is the reverse mix-up, a program handle used as a session. In the last one the
  // JSON decodes, but high 0 lies below low 2, so the session refuses it with Failed, not
  // BadInput.
  const PushCase pushes[] = {
      {program, bar(1, 1), Code::BadInput, "unknown session handle"},
      {s, "", Code::BadInput, "bar is not a JSON object: "},
      {s, "[" + bar(1, 1) + "]", Code::BadInput, "bar is not a JSON object: "},
      {s, "{\"time\":\"x\"}", Code::BadInput, "bar is not a JSON object: "},
      {s, "{\"time\":5,\"open\":1,\"high\":0,\"low\":2,\"close\":1}", Code::Failed, "OHLC values are inconsistent"},
  };
  for (const PushCase& c : pushes) {
    const Answer<std::string> a = engine.SessionPush(c.session, c.bar);
    EXPECT_EQ(a.Code, c.code) << c.bar;
    EXPECT_TRUE(a.Message.starts_with(c.prefix)) << c.bar << ": " << a.Message;
    EXPECT_TRUE(a.Value.empty()) << c.bar;
  }
  // None of the refused pushes may leave a bar behind.
  EXPECT_EQ(engine.SessionLen(s).Value, 0);
  // null is a bar of zeros; undeclared keys are ignored.
  const Answer<std::string> zero = engine.SessionPush(s, "null");
  EXPECT_EQ(zero.Code, Code::OK) << zero.Message;
  EXPECT_EQ(engine.SessionPush(s, "{\"TIME\":60,\"close\":1,\"high\":1,\"low\":1,\"open\":1,\"extra\":[1]}").Code,
            Code::OK);
  EXPECT_EQ(engine.SessionLen(s).Value, 2);

  // The array itself is valid JSON, but its element is a number and not a bar, so decoding fails
  // before the session is touched.
  const Answer<std::string> badBars = engine.SessionReplace(s, "[1]");
  EXPECT_EQ(badBars.Code, Code::BadInput);
  EXPECT_TRUE(badBars.Message.starts_with("market data is not a JSON array of bars: ")) << badBars.Message;
  EXPECT_EQ(engine.SessionReplace(999, "[]").Message, "unknown session handle");
  // Both bars decode, but their times run from 120 back to 60. The session refuses them with
  // Failed and keeps the two bars it had.
  const Answer<std::string> backwards =
      engine.SessionReplace(s, "[" + bar(120, 1) + "," + bar(60, 1) + "]");
  EXPECT_EQ(backwards.Code, Code::Failed);
  EXPECT_EQ(engine.SessionLen(s).Value, 2);
}

// The program compiles and the session opens; the mode's ban on future functions shows only when
// the first bar is pushed.
TEST(EngineSessionTest, ScreeningSessionRefusesFutureFunctions) {
  Engine engine;
  const int64_t program = engine.Compile("tdx", "X:BACKSET(C>O,2);").Handle;
  ASSERT_GT(program, 0);
  const int64_t s = engine.SessionOpen(program, "{\"mode\":\"backtest\"}").Value;
  const Answer<std::string> a = engine.SessionPush(s, bar(60, 1));
  EXPECT_EQ(a.Code, Code::Failed);
  EXPECT_EQ(a.Message, "future functions are disabled for screening and backtest execution");
}

}  // namespace
}  // namespace revudir_sdk::engineapi
