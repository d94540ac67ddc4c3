// Analysis of one corpus item: containment, hashes, parse, inventories,
// data capabilities, compile outcome, merged diagnostics and fingerprint.
#include <algorithm>
#include <array>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <unordered_set>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "revudir-sdk/internal/corpus/internal.h"
#include "revudir-sdk/internal/dialect/dialects.h"

namespace revudir_sdk::corpus {

namespace errors = core::errors;
using diagnostic::Diagnostic;

// Reduces a source to the form used for duplicate detection: CRLF becomes LF, blanks at line ends
// go, the whole is trimmed and one newline is added. "A \r\n\r\n" becomes "A\n", and an empty
// source becomes a single newline.
std::string normalizeSource(std::string_view source) {
  std::string lf;
  lf.reserve(source.size() + 1);
  for (size_t i = 0; i < source.size(); ++i) {
    // Only a carriage return directly before a newline is dropped; a lone one stays and is not
    // treated as a line break.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    lf += source[i];
  }
  std::string joined;
  joined.reserve(lf.size() + 1);
  size_t start = 0;
  while (true) {
    size_t end = lf.find('\n', start);
    bool last = end == std::string::npos;
    // The text after the final newline is handled as a last line, possibly empty, and gets no
    // newline of its own.
    if (last) end = lf.size();
    size_t cut = end;
    while (cut > start && (lf[cut - 1] == ' ' || lf[cut - 1] == '\t')) --cut;
    joined.append(lf, start, cut - start);
    if (last) break;
    joined += '\n';
    start = end + 1;
  }
  // Trimming removes blank lines at both ends and the first line's indentation, while later lines
  // keep theirs.
  std::string out(core::text::TrimSpace(joined));
  out += '\n';
  return out;
}

// Returns the SHA-256 digest as 64 uppercase hex digits, high half of each byte first, so 0x0A is
// written "0A". Changing the letter case would make new hashes differ from stored ones.
std::string hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// The match is exact and case-sensitive. The transparent comparator lets a string_view be looked
// up without building a string.
bool isMarketField(std::string_view name) {
  static const std::set<std::string, std::less<>> kFields = {
      "C",       "H",        "L",        "O",         "V",         "TR",
      "AMO",     "DAY",      "LOW",      "VOL",       "DATE",      "HIGH",
      "HOUR",    "OPEN",     "TIME",     "YEAR",      "CLOSE",     "MONTH",
      "TIME2",   "AMOUNT",   "MINUTE",   "PERIOD",    "VOLUME",    "WEEKDAY",
      "DRAWNULL", "BARSTATUS", "ISLASTBAR", "CURRBARSCOUNT", "TOTALBARSCOUNT"};
  return kFields.contains(name);
}

namespace {

// Iterative walk in the order node, left, right, args.
void walkExpr(const ast::Expr* root, Counts& functions, Counts& fields, Counts& syntax) {
  std::vector<const ast::Expr*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    const ast::Expr* e = stack.back();
    stack.pop_back();
    syntax[std::string(ast::KindName(e->Kind))]++;
    if (e->Kind == ast::ExprKind::kCall) functions[e->Name]++;
    // The operator form is counted under the function name NOT, so it shares an entry with any
    // call written as NOT(...).
    if (e->Kind == ast::ExprKind::kUnary && e->Op == ast::Operator::kNot) functions["NOT"]++;
    if (e->Kind == ast::ExprKind::kName && isMarketField(e->Name)) fields[e->Name]++;
    // Children are pushed in reverse because the last one pushed is visited first.
    for (auto it = e->Args.rbegin(); it != e->Args.rend(); ++it) {
      if (*it) stack.push_back(it->get());
    }
    if (e->Right) stack.push_back(e->Right.get());
    if (e->Left) stack.push_back(e->Left.get());
  }
}

// Whatever is not listed counts as "ohlcv", so a field added to isMarketField lands there unless
// it is also given a line here.
std::string_view capabilityOfField(std::string_view f) {
  if (f == "AMOUNT" || f == "AMO") return "amount";
  if (f == "DATE" || f == "YEAR" || f == "MONTH" || f == "WEEKDAY" || f == "DAY") return "calendar";
  if (f == "PERIOD" || f == "TIME" || f == "TIME2" || f == "HOUR" || f == "MINUTE") {
    return "period-time";
  }
  if (f == "BARSTATUS" || f == "CURRBARSCOUNT" || f == "TOTALBARSCOUNT" || f == "ISLASTBAR") {
    return "bar-position";
  }
  if (f == "DRAWNULL") return "missing-value";
  return "ohlcv";
}

}  // namespace

// Statement kinds, expression kinds and "modifier" share the Syntax table. X:MA(C,5); therefore
// yields output, call, name and number, each once, although the last three come from the
// expression walk.
Inventory inventory(const ast::Program& program) {
  Inventory inv;
  for (const auto& st : program.Statements) {
    inv.Syntax[std::string(ast::KindName(st.Kind))]++;
    walkExpr(st.Expr.get(), inv.Functions, inv.Fields, inv.Syntax);
    for (const auto& m : st.Modifiers) {
      inv.Modifiers[m.Name]++;
      inv.Syntax["modifier"]++;
      for (const auto& a : m.Args) walkExpr(a.get(), inv.Functions, inv.Fields, inv.Syntax);
    }
  }
  return inv;
}

// Fields and functions contribute their occurrences: C used twice and AMO once give ohlcv 2 and
// amount 1. Functions outside the few tested here contribute nothing.
Counts dataCapabilities(const Counts& fields, const Counts& functions, const Counts& modifiers) {
  Counts caps;
  for (const auto& [field, n] : fields) caps[std::string(capabilityOfField(field))] += n;
  for (const auto& [fn, n] : functions) {
    if (fn == "DRAWTEXT" || fn == "STICKLINE") caps["plot"] += n;
    if (fn == "DYNAINFO") caps["realtime-quote"] += n;
    if (fn == "FINANCE") caps["financial"] += n;
  }
  // This adds the number of distinct modifier names, unlike the occurrence counts above: one
  // modifier used five times adds 1.
  if (!modifiers.empty()) caps["render-style"] += static_cast<int64_t>(modifiers.size());
  return caps;
}

namespace {

// Renders an expression without recursion: a work list of pending nodes and
// literal pieces.
std::string renderExpr(const ast::Expr* root, const std::map<std::string, std::string>& names) {
  struct Item {
    const ast::Expr* expr;  // null: emit `text`
    std::string text;
  };
  std::string out;
  std::vector<Item> work;
  // The "-" is a placeholder for a missing node. If the pointer is null, the item is treated as
  // text and prints "-", so an absent operand still shows in the output.
  work.push_back({root, "-"});
  while (!work.empty()) {
    Item it = std::move(work.back());
    work.pop_back();
    const ast::Expr* e = it.expr;
    if (e == nullptr) {
      out += it.text;
      continue;
    }
    switch (e->Kind) {
      case ast::ExprKind::kCall: {
        out += e->Name;
        out += '(';
        work.push_back({nullptr, ")"});
        // The list is consumed from its end, so arguments go on last to first, each comma above
        // the argument it precedes. For two arguments the output is first, comma, second, closing
        // bracket.
        for (size_t i = e->Args.size(); i-- > 0;) {
          work.push_back({e->Args[i].get(), "-"});
          if (i > 0) work.push_back({nullptr, ","});
        }
        break;
      }
      case ast::ExprKind::kName: {
        auto found = names.find(e->Name);
        out += found != names.end() ? found->second : e->Name;
        break;
      }
      case ast::ExprKind::kUnary:
        out += ast::OperatorText(e->Op);
        work.push_back({e->Right.get(), "-"});
        break;
      // Constants are all written as "#", so formulas differing only in their numbers render
      // alike. String literals below keep their text.
      case ast::ExprKind::kNumber:
        out += '#';
        break;
      case ast::ExprKind::kString:
        out += '\'';
        out += e->Text;
        out += '\'';
        break;
      // The remaining kinds are rendered as left, operator, right inside brackets, which keeps the
      // grouping of the tree visible.
      default:
        out += '(';
        work.push_back({nullptr, ")"});
        work.push_back({e->Right.get(), "-"});
        work.push_back({nullptr, std::string(ast::OperatorText(e->Op))});
        work.push_back({e->Left.get(), "-"});
        break;
    }
  }
  return out;
}

}  // namespace

// Hashes the program's structure. X:MA(C,5); and Y:MA(C,7); both render as "output:MA(C,#):" and
// so share a fingerprint. Statement order counts, and modifiers contribute their names but not
// their arguments.
std::string astFingerprint(const ast::Program& program) {
  std::map<std::string, std::string> names;
  std::string text;
  for (size_t i = 0; i < program.Statements.size(); ++i) {
    const auto& st = program.Statements[i];
    // The name is registered before its expression is rendered, so references to this or an
    // earlier statement become v0, v1 and so on. A reference to a later statement keeps its
    // written name.
    names[st.Name] = "v" + std::to_string(i);
    if (i > 0) text += ';';
    text += ast::KindName(st.Kind);
    text += ':';
    text += renderExpr(st.Expr.get(), names);
    text += ':';
    for (size_t k = 0; k < st.Modifiers.size(); ++k) {
      if (k > 0) text += ',';
      text += st.Modifiers[k].Name;
    }
  }
  return hash(text);
}

std::string diagnosticKey(const Diagnostic& d) {
  return core::fmt::Sprintf("%s:%d:%d:%s", d.Code, d.Span.Start.Offset, d.Span.End.Offset,
                            d.Message);
}

// Drops incoming diagnostics whose key is already present and returns everything sorted by key.
// Repeats already inside the target are kept. The keys compare as text, so with equal codes offset
// 10 comes before offset 9.
std::vector<Diagnostic> appendUniqueDiagnostics(std::vector<Diagnostic> target,
                                                std::span<const Diagnostic> incoming) {
  std::unordered_set<std::string> seen;
  for (const auto& d : target) seen.insert(diagnosticKey(d));
  for (const auto& d : incoming) {
    if (seen.insert(diagnosticKey(d)).second) target.push_back(d);
  }
  std::vector<std::pair<std::string, Diagnostic>> keyed;
  keyed.reserve(target.size());
  // The key is complete before the diagnostic is moved, since std::move is only a cast and the
  // move happens inside emplace_back.
  for (auto& d : target) keyed.emplace_back(diagnosticKey(d), std::move(d));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Diagnostic> out;
  out.reserve(keyed.size());
  for (auto& [k, d] : keyed) out.push_back(std::move(d));
  return out;
}

// Unreadable or oversized sources and unknown dialects are returned as errors; a formula that
// fails to parse or compile is a normal result, recorded in its flags and diagnostics.
errors::Result<Analysis> analyzeItem(const std::string& base, const ManifestItem& item) {
  auto path = ResolveSource(base, item.SourcePath);
  RETURN_IF_ERROR(path);
  // Asking for one byte beyond the limit makes an oversized file recognizable, while a source of
  // exactly the limit passes.
  auto source = readFile(*path, kSourceLimit + 1);
  RETURN_IF_ERROR(source);
  if (source->size() > kSourceLimit) return errors::Fail(errors::Error::New("source exceeds 2 MiB"));

  Analysis a;
  ItemReport& r = a.Item;
  r.ID = item.ID;
  r.Dialect = item.Dialect;
  r.RevudirType = item.RevudirType;
  r.Pane = item.Pane;
  r.Markets = item.Markets;
  r.SecurityTypes = item.SecurityTypes;
  r.Periods = item.Periods;
  r.OriginalSHA256 = hash(*source);
  r.NormalizedSHA256 = hash(normalizeSource(*source));

  // Loading the manifest let only known dialects through.
  const dialect::Dialect* language = dialect::Find(item.Dialect);
  if (language == nullptr) {
    return errors::Fail(core::fmt::Errorf("item %s has unsupported dialect %q", item.ID, item.Dialect));
  }
  dialect::ParseResult parsed = language->Frontend.Parse(*source);
  r.ParsePassed = !diagnostic::HasErrors(parsed.Diagnostics);
  // Without a clean parse the tables stay empty, so a broken formula adds no functions or fields
  // to the counts.
  if (r.ParsePassed) {
    Inventory inv = inventory(parsed.Program);
    // This has to come before the moves below, which empty the tables it reads.
    r.DataCapabilities = dataCapabilities(inv.Fields, inv.Functions, inv.Modifiers);
    r.Functions = std::move(inv.Functions);
    r.Fields = std::move(inv.Fields);
    r.Modifiers = std::move(inv.Modifiers);
    r.Syntax = std::move(inv.Syntax);
  }
  // Compilation starts from the source again and runs even after a failed parse. Diagnostics that
  // both passes report with the same key are merged in the next step.
  CompileOutcome compiled = compileSource(*source, item.Dialect, item.Parameters);
  r.CompilePassed = compiled.Passed;
  r.Diagnostics = appendUniqueDiagnostics(std::move(parsed.Diagnostics), compiled.Diagnostics);
  // Moving the diagnostics out left the program intact, so it can still be read here. After a
  // failed parse the fingerprint remains empty.
  if (r.ParsePassed) a.Fingerprint = astFingerprint(parsed.Program);
  return a;
}

}  // namespace revudir_sdk::corpus
