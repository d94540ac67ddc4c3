// Sessions against full evaluation: random sequences of pushes and
// replacements (corrections inside the history, extensions, truncations,
// unchanged lists, and time rollbacks that must be refused) over programs of
// every strategy class. After every step the session's result must equal,
// to the bit, a full evaluation of the bars the session should hold; a
// refused step must leave the session as it was; and every result handed
// out must read the same at the end as when it was handed out.
//
// A fixed seed and a bounded number of sequences run in CI; set
// RAVU_SESSION_CASES (sequences per formula) and RAVU_SESSION_SEED for
// longer local runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/json/marshal.h"
#include "revudir-sdk/revudir/session.h"
#include "testing/append_fixtures/append_fixtures.h"

namespace revudir_sdk::revudir {
namespace {

using market_sdk::market::Bar;

struct SessionFormula {
  const char* source;
  const char* strategy;  // what a push into a long session takes
};

const std::vector<SessionFormula>& sessionFormulas() {
  static const std::vector<SessionFormula> all = {
      {"DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2,COLORSTICK;", "append-stateful"},
      {"RSV:=(CLOSE-LLV(LOW,9))/(HHV(HIGH,9)-LLV(LOW,9))*100; K:SMA(RSV,3,1); D:SMA(K,3,1); J:3*K-2*D;",
       "append-stateful"},
      {"MID:MA(CLOSE,20); UPPER:MID+2*STD(CLOSE,20); LOWER:MID-2*STD(CLOSE,20);", "append-stateful"},
      {"A:=MA(C,5); B:=REF(A,2); X:CROSS(A,B) AND COUNT(C>O,3)>=2; Y:FILTER(X,3); Z:BARSLAST(Y);"
       "W:VALUEWHEN(Y,HHV(H,5));",
       "append-stateful"},
      {"STICKLINE(C>O,O,C,0.8,0); DRAWICON(CROSS(C,MA(C,3)),L,1); DRAWTEXT(C>O,H,'UP'); X:MA(C,2),LINETHICK2;",
       "append-stateful"},
      {"VK:=IF(V>850,DRAWNULL,ROUND(V/125)-3); X:MA(VK,3)+SUM(VK,0); Y:TR; Z:BARSLASTS(C>O,2)+UPNDAY(C,2);", "append-stateful"},
      {"X:MA(C,5)+MACHINEDATE; Y:SUM(MACHINEWEEK,3)+TIME; Z:COUNT(C>O,0);", "append-stateful"},
      {"X:C*2+DATE; Y:IF(C>O,H,L); DRAWTEXT(C>O,H,'UP');", "append-pointwise"},
      {"X:FINDHIGH(C,1,5,1)+LLV(REF(C,1),3); Y:CROSS(X,C);", "bounded-suffix"},
      {"X:HHVLLV(C,1,3,0)+VOLINSTK; Y:EXISTR(C>O,4,1);", "bounded-suffix"},
      {"X:C+BARSTATUS; Y:MA(C,3);", "batch"},
      {"X:HHV(C,0)+CURRBARSCOUNT; Y:ISLASTBAR;", "batch"},
  };
  return all;
}

// Bars of a random walk with flat runs and signed zeros; times increase
// with uneven gaps from `after`.
class barSource {
 public:
  explicit barSource(uint64_t seed) : rng_(seed) {}

  Bar next(int64_t after) {
    std::uniform_real_distribution<double> u(0, 1);
    Bar b;
    b.Time = after + 60 * (1 + static_cast<int64_t>(rng_() % 3));
    const bool signs = rng_() % 10 == 0;
    b.Open = signs ? pick({-1.0, -0.0, 0.0, 1.0}) : price_;
    if (flat_ > 0) {
      --flat_;
      b.Close = b.Open;
    } else {
      if (u(rng_) < 0.1) flat_ = static_cast<int>(rng_() % 4);
      b.Close = signs ? pick({-1.0, -0.0, 0.0, 1.0}) : price_ * (1 + (u(rng_) - 0.5) / 20);
    }
    b.High = std::max(b.Open, b.Close) + (u(rng_) < 0.3 ? 0 : u(rng_) / 10);
    b.Low = std::min(b.Open, b.Close) - (u(rng_) < 0.3 ? 0 : u(rng_) / 10);
    b.Volume = u(rng_) < 0.1 ? 0 : std::floor(u(rng_) * 1000);
    b.Amount = b.Volume * 10;
    if (!signs) price_ = b.Close;
    // VOLINSTK for this time: sometimes missing, NaN or infinite.
    const double special = u(rng_);
    if (special < 0.85) {
      volinstk_[b.Time] = special < 0.05   ? std::numeric_limits<double>::quiet_NaN()
                          : special < 0.08 ? std::numeric_limits<double>::infinity()
                          : special < 0.15 ? pick({0.0, -0.0})
                                           : std::round(u(rng_) * 8 - 3);
    }
    return b;
  }
  // The same bar with other prices (still consistent), at the same time.
  Bar corrected(const Bar& b) {
    Bar c = next(b.Time - 60);
    c.Time = b.Time;
    return c;
  }
  uint64_t roll() { return rng_(); }
  const std::map<int64_t, double>& volinstk() const { return volinstk_; }

 private:
  double pick(std::initializer_list<double> xs) { return xs.begin()[rng_() % xs.size()]; }
  std::mt19937_64 rng_;
  double price_ = 10;
  int flat_ = 0;
  std::map<int64_t, double> volinstk_;
};

std::string json(const Result& r) {
  auto text = core::json::Marshal(r);
  return text ? *text : "unwritable: " + text.error().text();
}

// Everything a refused step must leave as it was.
struct Snapshot {
  int64_t len;
  int64_t pushes, replaces, evaluated;
  std::vector<int64_t> checkpoints;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const Session& s) {
  const SessionStats st = s.Stats();
  return {s.Len(), st.PushCount, st.ReplaceCount, st.EvaluatedBarCount, s.CheckpointPositions()};
}

bool timeRefusal(const std::string& text) {
  return text.starts_with("pushed bar time must be greater than ") ||
         text.starts_with("replacement append bar time must be greater than ") ||
         text.find("time must be strictly increasing at index") != std::string::npos;
}

TEST(SessionDifferentialTest, EveryStepEqualsTheFullEvaluation) {
  const int64_t cases = testsupport::envInt("RAVU_SESSION_CASES", 2);
  std::mt19937_64 seeds(static_cast<uint64_t>(testsupport::envInt("RAVU_SESSION_SEED", 20241217)));
  for (const SessionFormula& f : sessionFormulas()) {
    std::set<std::string> strategies;
    auto compiled = Compile(f.source, {"tdx", {}, {}});
    ASSERT_TRUE(compiled.Program) << f.source;
    const std::shared_ptr<const Program> program = compiled.Program;
    for (int64_t c = 0; c < cases; ++c) {
      const uint64_t seed = seeds();
      barSource source(seed);
      // Bars are drawn ahead so the provider knows VOLINSTK for their times;
      // the options read the table when they are made, so make all first.
      std::vector<Bar> pool;
      int64_t t = 1704067200;
      for (int i = 0; i < 600; ++i) {
        pool.push_back(source.next(t));
        t = pool.back().Time;
      }
      std::vector<Bar> corrections;
      for (const Bar& b : pool) corrections.push_back(source.corrected(b));
      testsupport::Fixture fx;
      fx.volinstk = source.volinstk();
      const ExecuteOptions options = testsupport::optionsFor(fx);
      auto opened = NewSession(program, options);
      ASSERT_TRUE(opened);
      Session& s = **opened;

      std::vector<Bar> model;  // what the session should hold
      size_t nextBar = 0;      // the pool's next unused bar
      std::vector<std::pair<std::shared_ptr<const Result>, std::string>> handedOut;
      std::shared_ptr<const Result> current;
      std::string what;
      const std::string where = std::string(f.source) + " [seed " + std::to_string(seed) + "]";

      auto check = [&](const core::errors::Result<std::shared_ptr<const Result>>& got,
                       const std::vector<Bar>& wanted, bool refusedForTime) {
        auto reference = program->Execute(MarketDataFromBars(wanted), options);
        if (refusedForTime) {
          ASSERT_FALSE(got) << where << " " << what << ": a time rollback was accepted";
          EXPECT_TRUE(timeRefusal(got.error().text())) << where << " " << what << ": " << got.error().text();
          return;
        }
        if (!reference) {
          ASSERT_FALSE(got) << where << " " << what << ": the full evaluation fails with "
                            << reference.error().text();
          return;
        }
        ASSERT_TRUE(got) << where << " " << what << ": " << got.error().text();
        const std::string text = json(**got);
        ASSERT_EQ(text, json(*reference)) << where << " " << what;
        model = wanted;
        current = *got;
        handedOut.emplace_back(current, text);
      };

      for (int step = 0; step < 300 && nextBar < pool.size(); ++step) {
        const uint64_t roll = source.roll() % 100;
        const Snapshot before = snapshot(s);
        std::vector<Bar> wanted = model;
        bool refused = false;
        core::errors::Result<std::shared_ptr<const Result>> got;
        if (roll < 55 || model.empty()) {
          what = "push of bar " + std::to_string(model.size());
          wanted.push_back(pool[nextBar++]);
          got = s.Push(core::context::Background(), wanted.back());
        } else if (roll < 62) {
          what = "push going back in time";
          Bar b = pool[nextBar];
          b.Time = model[source.roll() % model.size()].Time;
          refused = true;
          got = s.Push(core::context::Background(), b);
        } else if (roll < 77) {
          const size_t at = model.size() - 1 - source.roll() % std::min<size_t>(model.size(), 80);
          what = "correction of bar " + std::to_string(at) + " of " + std::to_string(model.size());
          wanted[at] = corrections[static_cast<size_t>(std::find_if(pool.begin(), pool.end(), [&](const Bar& b) {
                                                         return b.Time == wanted[at].Time;
                                                       }) - pool.begin())];
          got = s.Replace(core::context::Background(), wanted);
        } else if (roll < 85) {
          const size_t more = 1 + source.roll() % 5;
          what = "extension by " + std::to_string(more);
          for (size_t k = 0; k < more && nextBar < pool.size(); ++k) wanted.push_back(pool[nextBar++]);
          got = s.Replace(core::context::Background(), wanted);
        } else if (roll < 91) {
          // Mostly the newest few bars, now and then most of them.
          const size_t cut = source.roll() % 8 == 0 ? source.roll() % (model.size() + 1)
                                                    : std::min<size_t>(model.size(), 1 + source.roll() % 6);
          const size_t keep = model.size() - cut;
          what = "truncation to " + std::to_string(keep);
          wanted.resize(keep);
          got = s.Replace(core::context::Background(), wanted);
          // Bars cut off are not pushed again: their times lie behind.
        } else if (roll < 95) {
          what = "unchanged replacement";
          got = s.Replace(core::context::Background(), wanted);
          if (got && current) {
            EXPECT_EQ(got->get(), current.get()) << where << " " << what;
          }
        } else {
          const size_t at = 1 + source.roll() % std::max<size_t>(model.size(), 1);
          what = "replacement going back in time at " + std::to_string(at);
          wanted.push_back(pool[nextBar]);
          if (at < wanted.size()) wanted[at].Time = wanted[at - 1].Time - (source.roll() % 2);
          refused = at < wanted.size();
          got = s.Replace(core::context::Background(), wanted);
        }
        check(got, wanted, refused);
        if (got) strategies.insert(s.Stats().LastStrategy);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
        if (!got) {
          EXPECT_TRUE(snapshot(s) == before) << where << " " << what << ": the refused step changed the session";
        }
      }
      // Results handed out earlier still read as they did.
      for (size_t k = 0; k < handedOut.size(); ++k) {
        ASSERT_EQ(json(*handedOut[k].first), handedOut[k].second) << where << " result " << k;
      }
      // A push into the long session takes the program's strategy.
      Bar last = pool.back();
      last.Time = (model.empty() ? 0 : model.back().Time) + 60;
      if (!model.empty() && s.Push(core::context::Background(), last)) {
        EXPECT_EQ(s.Stats().LastStrategy, f.strategy) << where;
      }
    }
    // The sequences reached every road of the program's class.
    const bool stateful = std::string(f.strategy) == "append-stateful";
    for (const char* road : {"replace-unchanged", "batch-replace-state-rebuild", "replace-append-stateful",
                             "replace-checkpoint-stateful", "batch-replace"}) {
      const bool reachable = std::string(road) == "replace-unchanged" ||
                             (stateful ? std::string(road) != "batch-replace" : std::string(road) == "batch-replace");
      EXPECT_EQ(strategies.contains(road), reachable) << f.source << ": " << road;
    }
  }
}

}  // namespace
}  // namespace revudir_sdk::revudir
