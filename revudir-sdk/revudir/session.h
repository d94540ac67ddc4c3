// Session: a streaming formula session. It holds one compiled program, its
// execution options, the bars received so far and the result over all of
// them, and keeps that result current as bars are pushed or the bar list is
// replaced, with the least work it can prove gives the result of a full
// evaluation of the held bars:
//
//   push:    "append-stateful" (one bar from the saved state), else
//            "append-pointwise" / "bounded-suffix" (the trailing bars the
//            program looks back over), else "batch" (every bar);
//   replace: "replace-unchanged", "replace-append-stateful" (only new bars
//            appended), "replace-checkpoint-stateful" (replay from the
//            newest saved state before the first changed bar), else
//            "batch-replace" / "batch-replace-state-rebuild".
//
// Which of them a program can use is decided once, at opening. A saved
// state is recorded every 64 bars, the newest 16 kept.
//
// Results handed out are never changed afterwards: callers may keep them
// while the session moves on. A push does not copy the result: series grow
// in shared append-only storage in which each result holds its own length.
// A failed push or replace leaves the session exactly as it was.
//
// Thread-safety: every member may be called from any number of threads;
// Push and Replace hold the session's lock alone for their whole run, Len
// and Stats share it. A session holds its own reference to its program.
#ifndef REVUDIR_SDK_REVUDIR_SESSION_H_
#define REVUDIR_SDK_REVUDIR_SESSION_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "market-sdk/market/bar.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {

inline constexpr int64_t kAppendCheckpointInterval = 64;
inline constexpr size_t kMaxAppendCheckpoints = 16;

// Counters of a session's work. JSON keys: "pushCount", "replaceCount",
// "evaluatedBarCount", "candidateBarCopyCount", "lastStrategy",
// "lastEvaluatedFrom", "lastEvaluatedBarCount", "lastChangedFrom",
// "lastChangedBarCount", "checkpointCount", "checkpointInterval".
struct SessionStats {
  int64_t PushCount = 0;
  int64_t ReplaceCount = 0;
  int64_t EvaluatedBarCount = 0;
  // Earlier bars moved because a push had to enlarge the bar list.
  int64_t CandidateBarCopyCount = 0;
  std::string LastStrategy;
  int64_t LastEvaluatedFrom = 0;
  int64_t LastEvaluatedBarCount = 0;
  int64_t LastChangedFrom = 0;
  int64_t LastChangedBarCount = 0;
  int64_t CheckpointCount = 0;
  // 64 once an operation other than an unchanged replace succeeded.
  int64_t CheckpointInterval = 0;

  static const core::json::Fields<SessionStats>& JSONFields();
};

// A saved state: the incremental state after the first `position` bars.
struct appendCheckpoint {
  int64_t position = 0;
  std::shared_ptr<const AppendState> state;
};

class Session {
 public:
  Session(std::shared_ptr<const Program> program, ExecuteOptions options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Appends one bar, whose time must be later than the last held bar's,
  // and returns the result over all held bars.
  core::errors::Result<std::shared_ptr<const Result>> Push(const core::context::Context& ctx,
                                                           const market_sdk::market::Bar& bar);
  // Makes `bars` (copied) the held bars and returns the result over them;
  // an unchanged list returns the very result the session already holds.
  core::errors::Result<std::shared_ptr<const Result>> Replace(const core::context::Context& ctx,
                                                              std::span<const market_sdk::market::Bar> bars);
  // The number of held bars.
  int64_t Len() const;

  SessionStats Stats() const;
  // Positions of the saved states, oldest first.
  std::vector<int64_t> CheckpointPositions() const;
  // What the program allowed at opening.
  bool StatefulAppend() const { return statefulAppend_; }
  int64_t AppendLookback() const { return appendLookback_; }

 private:
  struct appendStep {
    Result value;
    std::shared_ptr<const AppendState> state;
  };
  core::errors::Result<appendStep> executeAppendPoint(const core::context::Context& ctx,
                                                      const market_sdk::market::Bar& bar, int64_t barCount,
                                                      const std::shared_ptr<const AppendState>& state) const;
  core::errors::Result<Result> evaluate(const core::context::Context& ctx,
                                        std::span<const market_sdk::market::Bar> bars) const;

  mutable std::shared_mutex mu_;  // guards every field below the constants
  const std::shared_ptr<const Program> program_;
  const ExecuteOptions options_;
  const int64_t appendLookback_;  // 0: unbounded
  const bool statefulAppend_;
  std::vector<market_sdk::market::Bar> bars_;
  std::shared_ptr<const Result> result_;  // null until the first evaluation
  std::shared_ptr<const AppendState> appendState_;
  std::vector<appendCheckpoint> checkpoints_;
  SessionStats stats_;
};

// Opens a session; "program is nil" without a program. The options are
// checked by every evaluation, not here.
core::errors::Result<std::shared_ptr<Session>> NewSession(std::shared_ptr<const Program> program,
                                                          const ExecuteOptions& options);

// The members, with "session is nil" (and 0 bars) for a missing session.
core::errors::Result<std::shared_ptr<const Result>> Push(Session* session, const core::context::Context& ctx,
                                                         const market_sdk::market::Bar& bar);
core::errors::Result<std::shared_ptr<const Result>> Replace(Session* session, const core::context::Context& ctx,
                                                            std::span<const market_sdk::market::Bar> bars);
int64_t Len(const Session* session);

}  // namespace revudir_sdk::revudir

#endif  // REVUDIR_SDK_REVUDIR_SESSION_H_
