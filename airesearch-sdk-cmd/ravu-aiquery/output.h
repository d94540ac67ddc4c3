// The text output of ravu-aiquery's subcommands (standard output; the SQL
// warnings go to standard error). Widths count characters, not display
// columns, so Chinese names do not line up.
//
// Call from the one thread that prints.
#ifndef AIRESEARCH_SDK_CMD_RAVU_AIQUERY_OUTPUT_H_
#define AIRESEARCH_SDK_CMD_RAVU_AIQUERY_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "core/errors/errors.h"

namespace airesearch_sdk_cmd::ravu_aiquery {

core::errors::Status printTables(const std::vector<airesearch_sdk::aiquery::TableMatch>& matches);
core::errors::Status printColumns(const std::vector<airesearch_sdk::aiquery::ColumnMatch>& matches);
core::errors::Status printSecurities(
    const std::vector<airesearch_sdk::aiquery::SecurityMatch>& matches);
// The columns, one tab-separated line per record, the row count; warnings
// to standard error.
core::errors::Status printRows(const airesearch_sdk::aiquery::Rows& rows);
core::errors::Status printVectors(const std::vector<std::string>& inputs,
                                  const std::vector<std::vector<double>>& vectors);
// Always JSON: the document re-read as plain values (keys sorted, numbers as
// 64-bit reals) and indented; printed as it came when it cannot be re-read.
core::errors::Status printSchema(std::string_view document);
// The platform and embedding addresses in use.
core::errors::Status printAddresses(const airesearch_sdk::aiquery::Client& client);

// A cell of a row: its JSON text without leading and trailing double quotes.
std::string cellText(std::string_view raw);
// The schema document as printSchema writes it; an error when a value does
// not fit a plain value (a number beyond the range of a real).
core::errors::Result<std::string> reindentSchema(std::string_view document);

}  // namespace airesearch_sdk_cmd::ravu_aiquery

#endif  // AIRESEARCH_SDK_CMD_RAVU_AIQUERY_OUTPUT_H_
