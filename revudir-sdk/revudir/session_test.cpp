// Streaming sessions: the strategy each push and replace takes, its
// counters and checkpoints, results equal to a full evaluation of the held
// bars, results handed out that never change, failures that leave the
// session as it was, and the pieces results are cut and merged with.
#include "revudir-sdk/revudir/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json/marshal.h"
#include "revudir-sdk/revudir/session_pieces.h"
#include "testing/append_fixtures/append_fixtures.h"

namespace revudir_sdk::revudir {
namespace {

using market_sdk::market::Bar;
using market_sdk::value::Buffer;

const core::context::Context kCtx = core::context::Background();

// n consistent minute bars; prices wander so windows see ups and downs.
std::vector<Bar> makeBars(size_t n, int64_t start = 1704067200, double seed = 0) {
  // Open and close follow one sine wave, the close half a radian ahead, and stay between 8 and 12.
  // High and low lie 0.25 outside the two, so the bars pass the OHLC check. `seed` shifts the
  // wave.
  std::vector<Bar> out;
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) + seed;
    const double open = 10 + std::sin(x * 0.7) * 2;
    const double close = 10 + std::sin(x * 0.7 + 0.5) * 2;
    out.push_back({start + static_cast<int64_t>(i) * 60, open, std::max(open, close) + 0.25,
                   std::min(open, close) - 0.25, close, 100 + static_cast<double>(i % 7), 1000});
  }
  return out;
}

std::shared_ptr<const Program> compile(const char* source, Limits limits = {}) {
  auto r = Compile(source, {"tdx", {}, limits});
  // A function that returns a value cannot use the ASSERT macros, which return without one, so the
  // failure is recorded with EXPECT.
  EXPECT_TRUE(r.Program) << source;
  return r.Program;
}

std::shared_ptr<Session> open(const char* source, Limits limits = {}) {
  auto s = NewSession(compile(source, limits), {});
  EXPECT_TRUE(s);
  return *s;
}

std::string json(const Result& r) {
  auto text = core::json::Marshal(r);
  // A result that cannot be written becomes a text with the reason, so the reason shows up in the
  // failed comparison.
  return text ? *text : "unwritable: " + text.error().text();
}

// The result of a full evaluation of `bars` as JSON.
std::string full(const char* source, const std::vector<Bar>& bars) {
  // The program is compiled afresh and run over the whole list, so nothing from a session can leak
  // into the expected value.
  auto r = compile(source)->Execute(MarketDataFromBars(bars), {});
  return r ? json(*r) : "error: " + r.error().text();
}

// Pushes the bars from `from` up to but not including `to`. A failed ASSERT leaves this helper,
// not the test that called it.
void pushAll(Session& s, const std::vector<Bar>& bars, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    auto r = s.Push(kCtx, bars[i]);
    ASSERT_TRUE(r) << "bar " << i << ": " << r.error().text();
  }
}

// What the latest push or replace did: the strategy it took, the index of the first bar it
// evaluated and how many bars it evaluated.
struct Last {
  std::string strategy;
  int64_t from, count;
};
void expectLast(const Session& s, const Last& want, const std::string& what) {
  const SessionStats st = s.Stats();
  EXPECT_EQ(st.LastStrategy, want.strategy) << what;
  EXPECT_EQ(st.LastEvaluatedFrom, want.from) << what;
  EXPECT_EQ(st.LastEvaluatedBarCount, want.count) << what;
}

TEST(SessionTest, PushStrategiesAndResults) {
  struct Case {
    const char* source;
    const char* strategy;
    // 0 stands for the whole list, as the batch strategy evaluates every held bar.
    int64_t lookback;  // the bars a push evaluates once the session is long
  };
  const Case cases[] = {
      {"DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;", "append-stateful", 1},
      {"X:CLOSE*2; STICKLINE(C>O,O,C,0.8,0);", "append-pointwise", 1},
      {"X:FINDHIGH(CLOSE,0,10,1);", "bounded-suffix", 10},
      {"X:C+BARSTATUS;", "batch", 0},
  };
  const std::vector<Bar> bars = makeBars(30);
  for (const Case& c : cases) {
    auto s = open(c.source);
    for (size_t i = 0; i < bars.size(); ++i) {
      auto r = s->Push(kCtx, bars[i]);
      ASSERT_TRUE(r) << c.source << " bar " << i << ": " << r.error().text();
      const std::vector<Bar> held(bars.begin(), bars.begin() + static_cast<int64_t>(i) + 1);
      // Comparing after every push, not just at the end, also covers the early bars, where windows
      // are not yet full and the strategy may differ from the final one.
      ASSERT_EQ(json(**r), full(c.source, held)) << c.source << " after " << i + 1 << " bars";
    }
    const int64_t n = static_cast<int64_t>(bars.size());
    // For 30 bars the expected ranges are bar 29 alone for a look-back of 1, bars 20 to 29 for 10,
    // and bars 0 to 29 for the batch case.
    const int64_t count = c.lookback == 0 ? n : c.lookback;
    expectLast(*s, {c.strategy, n - count, count}, c.source);
    const SessionStats st = s->Stats();
    EXPECT_EQ(st.PushCount, n) << c.source;
    // The changed range describes the input, one new bar at the end, and is the same however many
    // bars the strategy had to evaluate.
    EXPECT_EQ(st.LastChangedFrom, n - 1) << c.source;
    EXPECT_EQ(st.LastChangedBarCount, 1) << c.source;
    EXPECT_EQ(st.CheckpointInterval, 64) << c.source;
    EXPECT_EQ(s->Len(), n) << c.source;
  }
}

TEST(SessionTest, FirstPushes) {
  const std::vector<Bar> bars = makeBars(6);
  // A stateful session evaluates the first bar alone.
  auto stateful = open("X:MA(C,3);");
  ASSERT_TRUE(stateful->Push(kCtx, bars[0]));
  // The append state needs no earlier result, so even the first push takes the strategy of the
  // later ones.
  expectLast(*stateful, {"append-stateful", 0, 1}, "stateful");
  // A look-back session has no result to extend yet.
  auto pointwise = open("X:C*2;");
  ASSERT_TRUE(pointwise->Push(kCtx, bars[0]));
  expectLast(*pointwise, {"batch", 0, 1}, "pointwise");
  ASSERT_TRUE(pointwise->Push(kCtx, bars[1]));
  // From the second push on there is a result to merge the new bar onto, and bar 1 alone is
  // evaluated.
  expectLast(*pointwise, {"append-pointwise", 1, 1}, "pointwise");
  // FINDHIGH over 10 bars: the sixth push evaluates bars 0 to 5, the
  // twentieth bars 10 to 19.
  auto find = open("X:FINDHIGH(CLOSE,0,10,1);");
  const std::vector<Bar> more = makeBars(20);
  pushAll(*find, more, 0, 6);
  expectLast(*find, {"bounded-suffix", 0, 6}, "sixth");
  pushAll(*find, more, 6, 20);
  expectLast(*find, {"bounded-suffix", 10, 10}, "twentieth");
}

TEST(SessionTest, PushTimesMustIncrease) {
  const std::vector<Bar> bars = makeBars(3);
  auto s = open("X:MA(C,2);");
  pushAll(*s, bars, 0, 3);
  const SessionStats before = s->Stats();
  // A time equal to the last one and an earlier one are both refused, since times must be strictly
  // greater.
  for (int64_t t : {bars[2].Time, bars[1].Time}) {
    Bar b = bars[2];
    b.Time = t;
    auto r = s->Push(kCtx, b);
    ASSERT_FALSE(r);
    // The message names the time of the last held bar, not the time that was pushed.
    EXPECT_EQ(r.error().text(), "pushed bar time must be greater than " + std::to_string(bars[2].Time) +
                                    "; use Replace for corrections or time rollback");
    EXPECT_EQ(s->Len(), 3);
  }
  // Refused pushes are not counted.
  EXPECT_EQ(s->Stats().PushCount, before.PushCount);
}

// A stateful program naming a value bound to the clock of the evaluation or
// to a provider cannot be advanced bar by bar: the bars a session holds
// would keep the value of the clock or provider of their own push. Every
// push and replace is refused at the name and changes nothing, while the
// full evaluation still reads the name.
TEST(SessionTest, ClockAndProviderBoundNamesAreRefused) {
  const std::vector<Bar> bars = makeBars(3, 1718000000);
  testsupport::Fixture fx;
  // The provider has a value for each bar, so the full evaluation below can read VOLINSTK and a
  // refusal by the session cannot come from missing data.
  for (const Bar& b : bars) fx.volinstk[b.Time] = 2;
  ExecuteOptions options = testsupport::optionsFor(fx);
  // The clock moves a day on every reading: 12, 11 and 10 days after the
  // bars' day.
  auto readings = std::make_shared<int64_t>(0);
  // The counter is held by pointer, so copies of the clock go on counting together instead of each
  // starting again at 12.
  options.Clock = [readings] { return core::time::Unix(1718000000 + 86400 * (12 - (*readings)++), 0); };
  // Each source pairs the name with an MA statement, which makes the program take the stateful
  // path.
  struct Case {
    const char* source;
    const char* name;
  } cases[] = {
      {"D:DAYSTOTODAY; M:MA(C,2);", "DAYSTOTODAY"},
      {"D:ADVANCE-DECLINE; M:MA(C,2);", "ADVANCE"},
      {"D:SUM(VOLINSTK,2); M:MA(C,2);", "VOLINSTK"},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const Program> program = compile(c.source);
    auto opened = NewSession(program, options);
    ASSERT_TRUE(opened) << c.source;
    Session& s = **opened;
    // The error is prefixed with D, the statement that uses the name.
    const std::string want = std::string("D: unknown variable ") + c.name;
    for (const Bar& b : bars) {
      auto r = s.Push(kCtx, b);
      ASSERT_FALSE(r) << c.source;
      EXPECT_EQ(r.error().text(), want) << c.source;
    }
    auto replaced = s.Replace(kCtx, bars);
    ASSERT_FALSE(replaced) << c.source;
    // The session is still empty, so there is no state to go on from: the replace rebuilds from
    // bar 0, and the error of that first step is wrapped with its index.
    EXPECT_EQ(replaced.error().text(), "rebuild append state at bar 0: " + want) << c.source;
    EXPECT_EQ(s.Len(), 0) << c.source;
    const SessionStats st = s.Stats();
    // The counters are counts and cannot cancel out, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(st.PushCount + st.ReplaceCount + st.EvaluatedBarCount, 0) << c.source;
    EXPECT_TRUE(s.CheckpointPositions().empty()) << c.source;
    // The full evaluation of the same bars is not affected.
    auto r = program->Execute(MarketDataFromBars(bars), options);
    ASSERT_TRUE(r) << c.source << ": " << r.error().text();
  }
  // One frozen clock per full evaluation: every bar counts from the same day.
  const std::shared_ptr<const Program> days = compile("D:DAYSTOTODAY;");
  auto r = days->Execute(MarketDataFromBars(bars), options);
  ASSERT_TRUE(r) << r.error().text();
  const market_sdk::value::FloatSeries& d = r->Values.at("D");
  ASSERT_EQ(d.Len(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(d.Valid[i]);
    // The clock moves a day on every reading, so a second reading within the evaluation would make
    // these values differ.
    EXPECT_EQ(d.Values[i], d.Values[0]) << i;
  }
}

TEST(SessionTest, CheckpointsEvery64BarsNewest16Kept) {
  // 1098 bars pass 17 multiples of 64, from 64 to 1088, one more than is kept.
  const std::vector<Bar> bars = makeBars(17 * 64 + 10);
  auto s = open("X:EMA(C,5);");
  pushAll(*s, bars, 0, 63);
  // A position counts the bars taken in, so 63 bars give no checkpoint and the 64th push gives
  // position 64.
  EXPECT_TRUE(s->CheckpointPositions().empty());
  pushAll(*s, bars, 63, 64);
  EXPECT_EQ(s->CheckpointPositions(), std::vector<int64_t>{64});
  pushAll(*s, bars, 64, bars.size());
  std::vector<int64_t> want;
  // Position 64, the oldest, has been dropped; 128 to 1088 in steps of 64 makes 16.
  for (int64_t p = 128; p <= 1088; p += 64) want.push_back(p);
  EXPECT_EQ(s->CheckpointPositions(), want);
  EXPECT_EQ(s->Stats().CheckpointCount, 16);
  // A session that is not stateful keeps none.
  auto pointwise = open("X:C*2;");
  // 130 bars pass 64 and 128, where a stateful session would have recorded two checkpoints.
  pushAll(*pointwise, bars, 0, 130);
  EXPECT_TRUE(pointwise->CheckpointPositions().empty());
}

TEST(SessionTest, BarLimitAppliesToWhatIsEvaluated) {
  Limits limits;
  limits.MaxBars = 12;
  const std::vector<Bar> bars = makeBars(20);
  // Once the session is past its first bars, a push evaluates one bar for the first program and
  // the whole list for the second. Both are refused at the thirteenth bar, so for a stateful
  // session the limit counts the list and not the single bar.
  for (const char* source : {"X:MA(C,3);", "X:C+BARSTATUS;"}) {
    auto s = open(source, limits);
    pushAll(*s, bars, 0, 12);
    auto r = s->Push(kCtx, bars[12]);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().text(), "bar count 13 exceeds limit 12") << source;
    // The refused bar is not kept, so the session still holds 12.
    EXPECT_EQ(s->Len(), 12) << source;
  }
  // A bounded suffix of 10 bars stays within the limit however long the
  // session grows.
  auto suffix = open("X:FINDHIGH(CLOSE,0,10,1);", limits);
  pushAll(*suffix, bars, 0, 20);
  // After 20 pushes under a limit of 12, the last push evaluated bars 10 to 19.
  expectLast(*suffix, {"bounded-suffix", 10, 10}, "suffix");
}

TEST(SessionTest, InvalidBarIsRefusedWithTheMarketDataMessage) {
  const std::vector<Bar> bars = makeBars(12);
  struct Case {
    const char* source;
    std::string message;
  };
  // The bad bar is number 11 of the list. The stateful push evaluates it alone, as index 0; the
  // suffix of 10 covers bars 2 to 11, which makes it index 9; the batch path sees the whole list
  // and reports 11.
  const Case cases[] = {
      {"X:MA(C,3);", "OHLC values are inconsistent at index 0"},
      // The index counts within the suffix the push evaluated.
      {"X:FINDHIGH(CLOSE,0,10,1);", "OHLC values are inconsistent at index 9"},
      {"X:C+BARSTATUS;", "OHLC values are inconsistent at index 11"},
  };
  for (const Case& c : cases) {
    auto s = open(c.source);
    pushAll(*s, bars, 0, 11);
    Bar bad = bars[11];
    // A high below the low makes the bar inconsistent, while its time stays valid, so the push
    // gets past the time check.
    bad.High = bad.Low - 1;
    auto r = s->Push(kCtx, bad);
    ASSERT_FALSE(r) << c.source;
    // The text is searched for rather than compared whole, which leaves room for context wrapped
    // around the message.
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << c.source << ": " << r.error().text();
    EXPECT_EQ(s->Len(), 11);
    // The next good push goes on from the bars before the bad one.
    auto good = s->Push(kCtx, bars[11]);
    ASSERT_TRUE(good) << c.source;
    // Equality with a full evaluation of the 12 good bars shows that the failed push left no trace
    // in the state or the result.
    EXPECT_EQ(json(**good), full(c.source, bars)) << c.source;
  }
}

TEST(SessionTest, MissingProgramAndSession) {
  auto s = NewSession(nullptr, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "program is nil");
  // The free functions accept a null session: the length is 0, while a push and a replace return
  // an error.
  EXPECT_EQ(Len(nullptr), 0);
  auto p = Push(nullptr, kCtx, Bar{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "session is nil");
  auto r = Replace(nullptr, kCtx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "session is nil");
}

TEST(SessionTest, ResultsHandedOutNeverChange) {
  const char* source = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;";
  const std::vector<Bar> bars = makeBars(200);
  auto s = open(source);
  std::vector<std::shared_ptr<const Result>> kept;
  std::vector<std::string> seen;
  for (size_t i = 0; i < 150; ++i) {
    auto r = s->Push(kCtx, bars[i]);
    ASSERT_TRUE(r);
    // The pointer and the JSON of that moment are both kept, so that a later change to the shared
    // storage would show as a difference.
    kept.push_back(*r);
    seen.push_back(json(**r));
  }
  // Pushes share the earlier result's storage rather than copying it.
  const Result& a = *kept[140];
  const Result& b = *kept[141];
  // Bar 141 was added to the lists of the result before it, in the same storage; each result sees
  // just its own length.
  EXPECT_TRUE(b.Values.at("DIF").Values.sharesWith(a.Values.at("DIF").Values));
  EXPECT_TRUE(b.Plots[0].Time.sharesWith(a.Plots[0].Time));
  // ... and a value stays one list with its plot's series.
  EXPECT_TRUE(b.Plots[0].Series.Values.sharesWith(b.Values.at("DIF").Values));
  // Corrections, a rollback, a failed push and more pushes later...
  std::vector<Bar> corrected(bars.begin(), bars.begin() + 150);
  // The high is raised along with the close, so that the bar stays consistent and the replace
  // succeeds.
  corrected[140].Close += 1;
  corrected[140].High += 1;
  ASSERT_TRUE(s->Replace(kCtx, corrected));
  // Cutting back to 100 bars makes the later pushes fill positions 100 to 149 a second time, which
  // older results still refer to. Writing into their storage would change them.
  ASSERT_TRUE(s->Replace(kCtx, std::vector<Bar>(bars.begin(), bars.begin() + 100)));
  // Bar 50 is older than the last held bar, number 99, so this push has to fail.
  ASSERT_FALSE(s->Push(kCtx, bars[50]));
  pushAll(*s, bars, 100, 200);
  // ... every result handed out still reads as it did.
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(json(*kept[i]), seen[i]) << "result " << i;
}

// --- replace ---

TEST(SessionTest, ReplaceUnchangedReturnsTheSameResult) {
  const std::vector<Bar> bars = makeBars(10);
  auto s = open("X:MA(C,3);");
  pushAll(*s, bars, 0, 9);
  auto last = s->Push(kCtx, bars[9]);
  ASSERT_TRUE(last);
  std::vector<Bar> same = bars;
  same[3].Volume = -0.0 + same[3].Volume;  // numerically equal
  auto r = s->Replace(kCtx, same);
  ASSERT_TRUE(r);
  // The pointers are compared, not the contents: an unchanged list returns the very result handed
  // out before.
  EXPECT_EQ(r->get(), last->get());
  // With no difference found, the range starts at the list's length, 10, and covers 0 bars.
  expectLast(*s, {"replace-unchanged", 10, 0}, "unchanged");
  EXPECT_EQ(s->Stats().ReplaceCount, 1);
  // The count is still the 10 bars of the ten pushes; the replace added nothing.
  EXPECT_EQ(s->Stats().EvaluatedBarCount, 10);
  // A session that never evaluated takes the batch path, even for no bars.
  auto fresh = open("X:MA(C,3);");
  auto empty = fresh->Replace(kCtx, {});
  ASSERT_TRUE(empty);
  expectLast(*fresh, {"batch-replace-state-rebuild", 0, 0}, "fresh");
  // The result for no bars must still equal a full evaluation of an empty list.
  EXPECT_EQ(json(**empty), full("X:MA(C,3);", {}));
}

TEST(SessionTest, ReplaceStrategies) {
  const char* stateful = "X:MA(C,5); Y:EMA(X,3);";
  const std::vector<Bar> bars = makeBars(210);
  // `last` is what the replace evaluated, while the changed range tells where the new list differs
  // from the 200 bars held. `checkpoints` are the positions left afterwards.
  struct Case {
    std::string what;
    std::vector<Bar> replacement;
    Last last;
    int64_t changedFrom, changedCount;
    std::vector<int64_t> checkpoints;
  };
  auto prefix = [&](size_t n) { return std::vector<Bar>(bars.begin(), bars.begin() + static_cast<int64_t>(n)); };
  auto changedAt = [&](size_t n, size_t at) {
    std::vector<Bar> b = prefix(n);
    // Setting the close to the open keeps the bar between its low and high, so it remains valid
    // while its value changes.
    b[at].Close = b[at].Open;
    return b;
  };
  std::vector<Case> cases;
  // The first 200 bars are equal, so the replace goes on from the current state and evaluates just
  // bars 200 to 202.
  cases.push_back({"extended by 3", prefix(203), {"replace-append-stateful", 200, 3}, 200, 3, {64, 128, 192}});
  // The newest checkpoint at or before 150 is 128, so bars 128 to 199 are evaluated again, 72 in
  // number, though the changed range counts 50 from bar 150.
  cases.push_back({"bar 150 changed", changedAt(200, 150), {"replace-checkpoint-stateful", 128, 72}, 150, 50,
                   {64, 128, 192}});
  // Restarting at 128 leaves 22 bars up to 150, and the checkpoint at 192 goes because it lies
  // beyond the new end.
  cases.push_back({"cut to 150", prefix(150), {"replace-checkpoint-stateful", 128, 22}, 150, 50, {64, 128}});
  // No checkpoint lies at or before bar 10, so everything is rebuilt. The expected 400 counts each
  // of the 200 bars twice on this path.
  cases.push_back({"bar 10 changed", changedAt(200, 10), {"batch-replace-state-rebuild", 0, 400}, 10, 190,
                   {64, 128, 192}});
  // The checkpoint at 64 covers bars 0 to 63, so a change at index 64 does not touch it and the
  // replay can start right there: 200 - 64 = 136 bars.
  cases.push_back({"bar 64 changed", changedAt(200, 64), {"replace-checkpoint-stateful", 64, 136}, 64, 136,
                   {64, 128, 192}});
  // All 200 positions changed, but there is no bar to evaluate and no checkpoint survives.
  cases.push_back({"emptied", {}, {"batch-replace-state-rebuild", 0, 0}, 0, 200, {}});
  for (const Case& c : cases) {
    // Each case starts from a new session holding the same 200 bars, so no case depends on the one
    // before it.
    auto s = open(stateful);
    pushAll(*s, bars, 0, 200);
    auto r = s->Replace(kCtx, c.replacement);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(json(**r), full(stateful, c.replacement)) << c.what;
    expectLast(*s, c.last, c.what);
    EXPECT_EQ(s->Stats().LastChangedFrom, c.changedFrom) << c.what;
    EXPECT_EQ(s->Stats().LastChangedBarCount, c.changedCount) << c.what;
    EXPECT_EQ(s->CheckpointPositions(), c.checkpoints) << c.what;
    EXPECT_EQ(s->Len(), static_cast<int64_t>(c.replacement.size())) << c.what;
    // The session goes on from the replacement.
    Bar next = bars[209];
    auto pushed = s->Push(kCtx, next);
    ASSERT_TRUE(pushed) << c.what;
    std::vector<Bar> after = c.replacement;
    after.push_back(next);
    // This push would give a wrong result if the replace had returned the right values but left an
    // outdated state behind.
    EXPECT_EQ(json(**pushed), full(stateful, after)) << c.what;
  }
  // Not stateful: always the batch path, and no checkpoints.
  auto pointwise = open("X:C*2;");
  pushAll(*pointwise, bars, 0, 200);
  ASSERT_TRUE(pointwise->Replace(kCtx, changedAt(200, 150)));
  // The change at bar 150 does not shorten the work here: without checkpoints the whole list is
  // evaluated, once.
  expectLast(*pointwise, {"batch-replace", 0, 200}, "pointwise");
  EXPECT_TRUE(pointwise->CheckpointPositions().empty());
}

TEST(SessionTest, ReplaceFailuresLeaveTheSessionAsItWas) {
  const char* stateful = "X:MA(C,5); Y:EMA(X,3);";
  const std::vector<Bar> pool = makeBars(210);
  const std::vector<Bar> bars(pool.begin(), pool.begin() + 200);
  // The first n bars with the time of bar `at` set to that of the bar before it, the smallest
  // breach of strictly increasing times.
  auto backwardsAt = [&](size_t n, size_t at) {
    std::vector<Bar> b(pool.begin(), pool.begin() + static_cast<int64_t>(n));
    b[at].Time = b[at - 1].Time;
    return b;
  };
  Limits limits;
  // The limit equals the number of bars held, so the 200 pushes pass and a list of 201 is refused.
  limits.MaxBars = 200;
  struct Case {
    std::string what;
    const char* source;
    std::vector<Bar> replacement;
    std::string message;
  };
  const std::string sameTime = std::to_string(bars[150].Time);
  // The wording tells which check refused the list. Times after a reusable state are checked as
  // appended bars, and the message names the time of the earlier bar of the pair. A list evaluated
  // from its start gets the market data message with the index.
  const std::vector<Case> cases = {
      {"new bars going backwards", stateful, backwardsAt(203, 201),
       "replacement append bar time must be greater than " + std::to_string(pool[200].Time)},
      {"backwards after the checkpoint", stateful, backwardsAt(200, 151),
       "replacement append bar time must be greater than " + sameTime},
      {"backwards before any checkpoint", stateful, backwardsAt(200, 20), "time must be strictly increasing at index 20"},
      {"not stateful, backwards", "X:C*2;", backwardsAt(200, 151), "time must be strictly increasing at index 151"},
      {"beyond the bar limit", stateful, makeBars(201), "bar count 201 exceeds limit 200"},
      {"beyond the bar limit, not stateful", "X:C*2;", makeBars(201), "bar count 201 exceeds limit 200"},
  };
  for (const Case& c : cases) {
    auto s = open(c.source, limits);
    pushAll(*s, bars, 0, 200);
    const SessionStats before = s->Stats();
    // Taken after the pushes, so the comparison below would notice a checkpoint dropped or added
    // by the failed replace.
    const auto checkpoints = s->CheckpointPositions();
    auto r = s->Replace(kCtx, c.replacement);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << c.what << ": " << r.error().text();
    EXPECT_EQ(s->Len(), 200) << c.what;
    // A failed replace is not counted, and neither are bars it may have evaluated before failing.
    EXPECT_EQ(s->Stats().ReplaceCount, before.ReplaceCount) << c.what;
    EXPECT_EQ(s->Stats().EvaluatedBarCount, before.EvaluatedBarCount) << c.what;
    EXPECT_EQ(s->CheckpointPositions(), checkpoints) << c.what;
    // An equal list evaluates nothing, so the limit does not refuse it.
    ASSERT_TRUE(s->Replace(kCtx, bars)) << c.what;
    // Finding the original list unchanged shows that the held bars and the held result both
    // outlived the failure.
    expectLast(*s, {"replace-unchanged", 200, 0}, c.what);
  }
}

TEST(SessionTest, ReplayErrorsNameTheBar) {
  // A stateful program whose one-bar step fails on a bar: the replay names
  // that bar, the rebuild too.
  const char* source = "X:MA(C,IF(C>100,0,3));";
  // Generated closes stay below 12, so the condition C>100 is false for them and the MA period is
  // 3.
  std::vector<Bar> bars = makeBars(200);
  auto s = open(source);
  pushAll(*s, bars, 0, 200);
  std::vector<Bar> bad = bars;
  // A close of 200 turns the period into 0 for this bar, which makes the step fail. The high is
  // raised too, so that the bar itself passes the market data check.
  bad[150].Close = bad[150].High = 200;
  auto r = s->Replace(kCtx, bad);
  ASSERT_FALSE(r);
  // rfind with position 0 tests that the text starts with the prefix. The replay restarts before
  // the bar, yet the index is counted within the whole list.
  EXPECT_EQ(r.error().text().rfind("replay corrected suffix at bar 150: ", 0), 0u) << r.error().text();
  EXPECT_EQ(s->Len(), 200);
}

// --- pieces ---

FloatSeries series(std::vector<double> values, std::vector<uint8_t> valid) {
  return FloatSeries{Buffer<double>(values), Buffer<uint8_t>(valid)};
}

// A plot with times 100, 101 and so on, and values 0, 1 and so on, all marked valid; n may be 0.
plot::Plot linePlot(const char* id, size_t n) {
  plot::Plot p;
  p.ID = p.Name = id;
  p.Kind = std::string(plot::kLine);
  p.Pane = "main";
  std::vector<int64_t> times;
  std::vector<double> values;
  for (size_t i = 0; i < n; ++i) {
    times.push_back(static_cast<int64_t>(100 + i));
    values.push_back(static_cast<double>(i));
  }
  p.Time = Buffer<int64_t>(times);
  p.Series = series(values, std::vector<uint8_t>(n, 1));
  return p;
}

// One value and one plot, both named X and holding the same series, like the result of a program
// with one statement.
Result resultOf(size_t n) {
  Result r;
  r.Dialect = "tdx";
  r.Plots.push_back(linePlot("X", n));
  r.Values.emplace("X", r.Plots[0].Series);
  return r;
}

TEST(SessionPiecesTest, MergeStructureErrors) {
  const Result previous = resultOf(3);
  struct Case {
    std::string what;
    // Applied to a tail that would otherwise merge, so that the one difference is what causes the
    // error.
    std::function<void(Result&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"dialect", [](Result& t) { t.Dialect = "ths"; }, "pointwise result dialect mismatch"},
      {"one plot more", [](Result& t) { t.Plots.push_back(t.Plots[0]); }, "pointwise result structure changed"},
      {"value renamed",
       [](Result& t) {
         // Y is added before X is erased because it is copied from X. The number of values stays
         // 1, so the count check passes and the check by name is reached.
         t.Values.emplace("Y", t.Values.at("X"));
         t.Values.erase("X");
       },
       "pointwise result lost value X"},
      {"plot id", [](Result& t) { t.Plots[0].ID = "Z"; }, "pointwise plot 0 structure changed"},
      {"plot name", [](Result& t) { t.Plots[0].Name = "Z"; }, "pointwise plot 0 structure changed"},
      {"plot kind", [](Result& t) { t.Plots[0].Kind = "histogram"; }, "pointwise plot 0 structure changed"},
      {"plot pane", [](Result& t) { t.Plots[0].Pane = "sub"; }, "pointwise plot 0 structure changed"},
      {"plot style", [](Result& t) { t.Plots[0].Style.LineWidth = 2; }, "pointwise plot 0 structure changed"},
      {"plot text", [](Result& t) { t.Plots[0].Text = "t"; }, "pointwise plot 0 structure changed"},
      {"width only in the tail", [](Result& t) { t.Plots[0].Width = series({1}, {1}); },
       "pointwise plot X width structure changed"},
      {"two tail values", [](Result& t) { t.Values.at("X") = series({1, 2}, {1, 1}); },
       "pointwise value X: expected one tail value"},
      {"two tail plot points", [](Result& t) { t.Plots[0].Series = series({1, 2}, {1, 1}); },
       "pointwise plot X: expected one tail value"},
  };
  for (const Case& c : cases) {
    // A new tail for every case, since the change alters it.
    Result tail = resultOf(1);
    c.change(tail);
    auto r = appendPointwiseResult(&previous, &tail);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.message) << c.what;
  }
  // Either input being null is refused; here it is the earlier result.
  EXPECT_FALSE(appendPointwiseResult(nullptr, &previous));
}

TEST(SessionPiecesTest, MergeAndCut) {
  Result previous = resultOf(3);
  // The middle width is marked invalid, to show that flags travel with their values through
  // merging and cutting.
  previous.Plots[0].Width = series({1, 2, 3}, {1, 0, 1});
  Result tail = resultOf(1);
  tail.Plots[0].Time = Buffer<int64_t>{200};
  // The assignment runs from right to left, so the value and the plot get the same series. Its
  // single entry is invalid, which must survive the merge as well.
  tail.Plots[0].Series = tail.Values.at("X") = series({9}, {0});
  tail.Plots[0].Width = series({4}, {1});
  auto merged = appendPointwiseResult(&previous, &tail);
  ASSERT_TRUE(merged);
  // The tail's 9 follows 0, 1, 2, and its flag 0 follows the three flags of 1.
  EXPECT_EQ(merged->Values.at("X"), series({0, 1, 2, 9}, {1, 1, 1, 0}));
  EXPECT_EQ(merged->Plots[0].Time, (std::vector<int64_t>{100, 101, 102, 200}));
  EXPECT_EQ(*merged->Plots[0].Width, series({1, 2, 3, 4}, {1, 0, 1, 1}));
  // The inputs are as they were.
  EXPECT_EQ(previous.Values.at("X").Len(), 3u);
  EXPECT_EQ(previous.Plots[0].Time.size(), 3u);

  // The last bar of the merged result must give back what the tail brought in: value 9 marked
  // invalid, time 200 and width 4.
  auto last = lastResultPoint(&*merged);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Values.at("X"), series({9}, {0}));
  EXPECT_EQ(last->Plots[0].Time, (std::vector<int64_t>{200}));
  EXPECT_EQ(*last->Plots[0].Width, series({4}, {1}));

  // A prefix of the full length is allowed and reads the same as its source.
  auto whole = resultPrefix(&*merged, 4);
  ASSERT_TRUE(whole);
  EXPECT_EQ(json(*whole), json(*merged));
  // A length of 0 is valid too: the value and the plot remain, with empty lists.
  auto none = resultPrefix(&*merged, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Values.at("X").Len(), 0u);
  EXPECT_TRUE(none->Plots[0].Time.empty());
  auto two = resultPrefix(&*merged, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Values.at("X"), series({0, 1}, {1, 1}));

  struct Fail {
    std::string what;
    core::errors::Result<Result> got;
    std::string message;
  };
  Result noTime = resultOf(2);
  // The value keeps its 2 entries and passes, so the error has to come from the plot's times.
  noTime.Plots[0].Time = {};
  Result empty = resultOf(0);
  std::vector<Fail> fails;
  // Values are cut before plots, so the message names the value although the plot is too short as
  // well.
  fails.push_back({"prefix too long", resultPrefix(&*merged, 5), "result value X: series length 4 cannot provide prefix 5"});
  fails.push_back({"negative prefix", resultPrefix(&*merged, -1), "invalid result prefix length -1"});
  // A missing result reports the length asked for, even though 0 is a valid length in itself.
  fails.push_back({"missing result", resultPrefix(nullptr, 0), "invalid result prefix length 0"});
  fails.push_back({"plot times short", resultPrefix(&noTime, 1), "result plot X has 0 times, need 1"});
  fails.push_back({"suffix of nothing", lastResultPoint(nullptr), "suffix result is nil"});
  fails.push_back({"suffix plot without times", lastResultPoint(&noTime), "suffix plot X has no time"});
  // Both the value and the plot are empty; the value is looked at first and gives the message.
  fails.push_back({"empty suffix", lastResultPoint(&empty), "suffix value X: series has no final point"});
  for (const Fail& f : fails) {
    ASSERT_FALSE(f.got) << f.what;
    EXPECT_EQ(f.got.error().text(), f.message) << f.what;
  }
}

TEST(SessionPiecesTest, ChangedRangeAndCheckpoints) {
  const std::vector<Bar> bars = makeBars(5);
  Bar zero{1, 0, 0, 0, 0, 0, 0};
  Bar minusZero{1, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};
  // The two bars differ only in the sign of their zeros, which compare equal, so the range starts
  // at the end with count 0.
  EXPECT_EQ(changedBarRange(std::vector<Bar>{zero}, std::vector<Bar>{minusZero}), std::make_pair(int64_t{1}, int64_t{0}));
  std::vector<Bar> changed = bars;
  changed[3].Amount += 1;
  // A change in the amount alone counts: the lists differ from index 3, which leaves 5 - 3 = 2
  // positions.
  EXPECT_EQ(changedBarRange(bars, changed), std::make_pair(int64_t{3}, int64_t{2}));
  EXPECT_EQ(changedBarRange(bars, std::vector<Bar>(bars.begin(), bars.begin() + 2)),
            std::make_pair(int64_t{2}, int64_t{3}));
  // Against an empty list the range covers the whole other list.
  EXPECT_EQ(changedBarRange({}, bars), std::make_pair(int64_t{0}, int64_t{5}));

  std::vector<appendCheckpoint> cps;
  auto state = std::make_shared<const AppendState>(runtime::NewAppendState());
  // 0 is not positive, and 63 and 100 are not multiples of the interval, so they are ignored. The
  // second 64 replaces the first, which leaves 64 and 128.
  for (int64_t p : {0, 63, 64, 64, 100, 128}) addAppendCheckpoint(cps, p, state);
  // 192 is a valid position, but without a state there is nothing to record.
  addAppendCheckpoint(cps, 192, nullptr);
  ASSERT_EQ(cps.size(), 2u);
  EXPECT_EQ(cps[0].position, 64);
  EXPECT_EQ(cps[1].position, 128);
  // Before the first checkpoint there is none to restart from.
  EXPECT_FALSE(latestAppendCheckpoint(cps, 63));
  EXPECT_EQ(latestAppendCheckpoint(cps, 127)->position, 64);
  // A checkpoint exactly at the index is usable, because it holds the bars before that index.
  EXPECT_EQ(latestAppendCheckpoint(cps, 128)->position, 128);
  // 128 lies beyond 100 and is dropped, so 64 remains.
  EXPECT_EQ(checkpointsThrough(cps, 100).size(), 1u);
}

}  // namespace
}  // namespace revudir_sdk::revudir
