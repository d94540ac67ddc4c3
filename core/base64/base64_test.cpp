/*
 * Checks Encode and Decode against tables of known pairs, including the exact byte offset in each
 * decoding error.
 */
#include "core/base64/base64.h"

#include <gtest/gtest.h>

namespace core::base64 {
namespace {

TEST(Base64, EncodesWithPadding) {
  // The last input passes its length explicitly, since a plain literal would end at the NUL byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.in), c.out) << c.in;
    auto back = Decode(c.out);
    ASSERT_TRUE(back) << c.out;
    EXPECT_EQ(*back, c.in);
  }
}

TEST(Base64, DecodeRefusesWhatIsNotCanonical) {
  // Offsets count the original input. "Zg==Zm9v" reports 2, the first "=", because data after
  // padding makes the padding itself misplaced.
  const struct {
    std::string in;
    std::string err;  // empty: decodes
  } cases[] = {
      {"Zm9v\r\nYmFy", ""},  // line breaks are skipped
      {"Zg", "illegal base64 data at input byte 2"},
      {"Zg=", "illegal base64 data at input byte 2"},
      {"Zg===", "illegal base64 data at input byte 4"},
      {"Zg==Zm9v", "illegal base64 data at input byte 2"},
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"Zm9-", "illegal base64 data at input byte 3"},
      {"AAAA", ""},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.in);
    if (c.err.empty()) {
      EXPECT_TRUE(got) << c.in;
    } else {
      // A fatal check, since error() may be read only from a failed result.
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().text(), c.err) << c.in;
    }
  }
}

}  // namespace
}  // namespace core::base64
