// Query parameters: keys with one or more values, kept in key order.
//
// Encode writes "k=v&k=v2&z=1": keys ascending, a key's values in the order
// they were added, keys and values query-escaped. ParseQuery reads that form
// ("+" is a blank) and refuses ";" as a separator.
//
// A Values is a plain value: safe to share for reading, not for writing.
#ifndef CORE_URL_QUERY_H_
#define CORE_URL_QUERY_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"

namespace core::url {

class Values {
 public:
  // The first value of key, "" when there is none.
  std::string Get(std::string_view key) const;
  // Replaces the values of key with one.
  void Set(std::string_view key, std::string_view value);
  // Appends one value to key.
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  // Every value of key (empty when none).
  const std::vector<std::string>& All(std::string_view key) const;
  bool empty() const { return map_.empty(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const { return map_; }

  std::string Encode() const;

  friend bool operator==(const Values&, const Values&) = default;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> map_;
};

// Refused: a bad escape or a ";" in a pair ("invalid semicolon separator in
// query"; it wins over an escape error). Pairs without "=" have the value "".
errors::Result<Values> ParseQuery(std::string_view query);
// The same, keeping every pair that parsed; *err gets the failure, if any.
Values ParseQueryLenient(std::string_view query, std::optional<errors::Error>* err);

}  // namespace core::url

#endif  // CORE_URL_QUERY_H_
