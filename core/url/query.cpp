/*
 * Stores query parameters in a sorted map from key to list of values and converts them to and from
 * query text. The lenient parser does the work: it drops each pair that fails and notes one error;
 * ParseQuery runs it and returns that error instead of the values. Keys and values are held
 * decoded, and Encode escapes them again.
 */
#include "core/url/query.h"

#include "core/url/escape.h"

namespace core::url {

std::string Values::Get(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end() || it->second.empty()) return "";
  return it->second.front();
}

void Values::Set(std::string_view key, std::string_view value) {
  map_.insert_or_assign(std::string(key), std::vector<std::string>{std::string(value)});
}

void Values::Add(std::string_view key, std::string_view value) {
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Values::Del(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

bool Values::Has(std::string_view key) const { return map_.find(key) != map_.end(); }

const std::vector<std::string>& Values::All(std::string_view key) const {
  // Lives for the whole program so that a missing key can return a reference; a found list is
  // valid only until its key is deleted.
  static const std::vector<std::string> kNone;
  auto it = map_.find(key);
  return it == map_.end() ? kNone : it->second;
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : map_) {
    std::string k = QueryEscape(key);
    for (const auto& v : values) {
      // The first pair leaves at least "=" in out, so this separates pairs even when the key is
      // empty.
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

Values ParseQueryLenient(std::string_view query, std::optional<errors::Error>* err) {
  Values m;
  std::optional<errors::Error> first;
  while (!query.empty()) {
    std::string_view pair = query;
    size_t amp = query.find('&');
    if (amp == std::string_view::npos) {
      query = {};
    } else {
      pair = query.substr(0, amp);
      query.remove_prefix(amp + 1);
    }
    // Looked for before decoding, so an escaped "%3B" is an ordinary byte.
    if (pair.find(';') != std::string_view::npos) {
      // This one replaces an earlier failure rather than keeping the first.
      first = errors::Error::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    std::string_view key = pair, value;
    // Splits at the first "=": "a=b=c" gives the value "b=c".
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (!first) first = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!first) first = v.error();
      continue;
    }
    m.Add(*k, *v);
  }
  // Also clears an old error when nothing failed.
  if (err != nullptr) *err = first;
  return m;
}

errors::Result<Values> ParseQuery(std::string_view query) {
  std::optional<errors::Error> err;
  Values m = ParseQueryLenient(query, &err);
  if (err) return errors::Fail(*err);
  return m;
}

}  // namespace core::url
