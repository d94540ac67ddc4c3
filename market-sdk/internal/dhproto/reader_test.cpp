/*
 * Pins down the byte-level behaviour of the protobuf reader, the column helpers built on it, the
 * security code check and the field writer. Reader tables build a fresh Reader for each row, so an
 * offset left by one row cannot affect the next. Where a table mixes outcomes, a null `err` means
 * the row must succeed; otherwise the error text is compared in full, so rewording a message
 * breaks its row. Column tests follow the order a decoder needs: Field reads the tag, then a
 * helper gets the wire type and consumes the value, until Done.
 */
#include "market-sdk/internal/dhproto/reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "market-sdk/internal/dhproto/field_writer.h"
#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Hex;
using testsupport::Msg;
using testsupport::ToHex;

// The largest varint value takes ten bytes: nine carry 7 bits each, 63 in all, and the tenth
// carries the last bit.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// A tag is a varint holding number << 3 | wire type. For 82 f1 04 the 7-bit groups give 2 + 113 *
// 128 + 4 * 16384 = 80002, so the number is 80002 >> 3 = 10000 and the wire type 80002 & 7 = 2.
TEST(ReaderTest, Field) {
  struct Case {
    const char* hex;
    std::int64_t number;
    int wire_type;
    const char* err;  // null: success
    // Set only where the error must also match a kind through Is. The default lets success rows
    // and the rows for field number 0 leave it out.
    const core::errors::Kind* kind = nullptr;
  };
  // The row 07 has both number 0 and wire type 7, and expects the complaint about the number, so
  // the number has to be tested before the wire type. The f8 ... 01 row is the largest tag with
  // wire type 0: 2^64 - 8, shifted right by 3, is 2^61 - 1.
  const Case cases[] = {
      {"08", 1, 0, nullptr},
      {"09", 1, 1, nullptr},
      {"0a", 1, 2, nullptr},
      {"0d", 1, 5, nullptr},
      {"82 f1 04", 10000, 2, nullptr},
      {"f8 ff ff ff ff ff ff ff ff 01", (std::int64_t{1} << 61) - 1, 0, nullptr},
      {"00", 0, 0, "field number 0 is invalid"},
      {"07", 0, 0, "field number 0 is invalid"},
      {"0b", 0, 0, "unsupported protobuf wire type: 3", &ErrUnsupportedWireType},
      {"0c", 0, 0, "unsupported protobuf wire type: 4", &ErrUnsupportedWireType},
      {"0e", 0, 0, "unsupported protobuf wire type: 6", &ErrUnsupportedWireType},
      {"0f", 0, 0, "unsupported protobuf wire type: 7", &ErrUnsupportedWireType},
      {"80", 0, 0, "protobuf buffer ended mid-field", &ErrTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto bytes = Hex(c.hex);
    Reader r(bytes);
    auto f = r.Field();
    if (c.err == nullptr) {
      ASSERT_TRUE(f.has_value()) << f.error().text();
      EXPECT_EQ(f->number, c.number);
      EXPECT_EQ(f->wire_type, c.wire_type);
      EXPECT_TRUE(r.Done());
    } else {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().text(), c.err);
      if (c.kind != nullptr) {
        EXPECT_TRUE(core::errors::Is(f.error(), *c.kind));
      }
    }
  }
}

// A message without fields is valid, so a loop guarded by Done must end before its first Field
// call.
TEST(ReaderTest, EmptyMessageHasNoFields) {
  Reader r(ByteView{});
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(ReaderTest, Varint) {
  struct Case {
    const char* hex;
    std::uint64_t want;
    const char* err;
    // Checked on failing rows too: a failed Varint does not rewind. A truncated one leaves the
    // offset at the end of the input, and the overflowing one leaves it after all 11 bytes.
    std::size_t offset_after;
  };
  // ac 02 is 0x2c + (2 << 7) = 44 + 256 = 300. In the row ending in 7f only the lowest bit of the
  // tenth byte still fits, at position 63, which gives 2^63; an eleventh byte is an overflow
  // instead.
  const Case cases[] = {
      {"00", 0, nullptr, 1},
      {"7f", 127, nullptr, 1},
      {"ac 02", 300, nullptr, 2},
      {"ff ff ff ff ff ff ff ff ff 01", kMax64, nullptr, 10},
      // Surplus bits of a tenth byte are dropped.
      {"80 80 80 80 80 80 80 80 80 7f", std::uint64_t{1} << 63, nullptr, 10},
      {"ff ff ff ff ff ff ff ff ff ff 01", 0, "varint overflows uint64", 11},
      {"ff", 0, "protobuf buffer ended mid-field", 1},
      {"80 80", 0, "protobuf buffer ended mid-field", 2},
      {"", 0, "protobuf buffer ended mid-field", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto bytes = Hex(c.hex);
    Reader r(bytes);
    auto v = r.Varint();
    if (c.err == nullptr) {
      ASSERT_TRUE(v.has_value()) << v.error().text();
      EXPECT_EQ(*v, c.want);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().text(), c.err);
    }
    EXPECT_EQ(r.offset(), c.offset_after);
  }
}

TEST(ReaderTest, BytesAndString) {
  struct Case {
    const char* hex;
    // Null on failing rows, where it is never read.
    const char* want;
    const char* err;
  };
  // Lengths above 2^63 - 1 are refused with the claimed size in the message. Eight ff bytes and 7f
  // make exactly 2^63 - 1, which passes that limit and then fails as truncated, so the bounds
  // check must cope with a huge length without wrapping around.
  const Case cases[] = {
      {"04 61 62 63 64", "abcd", nullptr},
      {"00", "", nullptr},
      {"05 61 62 63 64", nullptr, "protobuf buffer ended mid-field"},
      {"ff ff ff ff ff ff ff ff ff 01 00", nullptr,
       "length-delimited field claims 18446744073709551615 bytes"},
      {"80 80 80 80 80 80 80 80 80 01", nullptr,
       "length-delimited field claims 9223372036854775808 bytes"},
      // The largest accepted length still runs past the end.
      {"ff ff ff ff ff ff ff ff 7f 61", nullptr, "protobuf buffer ended mid-field"},
      {"", nullptr, "protobuf buffer ended mid-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto bytes = Hex(c.hex);
    Reader r(bytes);
    auto b = r.Bytes();
    // A second reader is needed because Bytes has already moved the first one. String must accept
    // and refuse the same input with the same text.
    Reader r2(bytes);
    auto s = r2.String();
    if (c.err == nullptr) {
      ASSERT_TRUE(b.has_value());
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(*s, c.want);
      EXPECT_EQ(std::string(b->begin(), b->end()), c.want);
      // Bytes hands out a view into the message.
      if (!b->empty()) {
        // The + 1 is the length prefix, which is a single byte in the success rows. Equal pointers
        // prove that nothing was copied, so the view is good only while the message bytes live.
        EXPECT_EQ(b->data(), bytes.data() + 1);
      }
      EXPECT_TRUE(r.Done());
    } else {
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().text(), c.err);
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), c.err);
    }
  }
}

// The two good reads use 4 + 8 = 12 bytes and leave aa bb, too few for either width. Both failures
// must keep the offset at 12, unlike a truncated Varint, which moves to the end.
TEST(ReaderTest, FixedValuesAreLittleEndianAndLeaveOffsetOnTruncation) {
  auto bytes = Hex("78 56 34 12 f0 de bc 9a 78 56 34 12 aa bb");
  Reader r(bytes);
  EXPECT_EQ(*r.Fixed32(), 0x12345678u);
  EXPECT_EQ(*r.Fixed64(), 0x123456789abcdef0u);
  auto short32 = r.Fixed32();
  ASSERT_FALSE(short32.has_value());
  EXPECT_TRUE(core::errors::Is(short32.error(), ErrTruncated));
  auto short64 = r.Fixed64();
  ASSERT_FALSE(short64.has_value());
  EXPECT_EQ(r.offset(), 12u);
  EXPECT_EQ(r.Remaining(), 2u);
}

// Skip gets the wire type from a tag that was already read, so the rows start at the value. The
// extra 99 byte in the success rows shows that Skip stops right after the value: for wire type 2,
// one length byte plus two content bytes gives offset 3.
TEST(ReaderTest, Skip) {
  struct Case {
    int wire_type;
    const char* hex;
    std::size_t offset_after;  // when no error
    const char* err;
  };
  const Case cases[] = {
      {0, "ac 02 99", 2, nullptr},
      {1, "01 02 03 04 05 06 07 08 99", 8, nullptr},
      {2, "02 aa bb 99", 3, nullptr},
      {5, "01 02 03 04 99", 4, nullptr},
      {0, "80", 0, "protobuf buffer ended mid-field"},
      {1, "01 02 03 04 05 06 07", 0, "protobuf buffer ended mid-field"},
      {2, "05 aa", 0, "protobuf buffer ended mid-field"},
      {5, "01 02 03", 0, "protobuf buffer ended mid-field"},
      {3, "00", 0, "unsupported protobuf wire type: 3"},
      {7, "00", 0, "unsupported protobuf wire type: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto bytes = Hex(c.hex);
    Reader r(bytes);
    auto st = r.Skip(c.wire_type);
    if (c.err == nullptr) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
      EXPECT_EQ(r.offset(), c.offset_after);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.err);
    }
  }
}

// A repeated field may arrive as single values, packed runs or both in one message. readFloats
// appends to `out`, so the order on the wire has to survive across calls.
TEST(ColumnReaderTest, FloatsMixPackedAndSingleValues) {
  Msg m;
  m.F32(1, 1.5f).F32(1, -2.0f).F32(1, 3.25f).PackedF32(1, {4.0f, 0.1f});
  Reader r(m.view());
  std::vector<float> out;
  while (!r.Done()) {
    auto f = r.Field();
    ASSERT_TRUE(f.has_value());
    // ASSERT leaves the test on an error, so a reader that no longer advances cannot keep the loop
    // running.
    ASSERT_TRUE(readFloats(r, f->wire_type, out).has_value());
  }
  EXPECT_EQ(out, (std::vector<float>{1.5f, -2.0f, 3.25f, 4.0f, 0.1f}));
}

TEST(ColumnReaderTest, Failures) {
  struct Case {
    const char* name;
    Msg msg;
    int column;  // 0 floats, 1 ints, 2 strings
    const char* err;
    const core::errors::Kind* kind;
  };
  // In the packed varint row the run is 2 bytes long, 01 80. The 80 announces another byte, but
  // the following 01 lies outside the run, so the helper must report truncation and not borrow it.
  // The 6-byte float run has no kind to match, hence its null.
  const Case cases[] = {
      {"packed float run of 6 bytes", Msg().Tag(1, 2).Raw({6, 0, 0, 0, 0, 0, 0}), 0,
       "packed float run is 6 bytes, not a multiple of 4", nullptr},
      {"float as varint", Msg().U(1, 1), 0,
       "unsupported protobuf wire type: float field used wire type 0", &ErrUnsupportedWireType},
      {"single float cut short", Msg().Tag(1, 5).Raw({0, 0}), 0,
       "protobuf buffer ended mid-field", &ErrTruncated},
      {"int64 as fixed32", Msg().Fixed32(1, 1), 1,
       "unsupported protobuf wire type: int64 field used wire type 5", &ErrUnsupportedWireType},
      {"varint cut by the end of its packed run", Msg().Tag(1, 2).Raw({2, 0x01, 0x80, 0x01}), 1,
       "protobuf buffer ended mid-field", &ErrTruncated},
      {"string as varint", Msg().U(1, 1), 2,
       "unsupported protobuf wire type: string column used wire type 0", &ErrUnsupportedWireType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.msg.view());
    auto f = r.Field();
    ASSERT_TRUE(f.has_value());
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
    std::vector<std::string> texts;
    // Each row drives one helper; the other two vectors stay empty.
    Status st = c.column == 0   ? readFloats(r, f->wire_type, floats)
                : c.column == 1 ? readInt64s(r, f->wire_type, ints)
                                : readStrings(r, f->wire_type, texts);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.err);
    if (c.kind != nullptr) {
      EXPECT_TRUE(core::errors::Is(st.error(), *c.kind));
    }
  }
}

// Signed values travel as 64-bit two's complement, so -1 and -2 must come back negative both as a
// single value and inside a packed run. In the second half an empty string must still add an
// element, or later rows of that column would shift.
TEST(ColumnReaderTest, Int64sAndStrings) {
  Msg m;
  m.I(1, -1).PackedVarints(1, {5, -2, 300}).U(1, 7);
  Reader r(m.view());
  std::vector<std::int64_t> ints;
  while (!r.Done()) {
    auto f = r.Field();
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(readInt64s(r, f->wire_type, ints).has_value());
  }
  EXPECT_EQ(ints, (std::vector<std::int64_t>{-1, 5, -2, 300, 7}));

  Msg s;
  s.Str(1, "sh600000").Str(1, "");
  Reader rs(s.view());
  std::vector<std::string> texts;
  while (!rs.Done()) {
    auto f = rs.Field();
    ASSERT_TRUE(readStrings(rs, f->wire_type, texts).has_value());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"sh600000", ""}));
}

TEST(SecurityTextTest, Check) {
  struct Case {
    std::string text;
    const char* err;
  };
  // The limits are tested on both sides: 32 bytes pass and 33 fail; space (0x20) and ~ (0x7e) pass
  // while 0x1f and 0x7f fail. Bad bytes appear escaped in the message, so the error text itself
  // stays printable.
  const Case cases[] = {
      {"", nullptr},
      {"sh600000", nullptr},
      {std::string(32, 'a'), nullptr},
      {" ~", nullptr},
      {std::string(33, 'a'), "security code is 33 bytes long; the column layout is probably wrong"},
      {"sh\t600", "security code \"sh\\t600\" is not printable ASCII; the column layout is probably wrong"},
      {"a\x7f", "security code \"a\\x7f\" is not printable ASCII; the column layout is probably wrong"},
      {"\x1f", "security code \"\\x1f\" is not printable ASCII; the column layout is probably wrong"},
      // Length is tested before content.
      {std::string(40, '\x01'), "security code is 40 bytes long; the column layout is probably wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto st = checkSecurityText(c.text);
    if (c.err == nullptr) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), c.err);
    }
  }
}

TEST(FieldWriterTest, Encodings) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> got;
    const char* want;
  };
  std::vector<std::uint8_t> out;
  // `out = {}` empties the shared buffer and passes it on, while each row keeps its result in its
  // own `got`. The last row starts from ff to show that the writer appends and leaves earlier
  // bytes alone. Zero and empty values are written in full here; leaving them out is up to the
  // caller.
  const Case cases[] = {
      {"varint 0", AppendVarint(out = {}, 0), "00"},
      {"varint 300", AppendVarint(out = {}, 300), "ac 02"},
      {"varint max", AppendVarint(out = {}, kMax64), "ff ff ff ff ff ff ff ff ff 01"},
      {"signed -1", AppendVarint(out = {}, static_cast<std::uint64_t>(std::int64_t{-1})),
       "ff ff ff ff ff ff ff ff ff 01"},
      {"tag 1/2", AppendTag(out = {}, 1, 2), "0a"},
      {"tag 10000/0", AppendTag(out = {}, 10000, 0), "80 f1 04"},
      {"uint zero written", AppendUint(out = {}, 2, 0), "10 00"},
      {"uint", AppendUint(out = {}, 6, 300), "30 ac 02"},
      {"empty string written", AppendString(out = {}, 11, ""), "5a 00"},
      {"string", AppendString(out = {}, 1, "x"), "0a 01 78"},
      {"bytes appended", AppendBytes(out = Hex("ff"), 3, Hex("01 02")), "ff 1a 02 01 02"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(c.got), c.want) << c.name;
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
