/*
 * Parses the compiled-in ledger into one shared, read-only object and answers queries on it.
 * Ledger and LookupEntry return copies, so a caller's changes never reach that object, and suggest
 * returns just names. FilterLedger instead works on whatever list it is given.
 */
#include "credvault/internal/vault/ledger.h"

#include <cstdio>
#include <cstdlib>

#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/ledger_json.h"

namespace credvault::vault {

namespace json = core::json;

namespace {

struct ledgerFile {
  std::string Schema;
  std::vector<Entry> Entries;

  static const json::Fields<ledgerFile>& JSONFields() {
    static const json::Fields<ledgerFile> fields{
        {"schema", &ledgerFile::Schema},
        {"entries", &ledgerFile::Entries},
    };
    return fields;
  }
};

// C++ runs the initialiser of a local static once even when threads race to the first call; the
// others wait for it.
const ledgerFile& ledger() {
  static const ledgerFile parsed = [] {
    auto doc = json::Unmarshal<ledgerFile>(ledgerJSON());
    if (!doc) {
      // The text is fixed at build time: only a broken build gets here.
      std::fprintf(stderr, "%s\n",
                   core::fmt::Sprintf("secrets: 内嵌台账损坏：%v", doc.error()).c_str());
      // The query functions have no error result, so going on with an empty list would make every
      // identity look unknown.
      std::abort();
    }
    return std::move(*doc);
  }();
  return parsed;
}

}  // namespace

const json::Fields<Entry>& Entry::JSONFields() {
  static const json::Fields<Entry> fields{
      {"name", &Entry::Name},
      {"kind", &Entry::Kind},
      {"issuer", &Entry::Issuer, json::OmitEmpty},
      {"appliesTo", &Entry::AppliesTo, json::OmitEmpty},
      {"form", &Entry::Form},
      {"stage", &Entry::Stage, json::OmitEmpty},
      {"env", &Entry::Env},
      {"envAccount", &Entry::EnvAccount, json::OmitEmpty},
      {"scope", &Entry::Scope},
      {"required", &Entry::Required},
      {"users", &Entry::Users},
      {"purpose", &Entry::Purpose},
  };
  return fields;
}

// The length is the size of the array, so the array must hold the document's bytes alone; a
// terminating zero would become part of the text.
std::string_view ledgerJSON() { return std::string_view(kLedgerJSON, sizeof kLedgerJSON); }

std::vector<Entry> Ledger() { return ledger().Entries; }

std::optional<Entry> LookupEntry(std::string_view name) {
  for (const Entry& e : ledger().Entries) {
    if (e.Name == name) return e;
  }
  return std::nullopt;
}

std::vector<Entry> FilterLedger(const std::vector<Entry>& entries, std::string_view scope) {
  if (scope.empty()) return entries;
  std::vector<Entry> out;
  for (const Entry& e : entries) {
    if (e.Scope == scope) out.push_back(e);
  }
  return out;
}

// For "search-key" neither name contains the other, so the parts decide: "search" hits
// search-api-key and "key" hits ostra-mcp-key.
std::vector<std::string> suggest(std::string_view name) {
  const std::string lowered = core::text::ToLower(name);
  std::vector<std::string> parts;
  std::string current;
  auto isSeparator = [](char c) { return c == '-' || c == '_'; };
  for (char c : lowered) {
    if (isSeparator(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next part.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));

  std::vector<std::string> hits;
  for (const Entry& e : ledger().Entries) {
    const std::string candidate = core::text::ToLower(e.Name);
    // An empty name is found in every candidate, so it suggests the whole ledger.
    bool hit = candidate.find(lowered) != std::string::npos ||
               lowered.find(candidate) != std::string::npos;
    for (size_t i = 0; !hit && i < parts.size(); ++i) {
      hit = parts[i].size() > 2 && candidate.find(parts[i]) != std::string::npos;
    }
    if (hit) hits.push_back(e.Name);
  }
  return hits;
}

}  // namespace credvault::vault
