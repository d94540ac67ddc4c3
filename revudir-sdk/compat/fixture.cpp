// Strict decoding and validation of compatibility fixtures.
#include <cmath>
#include <limits>

#include "core/file/file.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/json/map_value.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "revudir-sdk/compat/compat.h"
#include "revudir-sdk/compat/internal.h"
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::compat {

using core::text::IsBlank;

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;

// The table links JSON keys to members. It is built on the first call and shared by reference
// afterwards, like the other tables below.
const json::Fields<Provenance>& Provenance::JSONFields() {
  static const json::Fields<Provenance> fields{
      {"kind", &Provenance::Kind},
      {"platform", &Provenance::Platform},
      {"version", &Provenance::Version},
      {"exportedAt", &Provenance::ExportedAt},
      {"source", &Provenance::Source},
  };
  return fields;
}

const json::Fields<Market>& Market::JSONFields() {
  static const json::Fields<Market> fields{
      {"security", &Market::Security},
      {"period", &Market::Period},
      {"adjustment", &Market::Adjustment},
  };
  return fields;
}

const json::Fields<Tolerance>& Tolerance::JSONFields() {
  static const json::Fields<Tolerance> fields{
      {"absolute", &Tolerance::Absolute},
      {"relative", &Tolerance::Relative},
  };
  return fields;
}

const json::Fields<MatrixCell>& MatrixCell::JSONFields() {
  static const json::Fields<MatrixCell> fields{
      {"suite", &MatrixCell::Suite},
      {"family", &MatrixCell::Family},
  };
  return fields;
}

// Lists the keys of a fixture document. Which of them must hold a value is decided in Validate,
// where matrix alone may be absent.
const json::Fields<Fixture>& Fixture::JSONFields() {
  static const json::Fields<Fixture> fields{
      {"schemaVersion", &Fixture::SchemaVersion},
      {"id", &Fixture::ID},
      {"dialect", &Fixture::Dialect},
      {"revudir", &Fixture::Revudir},
      {"parameters", &Fixture::Parameters},
      {"provenance", &Fixture::Provenance},
      {"market", &Fixture::Market},
      {"tolerance", &Fixture::Tolerance},
      {"bars", &Fixture::Bars},
      {"expected", &Fixture::Expected},
      {"matrix", &Fixture::Matrix},
  };
  return fields;
}

// Stops at the first broken rule, so the order of the checks decides which message a fixture with
// several faults gets.
errors::Status Fixture::Validate() const {
  auto fail = [](std::string text) { return errors::Fail(errors::Error::New(std::move(text))); };
  // The qualifier is needed because the member of the same name hides the namespace constant.
  if (SchemaVersion != compat::SchemaVersion) {
    return errors::Fail(Errorf("schemaVersion must be %d", compat::SchemaVersion));
  }
  if (IsBlank(ID)) return fail("id is required");
  if (dialect::Find(Dialect) == nullptr) return fail("dialect must be tdx or ths");
  if (IsBlank(Revudir)) return fail("revudir is required");
  if (Provenance.Kind != "platform-export" && Provenance.Kind != "documented-example") {
    return fail("provenance kind must be platform-export or documented-example");
  }
  if (IsBlank(Provenance.Platform) || IsBlank(Provenance.Version) || IsBlank(Provenance.Source)) {
    return fail("provenance platform, version and source are required");
  }
  // The parsed time serves the check alone; ExportedAt keeps its original text.
  if (auto t = core::time::Parse(core::time::RFC3339, Provenance.ExportedAt); !t) {
    return errors::Fail(Errorf("provenance exportedAt must be RFC3339: %w", t.error()));
  }
  if (IsBlank(Market.Security) || IsBlank(Market.Period) || IsBlank(Market.Adjustment)) {
    return fail("market security, period and adjustment are required");
  }
  if (Bars.empty()) return fail("bars must not be empty");
  if (auto st = revudir::MarketDataFromBars(Bars).Validate(); !st) {
    return errors::Fail(Errorf("invalid bars: %w", st.error()));
  }
  // Written as a negation so that NaN is refused too: every ordered comparison with NaN is false,
  // so !(x >= 0) holds for it as it does for -1. Positive infinity passes that test and needs the
  // second one.
  auto bad = [](double x) { return !(x >= 0) || std::isinf(x); };
  if (bad(Tolerance.Absolute) || bad(Tolerance.Relative)) {
    return fail("tolerances must be finite and non-negative");
  }
  if (Expected.empty()) return fail("expected series must not be empty");
  // A fixture without a matrix is valid; BuildCoverage lists it as unassigned unless it is a
  // documented example.
  if (Matrix && (IsBlank(Matrix->Suite) || IsBlank(Matrix->Family))) {
    return fail("matrix suite and family are required when matrix is present");
  }
  for (const auto& [name, values] : Expected) {
    if (IsBlank(name)) return fail("expected series name must not be empty");
    // A series needs one entry per bar, and a null counts as an entry. Two bars with [null,11]
    // pass, while [11] fails.
    if (values.size() != Bars.size()) {
      return errors::Fail(Errorf("expected series %s has %d values, want %d", name,
                                 values.size(), Bars.size()));
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // An empty slot stands for null and is accepted; a value that is present must be finite.
      if (values[i] && !std::isfinite(*values[i])) {
        return errors::Fail(Errorf("expected series %s[%d] must be finite or null", name, i));
      }
    }
  }
  return {};
}

// Accepts exactly one JSON value, with nothing but white space after it, and returns it only once
// Validate has passed.
errors::Result<Fixture> Decode(std::string_view text) {
  // Blank input is reported as an end-of-file error instead of reaching the parser.
  if (core::text::TrimSpace(text).empty()) {
    return errors::Fail(Errorf("decode fixture: %w", errors::ErrEOF));
  }
  auto doc = json::ParseFirst(text);
  if (!doc) return errors::Fail(Errorf("decode fixture: %w", doc.error()));
  Fixture f;
  if (auto st = json::DecodeValue(doc->root(), &f, json::Mode::kStrict, ""); !st) {
    return errors::Fail(Errorf("decode fixture: %w", st.error()));
  }
  std::string_view rest = doc->rest();
  if (!core::text::TrimSpace(rest).empty()) {
    // The second value is parsed only to choose the message. A further valid value gives "multiple
    // JSON values", while text that does not parse gives its own syntax error.
    auto second = json::ParseFirst(rest);
    if (!second) return errors::Fail(Errorf("decode trailing fixture content: %w", second.error()));
    return errors::Fail(errors::Error::New("fixture contains multiple JSON values"));
  }
  // The error is passed on without a prefix, so "{}" yields plain "schemaVersion must be 1".
  if (auto st = f.Validate(); !st) return errors::Fail(st.error());
  return f;
}

errors::Result<std::string> readWhole(const std::string& path) { return core::file::ReadFile(path); }

// Errors from reading and decoding are returned as they are; BuildCoverage adds the file name.
errors::Result<Fixture> Load(const std::string& path) {
  auto text = readWhole(path);
  RETURN_IF_ERROR(text);
  return Decode(*text);
}
}  // namespace revudir_sdk::compat
