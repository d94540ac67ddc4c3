// Column dictionaries of the ranking functions: for each function space
// ("rank", "cf", "cg", "rrk", "fin") the numeric column identifiers with
// their symbols and Chinese display names, and the set of rank columns the
// stations can sort.
//
// The built-in tables are constants of the program. A Dictionary is made
// from them plus optional extensions (which may only add columns) and owns
// its own maps; Lookup and Columns failures are data capability errors
// ("DC-COLUMNS") matching datacapability::ErrUnavailable.
//
// A Dictionary is immutable once NewDictionary returns: share it freely
// between threads.
#ifndef MARKET_SDK_DATAFEED_COLUMNS_COLUMNS_H_
#define MARKET_SDK_DATAFEED_COLUMNS_COLUMNS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace market_sdk::columns {

// A function space: "rank", "cf", "cg", "rrk" or "fin".
using Function = std::string;

inline constexpr std::string_view FunctionRank = "rank";
inline constexpr std::string_view FunctionCapitalFlow = "cf";
inline constexpr std::string_view FunctionCapitalGame = "cg";
inline constexpr std::string_view FunctionRangeRank = "rrk";
inline constexpr std::string_view FunctionFinance = "fin";

struct Column {
  uint32_t ID = 0;
  std::string Symbol;
  std::string Name;  // Chinese display name
  bool operator==(const Column&) const = default;
};

// One entry of a built-in table.
struct builtinColumn {
  uint32_t id;
  std::string_view symbol;
  std::string_view name;
};

// A built-in table: its function space and its columns.
struct builtinTable {
  std::string_view function;
  std::span<const builtinColumn> columns;
};

// The five built-in tables.
std::span<const builtinTable> builtinColumns();

// True for the rank columns the station can sort: 0..62, 65..88, 90..99,
// 10001 and 10002 (the last two are in no dictionary).
bool ServerSortable(uint32_t id);

class Dictionary {
 public:
  // The column `id` of a function space.
  core::errors::Result<Column> Lookup(std::string_view function, uint32_t id) const;
  // Every column of a function space, by ascending identifier.
  core::errors::Result<std::vector<Column>> Columns(std::string_view function) const;

 private:
  friend core::errors::Result<Dictionary> NewDictionary(
      const std::map<Function, std::vector<Column>>& extensions);
  std::map<std::string, std::map<uint32_t, Column>, std::less<>> spaces_;
};

// The built-in tables plus `extensions`, which may add columns to the five
// spaces but neither replace a column nor add a space.
core::errors::Result<Dictionary> NewDictionary(
    const std::map<Function, std::vector<Column>>& extensions = {});

}  // namespace market_sdk::columns

#endif  // MARKET_SDK_DATAFEED_COLUMNS_COLUMNS_H_
