// The evaluator's form of a compiled program: every expression node with its
// operator code or resolved built-in decided once, identical pure calls
// merged into one node, and the use counts that let a run free (or reuse
// the storage of) an intermediate series as soon as its last reader is done.
//
// Built once per program (Prepare) and only read afterwards, so any number
// of runs may share one Plan. Executor is the state of one run.
#ifndef REVUDIR_SDK_INTERNAL_RUNTIME_PLAN_H_
#define REVUDIR_SDK_INTERNAL_RUNTIME_PLAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "revudir-sdk/internal/functions/common/elementwise.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

enum class NodeKind : uint8_t {
  kNil,  // a missing expression
  kNumber,
  kString,
  kName,
  kUnary,
  kBinary,
  kCall,  // a built-in of the dispatch table (or an unknown name)
  kTestSkip,
  kIFC,
  kDataString,       // CALCSTOCKINDEX, BLOCKSETNUM, HORCALC, INSORT, INSUM
  kMarketStatistic,  // BETA, IVOLAT
  kUnsupported,      // a node of no known kind
};

enum class UnaryOp : uint8_t { kPlus, kMinus, kNot, kUnknown };

struct Node {
  NodeKind kind = NodeKind::kNil;
  const ir::Expr* expr = nullptr;  // for messages and literal arguments
  double number = 0;
  functions::common::BinaryOp binary = functions::common::BinaryOp::kAdd;
  bool binaryKnown = false;
  UnaryOp unary = UnaryOp::kUnknown;
  const Builtin* builtin = nullptr;  // kCall: null for an unknown name
  int name = -1;                     // kName: index into Plan::names
  std::vector<int> args;
  int uses = 0;         // readers among nodes and statements
  bool pinned = false;  // also read through its expression: kept for the whole run
  bool constantEMA = false;  // EMA or EXPMA of an input and a number literal
};

// Where a name's series comes from before any statement binds it.
enum class MarketField : int8_t { kNone = -1, kOpen, kHigh, kLow, kClose, kVolume, kAmount };

struct Plan {
  std::string dialect;
  std::vector<Node> nodes;
  std::vector<std::string> names;   // distinct names read by name nodes
  std::vector<MarketField> fields;  // per name
  std::unordered_map<const ir::Expr*, int> ids;
  std::vector<int> roots;           // per instruction: its node, -1 for a drawing or none
  std::vector<int> statementNames;  // per instruction: index into names, or -1
  std::vector<char> drawings;       // per instruction
  NameSet used;                     // every name node of the program
  bool datedCalls = false;          // calls REFDATE or TFILT (exchange dates of bars)
};

// The market field a name reads before any statement binds it.
MarketField marketField(std::string_view name, std::string_view dialect);

Plan buildPlan(const ir::Program& program);

// The state of one run over a Plan: the value of every node evaluated so far.
class Executor {
 public:
  // `names` holds, per Plan name, the series it reads now (null: unknown).
  Executor(const Plan& plan, const Run& run, std::vector<const Series*> names);

  // The value of node id, evaluated once per run.
  Expected<const Operand*> node(int id);
  // A series of the node's value that the caller may keep.
  Expected<Value> valueOf(const ir::Expr* expr);
  // The statement's value, giving up the node's own copy when it was the last
  // reader.
  Expected<Series> statement(int instruction);
  // From now on names bound to the statement read `series`.
  void bind(int instruction, const Series* series);

 private:
  struct Slot {
    bool done = false;
    int remaining = 0;
    std::optional<Operand> value;
  };
  Expected<Operand> compute(const Node& n);
  Expected<Operand> binary(const Node& n);
  Expected<Operand> unary(const Node& n);
  Expected<Operand> callNode(const Node& n);
  // Evaluates two constant-period EMA nodes in one loop when both periods
  // pass their checks (so neither call can fail after its input): the same
  // values and, in argument order, the same errors as one call after the
  // other.
  core::errors::Status emaPair(int left, int right);
  // One reader of node id is done with it.
  void release(int id);
  // The node's series storage when this reader is its last and nothing else
  // holds it (so it may be overwritten), else nothing.
  std::optional<Series> takeIfLast(int id);

  const Plan& plan_;
  const Run& run_;
  std::vector<const Series*> names_;
  std::vector<Slot> slots_;
};

}  // namespace revudir_sdk::runtime

#endif  // REVUDIR_SDK_INTERNAL_RUNTIME_PLAN_H_
