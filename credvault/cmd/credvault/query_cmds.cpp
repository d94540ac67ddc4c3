// resolve, obtain, list, ledger and issuers: the subcommands that read and
// report without changing the store.
#include <algorithm>
#include <iostream>

#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "credvault/cmd/credvault/commands.h"
#include "credvault/cmd/credvault/layout.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/issuers.h"
#include "credvault/internal/vault/resolve.h"
#include "credvault/internal/vault/store.h"
#include "credvault/internal/vault/tokens.h"

namespace credvault::cmd {

namespace {

using core::text::EscapeControl;

// A credential as the raw value (no line feed) or its JSON object.
Exit printCredential(vault::Credential& c, bool as_json) {
  // c is the caller's object, so the guard covers the caller's value itself, and both returns
  // below pass through it.
  vault::WipeOnExit wipe(c.Value);
  if (as_json) return emitJSON(vault::CredentialPayload(c));
  std::cout << c.Value;
  return {};
}

// Every field of a row comes from the store file (or an imported package),
// so each is shown with its control characters escaped.
vault::Item shownItem(vault::Item it) {
  // The item is a copy, so escaping changes only what the text table shows; list -json does not
  // pass through here.
  for (std::string* field : {&it.Name, &it.Instance, &it.Identity, &it.Form, &it.Account, &it.Principal,
                             &it.SavedAt, &it.ExpiresAt, &it.Note}) {
    *field = EscapeControl(*field);
  }
  return it;
}

// Works in two passes, first measuring the columns and then printing. A heading is printed
// whenever the identity differs from the row before, so the caller must hand over items already
// grouped by identity, or a heading would repeat.
std::string listText(const std::vector<vault::Item>& stored) {
  std::vector<vault::Item> items;
  // Escaping comes before measuring because it can lengthen a field, and the widths must match
  // what is printed.
  for (const auto& it : stored) items.push_back(shownItem(it));
  auto label = [](const vault::Item& it) { return it.Instance.empty() ? it.Name : it.Name + "@" + it.Instance; };
  // Widths start at those of the headings, so a heading always fits. An item shown as "K1@aliyun"
  // measures 9 columns and makes the name column 11 wide with its gap.
  size_t name_w = displayWidth("名称"), account_w = displayWidth("账号"), principal_w = displayWidth("主体");
  bool principals = false;
  for (const auto& it : items) {
    name_w = std::max(name_w, displayWidth(label(it)));
    account_w = std::max(account_w, displayWidth(it.Account));
    // One item with a principal is enough to add the column for every row; the rows without one
    // then show "—".
    if (!it.Principal.empty()) {
      principals = true;
      principal_w = std::max(principal_w, displayWidth(it.Principal));
    }
  }
  std::string out = "    " + pad("名称", name_w + 2) + pad("形态", 18) + pad("账号", account_w + 2);
  if (principals) out += pad("主体", principal_w + 2);
  out += "录入时间 / 到期\n";
  for (size_t i = 0; i < items.size(); ++i) {
    const vault::Item& it = items[i];
    if (i == 0 || it.Identity != items[i - 1].Identity) {
      if (it.Identity.empty()) {
        out += "未挂标识\n";
      } else {
        out += "标识 " + it.Identity + (it.InLedger ? "" : "  ?未在支持清单") + "\n";
      }
    }
    // The marker is four columns either way, matching the four blanks that open the header line.
    out += it.Default ? "  * " : "    ";
    out += pad(label(it), name_w + 2) + pad(it.Form, 18) + pad(it.Account.empty() ? "—" : it.Account, account_w + 2);
    if (principals) out += pad(it.Principal.empty() ? "—" : it.Principal, principal_w + 2);
    out += it.SavedAt;
    if (!it.ExpiresAt.empty()) out += " → " + it.ExpiresAt + (it.Expired ? "（已过期）" : "");
    // A note wider than 36 columns is cut to at most 35, the "…" included.
    if (!it.Note.empty()) out += "  # " + truncate(it.Note, 36);
    out += "\n";
  }
  return out;
}

}  // namespace

Built buildResolve() {
  auto flags = newFlags("resolve");
  bool* as_json = flags->Bool("json", false, "输出完整凭据（大类、形态、账号、值、来源）而不是裸值");
  bool* all = flags->Bool("all", false, "列出该标识已配置的全部形态，由调用方自行挑选");
  std::string* inst = flags->String("inst", "", "取绑定到该实例的默认密钥；省略即未绑定实例的那把");
  // The runner holds pointers handed out by flags and reads them only when it runs. The flags
  // therefore travel with it in the Built and must be parsed before the call. The other builders
  // follow the same pattern.
  Runner run = [as_json, all, inst](const std::vector<std::string>& args) -> Exit {
    if (args.size() != 1) return fail(vault::CodeUsage, "用法：resolve [-json] [-all] [-inst 实例] <标识>");
    // This branch writes JSON whether or not -json was given, since several credentials have no
    // single raw value.
    if (*all) {
      auto creds = vault::ResolveAll(args[0], *inst);
      if (!creds) return failResolve(creds.error());
      std::vector<std::map<std::string, vault::PayloadValue>> payloads;
      for (const auto& c : *creds) payloads.push_back(vault::CredentialPayload(c));
      // The payloads hold their own copies of the values by now, so the credentials can be wiped
      // before output. The payload copies are wiped only after emitJSON has read them.
      vault::WipeCredentials(*creds);
      Exit out = emitJSON(payloads);
      for (auto& p : payloads) vault::Wipe(std::get<std::string>(p["value"].v));
      return out;
    }
    auto c = vault::ResolveCredential(args[0], *inst);
    if (!c) return failResolve(c.error());
    return printCredential(*c, *as_json);
  };
  return {std::move(flags), std::move(run)};
}

Built buildObtain() {
  auto flags = newFlags("obtain");
  bool* as_json = flags->Bool("json", false, "输出完整凭据而不是裸令牌");
  std::string* inst = flags->String("inst", "", "取绑定到该实例的；省略即未绑定实例的那把");
  Runner run = [as_json, inst](const std::vector<std::string>& args) -> Exit {
    if (args.size() != 1) return fail(vault::CodeUsage, "用法：obtain [-json] [-inst 实例] <标识>");
    auto c = vault::Obtain(args[0], *inst);
    if (!c) return failResolve(c.error());
    // Both conditions must hold: a mock token that came from another source prints no notice. The
    // notices use standard error so that standard output carries nothing but the token or its
    // JSON.
    if (c->Source == vault::kSourceExchange && vault::IsMockToken(c->Value)) {
      std::cerr << "注意：这是模拟换取的令牌，打真服务会被拒；真实换取在 tavrel\n";
    }
    // An expired token is still printed below and does not change the exit status; the notice is
    // the only sign of it in raw output.
    if (c->Expired) {
      std::cerr << core::fmt::Sprintf("注意：这个令牌已于 %s 过期，且换不出新的\n", EscapeControl(c->ExpiresAt));
    }
    return printCredential(*c, *as_json);
  };
  return {std::move(flags), std::move(run)};
}

Built buildList() {
  auto flags = newFlags("list");
  bool* as_json = flags->Bool("json", false, "输出 JSON 数组（仍然不含值）");
  std::string* who = flags->String("who", "", "只列属于该主体的；省略即全部");
  Runner run = [as_json, who](const std::vector<std::string>&) -> Exit {
    auto store = vault::Load();
    if (!store) return fail(vault::CodeFailure, "%v", store.error());
    // Filtering comes before the choice of format, so -who narrows the JSON as well.
    auto items = vault::FilterItems(store->List(), *who);
    if (*as_json) return emitJSON(items);
    // An empty result has two meanings. With -who the store may still hold other people's keys;
    // without it the store holds none, and its path is shown instead.
    if (!items.empty()) {
      std::cout << listText(items);
    } else if (!core::text::IsBlank(*who)) {
      std::cout << "没有属于主体 " << *who << " 的密钥\n";
    } else {
      auto path = vault::StorePath();
      std::cout << "库为空：" << (path ? *path : "") << "\n";
    }
    return {};
  };
  return {std::move(flags), std::move(run)};
}

Built buildLedger() {
  auto flags = newFlags("ledger");
  bool* as_json = flags->Bool("json", false, "输出 JSON 数组，含使用方");
  bool* full = flags->Bool("full", false, "用途给全文；缺省截断到一行内");
  std::string* scope = flags->String("scope", "", "只看某个范围：internal | external");
  Runner run = [as_json, full, scope](const std::vector<std::string>&) -> Exit {
    auto entries = vault::FilterLedger(vault::Ledger(), *scope);
    // -full has no effect on JSON, which gets the entries uncut.
    if (*as_json) return emitJSON(entries);
    std::cout << ledgerTable(entries, *full);
    return {};
  };
  return {std::move(flags), std::move(run)};
}

Built buildIssuers() {
  auto flags = newFlags("issuers");
  bool* as_json = flags->Bool("json", false, "输出 JSON 数组");
  Runner run = [as_json](const std::vector<std::string>&) -> Exit {
    auto rows = vault::ResolveRouting();
    if (*as_json) return emitJSON(rows);
    auto path = vault::IssuersPath();
    const std::string table = path ? *path : "";
    std::cout << "地址表 " << table << "\n";
    // When this variable is set, the table named in the line above does not decide the addresses,
    // so the text output says so before the rows.
    if (std::string env = vault::Getenv(vault::kExchangeURLEnv); !env.empty()) {
      std::cout << "注意：RAVU_EXCHANGE_URL 已设，盖过整张表 → " << env << "\n";
    }
    if (rows.empty()) {
      std::cout << "清单里没有业务令牌\n";
      return {};
    }
    size_t id_w = displayWidth("标识"), issuer_w = displayWidth("颁发方");
    for (const auto& r : rows) {
      id_w = std::max(id_w, displayWidth(r.Identity));
      issuer_w = std::max(issuer_w, displayWidth(r.Issuer));
    }
    std::cout << "  " << pad("标识", id_w + 2) << pad("颁发方", issuer_w + 2) << "换取地址\n";
    int missing = 0;
    for (const auto& r : rows) {
      std::cout << "  " << pad(r.Identity, id_w + 2) << pad(r.Issuer, issuer_w + 2);
      // Addresses and table errors come from the issuers table.
      if (r.URL.empty()) {
        std::cout << "—  " << EscapeControl(r.Err) << "\n";
        ++missing;
      } else {
        // The source is shown in brackets only when it is something other than the ordinary table,
        // so a plain row ends with its address.
        std::cout << EscapeControl(r.URL) << (r.Source.empty() || r.Source == "file" ? "" : "  (" + r.Source + ")")
                  << "\n";
      }
    }
    if (missing > 0) {
      // Standard output is buffered and standard error is not. Without the flush the notice could
      // appear ahead of the rows it refers to when both go to one terminal.
      std::cout.flush();
      std::cerr << "\n"
                << core::fmt::Sprintf("%d 条没有地址。它们现在换不出令牌，而失败会发生在真去取值的那一刻。\n", missing)
                << "本地起一个模拟颁发方并写好表：\n"
                << "    mock-issuer -listen 127.0.0.1:9640 -write-issuers " << table << "\n";
    }
    // Missing addresses are reported but leave the exit status the same as for a complete table.
    return {};
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credvault::cmd
