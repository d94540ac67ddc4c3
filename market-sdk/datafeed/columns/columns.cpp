/*
 * Builds per-function column dictionaries and answers lookups in them. NewDictionary first fills
 * one map per function space from the built-in tables, then adds the caller's extensions, and
 * returns a dictionary only if no identifier clashed. Lookup and Columns read those maps and
 * return copies; a miss becomes a capability error naming the operation that failed.
 */
#include "market-sdk/datafeed/columns/columns.h"

#include "core/fmt/fmt.h"
#include "market-sdk/datacapability/datacapability.h"

namespace market_sdk::columns {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

constexpr std::string_view kCapability = "DC-COLUMNS";

}  // namespace

// The ranges leave out 63, 64 and 89, which gives 63 + 24 + 10 + 2 = 99 sortable identifiers.
bool ServerSortable(uint32_t id) {
  return id <= 62 || (id >= 65 && id <= 88) || (id >= 90 && id <= 99) || id == 10001 ||
         id == 10002;
}

errors::Result<Dictionary> NewDictionary(
    const std::map<Function, std::vector<Column>>& extensions) {
  Dictionary d;
  for (const builtinTable& table : builtinColumns()) {
    // The index operator creates the space, so even a table without columns would register its
    // function name.
    auto& space = d.spaces_[std::string(table.function)];
    for (const builtinColumn& c : table.columns) {
      auto [_, added] = space.try_emplace(
          c.id, Column{.ID = c.id, .Symbol = std::string(c.symbol), .Name = std::string(c.name)});
      if (!added) {
        return errors::Fail(
            fmt::Errorf("columns: builtin %s table declares id %d twice", table.function, c.id));
      }
    }
  }
  // Extensions must come after the built-in tables: a space is looked up here and not created, so
  // a name the tables did not register is an error.
  for (const auto& [function, cols] : extensions) {
    auto space = d.spaces_.find(function);
    if (space == d.spaces_.end()) {
      return errors::Fail(fmt::Errorf("columns: extension names an unknown function %q", function));
    }
    for (const Column& c : cols) {
      // try_emplace leaves an existing entry untouched and returns its position, which lets the
      // message name the column already there. An identifier repeated within the extensions ends
      // up here too.
      auto [at, added] = space->second.try_emplace(c.ID, c);
      if (!added) {
        return errors::Fail(fmt::Errorf(
            "columns: extension redefines %s column %d (%q) which is builtin as %q; extensions "
            "may only add",
            function, c.ID, c.Name, at->second.Name));
      }
    }
  }
  return d;
}

errors::Result<Column> Dictionary::Lookup(std::string_view function, uint32_t id) const {
  auto space = spaces_.find(function);
  if (space == spaces_.end()) {
    return errors::Fail(datacapability::New(std::string(kCapability), "lookup-column",
                                            fmt::Sprintf("unknown function space %q", function)));
  }
  // The search stays inside the requested space, because the same number can mean another column
  // elsewhere.
  auto col = space->second.find(id);
  if (col == space->second.end()) {
    return errors::Fail(datacapability::New(
        std::string(kCapability), "lookup-column",
        fmt::Sprintf("column %d is not in the %s dictionary; the id spaces are per-function and "
                     "meanings must not be guessed across them",
                     id, function)));
  }
  return col->second;
}

errors::Result<std::vector<Column>> Dictionary::Columns(std::string_view function) const {
  auto space = spaces_.find(function);
  if (space == spaces_.end()) {
    return errors::Fail(datacapability::New(std::string(kCapability), "list-columns",
                                            fmt::Sprintf("unknown function space %q", function)));
  }
  std::vector<Column> out;
  out.reserve(space->second.size());
  // The map is ordered by identifier, so the list comes out ascending without a sort.
  for (const auto& [_, c] : space->second) out.push_back(c);
  return out;
}

}  // namespace market_sdk::columns
