/*
 * Turns a command line into one run of a subcommand and an exit code. Main finds the first
 * argument in a command table, builds that command's flags and runner, parses the remaining
 * arguments into the flags and only then calls the runner. A runner hands back an Exit, and Main
 * prints the message of a failed one. The help pages use the same table and builders, so they list
 * the flags that are really parsed. The helpers shared by the commands map store errors to exit
 * codes, take the lock before loading, and ask for the operator passphrase when that is enabled.
 */
#include "credvault/cmd/credvault/frame.h"

#include <algorithm>
#include <iostream>

#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "credvault/cmd/credvault/commands.h"
#include "credvault/cmd/credvault/console.h"
#include "credvault/cmd/credvault/layout.h"
#include "credvault/exchange/exchange.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/ledger.h"
#include "credvault/internal/vault/operator_auth.h"

namespace credvault::cmd {

namespace errors = core::errors;

namespace {

// Both the single command pages and the full reference read this table, so a new exit code needs
// an entry here to be explained in either.
struct ExitMeaning {
  int code;
  const char* text;
};
constexpr ExitMeaning kExitMeanings[] = {
    {vault::CodeOK, "成功"},          {vault::CodeFailure, "失败"},
    {vault::CodeUsage, "用法错误"},   {vault::CodeUnknownName, "名称未知"},
    {vault::CodeNotProvided, "未配置"}, {vault::CodeUndecryptable, "密文无法解开"},
    {vault::CodeNameConflict, "名称与标识重名"},
};

// A code without an entry gives an empty text, so the help page shows the bare number.
std::string meaningOf(int code) {
  for (const auto& m : kExitMeanings) {
    if (m.code == code) return m.text;
  }
  return "";
}

// One line of the command table. The codes serve the help page; Main does not compare a runner's
// result with them. build is a plain function pointer, so listing a command does not create its
// flags.
struct Row {
  const char* name;
  const char* args;
  const char* summary;
  std::vector<int> codes;
  Built (*build)();
};

std::vector<command> makeCommands() {
  using namespace vault;
  // The order here is the order in which the brief and the full help show the commands.
  const Row rows[] = {
      {"set",
       "[-i 标识] [-u 账号] [-p 值] [-who 主体] [-form 形态] [-expires 到期] [-inst 实例] [-as-default] [-keep] "
       "<名称> [备注...]",
       "录入或更新密钥", {CodeOK, CodeUsage, CodeUnknownName, CodeNameConflict, CodeFailure}, buildSet},
      {"get", "<名称|标识>", "输出密钥值，按名称或标识",
       {CodeOK, CodeUnknownName, CodeNotProvided, CodeUndecryptable}, buildGet},
      {"resolve", "[-json] [-all] [-inst 实例] <标识>", "按取值顺序输出凭据值",
       {CodeOK, CodeUnknownName, CodeNotProvided, CodeUndecryptable}, buildResolve},
      {"obtain", "[-json] [-inst 实例] <标识>", "取一个可用的业务令牌，必要时用账号密码换取",
       {CodeOK, CodeUnknownName, CodeNotProvided, CodeUndecryptable, CodeFailure}, buildObtain},
      {"use", "[-i 标识] <名称>", "将指定密钥设为其标识的默认", {CodeOK, CodeUnknownName, CodeNameConflict},
       buildUse},
      {"list", "[-json] [-who 主体]", "列出已录入的密钥", {CodeOK, CodeFailure}, buildList},
      {"export", "-out <迁移包路径> [-force]", "导出口令加密的可移植迁移包",
       {CodeOK, CodeUsage, CodeUndecryptable, CodeFailure}, buildExport},
      {"import", "-in <迁移包路径> [-replace]", "导入迁移包并按当前用户重新加密", {CodeOK, CodeUsage, CodeFailure},
       buildImport},
      {"auth", "<enable|status|disable>", "管理可选的操作员二次验证", {CodeOK, CodeUsage, CodeFailure}, buildAuth},
      {"rm", "<名称>", "删除指定密钥", {CodeOK, CodeUsage, CodeUnknownName}, buildRemove},
      {"ledger", "[-json] [-full] [-scope 范围]", "列出支持的凭据标识", {CodeOK, CodeUsage}, buildLedger},
      {"issuers", "[-json]", "看业务令牌到颁发方地址的路由", {CodeOK, CodeUsage}, buildIssuers},
      {"help", "[-full] [子命令]", "输出帮助", {CodeOK}, buildHelp},
  };
  std::vector<command> out;
  for (const Row& r : rows) {
    // Found by name, so a renamed command needs its help text renamed too.
    HelpText help = helpText(r.name);
    out.push_back(command{r.name, r.args, r.summary, std::move(help.detail), std::move(help.examples), r.codes,
                          r.build});
  }
  return out;
}

// The character takes several bytes in UTF-8, so it is appended 72 times as a string; the
// std::string fill constructor repeats single bytes only.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 72; ++i) r += "─";
  return r;
}();

}  // namespace

// Built on first use and not changed afterwards. lookup hands out pointers into this vector, and
// they would dangle if it grew.
const std::vector<command>& commands() {
  static const std::vector<command> table = makeCommands();
  return table;
}

// Matches the exact name only, with no prefixes; nullptr means unknown, and the pointer otherwise
// stays good for the whole run.
const command* lookup(std::string_view name) {
  for (const auto& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::unique_ptr<core::flag::FlagSet> newFlags(std::string_view name) {
  // In this mode a bad flag ends the process inside Parse, so runners need not deal with parse
  // errors.
  return std::make_unique<core::flag::FlagSet>(std::string(name), core::flag::ErrorHandling::kExitOnError);
}

// Sorts a store error into an exit code, the specific kinds first and plain failure last.
Exit failStore(std::string_view target, const errors::Error& err) {
  if (errors::Is(err, vault::ErrUndecryptable)) return fail(vault::CodeUndecryptable, "%v", err);
  if (errors::Is(err, vault::ErrNameIsIdentity)) return fail(vault::CodeNameConflict, "%v", err);
  if (errors::Is(err, vault::ErrNoSecret)) {
    // A missing secret can mean two things. A target in the ledger, such as search-api-key, is a
    // valid identity with nothing stored yet, so the code is CodeNotProvided. Anything else, such
    // as a K2 that was never saved, gets CodeUnknownName.
    if (vault::LookupEntry(target)) {
      return fail(vault::CodeNotProvided, "未录入：标识 %s 下还没有密钥\n  录入：credvault set -i %s <名称>", target,
                  target);
    }
    return fail(vault::CodeUnknownName, "未知的名称或标识：%q\n  已录入的：credvault list\n  支持的标识：credvault ledger",
                target);
  }
  return fail(vault::CodeFailure, "%v", err);
}

Exit failResolve(const errors::Error& err) {
  if (errors::Is(err, vault::ErrNotInLedger)) {
    return fail(vault::CodeUnknownName, "%v\n  支持的标识：credvault ledger", err);
  }
  if (errors::Is(err, vault::ErrNotConfigured)) return fail(vault::CodeNotProvided, "%v", err);
  if (errors::Is(err, vault::ErrUndecryptable)) return fail(vault::CodeUndecryptable, "%v", err);
  if (errors::Is(err, vault::ErrAmbiguousForm)) {
    // This function is not told the target, so the suggested command carries the literal
    // placeholder.
    return fail(vault::CodeUsage, "%v\n  列出全部：credvault resolve -all -json %s", err, "<标识>");
  }
  if (errors::Is(err, vault::ErrNotExchangeable)) return fail(vault::CodeUsage, "%v", err);
  return fail(vault::CodeFailure, "%v", err);
}

// The lock comes first so that no other holder can write between the load and the caller's save.
// It travels with the store in the result, and callers must keep that result until Save is done.
// If Load fails, the lock goes when this function returns.
errors::Result<LockedStore> lockAndLoad() {
  auto lock = vault::LockDataDir();
  RETURN_IF_ERROR(lock);
  auto store = vault::Load();
  RETURN_IF_ERROR(store);
  return LockedStore{std::move(*lock), std::move(*store)};
}

// An empty result means go on; an Exit means stop and return it. If the state cannot be read, the
// command is refused rather than let through.
std::optional<Exit> requireOperatorAuth() {
  auto enabled = vault::OperatorAuthEnabled();
  if (!enabled) return fail(vault::CodeFailure, "读取操作员二次验证状态失败：%v", enabled.error());
  // With the check off nothing is read from standard input, so a piped value remains the first
  // line.
  if (!*enabled) return std::nullopt;
  std::string pass = readHidden("操作员二次验证口令（输入不回显，回车结束）");
  vault::WipeOnExit wipe(pass);
  if (auto st = vault::VerifyOperatorAuth(pass); !st) return fail(vault::CodeFailure, "%v", st.error());
  return std::nullopt;
}

// The caller picks the stream: standard output when help was asked for, standard error after a
// wrong call.
void usageBrief(std::ostream& out) {
  out << "credvault —— 凭据管理\n\n用法：credvault <子命令> [flags] [参数]\n\n子命令：\n";
  size_t widest = 0;
  // Measured in columns, not bytes: "标识" is six bytes in UTF-8 but fills four columns, and byte
  // counts would push the summaries out of line.
  for (const auto& c : commands()) widest = std::max(widest, displayWidth(c.args));
  // Eight columns fit the longest names, resolve and issuers at seven letters, plus one space.
  for (const auto& c : commands()) out << "  " << pad(c.name, 8) << pad(c.args, widest + 2) << c.summary << "\n";
  const std::pair<const char*, const char*> common[] = {
      {"录入单值令牌", "credvault set -i <标识> <名称>"},
      {"录入账号+密码 / 用户+令牌", "credvault set -i <标识> -u <账号> <名称>"},
      {"为同一标识录入多个密钥", "对同一标识用不同 <名称> 分别 set"},
      {"录入并立即启用", "credvault set -i <标识> -as-default <名称>"},
      {"录入并记到期", "credvault set -i <标识> -expires 720h <名称>"},
      {"切换该形态使用的密钥", "credvault use <名称>"},
      {"为已录入的密钥挂标识", "credvault use -i <标识> <名称>"},
      {"查看已录入的密钥", "credvault list"},
      {"看某标识的全部认证方式", "credvault resolve -all -json <标识>"},
      {"取可用令牌（必要时换取）", "credvault obtain <标识>"},
  };
  size_t desc_width = 0;
  for (const auto& [d, c] : common) desc_width = std::max(desc_width, displayWidth(d));
  out << "\n常见操作：\n";
  for (const auto& [d, c] : common) out << "    " << pad(d, desc_width + 2) << c << "\n";
  const std::string forms = core::text::Join(vault::FormNames(), " | ");
  out << "\n四层：标识  search-api-key，程序取值的对象，来自支持清单\n"
         "      形态  一个标识可同时配多种认证方式，各存各的密钥\n"
         "      名称  K1，单个密钥在库中的标识，由使用者自定，全库唯一\n"
         "      默认  每个形态各有一个；resolve 与 SDK 取的是它，用 use 切换\n"
         "形态："
      << forms
      << "\n"
         "      不用显式给：按给没给 -u 与该标识的大类自动推断\n"
         "取值顺序：先查凭据库，未录入时查环境变量，两者皆无则报未配置。\n"
         "到期：只标记不拦截——过期的照常返回，标记留给调用方判断。\n"
         "库文件：~/.ravu/secrets.json（口令与令牌加密；账号、标识、时间明文）\n"
         "      ~/.ravu/token-cache.json（obtain 换回的令牌，同样加密，可随时删）\n"
         "      受控进程的 Home 被映射到其他用户目录时，用 RAVU_CREDVAULT_DIR 指定绝对目录；\n"
         "      凭据库、二次验证、地址表与令牌缓存会统一使用该目录。\n"
         "\n"
         "某个子命令的详细说明：credvault help <子命令>，或 <子命令> -h\n"
         "完整参考（概念、退出码、加密方式、支持的凭据）：credvault help -full\n";
}

// The flags must come from the build of the same command. Nothing is parsed here, so the page can
// be printed for a command that is not going to run.
void commandPage(std::ostream& out, const command& cmd, const core::flag::FlagSet& flags) {
  out << "用法：credvault " << cmd.name << " " << cmd.args << "\n\n" << cmd.detail << "\n";
  out << "\n参数：\n";
  bool any = false;
  // Counts declared flags, set or not. Commands such as get and rm declare none, and their section
  // then says so instead of staying blank.
  flags.VisitAll([&](const core::flag::Flag&) { any = true; });
  if (any) {
    flags.PrintDefaults(out);
  } else {
    out << "  （无）\n";
  }
  if (!cmd.examples.empty()) {
    out << "\n示例：\n";
    for (const auto& e : cmd.examples) out << "    " << e << "\n";
  }
  if (!cmd.codes.empty()) {
    // Sorted in a copy, as the table is shared and its rows are not in numeric order.
    std::vector<int> codes = cmd.codes;
    std::sort(codes.begin(), codes.end());
    out << "\n退出码：\n";
    for (int c : codes) out << core::fmt::Sprintf("    %d  %s\n", c, meaningOf(c));
  }
}

void usageFull(std::ostream& out) {
  usageBrief(out);
  for (const auto& c : commands()) {
    out << "\n" << kRule << "\n子命令 " << c.name << "\n\n";
    // Built only for the flags; the runner is not called. That is also why help can appear among
    // these pages without calling itself.
    Built b = c.build();
    commandPage(out, c, *b.flags);
  }
  out << "\n" << kRule << "\n概念\n\n" << referenceConcepts();
  out << "\n退出码\n";
  for (const auto& m : kExitMeanings) out << core::fmt::Sprintf("    %d  %s\n", m.code, m.text);
  out << "\n" << referenceStorage();
  out << "\n" << referenceClosing();
  out << "\n本工程支持的凭据标识：\n\n" << ledgerTable(vault::Ledger(), true);
}

Built buildHelp() {
  auto flags = newFlags("help");
  bool* full = flags->Bool("full", false, "完整参考：子命令详解、概念、退出码、加密方式与凭据清单");
  Runner run = [full](const std::vector<std::string>& args) -> Exit {
    // A named subcommand wins over -full, so `help -full set` prints just the page for set.
    if (!args.empty()) {
      const command* c = lookup(args[0]);
      if (c == nullptr) return fail(vault::CodeUsage, "未知子命令 %q", args[0]);
      // Must outlive the call below, which reads the flags it owns.
      Built b = c->build();
      commandPage(std::cout, *c, *b.flags);
      return {};
    }
    if (*full) {
      usageFull(std::cout);
    } else {
      usageBrief(std::cout);
    }
    return {};
  };
  return {std::move(flags), std::move(run)};
}

int Main(const std::vector<std::string>& args) {
  // Answered before the exchange is installed or a command is looked up, so it depends on neither.
  if (!args.empty() && (args[0] == "version" || args[0] == "-version" || args[0] == "--version")) {
    std::cout << Version << "\n";
    return vault::CodeOK;
  }
  (void)exchange::Install();
  if (args.empty()) {
    usageBrief(std::cerr);
    // A bare call counts as a usage error and writes to standard error; `credvault help` prints
    // the same text to standard output and succeeds.
    return vault::CodeUsage;
  }
  std::string name = args[0];
  if (name == "-h" || name == "--help") name = "help";
  const command* cmd = lookup(name);
  if (cmd == nullptr) {
    std::cerr << "credvault: " << core::fmt::Sprintf("未知子命令 %q", name) << "\n\n";
    usageBrief(std::cerr);
    return vault::CodeUsage;
  }
  Built built = cmd->build();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looked for before Parse so that requested help goes to standard output with CodeOK and skips
  // the operator passphrase. It may stand anywhere after the subcommand: `set K1 -h` works too.
  // help itself is left to the flag parser.
  if (cmd->name != "help") {
    for (const auto& a : rest) {
      if (a == "-h" || a == "-help" || a == "--help") {
        commandPage(std::cout, *cmd, *built.flags);
        return vault::CodeOK;
      }
    }
  }
  core::flag::FlagSet& flags = *built.flags;
  // Captures by reference, which holds because cmd, built and flags live until Main returns.
  flags.SetUsage([&] { commandPage(std::cerr, *cmd, flags); });
  // Exit-on-error mode: a refused flag ends the process here.
  core::errors::IgnoreError(flags.Parse(rest));
  // Has to follow Parse, since the runners read their flag values through pointers that Parse
  // fills.
  Exit result = built.run(flags.Args());
  // On success Main adds nothing, so a script sees only what the runner printed.
  if (result.code != vault::CodeOK) {
    // What was printed comes before the message; the exit check in main
    // flushes (and reports) the rest.
    std::cout.flush();
    // Names and an issuer's words were escaped where they entered the
    // message; its own line breaks (the mends) stay.
    std::cerr << core::console::FailureLine("credvault", result.message);
  }
  return result.code;
}

}  // namespace credvault::cmd
