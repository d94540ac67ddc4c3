// Text layout for credvault's tables: display width in terminal columns
// (East Asian wide characters count two), padding and truncation to a
// width, and the ledger table. Pure functions; safe from any thread.
#ifndef CREDVAULT_CMD_CREDVAULT_LAYOUT_H_
#define CREDVAULT_CMD_CREDVAULT_LAYOUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "credvault/internal/vault/ledger.h"

namespace credvault::cmd {

size_t displayWidth(std::string_view text);
// The text and blanks up to `width` columns; at least one blank.
std::string pad(std::string_view text, size_t width);
// Cut to at most width - 1 columns with "…" when wider than `width`.
std::string truncate(std::string_view text, size_t width);
// The ledger as a text table, every line ending with a line feed; purposes
// whole when `full`, else cut to 40 columns.
std::string ledgerTable(const std::vector<vault::Entry>& entries, bool full);

}  // namespace credvault::cmd

#endif  // CREDVAULT_CMD_CREDVAULT_LAYOUT_H_
