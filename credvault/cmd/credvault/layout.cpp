/*
 * Measures text in terminal columns and lays out the ledger table with those measurements. Each
 * rune counts one or two columns, padding and cutting work from that sum rather than from byte
 * length, and the table sorts a copy of the entries before joining padded cells into rows.
 */
#include "credvault/cmd/credvault/layout.h"

#include <algorithm>

#include "core/text/utf8.h"

namespace credvault::cmd {

namespace {

struct Range {
  char32_t from, to;
};
// Both ends of a range are included. Runes outside the list count one column, combining marks
// among them.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

size_t runeWidth(char32_t r) {
  for (const Range& w : kWide) {
    if (r >= w.from && r <= w.to) return 2;
  }
  return 1;
}

std::string kindLabel(std::string_view kind) {
  if (kind == vault::kKindCredential) return "凭据";
  if (kind == vault::kKindBusinessToken) return "业务令牌";
  return std::string(kind);
}

std::string systemOf(const vault::Entry& e) {
  if (e.Kind == vault::kKindCredential) return "适用 " + e.AppliesTo;
  if (e.Kind == vault::kKindBusinessToken) return "颁发 " + e.Issuer;
  return "";
}

std::string stageLabel(std::string_view stage) {
  if (stage == vault::kStageTest) return "测试";
  if (stage == vault::kStageMock) return "模拟";
  if (stage == vault::kStageProd) return "生产";
  return "—";
}

}  // namespace

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  core::text::ForEachRune(text, [&](char32_t r, size_t, int, bool) { width += runeWidth(r); });
  return width;
}

std::string pad(std::string_view text, size_t width) {
  size_t w = displayWidth(text);
  std::string out(text);
  // Text that already fills the column still gets one blank, so a long cell pushes its row to the
  // right instead of running into the next cell.
  out.append(w < width ? width - w : 1, ' ');
  return out;
}

std::string truncate(std::string_view text, size_t width) {
  if (displayWidth(text) <= width) return std::string(text);
  std::string out;
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    core::text::Decoded d = core::text::DecodeRune(text.substr(i));
    size_t w = runeWidth(d.rune);
    // The 2 keeps one column for "…" and one spare. With "abcdef" and width 4, "b" fits (1+1+2 =
    // 4) but "c" does not (2+1+2 = 5), giving "ab…".
    if (used + w + 2 > width) break;
    used += w;
    core::text::AppendRune(out, d.rune);
    i += static_cast<size_t>(d.size);
  }
  return out + "…";
}

std::string ledgerTable(const std::vector<vault::Entry>& entries, bool full) {
  if (entries.empty()) return "（没有匹配的凭据）\n";
  std::vector<vault::Entry> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(), [](const vault::Entry& a, const vault::Entry& b) {
    // Credentials come first, then rows are ordered by system text and by name.
    if (a.Kind != b.Kind) return a.Kind == vault::kKindCredential;
    std::string sa = systemOf(a), sb = systemOf(b);
    if (sa != sb) return sa < sb;
    return a.Name < b.Name;
  });
  std::string out = pad("标识", 20) + pad("大类", 10) + pad("颁发/适用系统", 26) + pad("形态", 18) +
                    pad("环境", 6) + "用途\n";
  for (const auto& e : sorted) {
    out += pad(e.Name, 20) + pad(kindLabel(e.Kind), 10) + pad(systemOf(e), 26) + pad(e.Form, 18) +
           pad(stageLabel(e.Stage), 6) + (full ? e.Purpose : truncate(e.Purpose, 40)) + "\n";
  }
  return out;
}

}  // namespace credvault::cmd
