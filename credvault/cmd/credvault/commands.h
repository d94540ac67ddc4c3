// The pieces of credvault that the subcommands share: the command record,
// the outcome a runner returns, the failure mappings of vault errors to exit
// statuses, the operator check, JSON output and the builders of the thirteen
// subcommands. Package-internal; single-threaded like the program.
#ifndef CREDVAULT_CMD_CREDVAULT_COMMANDS_H_
#define CREDVAULT_CMD_CREDVAULT_COMMANDS_H_

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/json/marshal.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/store.h"

namespace credvault::cmd {

using vault::Code;

// How a runner ends: a status, and for a failure the message written after
// "credvault: " on standard error.
struct Exit {
  int code = vault::CodeOK;
  std::string message;
};

template <class... A>
Exit fail(int code, std::string_view format, const A&... args) {
  return Exit{code, core::fmt::Sprintf(format, args...)};
}

using Runner = std::function<Exit(const std::vector<std::string>& args)>;

struct Built {
  std::unique_ptr<core::flag::FlagSet> flags;
  Runner run;
};

struct command {
  std::string name;
  std::string args;
  std::string summary;
  std::string detail;
  std::vector<std::string> examples;
  std::vector<int> codes;  // documented statuses in table order
  std::function<Built()> build;
};

// A fresh flag set of the command's name that ends the process on errors.
std::unique_ptr<core::flag::FlagSet> newFlags(std::string_view name);

// The table of the thirteen commands, in their fixed order.
const std::vector<command>& commands();
const command* lookup(std::string_view name);

// Failure mappings of vault errors to statuses and messages.
Exit failStore(std::string_view target, const core::errors::Error& err);
Exit failResolve(const core::errors::Error& err);
// The store loaded under the data directory lock, for a command that
// changes it: the lock is held while the object lives.
struct LockedStore {
  vault::DataDirLock lock;
  vault::Store store;
};
core::errors::Result<LockedStore> lockAndLoad();

// Returns nothing when the operator passphrase is off or was entered right.
std::optional<Exit> requireOperatorAuth();

// One value as indented JSON and a line feed on standard output, "<", ">"
// and "&" as they are.
template <class T>
Exit emitJSON(const T& value) {
  auto text = core::json::MarshalIndent(value, /*escape_html=*/false);
  if (!text) return fail(vault::CodeFailure, "序列化失败：%v", text.error());
  std::cout << *text << '\n';
  return {};
}

// Help pages.
void usageBrief(std::ostream& out);
void commandPage(std::ostream& out, const command& cmd, const core::flag::FlagSet& flags);
void usageFull(std::ostream& out);

// Builders of the subcommands.
Built buildSet();
Built buildGet();
Built buildUse();
Built buildRemove();
Built buildResolve();
Built buildObtain();
Built buildList();
Built buildLedger();
Built buildIssuers();
Built buildAuth();
Built buildExport();
Built buildImport();
Built buildHelp();

// Help texts of the subcommands (texts.cpp).
struct HelpText {
  std::string detail;
  std::vector<std::string> examples;
};
HelpText helpText(std::string_view name);
// The concepts, encryption and closing sections of the full reference.
std::string referenceConcepts();
std::string referenceStorage();
std::string referenceClosing();

}  // namespace credvault::cmd

#endif  // CREDVAULT_CMD_CREDVAULT_COMMANDS_H_
