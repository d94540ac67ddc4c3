// Streaming sessions: opening, pushing one bar, replacing the bar list.
#include "revudir-sdk/revudir/session.h"

#include <algorithm>
#include <mutex>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/runtime/append_analysis.h"
#include "revudir-sdk/internal/runtime/runtime.h"
#include "revudir-sdk/revudir/session_pieces.h"

namespace revudir_sdk::revudir {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;
using market_sdk::market::Bar;

// The table is built on the first call and then shared by reference, so callers must not expect a
// fresh copy. Its strings are the JSON keys that readers of the stats depend on.
const core::json::Fields<SessionStats>& SessionStats::JSONFields() {
  static const core::json::Fields<SessionStats> fields{
      {"pushCount", &SessionStats::PushCount},
      {"replaceCount", &SessionStats::ReplaceCount},
      {"evaluatedBarCount", &SessionStats::EvaluatedBarCount},
      {"candidateBarCopyCount", &SessionStats::CandidateBarCopyCount},
      {"lastStrategy", &SessionStats::LastStrategy},
      {"lastEvaluatedFrom", &SessionStats::LastEvaluatedFrom},
      {"lastEvaluatedBarCount", &SessionStats::LastEvaluatedBarCount},
      {"lastChangedFrom", &SessionStats::LastChangedFrom},
      {"lastChangedBarCount", &SessionStats::LastChangedBarCount},
      {"checkpointCount", &SessionStats::CheckpointCount},
      {"checkpointInterval", &SessionStats::CheckpointInterval},
  };
  return fields;
}

// The program must not be null, since it is dereferenced here; NewSession checks that first.
// Members are initialised in declaration order, so program_ has to be declared before the two
// analysis members that read it. The parameter itself is already moved from by then.
Session::Session(std::shared_ptr<const Program> program, ExecuteOptions options)
    : program_(std::move(program)),
      options_(std::move(options)),
      appendLookback_(runtime::AppendProgramLookback(&program_->compiled())),
      statefulAppend_(runtime::AppendStatefulProgram(&program_->compiled())),
      appendState_(std::make_shared<const AppendState>(runtime::NewAppendState())) {}

// Runs a single bar as market data of length one, with barCount giving the list length the step
// should assume. The given state is only read and a new one is returned, so a failed step leaves
// the caller's state usable.
core::errors::Result<Session::appendStep> Session::executeAppendPoint(
    const core::context::Context& ctx, const Bar& bar, int64_t barCount,
    const std::shared_ptr<const AppendState>& state) const {
  auto one = program_->ExecuteAppendPoint(ctx, MarketDataFromBars(std::span(&bar, 1)), options_, state.get(),
                                          barCount);
  RETURN_IF_ERROR(one);
  return appendStep{std::move(one->Value), std::make_shared<const AppendState>(std::move(one->State))};
}

core::errors::Result<Result> Session::evaluate(const core::context::Context& ctx, std::span<const Bar> bars) const {
  return program_->ExecuteContext(ctx, MarketDataFromBars(bars), options_);
}

// Adds one bar by the cheapest route the program allows: one step from the saved state, a re-run
// of a bounded suffix, or a full run. Session fields other than the bar list change only after the
// last step that can return an error.
core::errors::Result<std::shared_ptr<const Result>> Session::Push(const core::context::Context& ctx, const Bar& bar) {
  std::unique_lock lock(mu_);
  // Equal times are refused too: after a bar at 200, another at 200 fails and one at 201 is
  // accepted.
  if (!bars_.empty() && bars_.back().Time >= bar.Time) {
    return Fail(Errorf("pushed bar time must be greater than %d; use Replace for corrections or time rollback",
                       bars_.back().Time));
  }
  // Must be read before the push: a full vector moves all its bars when it grows. A list of 64
  // with capacity 64 counts 64 copied bars, and one with room to spare counts 0.
  const int64_t copied = bars_.size() == bars_.capacity() ? static_cast<int64_t>(bars_.size()) : 0;
  // The candidate list is the held one plus the bar, until the push fails.
  bars_.push_back(bar);
  // Takes the new bar off again on every early return, so a refused push leaves the list as it
  // was.
  struct dropUnlessKept {
    std::vector<Bar>& bars;
    bool keep = false;
    ~dropUnlessKept() {
      if (!keep) bars.pop_back();
    }
  } candidate{bars_};
  const auto n = static_cast<int64_t>(bars_.size());

  std::shared_ptr<const Result> next;
  std::shared_ptr<const AppendState> nextState;
  const char* strategy = "batch";
  int64_t from = 0;
  if (statefulAppend_) {
    auto one = executeAppendPoint(ctx, bar, n, appendState_);
    RETURN_IF_ERROR(one);
    // Without an earlier result there is nothing to append to, and the one-bar value becomes the
    // whole result.
    if (result_ != nullptr) {
      auto merged = appendPointwiseResult(result_.get(), &one->value);
      RETURN_IF_ERROR(merged);
      next = std::make_shared<const Result>(std::move(*merged));
    } else {
      next = std::make_shared<const Result>(std::move(one->value));
    }
    nextState = std::move(one->state);
    strategy = "append-stateful";
    from = n - 1;
  } else if (appendLookback_ > 0 && result_ != nullptr) {
    // With 100 bars and a lookback of 20, bars 80 to 99 are run again. The lower limit of 0 covers
    // lists shorter than the lookback.
    from = std::max<int64_t>(0, n - appendLookback_);
    auto suffix = evaluate(ctx, std::span(bars_).subspan(static_cast<size_t>(from)));
    RETURN_IF_ERROR(suffix);
    // Only the last point of the suffix is used. Its earlier points lack the history they need,
    // and result_ already holds them.
    auto point = lastResultPoint(&*suffix);
    RETURN_IF_ERROR(point);
    auto merged = appendPointwiseResult(result_.get(), &*point);
    RETURN_IF_ERROR(merged);
    next = std::make_shared<const Result>(std::move(*merged));
    strategy = appendLookback_ == 1 ? "append-pointwise" : "bounded-suffix";
  } else {
    auto all = evaluate(ctx, bars_);
    RETURN_IF_ERROR(all);
    next = std::make_shared<const Result>(std::move(*all));
  }

  // From here on no error is returned, so the bar stays and the fields below are brought into line
  // with it.
  candidate.keep = true;
  result_ = next;
  if (statefulAppend_) {
    // Copied here before the next line moves it away; the current state and the checkpoint share
    // one immutable object.
    appendState_ = nextState;
    addAppendCheckpoint(checkpoints_, n, std::move(nextState));
  }
  stats_.PushCount++;
  stats_.EvaluatedBarCount += n - from;
  stats_.CandidateBarCopyCount += copied;
  stats_.LastStrategy = strategy;
  stats_.LastEvaluatedFrom = from;
  stats_.LastEvaluatedBarCount = n - from;
  stats_.LastChangedFrom = n - 1;
  stats_.LastChangedBarCount = 1;
  stats_.CheckpointCount = static_cast<int64_t>(checkpoints_.size());
  stats_.CheckpointInterval = kAppendCheckpointInterval;
  return next;
}

// Swaps in a whole new list while redoing as little as possible: nothing if it is unchanged, only
// the added bars if it merely grew, the part after a checkpoint if an earlier bar changed, and
// otherwise everything.
core::errors::Result<std::shared_ptr<const Result>> Session::Replace(const core::context::Context& ctx,
                                                                     std::span<const Bar> bars) {
  std::unique_lock lock(mu_);
  // Room for the pushes that usually follow, so the first of them does not
  // move the whole list (room never touched costs no memory).
  std::vector<Bar> replacement;
  // The extra room is a quarter of the list but at least 64 bars: 1000 bars reserve 1250, and 100
  // bars reserve 164.
  replacement.reserve(bars.size() + std::max<size_t>(64, bars.size() / 4));
  replacement.assign(bars.begin(), bars.end());
  const auto n = static_cast<int64_t>(replacement.size());
  const auto [from, count] = changedBarRange(bars_, replacement);

  // The result is tested as well because a new session given an empty list also has no changed
  // bars, yet still needs its first evaluation.
  if (count == 0 && result_ != nullptr) {
    stats_.ReplaceCount++;
    stats_.LastStrategy = "replace-unchanged";
    stats_.LastEvaluatedFrom = n;
    stats_.LastEvaluatedBarCount = 0;
    stats_.LastChangedFrom = from;
    stats_.LastChangedBarCount = 0;
    return result_;
  }

  // Built aside and committed together at the end, so a failure anywhere
  // leaves the session as it was.
  std::shared_ptr<const Result> result;
  std::shared_ptr<const AppendState> state;
  std::vector<appendCheckpoint> checkpoints;
  const char* strategy = nullptr;
  int64_t evaluatedFrom = 0;
  int64_t evaluated = 0;

  // One-bar steps over replacement[start, n) from `state` and `result`.
  auto replay = [&](int64_t start, bool wrapErrors) -> core::errors::Status {
    for (int64_t j = start; j < n; ++j) {
      auto one = executeAppendPoint(ctx, replacement[static_cast<size_t>(j)], j + 1, state);
      if (!one) {
        // Wrapping with %w keeps the original error as the cause while adding the bar index.
        if (wrapErrors) return Fail(Errorf("replay corrected suffix at bar %d: %w", j, one.error()));
        return Fail(one.error());
      }
      auto merged = appendPointwiseResult(result.get(), &one->value);
      RETURN_IF_ERROR(merged);
      result = std::make_shared<const Result>(std::move(*merged));
      state = one->state;
      addAppendCheckpoint(checkpoints, j + 1, std::move(one->state));
    }
    return {};
  };

  const auto held = static_cast<int64_t>(bars_.size());
  std::optional<appendCheckpoint> checkpoint;
  if (statefulAppend_ && result_ != nullptr) checkpoint = latestAppendCheckpoint(checkpoints_, from);
  // This case comes before the checkpoint case because the current state already covers the held
  // bars. Growing from 100 to 103 bars replays only bars 100 to 102.
  if (statefulAppend_ && result_ != nullptr && from == held && n > held) {
    if (auto ok = validateAppendedTimes(replacement, from); !ok) return Fail(ok.error());
    result = result_;
    state = appendState_;
    checkpoints = checkpoints_;
    if (auto ok = replay(from, false); !ok) return Fail(ok.error());
    strategy = "replace-append-stateful";
    evaluatedFrom = from;
    evaluated = count;
  } else if (checkpoint) {
    const int64_t p = checkpoint->position;
    // One-bar steps never see two bars together, so the order of times has to be checked here; a
    // full run checks it itself.
    if (auto ok = validateAppendedTimes(replacement, p); !ok) return Fail(ok.error());
    // Keeps the first p points and replays the rest. With a checkpoint at 64, a change at bar 70
    // and 100 bars, 36 bars are evaluated.
    auto prefix = resultPrefix(result_.get(), p);
    RETURN_IF_ERROR(prefix);
    result = std::make_shared<const Result>(std::move(*prefix));
    // Later checkpoints were built from bars that may have been replaced, so they are dropped and
    // the replay adds new ones.
    checkpoints = checkpointsThrough(checkpoints_, p);
    state = checkpoint->state;
    if (auto ok = replay(p, true); !ok) return Fail(ok.error());
    strategy = "replace-checkpoint-stateful";
    evaluatedFrom = p;
    evaluated = n - p;
  } else {
    auto all = evaluate(ctx, replacement);
    RETURN_IF_ERROR(all);
    result = std::make_shared<const Result>(std::move(*all));
    state = std::make_shared<const AppendState>(runtime::NewAppendState());
    strategy = "batch-replace";
    evaluated = n;
    if (statefulAppend_) {
      for (int64_t j = 0; j < n; ++j) {
        auto one = executeAppendPoint(ctx, replacement[static_cast<size_t>(j)], n, state);
        if (!one) return Fail(Errorf("rebuild append state at bar %d: %w", j, one.error()));
        state = one->state;
        addAppendCheckpoint(checkpoints, j + 1, std::move(one->state));
      }
      strategy = "batch-replace-state-rebuild";
      // Each bar was processed twice, once in the full run and once to rebuild the state, so 50
      // bars count as 100.
      evaluated = 2 * n;
    }
  }

  // Moving the vector keeps its reserved room, which a copy would lose.
  bars_ = std::move(replacement);
  result_ = result;
  appendState_ = std::move(state);
  checkpoints_ = std::move(checkpoints);
  stats_.ReplaceCount++;
  stats_.EvaluatedBarCount += evaluated;
  stats_.LastStrategy = strategy;
  stats_.LastEvaluatedFrom = evaluatedFrom;
  stats_.LastEvaluatedBarCount = evaluated;
  stats_.LastChangedFrom = from;
  stats_.LastChangedBarCount = count;
  stats_.CheckpointCount = static_cast<int64_t>(checkpoints_.size());
  stats_.CheckpointInterval = kAppendCheckpointInterval;
  return result;
}

int64_t Session::Len() const {
  // Readers share the lock with one another but wait for a Push or Replace in progress, so they
  // never see a half-updated session.
  std::shared_lock lock(mu_);
  return static_cast<int64_t>(bars_.size());
}

SessionStats Session::Stats() const {
  std::shared_lock lock(mu_);
  return stats_;
}

std::vector<int64_t> Session::CheckpointPositions() const {
  std::shared_lock lock(mu_);
  std::vector<int64_t> out;
  for (const appendCheckpoint& c : checkpoints_) out.push_back(c.position);
  return out;
}

core::errors::Result<std::shared_ptr<Session>> NewSession(std::shared_ptr<const Program> program,
                                                          const ExecuteOptions& options) {
  if (program == nullptr) return Fail(Error::New("program is nil"));
  return std::make_shared<Session>(std::move(program), options);
}

core::errors::Result<std::shared_ptr<const Result>> Push(Session* session, const core::context::Context& ctx,
                                                         const Bar& bar) {
  // The free functions accept a null session and return an error, where calling the member
  // directly would not be valid.
  if (session == nullptr) return Fail(Error::New("session is nil"));
  return session->Push(ctx, bar);
}

core::errors::Result<std::shared_ptr<const Result>> Replace(Session* session, const core::context::Context& ctx,
                                                            std::span<const Bar> bars) {
  if (session == nullptr) return Fail(Error::New("session is nil"));
  return session->Replace(ctx, bars);
}

int64_t Len(const Session* session) { return session == nullptr ? 0 : session->Len(); }

}  // namespace revudir_sdk::revudir
