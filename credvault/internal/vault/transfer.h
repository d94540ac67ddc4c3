// Transfer packages: every secret of a store, opened, with its metadata and
// the default slots, in one JSON payload encrypted under a passphrase
// (PBKDF2-HMAC-SHA256, AES-256-GCM, a fixed additional-data label). Export
// and import work on a Store in memory (Store::ExportPortable and
// Store::ImportPortable); files, backups and saving are the caller's.
//
// The label is the build setting RAVU_TRANSFER_LABEL (22 ASCII bytes): a
// package opens only in builds with the same label.
#ifndef CREDVAULT_INTERNAL_VAULT_TRANSFER_H_
#define CREDVAULT_INTERNAL_VAULT_TRANSFER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "credvault/internal/vault/store.h"

namespace credvault::vault {

inline constexpr std::string_view kTransferFormat = "ravu-secret-transfer";

// The additional-data label this build seals and opens packages with.
std::string_view transferLabel();

// The 32-byte key of a passphrase (at least 12 characters) for a package's
// salt and iteration count.
core::errors::Result<std::string> transferAEAD(std::string_view passphrase, std::string_view salt,
                                               int64_t iterations);

// Export with a chosen iteration count (ExportPortable uses 600000).
core::errors::Result<std::string> exportPortable(const Store& store, std::string_view passphrase,
                                                 int64_t iterations);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_TRANSFER_H_
