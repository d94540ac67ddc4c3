/*
 * Builds the syntax tree of a formula by recursive descent over the token list from lex. A program
 * is a run of statements, each a name with := or :, or a bare call, and expressions come from
 * precedence climbing over unary and primary rules. The rules share one token index, one
 * diagnostics list and the depth state. After a fault they report it and either keep what was read
 * or skip past the next semicolon, so later statements still get parsed. Both recursion and tree
 * height are bounded, since even freeing a deep tree recurses.
 */
#include "revudir-sdk/internal/dialect/shared/parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "revudir-sdk/internal/dialect/shared/lexer.h"

namespace revudir_sdk::dialect::shared {
namespace {

using ast::Expr;
using ast::ExprKind;
using ast::ExprPtr;
using K = TokenKind;

// A parsed expression with the depth of its tree (a leaf is 1).
struct parsed {
  ExprPtr expr;
  // 0 goes with a null expr: the rule failed and the reason is already reported.
  int depth = 0;
  explicit operator bool() const { return expr != nullptr; }
};

// Binary precedence; 0 for a token that is no binary operator.
int precedence(K k) {
  switch (k) {
    case K::kOr: return 1;
    case K::kAnd: return 2;
    case K::kEqual:
    case K::kNotEqual:
    case K::kLess:
    case K::kLessEqual:
    case K::kGreater:
    case K::kGreaterEqual: return 5;
    case K::kPlus:
    case K::kMinus: return 10;
    case K::kStar:
    case K::kSlash:
    case K::kPercent: return 20;
    default: return 0;
  }
}

class parser {
 public:
  parser(std::vector<Token> tokens, std::vector<diagnostic::Diagnostic> diags, std::string_view dialect)
      : tokens_(std::move(tokens)), dialect_(dialect), diags_(std::move(diags)) {}

  ParseResult parseProgram() {
    ast::Program program;
    program.Dialect = dialect_;
    while (!at(K::kEOF)) {
      size_t before = index_;
      std::optional<ast::Statement> st = parseStatement();
      if (st) program.Statements.push_back(std::move(*st));
      // Ensures progress: a turn that consumed no token would otherwise repeat for ever.
      if (index_ == before) advance();
    }
    return ParseResult{std::move(program), std::move(diags_)};
  }

 private:
  // Counts nesting on entry to the recursive rule and releases it on exit.
  struct depthGuard {
    // Tied to scope, so the count drops again on each return path of parseUnary.
    explicit depthGuard(int& d) : d_(d) { ++d_; }
    ~depthGuard() { --d_; }
    int& d_;
  };

  // Needs no bounds test because the list ends with an eof token and advance does not step past
  // it.
  const Token& current() const { return tokens_[index_]; }
  bool at(K kind) const { return current().Kind == kind; }
  const Token& peek(size_t distance) const {
    return index_ + distance < tokens_.size() ? tokens_[index_ + distance] : tokens_.back();
  }
  // The reference stays good while parsing goes on, as tokens_ is not changed after construction;
  // callers keep such references across further rules.
  const Token& advance() {
    const Token& t = tokens_[index_];
    if (t.Kind != K::kEOF) ++index_;
    return t;
  }
  bool match(K kind) {
    if (!at(kind)) return false;
    advance();
    return true;
  }
  // On a mismatch nothing is consumed, so the caller decides whether to skip or to go on from the
  // same token.
  const Token* expect(K kind, const char* code, const char* message) {
    if (at(kind)) return &advance();
    errorAt(code, message, current().Span);
    return nullptr;
  }
  void errorAt(const char* code, std::string message, const span::Span& at) {
    diags_.push_back(diagnostic::Error(code, std::move(message), dialect_, at));
  }

  // Skips to just after the next ";" or to "eof".
  void sync() {
    while (!at(K::kEOF)) {
      if (advance().Kind == K::kSemicolon) return;
    }
  }

  // Records the depth fault once; every rule then unwinds without parsing or
  // reporting more, and the statement is dropped.
  void tooDeep(int depth) {
    if (tooDeep_) return;
    tooDeep_ = true;
    errorAt("RES003", core::fmt::Sprintf("expression depth %d exceeds limit %d", depth, kMaxParseDepth),
            current().Span);
  }

  // A statement dropped for depth resumes after its ";".
  std::nullopt_t dropTooDeep() {
    // Cleared here, or the next statement would be dropped as well.
    tooDeep_ = false;
    sync();
    return std::nullopt;
  }

  std::optional<ast::Statement> parseStatement() {
    // A named statement has := or : after its name, so a name followed by ( is read as a bare
    // call.
    if (at(K::kIdentifier) && peek(1).Kind == K::kLParen) return parseDrawingStatement();
    const Token* name = expect(K::kIdentifier, "PAR001", "expected statement name");
    if (name == nullptr) {
      sync();
      return std::nullopt;
    }
    K op = current().Kind;
    if (!match(K::kAssign) && !match(K::kColon)) {
      errorAt("PAR002", "expected := for assignment or : for visible output", current().Span);
      // Costs the text up to the next semicolon: in A B:1; the fault after A takes B:1 with it.
      sync();
      return std::nullopt;
    }
    parsed e = parseExpression(0);
    // Tested before the plain failure, as both give an empty result but only this one has a flag
    // to clear.
    if (tooDeep_) return dropTooDeep();
    if (!e) {
      sync();
      return std::nullopt;
    }
    ast::Statement st;
    st.Kind = op == K::kAssign ? ast::StatementKind::kAssign : ast::StatementKind::kOutput;
    st.Name = name->Lexeme;
    // Merged before the expression is moved out of e on the next line.
    st.Span = span::Merge(name->Span, e.expr->Span);
    st.Expr = std::move(e.expr);
    if (st.Kind == ast::StatementKind::kOutput) {
      // Assignments take no modifiers, so A:=1,X; fails at the comma with PAR005.
      parseModifiers(st.Modifiers);
      if (tooDeep_) return dropTooDeep();
    }
    // A missing semicolon does not drop the statement: A:1 B:2; reports PAR005 at B, keeps A and
    // reads B:2 as the next one.
    if (const Token* semi = expect(K::kSemicolon, "PAR005", "expected ; after statement")) {
      st.Span.End = semi->Span.End;
    }
    return st;
  }

  std::optional<ast::Statement> parseDrawingStatement() {
    size_t first = index_;
    // Lets the check below see whether the expression already reported a fault, so one mistake
    // does not get a second message.
    size_t reported = diags_.size();
    parsed e = parseExpression(0);
    if (tooDeep_) return dropTooDeep();
    if (!e || e.expr->Kind != ExprKind::kCall) {
      if (e && diags_.size() == reported) reportNotSingleCall(*e.expr);
      sync();
      return std::nullopt;
    }
    const Token& head = tokens_[first];
    ast::Statement st;
    st.Kind = ast::StatementKind::kOutput;
    // The offset makes the name unique in the program, and no source name can start with $. In
    // A:1;F(C); the call starts at offset 4 and becomes $DRAW_4.
    st.Name = core::fmt::Sprintf("$DRAW_%d", head.Span.Start.Offset);
    st.Span = span::Merge(head.Span, e.expr->Span);
    st.Expr = std::move(e.expr);
    parseModifiers(st.Modifiers);
    if (tooDeep_) return dropTooDeep();
    if (const Token* semi = expect(K::kSemicolon, "PAR005", "expected ; after statement")) {
      st.Span.End = semi->Span.End;
    }
    return st;
  }

  // A statement that opens with a call but goes on (MA(C,5)>O;) would vanish
  // silently; report it like any other bare expression (C>O;), at the token
  // after the leading call.
  void reportNotSingleCall(const Expr& e) {
    const Expr* lead = &e;
    while (lead->Kind == ExprKind::kBinary && lead->Left) lead = lead->Left.get();
    // In MA(C,5)>O; the call ends at 7, and the first token that starts there or later is the >
    // sign.
    int64_t end = lead->Span.End.Offset;
    const Token* after = &tokens_.back();
    for (const Token& t : tokens_) {
      if (t.Span.Start.Offset >= end) {
        after = &t;
        break;
      }
    }
    errorAt("PAR002", "expected := for assignment or : for visible output", after->Span);
  }

  void parseModifiers(std::vector<ast::Modifier>& out) {
    while (at(K::kComma)) {
      advance();
      const Token* id = expect(K::kIdentifier, "PAR003", "expected output modifier");
      if (id == nullptr) return;
      ast::Modifier m;
      m.Name = id->Lexeme;
      m.Span = id->Span;
      if (match(K::kLParen)) {
        if (!at(K::kRParen)) {
          do {
            parsed a = parseExpression(0);
            if (tooDeep_) return;
            // A missing argument is reported and left out, and reading goes on after the next
            // comma.
            if (a) m.Args.push_back(std::move(a.expr));
          } while (match(K::kComma));
        }
        if (const Token* close = expect(K::kRParen, "PAR004", "expected ) after modifier arguments")) {
          m.Span.End = close->Span.End;
        }
      }
      out.push_back(std::move(m));
    }
  }

  // Reads a unary operand, then takes operators whose precedence is at least minimum. In 1+2*3 the
  // right side of + is read with minimum 11, so * (20) joins it; in 1-2-3 the second - (10) is
  // below 11 and falls back to the outer loop, giving (1-2)-3.
  parsed parseExpression(int minimum) {
    parsed left = parseUnary();
    if (!left) return {};
    for (;;) {
      int p = precedence(current().Kind);
      if (p == 0 || p < minimum) return left;
      const Token& op = advance();
      parsed right = parseExpression(p + 1);
      if (tooDeep_) return {};
      // The right side has reported its fault and the left is kept, so A:1+; still gives a
      // statement whose expression is 1.
      if (!right) return left;
      auto node = std::make_unique<Expr>(ExprKind::kBinary, span::Merge(left.expr->Span, right.expr->Span));
      node->Op = ast::ParseOperator(op.Lexeme);
      node->Left = std::move(left.expr);
      node->Right = std::move(right.expr);
      // A long chain (1+1+...+1) is built here without recursion but makes a
      // deep tree; bound it like nesting.
      int depth = std::max(left.depth, right.depth) + 1;
      if (depth > kMaxParseDepth) {
        tooDeep(depth);
        return {};
      }
      left = parsed{std::move(node), depth};
    }
  }

  parsed parseUnary() {
    // Recursion passes through here for parentheses, arguments and unary operators, so one counter
    // covers them. ((1)) reaches 3 although its tree has depth 1.
    depthGuard guard(nesting_);
    if (nesting_ > kMaxParseDepth) {
      tooDeep(nesting_);
      return {};
    }
    // Signs and NOT bind tighter than any binary operator: NOT A>B groups as (NOT A)>B.
    if (!at(K::kPlus) && !at(K::kMinus) && !at(K::kNot)) return parsePrimary();
    const Token& op = advance();
    parsed operand = parseUnary();
    if (!operand) return {};
    auto node = std::make_unique<Expr>(ExprKind::kUnary, span::Merge(op.Span, operand.expr->Span));
    node->Op = ast::ParseOperator(op.Lexeme);
    node->Right = std::move(operand.expr);
    int depth = operand.depth + 1;
    if (depth > kMaxParseDepth) {
      tooDeep(depth);
      return {};
    }
    return parsed{std::move(node), depth};
  }

  parsed parsePrimary() {
    const Token& tok = current();
    switch (tok.Kind) {
      case K::kNumber: {
        advance();
        auto node = std::make_unique<Expr>(ExprKind::kNumber, tok.Span);
        auto v = core::strconv::ParseFloat(tok.Lexeme, 64);
        if (v.has_value()) {
          node->Number = *v;
        } else {
          // Keep 0 rather than an infinity: the tree stays writable as JSON.
          errorAt("PAR006", "invalid number", tok.Span);
        }
        return parsed{std::move(node), 1};
      }
      case K::kString: {
        advance();
        auto node = std::make_unique<Expr>(ExprKind::kString, tok.Span);
        node->Text = tok.Lexeme;
        return parsed{std::move(node), 1};
      }
      case K::kIdentifier: {
        advance();
        if (!at(K::kLParen)) {
          auto node = std::make_unique<Expr>(ExprKind::kName, tok.Span);
          node->Name = tok.Lexeme;
          return parsed{std::move(node), 1};
        }
        advance();
        auto node = std::make_unique<Expr>(ExprKind::kCall, tok.Span);
        node->Name = tok.Lexeme;
        // The call alone counts 1 and a deeper argument raises it: MA(C,5) has depth 2.
        int depth = 1;
        if (!at(K::kRParen)) {
          do {
            parsed a = parseExpression(0);
            if (tooDeep_) return {};
            if (a) {
              depth = std::max(depth, a.depth + 1);
              node->Args.push_back(std::move(a.expr));
            }
          } while (match(K::kComma));
        }
        // Without the ) the call is kept, with a span that covers just its name.
        if (const Token* close = expect(K::kRParen, "PAR007", "expected ) after function arguments")) {
          node->Span.End = close->Span.End;
        }
        return parsed{std::move(node), depth};
      }
      case K::kLParen: {
        const Token& open = advance();
        parsed inner = parseExpression(0);
        if (tooDeep_) return {};
        const Token* close = expect(K::kRParen, "PAR008", "expected ) after expression");
        // The group makes no node: it widens the inner span from "(" to ")",
        // or to the inner end when ")" is missing.
        if (inner) {
          inner.expr->Span.Start = open.Span.Start;
          if (close != nullptr) inner.expr->Span.End = close->Span.End;
        }
        return inner;
      }
      default:
        // Consumes nothing, as the token may be the comma, ) or ; that a caller is waiting for.
        errorAt("PAR009", "expected expression", tok.Span);
        return {};
    }
  }

  std::vector<Token> tokens_;
  size_t index_ = 0;
  std::string dialect_;
  std::vector<diagnostic::Diagnostic> diags_;
  int nesting_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

ParseResult Parse(std::string_view source, std::string_view dialect) {
  // The lexer's diagnostics are handed in first and the parser appends its own, which gives
  // lexical before syntax faults.
  LexResult lexed = lex(source, dialect);
  return parser(std::move(lexed.Tokens), std::move(lexed.Diagnostics), dialect).parseProgram();
}

}  // namespace revudir_sdk::dialect::shared
