/*
 * Turns a ledger identity into the address where its token is exchanged, and reports that routing
 * for the ledger's business tokens. LoadIssuers reads and validates the address table, IssuerOf
 * takes the issuer's name from the ledger, and IssuerURL joins the two. ResolveRouting applies the
 * same precedence row by row, but keeps a failure as text in the row instead of stopping. Both
 * look at the exchange address variable first, so the override works even when the table cannot be
 * loaded.
 */
#include "credvault/internal/vault/issuers.h"

#include <algorithm>

#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/json/decode.h"
#include "core/json/map_value.h"
#include "core/json/parse.h"
#include "core/text/unicode.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/ledger.h"

namespace credvault::vault {

namespace errors = core::errors;
namespace json = core::json;
using core::fmt::Errorf;

namespace {

std::string trimmed(std::string_view s) { return std::string(core::text::TrimSpace(s)); }

}  // namespace

const json::Fields<IssuerConfig>& IssuerConfig::JSONFields() {
  static const json::Fields<IssuerConfig> fields{
      {"schema", &IssuerConfig::Schema},
      {"issuers", &IssuerConfig::Issuers},
      {"default", &IssuerConfig::Default, json::OmitEmpty},
  };
  return fields;
}

const json::Fields<IssuerRouting>& IssuerRouting::JSONFields() {
  static const json::Fields<IssuerRouting> fields{
      {"Identity", &IssuerRouting::Identity},
      {"Issuer", &IssuerRouting::Issuer},
      {"URL", &IssuerRouting::URL},
      {"Source", &IssuerRouting::Source},
      {"Err", &IssuerRouting::Err},
  };
  return fields;
}

// A path from the environment is returned without asking for the data directory, so a named table
// works even where DataDir fails.
errors::Result<std::string> IssuersPath() {
  std::string path = Getenv(kIssuersFileEnv);
  if (!path.empty()) return path;
  auto dir = DataDir();
  if (!dir) return errors::Fail(Errorf("找不到用户目录：%w", dir.error()));
  return core::filepath::Join(*dir, "issuers.json");
}

errors::Result<IssuerConfig> LoadIssuers() {
  auto path = IssuersPath();
  RETURN_IF_ERROR(path);
  // A table named by the environment must meet the same owner and mode rule
  // as the one in the data directory: it decides where passwords are sent.
  static const TrustRule kNamedTable{022, true, "设 RAVU_ISSUERS_FILE 指向属于自己的文件"};
  auto text = Getenv(kIssuersFileEnv).empty() ? ReadDataFile(*path) : ReadTrustedFile(*path, kNamedTable);
  if (!text) {
    // A missing table is a normal state, also when the environment names it: the lookups then
    // report a missing address rather than a read failure.
    if (errors::Is(text.error(), errors::ErrNotExist)) return IssuerConfig{std::string(kIssuersSchema), {}, ""};
    if (errors::Is(text.error(), ErrUntrusted)) return errors::Fail(text.error());
    return errors::Fail(Errorf("读颁发方地址表 %s：%w", *path, text.error()));
  }
  IssuerConfig table;
  if (auto st = json::DecodeText(*text, &table, json::Mode::kLenient); !st) {
    return errors::Fail(Errorf("解析颁发方地址表 %s：%w", *path, st.error()));
  }
  // An absent or empty schema is accepted; anything else must match exactly.
  if (!table.Schema.empty() && table.Schema != kIssuersSchema) {
    return errors::Fail(Errorf("颁发方地址表 %s 的 schema 是 %q，本程序只认 %q", *path, table.Schema, kIssuersSchema));
  }
  // One bad address rejects the whole table, for every issuer. The map iterates in name order, so
  // among several bad entries the error names the first by issuer.
  for (const auto& [issuer, address] : table.Issuers) {
    // Byte for byte, before any trimming.
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
      return errors::Fail(Errorf("颁发方地址表 %s：%q 的地址 %q 不是 http/https 绝对地址", *path, issuer, address));
    }
  }
  return table;
}

// Succeeds just for a business token whose issuer is not blank. Unknown names and plain
// credentials wrap different errors, so a caller can tell them apart with errors::Is.
errors::Result<std::string> IssuerOf(std::string_view identity) {
  auto entry = LookupEntry(identity);
  if (!entry) return errors::Fail(Errorf("%w：%s", ErrNotInLedger, identity));
  if (entry->Kind == kKindBusinessToken) {
    if (!core::text::IsBlank(entry->Issuer)) return entry->Issuer;
    return errors::Fail(Errorf("清单里 %s 没写颁发方——业务令牌必须写明谁发的，否则换取无处可去", identity));
  }
  return errors::Fail(Errorf("%w：%s 是凭据（适用于 %s），没有颁发方", ErrNotExchangeable, identity, entry->AppliesTo));
}

errors::Result<std::string> IssuerURL(std::string_view identity) {
  // Returns before the ledger is consulted, so even an identity the ledger does not know gets this
  // address.
  if (std::string env = Getenv(kExchangeURLEnv); !env.empty()) return env;
  auto issuer = IssuerOf(identity);
  RETURN_IF_ERROR(issuer);
  auto table = LoadIssuers();
  RETURN_IF_ERROR(table);
  if (auto it = table->Issuers.find(*issuer); it != table->Issuers.end()) {
    if (std::string url = trimmed(it->second); !url.empty()) return url;
  }
  if (std::string url = trimmed(table->Default); !url.empty()) return url;
  auto path = IssuersPath();
  return errors::Fail(Errorf(
      "%w：%s 归 %q 颁发，而 %s 里没有它的地址\n"
      "  写进去：{\"schema\":%q,\"issuers\":{%q:\"https://…/exchange\"}}\n"
      "  或本地一把梭：设 %s 指向一个颁发服务",
      ErrNoIssuerAddress, identity, *issuer, path ? *path : "", kIssuersSchema, *issuer, kExchangeURLEnv));
}

std::vector<IssuerRouting> ResolveRouting() {
  const std::string env = Getenv(kExchangeURLEnv);
  // Loaded once for all rows. A failure is held back until a row needs the table, and then each
  // such row carries the same text.
  auto table = LoadIssuers();
  std::vector<IssuerRouting> rows;
  for (const Entry& e : Ledger()) {
    if (e.Kind != kKindBusinessToken) continue;
    IssuerRouting row{e.Name, e.Issuer, "", "", ""};
    const bool has_issuer = !core::text::IsBlank(e.Issuer);
    if (!env.empty()) {
      row.URL = env;
      row.Source = "env:" + std::string(kExchangeURLEnv);
    } else if (!table) {
      row.Err = table.error().text();
    } else if (!has_issuer) {
      row.Err = "清单里没写颁发方";
    } else if (auto it = table->Issuers.find(e.Issuer);
               it != table->Issuers.end() && !trimmed(it->second).empty()) {
      row.URL = trimmed(it->second);
      row.Source = "file";
    } else if (!trimmed(table->Default).empty()) {
      row.URL = trimmed(table->Default);
      row.Source = "file:default";
    } else {
      row.Err = "地址表里没有这个颁发方";
    }
    rows.push_back(std::move(row));
  }
  // Ledger names are unique, so the identity settles each tie between equal issuers and the order
  // does not depend on the sort being stable.
  std::sort(rows.begin(), rows.end(), [](const IssuerRouting& a, const IssuerRouting& b) {
    if (a.Issuer != b.Issuer) return a.Issuer < b.Issuer;
    return a.Identity < b.Identity;
  });
  return rows;
}

}  // namespace credvault::vault
