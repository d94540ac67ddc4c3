// set, get, use and rm: the subcommands that work on single secrets by name.
#include <iostream>

#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "credvault/cmd/credvault/commands.h"
#include "credvault/cmd/credvault/console.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/store.h"

namespace credvault::cmd {

namespace errors = core::errors;
using core::text::EscapeControl;

namespace {

// Names, identities, instances and forms read from the store may have come
// in a transfer package: shown with their control characters escaped.
std::string shownNames(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  for (const auto& n : names) shown.push_back(EscapeControl(n));
  return core::text::Join(shown, "、");
}

// Tells a flag given as empty from one left out, since both leave the same empty string. runSet
// needs this for -p and -who, where an explicit empty value has a meaning of its own.
bool wasGiven(const core::flag::FlagSet& flags, std::string_view name) {
  bool given = false;
  flags.Visit([&](const core::flag::Flag& f) { given = given || f.name == name; });
  return given;
}

// Where a secret sits, for the confirmations.
std::string placeOf(const vault::Store& store, const std::string& name) {
  // The name must be in the store, since at() throws otherwise; runSet calls this after a
  // successful Put.
  const vault::Secret& s = store.Secrets.at(name);
  if (s.Identity.empty()) return "未挂标识";
  std::string place = "标识 " + EscapeControl(s.Identity);
  if (!s.Instance.empty()) place += " 实例 " + EscapeControl(s.Instance);
  place += " " + EscapeControl(s.Form);
  // A default belongs to identity, form and instance together, so the mark appears only if this
  // very slot points to the name. A K1 that is the default reads "标识 search-api-key
  // user-token（默认）".
  auto d = store.Defaults.find(vault::DefaultKey(s.Identity, s.Form, s.Instance));
  if (d != store.Defaults.end() && d->second == name) place += "（默认）";
  return place;
}

// The pointers come from the FlagSet and get their final values in Parse, so they may be read only
// once the runner is called. Copying the struct copies pointers, not values.
struct SetFlags {
  std::string* identity;
  std::string* instance;
  std::string* account;
  std::string* who;
  std::string* value;
  std::string* form;
  std::string* expires;
  bool* as_default;
  bool* keep;
};

// Works in two halves: first everything is checked and typed without the lock, so a slow typist
// does not hold up other processes; then the store is loaded again under the lock, changed and
// saved. A return before Save leaves the stored file as it was.
Exit runSet(const core::flag::FlagSet& flags, const SetFlags& f, const std::vector<std::string>& args) {
  // Comes before any other input. When standard input is a pipe, the operator passphrase is
  // therefore the first line and the value the second.
  if (auto denied = requireOperatorAuth()) return *denied;
  if (args.empty()) return fail(vault::CodeUsage, "用法：set [-i 标识] [-u 账号] [-p 值] <名称> [备注...]");
  const std::string& name = args[0];
  const std::string note = core::text::Join(std::vector<std::string>(args.begin() + 1, args.end()), " ");
  // An explicit blank note clears the old one: `set K1 ""` has two arguments and a blank note.
  // Plain `set K1` has one argument and asks for no clearing.
  const bool clear_note = args.size() > 1 && core::text::IsBlank(note);
  // The result is dropped on purpose: this load only makes a broken store fail before the user
  // types a secret. The copy that gets changed is read later, under the lock.
  if (auto store = vault::Load(); !store) return fail(vault::CodeFailure, "%v", store.error());

  const bool explicit_password = wasGiven(flags, "p");
  const bool clear_who = wasGiven(flags, "who") && core::text::IsBlank(*f.who);
  if (*f.keep && explicit_password) {
    return fail(vault::CodeUsage, "-keep 与 -p 是相反的意思：一个要保留原值，一个要换新值");
  }
  std::string account = *f.account;
  // Asked only at a terminal; from a pipe, the question would swallow the line meant for the
  // value. With -keep nothing is asked.
  if (!*f.keep && stdinIsTerminal() && core::text::IsBlank(account)) {
    auto entry = vault::LookupEntry(*f.identity);
    if (entry && entry->Form == vault::kFormUserToken) account = readAccount("用户");
    if (entry && entry->Form == vault::kFormAccountPassword) account = readAccount("账号");
  }
  std::string value;
  // Set up while the value is still empty, so that every return below is covered.
  vault::WipeOnExit wipe_value(value);
  if (explicit_password) {
    value = *f.value;
  } else if (!*f.keep) {
    value = readHidden("值（输入不回显，回车结束）");
  }
  // An empty value passes if an account came with it, or if it was given outright with -p. So `-u
  // alice` and a bare Enter go on to Put, while a bare Enter alone stops here.
  if (value.empty() && !explicit_password && !*f.keep && core::text::IsBlank(account)) {
    return fail(vault::CodeUsage, "空值不入库\n  只想先记账号：credvault set -u <账号> %s", name);
  }
  // A bad expiry is refused before the lock is taken.
  auto expiry = vault::ParseExpiry(*f.expires, vault::Now());
  if (!expiry) return fail(vault::CodeUsage, "%v", expiry.error());

  // From here the store is read, changed and written under the lock.
  auto locked = lockAndLoad();
  if (!locked) return fail(vault::CodeFailure, "%v", locked.error());
  vault::Store* store = &locked->store;
  vault::PutRequest req;
  req.Name = name;
  req.Identity = *f.identity;
  req.Instance = *f.instance;
  req.Account = account;
  req.Principal = *f.who;
  req.ClearPrincipal = clear_who;
  req.ExpiresAt = *expiry;
  req.Form = *f.form;
  req.Note = note;
  req.ClearNote = clear_note;
  req.Value = value;
  req.KeepValue = *f.keep;
  auto put = store->Put(req);
  // Done before the result is looked at, so the error returns are covered as well.
  vault::Wipe(req.Value);
  if (!put) {
    if (errors::Is(put.error(), vault::ErrNameIsIdentity)) return fail(vault::CodeNameConflict, "%v", put.error());
    if (errors::Is(put.error(), vault::ErrNoSecret)) return fail(vault::CodeUnknownName, "%v", put.error());
    return fail(vault::CodeUsage, "%v", put.error());
  }
  // A copy, because SetDefault may change the store while these fields are still needed for the
  // messages.
  const vault::Secret stored = store->Secrets.at(name);
  std::string replaced;
  if (*f.as_default) {
    // Put has changed only the store in memory so far; returning here skips Save, so the new
    // secret is not kept either.
    if (stored.Identity.empty()) {
      return fail(vault::CodeUsage, "%s 没有挂标识，无法设为默认\n  同时挂标识：credvault set -i <标识> -as-default %s",
                  name, name);
    }
    auto cur = store->Defaults.find(vault::DefaultKey(stored.Identity, stored.Form, stored.Instance));
    // Must be read before SetDefault overwrites it. It stays empty when there was no default or
    // when the name already was the default, and then no change is reported.
    if (cur != store->Defaults.end() && cur->second != name) replaced = cur->second;
    if (auto st = store->SetDefault(stored.Identity, name); !st) return fail(vault::CodeUsage, "%v", st.error());
  }
  if (auto st = store->Save(); !st) return fail(vault::CodeFailure, "%v", st.error());
  const std::string place = placeOf(*store, name);
  if (*f.keep) {
    std::cerr << core::fmt::Sprintf("已更新 %s（%s），值未改动\n", name, place);
  } else {
    // Confirmations go to standard error, which keeps standard output for values alone.
    std::cerr << core::fmt::Sprintf("已保存 %s（%s，%s）\n", name, place, vault::kScheme);
  }
  if (!replaced.empty()) {
    std::cerr << core::fmt::Sprintf("标识 %s 的默认密钥已由 %s 改为 %s\n", EscapeControl(stored.Identity),
                                    EscapeControl(replaced), name);
  }
  return {};
}

}  // namespace

Built buildSet() {
  auto flags = newFlags("set");
  SetFlags f;
  const std::string forms = core::text::Join(vault::FormNames(), " | ");
  f.identity = flags->String("i", "", "该密钥服务的凭据标识；省略则暂不挂载，之后用 use 挂载");
  f.instance = flags->String("inst", "", "绑定到标识下的某个实例；省略即未绑定实例（resolve 不带 -inst 取到的那把）");
  f.account = flags->String("u", "", "成对形态的非秘密那半：user-token 的用户、account-password 的账号。明文存");
  f.who = flags->String("who", "",
                        "主体：这把密钥属于谁（例如 zhang.san）。明文存，用来把同一个人在不同标识下的凭据串起来");
  f.value = flags->String("p", "", "直接给秘密那半，不走交互。注意它会进 shell 历史与进程列表，人手录入请用交互");
  f.form = flags->String("form", "",
                         "形态：" + forms + "；省略即自动推断。业务令牌标识下要存账号密码（供换取令牌）必须显式给");
  f.expires = flags->String("expires", "", "到期：时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）；省略即不过期");
  f.as_default = flags->Bool("as-default", false, "录入后立即设为该标识的默认；省略时仅当该标识尚无默认才自动成为默认");
  f.keep = flags->Bool("keep", false, "保留库中现有的值，只改账号、标识、形态、到期、备注；不读取值");
  // Taken before flags is moved from. The FlagSet itself stays at its heap address, so the pointer
  // holds for as long as the returned Built keeps the set.
  const core::flag::FlagSet* set = flags.get();
  return {std::move(flags), [set, f](const std::vector<std::string>& args) { return runSet(*set, f, args); }};
}

// Takes a secret's name or an identity, and prints a value only when the target leads to a single
// one.
Built buildGet() {
  auto flags = newFlags("get");
  Runner run = [](const std::vector<std::string>& args) -> Exit {
    if (auto denied = requireOperatorAuth()) return *denied;
    if (args.size() != 1) return fail(vault::CodeUsage, "用法：get <名称|标识>");
    const std::string& target = args[0];
    auto store = vault::Load();
    if (!store) return fail(vault::CodeFailure, "%v", store.error());
    std::string value;
    vault::WipeOnExit wipe(value);
    // Names win: an identity is tried only when no secret bears the target as its name.
    if (store->Secrets.contains(target)) {
      auto v = store->Reveal(target);
      if (!v) return failStore(target, v.error());
      value = std::move(*v);
    } else {
      auto all = store->RevealAll(target, "");
      if (!all) return failStore(target, all.error());
      // An identity may hold one secret per form. With user-token→K1 and account-password→K2 there
      // is no telling which is wanted, so the slots are listed, and the values already decrypted
      // are wiped before the return.
      if (all->size() > 1) {
        std::vector<std::string> slots;
        for (auto& d : *all) {
          slots.push_back(EscapeControl(d.Form) + "→" + EscapeControl(d.Name));
          vault::Wipe(d.Value);
        }
        return fail(vault::CodeUsage,
                    "标识 %s 配了多种形态，get 无法决定用哪种：%s\n  指名要某一把：credvault get <名称>\n"
                    "  看全部：credvault resolve -all -json %s",
                    target, core::text::Join(slots, "、"), target);
      }
      value = std::move(all->front().Value);
    }
    // No line feed is added, so a caller that captures the output gets the exact value.
    std::cout << value;
    return {};
  };
  return {std::move(flags), std::move(run)};
}

// Makes a secret the default of its slot, and with -i hangs it on another identity in the same
// step.
Built buildUse() {
  auto flags = newFlags("use");
  std::string* identity_flag = flags->String("i", "", "改挂到该标识下；省略则使用该密钥当前所属的标识");
  Runner run = [identity_flag](const std::vector<std::string>& args) -> Exit {
    if (auto denied = requireOperatorAuth()) return *denied;
    if (args.size() != 1) return fail(vault::CodeUsage, "用法：use [-i 标识] <名称>");
    const std::string& name = args[0];
    auto locked = lockAndLoad();
    if (!locked) return fail(vault::CodeFailure, "%v", locked.error());
    vault::Store* store = &locked->store;
    auto it = store->Secrets.find(name);
    if (it == store->Secrets.end()) return failStore(name, core::fmt::Errorf("%w：%q", vault::ErrNoSecret, name));
    // Without -i the secret's present identity is used. If that is empty too, there is no slot to
    // set a default in, and the command stops before changing anything.
    std::string identity = identity_flag->empty() ? it->second.Identity : *identity_flag;
    if (identity.empty()) {
      return fail(vault::CodeUsage, "%s 还没挂到任何标识上\n  指定标识：credvault use -i <标识> %s", name, name);
    }
    if (auto st = store->SetDefault(identity, name); !st) return failStore(name, st.error());
    if (auto st = store->Save(); !st) return fail(vault::CodeFailure, "%v", st.error());
    // Looked up after SetDefault, so the messages describe the secret as it was saved.
    const vault::Secret& s = store->Secrets.at(name);
    std::string where = EscapeControl(identity) + (s.Instance.empty() ? "" : " 实例 " + EscapeControl(s.Instance));
    std::cerr << core::fmt::Sprintf("标识 %s 的默认密钥现为 %s\n", where, name);
    auto entry = vault::LookupEntry(identity);
    // Only a warning: the change is already saved and the exit code stays OK. An entry that
    // registers no form has nothing to compare with.
    if (entry && !entry->Form.empty() && entry->Form != s.Form) {
      std::cerr << core::fmt::Sprintf("注意：%s 的形态是 %s，而 %s 在清单里登记的是 %s\n", name, EscapeControl(s.Form),
                                      identity, entry->Form);
    }
    return {};
  };
  return {std::move(flags), std::move(run)};
}

Built buildRemove() {
  auto flags = newFlags("rm");
  Runner run = [](const std::vector<std::string>& args) -> Exit {
    if (auto denied = requireOperatorAuth()) return *denied;
    if (args.size() != 1) return fail(vault::CodeUsage, "用法：rm <名称>");
    const std::string& name = args[0];
    auto locked = lockAndLoad();
    if (!locked) return fail(vault::CodeFailure, "%v", locked.error());
    vault::Store* store = &locked->store;
    // The hint is only for a target that is no secret's name, so a secret found by name is always
    // removed as asked. A target that is neither falls through to Remove, whose error failStore
    // turns into an exit code.
    if (!store->Secrets.contains(name) && store->IsIdentity(name)) {
      auto names = store->Names(name);
      if (names.empty()) return fail(vault::CodeUsage, "%q 是标识，不是名称；它下面还没有密钥", name);
      // Builds a ready command from the first name under the identity rather than picking a secret
      // to delete by itself.
      return fail(vault::CodeUsage, "%q 是标识，不是名称\n  它下面的密钥：%s\n  删其中一把：credvault rm %s", name,
                  shownNames(names), EscapeControl(names.front()));
    }
    if (auto st = store->Remove(name); !st) return failStore(name, st.error());
    if (auto st = store->Save(); !st) return fail(vault::CodeFailure, "%v", st.error());
    std::cerr << core::fmt::Sprintf("已删除 %s\n", name);
    return {};
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credvault::cmd
