// The files the transfer commands write: private files that appear whole
// or not at all, and the copy of the store made before an import.
// Package-internal; single-threaded.
#ifndef CREDVAULT_CMD_CREDVAULT_TRANSFER_FILES_H_
#define CREDVAULT_CMD_CREDVAULT_TRANSFER_FILES_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace credvault::cmd {

// Whether two paths name the same file: the same absolute clean path without
// regard to letter case, or the same file on disk.
bool samePath(std::string_view left, std::string_view right);
// A new file of mode 0600; an existing one is refused unless `force`.
core::errors::Status writePrivateFile(const std::string& path, std::string_view data, bool force);
// A copy of the store file beside it, "secrets.before-import-<stamp>.json";
// an empty path when there is no store file.
core::errors::Result<std::string> backupVaultBeforeImport();

}  // namespace credvault::cmd

#endif  // CREDVAULT_CMD_CREDVAULT_TRANSFER_FILES_H_
