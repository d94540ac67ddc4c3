// auth, export and import: the subcommands that guard and move the store as
// a whole.
#include <sys/stat.h>

#include <iostream>

#include "core/filepath/filepath.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "credvault/cmd/credvault/commands.h"
#include "credvault/cmd/credvault/console.h"
#include "credvault/cmd/credvault/transfer_files.h"
#include "credvault/internal/vault/crypto.h"
#include "credvault/internal/vault/files.h"
#include "credvault/internal/vault/operator_auth.h"
#include "credvault/internal/vault/stamp.h"
#include "credvault/internal/vault/store.h"

namespace credvault::cmd {

namespace errors = core::errors;

// Tells whether two paths name one file, first by absolute path and then by device and inode. Case
// is ignored even where the file system distinguishes it, so "Secrets.json" beside "secrets.json"
// counts as the same and export refuses it. A path that cannot be made absolute, or a differing
// one that does not exist yet, gives false.
bool samePath(std::string_view left, std::string_view right) {
  auto a = core::filepath::Abs(left);
  auto b = core::filepath::Abs(right);
  if (!a || !b) return false;
  if (core::text::EqualFold(*a, *b)) return true;
  // A link to the same file names it too.
  struct stat sa, sb;
  return stat(a->c_str(), &sa) == 0 && stat(b->c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

errors::Status writePrivateFile(const std::string& path, std::string_view data, bool force) {
  // Either way the file appears whole or not at all, mode 0600.
  if (force) return vault::WriteFileAtomic(path, data, 0600);
  // Creation itself fails when the target exists, so there is no gap between a check and the
  // write. Only that error is reworded to mention -force; others pass through unchanged.
  auto st = vault::CreateFileExclusive(path, data, 0600);
  if (!st && errors::Is(st.error(), errors::ErrExist)) {
    return errors::Fail(errors::Error::New("目标已存在；确认覆盖时显式使用 -force"));
  }
  return st;
}

// Copies the store file as it stands on disk, without decrypting anything. An empty string means
// there was no store to copy, which buildImport reports differently from a failure. It must run
// before Save, or it would copy the new contents.
errors::Result<std::string> backupVaultBeforeImport() {
  auto path = vault::StorePath();
  RETURN_IF_ERROR(path);
  auto text = vault::ReadFile(*path);
  if (!text) {
    if (errors::Is(text.error(), errors::ErrNotExist)) return std::string();
    return errors::Fail(text.error());
  }
  const std::string stamp = vault::Now().Local().Format("20060102T150405.000000000");
  std::string backup = core::filepath::Join(core::filepath::Dir(*path), "secrets.before-import-" + stamp + ".json");
  // Passing false for force means a clash of names fails the import rather than replacing an
  // earlier backup; the stamp's nanoseconds make a clash unlikely.
  if (auto st = writePrivateFile(backup, *text, false); !st) return errors::Fail(st.error());
  return backup;
}

namespace {

// Reads a new passphrase twice; nullopt when the two differ.
std::optional<std::string> readTwice(std::string_view first, std::string_view second) {
  std::string a = readHidden(first);
  std::string b = readHidden(second);
  const bool same = vault::ConstantTimeEqual(a, b);
  // The second copy is wiped at once and the first on a mismatch. On success the caller owns the
  // string, and each caller puts a WipeOnExit on it.
  vault::Wipe(b);
  if (!same) {
    vault::Wipe(a);
    return std::nullopt;
  }
  return a;
}

Exit runAuth(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail(vault::CodeUsage, "用法：auth <enable|status|disable>");
  // The state is read before any prompt, so enabling twice, or disabling what is off, fails
  // without asking for a passphrase.
  auto enabled = vault::OperatorAuthEnabled();
  if (!enabled) return fail(vault::CodeFailure, "读取操作员二次验证状态失败：%v", enabled.error());
  const std::string& word = args[0];
  if (word == "enable") {
    if (*enabled) return fail(vault::CodeFailure, "操作员二次验证已经开启");
    auto pass = readTwice("新操作员二次验证口令（输入不回显，回车结束）", "再次输入新口令");
    if (!pass) return fail(vault::CodeFailure, "两次操作员二次验证口令不一致");
    vault::WipeOnExit wipe(*pass);
    // The lock is taken after the prompt, so other processes are not held up while someone types.
    auto lock = vault::LockDataDir();
    if (!lock) return fail(vault::CodeFailure, "%v", lock.error());
    if (auto st = vault::EnableOperatorAuth(*pass); !st) return fail(vault::CodeFailure, "%v", st.error());
    std::cerr << "操作员二次验证已开启\n";
    return {};
  }
  if (word == "status") {
    // The state is the command's result and goes to standard output, while the confirmations of
    // enable and disable go to standard error.
    std::cout << (*enabled ? "enabled" : "disabled") << "\n";
    return {};
  }
  if (word == "disable") {
    if (!*enabled) return fail(vault::CodeFailure, "操作员二次验证尚未开启");
    std::string pass = readHidden("现有操作员二次验证口令（输入不回显，回车结束）");
    vault::WipeOnExit wipe(pass);
    auto lock = vault::LockDataDir();
    if (!lock) return fail(vault::CodeFailure, "%v", lock.error());
    if (auto st = vault::DisableOperatorAuth(pass); !st) return fail(vault::CodeFailure, "%v", st.error());
    std::cerr << "操作员二次验证已关闭\n";
    return {};
  }
  return fail(vault::CodeUsage, "未知 auth 操作 %q；可用：enable | status | disable", word);
}

}  // namespace

Built buildAuth() { return {newFlags("auth"), runAuth}; }

Built buildExport() {
  auto flags = newFlags("export");
  std::string* out = flags->String("out", "", "迁移包输出路径（必填）");
  bool* force = flags->Bool("force", false, "允许覆盖已存在的迁移包");
  Runner run = [out, force](const std::vector<std::string>& args) -> Exit {
    // Holds a value only when access is refused; an empty optional means carry on.
    if (auto denied = requireOperatorAuth()) return *denied;
    if (!args.empty() || core::text::IsBlank(*out)) {
      return fail(vault::CodeUsage, "用法：export -out <迁移包路径> [-force]");
    }
    auto store_path = vault::StorePath();
    if (!store_path) return fail(vault::CodeFailure, "%v", store_path.error());
    // Checked even with -force, which would otherwise let the package replace the store it was
    // made from.
    if (samePath(*out, *store_path)) return fail(vault::CodeUsage, "迁移包路径不得覆盖当前凭据库");
    auto pass = readTwice("迁移口令（输入不回显，回车结束）", "再次输入迁移口令");
    if (!pass) return fail(vault::CodeFailure, "两次迁移口令不一致");
    vault::WipeOnExit wipe(*pass);
    auto store = vault::Load();
    if (!store) return fail(vault::CodeFailure, "%v", store.error());
    // The whole package is built in memory before anything is written, so one entry that cannot be
    // decrypted leaves no output file. That case gets its own exit status.
    auto package = store->ExportPortable(*pass);
    if (!package) {
      if (errors::Is(package.error(), vault::ErrUndecryptable)) {
        return fail(vault::CodeUndecryptable, "%v", package.error());
      }
      return fail(vault::CodeFailure, "%v", package.error());
    }
    if (auto st = writePrivateFile(*out, *package, *force); !st) {
      return fail(vault::CodeFailure, "写迁移包失败：%v", st.error());
    }
    std::cerr << core::fmt::Sprintf("已导出 %d 条凭据到 %s（迁移包已加密）\n", store->Secrets.size(), *out);
    return {};
  };
  return {std::move(flags), std::move(run)};
}

Built buildImport() {
  auto flags = newFlags("import");
  std::string* in = flags->String("in", "", "迁移包输入路径（必填）");
  bool* replace = flags->Bool("replace", false, "允许替换同名凭据和已有默认槽位");
  Runner run = [in, replace](const std::vector<std::string>& args) -> Exit {
    if (auto denied = requireOperatorAuth()) return *denied;
    if (!args.empty() || core::text::IsBlank(*in)) {
      return fail(vault::CodeUsage, "用法：import -in <迁移包路径> [-replace]");
    }
    auto package = vault::ReadFile(*in);
    if (!package) return fail(vault::CodeFailure, "读取迁移包失败：%v", package.error());
    // Loaded only to find an unreadable store before asking for the passphrase; the result is
    // dropped. The store that is changed is loaded again below under the lock, because another
    // process may have written to it during the prompt.
    if (auto store = vault::Load(); !store) return fail(vault::CodeFailure, "%v", store.error());
    std::string pass = readHidden("迁移口令（输入不回显，回车结束）");
    vault::WipeOnExit wipe(pass);

    auto locked = lockAndLoad();
    if (!locked) return fail(vault::CodeFailure, "%v", locked.error());
    // Points into locked, which stays in scope until the runner returns and so spans the import,
    // the backup and the save.
    vault::Store* store = &locked->store;
    // Changes the store in memory only. A wrong passphrase or a refused name ends the command
    // here, before a backup is made or the file is touched.
    auto count = store->ImportPortable(*package, pass, *replace);
    if (!count) return fail(vault::CodeFailure, "%v", count.error());
    // Placed between import and Save: later it would copy the new store, and earlier it would
    // leave a backup behind for an import that failed.
    auto backup = backupVaultBeforeImport();
    if (!backup) return fail(vault::CodeFailure, "导入前备份失败，当前凭据库未更新：%v", backup.error());
    if (auto st = store->Save(); !st) return fail(vault::CodeFailure, "%v", st.error());
    if (backup->empty()) {
      std::cerr << core::fmt::Sprintf("已导入 %d 条凭据（%s）；原库不存在，无需备份\n", *count, vault::kScheme);
    } else {
      std::cerr << core::fmt::Sprintf("已导入 %d 条凭据（%s）；原库备份：%s\n", *count, vault::kScheme, *backup);
    }
    return {};
  };
  return {std::move(flags), std::move(run)};
}

}  // namespace credvault::cmd
