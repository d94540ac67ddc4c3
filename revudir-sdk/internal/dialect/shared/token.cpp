/*
 * Gives each token kind one fixed text through a single switch.
 */
#include "revudir-sdk/internal/dialect/shared/token.h"

namespace revudir_sdk::dialect::shared {

// The views point at string literals, so they stay valid for the whole run. The text belongs to
// the kind, not to the spelling in the source: a token written "&&" is still named "AND".
std::string_view KindName(TokenKind k) {
  // There is no default case, so compilers that check enum switches can warn when a new kind is
  // not handled.
  switch (k) {
    case TokenKind::kIdentifier: return "identifier";
    case TokenKind::kAnd: return "AND";
    case TokenKind::kOr: return "OR";
    case TokenKind::kNot: return "NOT";
    case TokenKind::kNumber: return "number";
    case TokenKind::kString: return "string";
    case TokenKind::kLParen: return "(";
    case TokenKind::kRParen: return ")";
    case TokenKind::kComma: return ",";
    case TokenKind::kSemicolon: return ";";
    case TokenKind::kColon: return ":";
    case TokenKind::kPlus: return "+";
    case TokenKind::kMinus: return "-";
    case TokenKind::kStar: return "*";
    case TokenKind::kSlash: return "/";
    case TokenKind::kPercent: return "%";
    case TokenKind::kAssign: return ":=";
    case TokenKind::kLess: return "<";
    case TokenKind::kLessEqual: return "<=";
    case TokenKind::kGreater: return ">";
    case TokenKind::kGreaterEqual: return ">=";
    case TokenKind::kNotEqual: return "<>";
    case TokenKind::kEqual: return "=";
    case TokenKind::kInvalid: return "invalid";
    case TokenKind::kEOF: return "eof";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

}  // namespace revudir_sdk::dialect::shared
