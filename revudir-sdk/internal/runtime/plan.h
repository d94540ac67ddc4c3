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
#include <string_view>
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
};

enum class UnaryOp : uint8_t { kPlus, kMinus, kNot, kUnknown };
// The code of a unary operator; kUnknown for any other operator.
UnaryOp unaryCode(ast::Operator op);

// Where a name's series comes from before any statement binds it.
enum class MarketField : int8_t { kNone = -1, kOpen, kHigh, kLow, kClose, kVolume, kAmount };

// The market field a name reads before any statement binds it.
MarketField marketField(std::string_view name, const dialect::Dialect& dialect);

// The distinct names a program's name nodes read, numbered in order of
// first appearance, with the market field each reads.
struct NameTable {
  std::vector<std::string> list;
  std::vector<MarketField> fields;  // per name
  std::unordered_map<std::string, int> ids;

  int add(const std::string& name, const dialect::Dialect& dialect) {
    auto [it, fresh] = ids.emplace(name, static_cast<int>(list.size()));
    if (fresh) {
      list.push_back(name);
      fields.push_back(marketField(name, dialect));
    }
    return it->second;
  }
  // -1 when no name node reads it.
  int find(const std::string& name) const {
    auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
  }
};

// What every plan decides about a node in the same way.
struct NodeBase {
  NodeKind kind = NodeKind::kNil;
  const ir::Expr* expr = nullptr;  // for messages and literal arguments
  double number = 0;
  functions::common::BinaryOp binary = functions::common::BinaryOp::kAdd;
  bool binaryKnown = false;
  UnaryOp unary = UnaryOp::kUnknown;
  int name = -1;  // kName: index into the plan's names
  std::vector<int> args;
};

// Fills n from e: its kind, and what a number, name or operator node holds;
// the operands of an operator are built with build(child) in order. A call
// gets the kind kCall and nothing more: its arguments are the caller's.
template <class Build>
void describe(NodeBase& n, const ir::Expr* e, NameTable& names, const dialect::Dialect& dialect, Build&& build) {
  n.expr = e;
  if (e == nullptr) {
    n.kind = NodeKind::kNil;
    return;
  }
  switch (e->Kind) {
    case ir::ExprKind::kNumber:
      n.kind = NodeKind::kNumber;
      n.number = e->Number;
      break;
    case ir::ExprKind::kString:
      n.kind = NodeKind::kString;
      break;
    case ir::ExprKind::kName:
      n.kind = NodeKind::kName;
      n.name = names.add(e->Name, dialect);
      break;
    case ir::ExprKind::kUnary:
      n.kind = NodeKind::kUnary;
      n.unary = unaryCode(e->Op);
      n.args.push_back(build(e->Right.get()));
      break;
    case ir::ExprKind::kBinary:
      n.kind = NodeKind::kBinary;
      n.binaryKnown = functions::common::ParseBinaryOp(ast::OperatorText(e->Op), n.binary);
      n.args.push_back(build(e->Left.get()));
      n.args.push_back(build(e->Right.get()));
      break;
    case ir::ExprKind::kCall:
      n.kind = NodeKind::kCall;
      break;
  }
}

// The statements of a plan, in program order: a drawing statement's
// arguments go to drawingArg(expr) and leave no root (-1), every other
// statement's expression to root(expr), which returns its node; then each
// statement's index among the names read (-1 when none reads it).
template <class P, class DrawingArg, class Root>
void planStatements(P& plan, const ir::Program& program, DrawingArg&& drawingArg, Root&& root) {
  for (const ir::Instruction& in : program.Instructions) {
    const bool drawing = isDrawing(in);
    plan.drawings.push_back(drawing ? 1 : 0);
    if (drawing) {
      for (const ir::ExprPtr& a : in.Expr->Args) drawingArg(a.get());
      plan.roots.push_back(-1);
      continue;
    }
    plan.roots.push_back(root(in.Expr.get()));
  }
  for (const ir::Instruction& in : program.Instructions) plan.statementNames.push_back(plan.names.find(in.Name));
}

struct Node : NodeBase {
  const Builtin* builtin = nullptr;  // kCall: null for an unknown name
  int uses = 0;         // readers among nodes and statements
  bool pinned = false;  // also read through its expression: kept for the whole run
  bool constantEMA = false;  // EMA or EXPMA of an input and a number literal
};

struct Plan {
  const revudir_sdk::dialect::Dialect* dialect = nullptr;
  std::vector<Node> nodes;
  NameTable names;  // read by name nodes
  std::unordered_map<const ir::Expr*, int> ids;
  std::vector<int> roots;           // per instruction: its node, -1 for a drawing or none
  std::vector<int> statementNames;  // per instruction: index into names, or -1
  std::vector<char> drawings;       // per instruction
  NameSet used;                     // every name node of the program
  bool datedCalls = false;          // calls REFDATE or TFILT (exchange dates of bars)
};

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
