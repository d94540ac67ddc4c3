#include "core/text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace core::text {
namespace {

TEST(EscapeControl, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain name", "plain name"},
      {"中文 备注", "中文 备注"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"line\r\nforged: ok", "line\\r\\nforged: ok"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b" "31m", "\\u009b31m"},  // C1 CSI
      {"\x9b" "31m", "\\x9b31m"},        // a raw C1 byte is invalid UTF-8
      {"bad\xff", "bad\\xff"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is not a control
      {"back\\slash", "back\\slash"},
      // Bidirectional controls and the line and paragraph separators.
      {"a\u202eb", "a\\u202eb"},  // RIGHT-TO-LEFT OVERRIDE
      {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"line\u2028para\u2029end", "line\\u2028para\\u2029end"},
      // Their neighbours are ordinary text.
      {"\u2029\u202f\u2065\u206a", "\\u2029\u202f\u2065\u206a"},
      {"\u2027\u2030", "\u2027\u2030"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControl(c.in), c.want) << c.in;
  }
}

TEST(EscapeControl, EscapedTextStaysAsItIs) {
  const std::string once = EscapeControl("a\x1b[2J\r\n\u202e\u2028\xff\xc2\x9b中");
  EXPECT_EQ(EscapeControl(once), once);
}

}  // namespace
}  // namespace core::text
