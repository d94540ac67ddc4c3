/*
 * Tests the one-pass decoder DecodeText, the parser and the Document and Value types against each
 * other. The record types at the top combine plain fields, containers, optionals and types with
 * decoders of their own, and the first test runs each text through both DecodeText and Parse plus
 * DecodeValue. The remaining tests fix what happens to text after the first value, the depth
 * limit, scanning around word boundaries, and how long parsed values stay readable. Failures print
 * the input text in most checks, so a broken case can be found without a debugger.
 */
#include "core/json/stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/fields.h"
#include "core/json/kinds.h"
#include "core/json/time_value.h"

namespace core::json {
namespace {

// A member type with a decoder of its own: the one-pass decoder hands it a
// Value of its own part of the text.
struct Shape {
  std::string text;
  void WriteJSON(Writer& w) const { w.String(text); }
};
// Records what kind of Value arrived and how many elements it has, which shows whether a decoder
// handed over the right part of the text. For the raw member [1,[2],{"a":3}] the text becomes
// "array:3"; an object or a scalar has no elements and counts 0, as in "object:0".
errors::Status DecodeValue(const Value& v, Shape* out, Mode, std::string_view) {
  out->text = std::string(TypeName(v.type())) + ":" + std::to_string(v.elements().size());
  return {};
}

// A record with a DecodeJSON of its own, inside a table record: it too gets
// a Value of its own part of the text.
struct Legacy {
  int64_t n = 0;
  Shape raw;
  errors::Status DecodeJSON(const Value& v, Mode mode) {
    static const Fields<Legacy> fields{{"n", &Legacy::n}, {"raw", &Legacy::raw}};
    return DecodeFields(v, fields, this, mode, "");
  }
  // Writes raw as well as n, so comparing two marshalled records also compares what each decoder
  // passed to Shape.
  void WriteJSON(Writer& w) const {
    w.BeginObject();
    w.Field("n", n);
    w.Field("raw", raw);
    w.EndObject();
  }
};

struct Item {
  std::string s;
  double d = 0;
  std::optional<int32_t> i;
  static const Fields<Item>& JSONFields() {
    static const Fields<Item> f{{"s", &Item::s}, {"d", &Item::d}, {"i", &Item::i}};
    return f;
  }
};

// Gives each field kind its own member, so one table exercises them all. Only flex carries the
// Flexible option, which lets the inputs below try a quoted number both with it (flex) and without
// it (u).
struct Rec {
  std::string name;
  uint32_t u = 0;
  bool b = false;
  float f = 0;
  std::vector<Item> items;
  std::vector<std::string> tags;
  std::optional<Item> one;
  Legacy legacy;
  core::time::Time at;
  int64_t flex = 0;
  static const Fields<Rec>& JSONFields() {
    static const Fields<Rec> f{
        {"name", &Rec::name},   {"u", &Rec::u},           {"b", &Rec::b},
        {"f", &Rec::f},         {"items", &Rec::items},   {"tags", &Rec::tags},
        {"one", &Rec::one},     {"legacy", &Rec::legacy}, {"at", &Rec::at},
        {"flex", &Rec::flex, Flexible},
    };
    return f;
  }
};

// The one-pass decoder and the tree decoder must agree on every text: same
// record, same error.
TEST(DecodeText, AgreesWithTheTree) {
  // Several numbers sit just past a limit: 4294967296 is one above the uint32_t maximum,
  // 2147483648 one above the int32_t maximum (while -2147483648 still fits), 1e39 is too large for
  // a float, and 1e-400 is too small for a double. Two texts put a wrong type before a syntax
  // error, as in {"u":"x"} followed by x. The tree path parses the whole text first and so reports
  // the syntax error, and the one-pass decoder has to do the same although it meets the type
  // mismatch earlier.
  const std::string inputs[] = {
      R"({"name":"a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00","u":7,"b":true,"f":1.5})",
      "{\"name\":\"\xff\xe4\xb8\",\"NAME\":\"fold wins last\"}",
      R"({"name":"\ud800\udc00\ud800x\udc00"})",
      R"({"items":[{"s":"x","d":-0.0,"i":-2147483648},null,{"S":"fold","I":null}],"tags":["p",null,"q"]})",
      R"({"items":null,"tags":null,"one":{"d":1e-400},"legacy":{"n":3,"raw":[1,[2],{"a":3}]}})",
      R"({"at":"2024-01-02T09:30:00.123+08:00","flex":"-12"})",
      R"({"flex":12,"u":"1"})",
      R"({"u":4294967296,"b":1,"name":3})",
      R"({"items":{},"tags":"x","one":[],"legacy":[]})",
      R"({"items":[{"i":2147483648},{"d":"1"}],"at":1})",
      R"({"flex":1.5})",
      R"({"flex":null})",
      R"({"f":1e39})",
      R"({"bogus":{"deep":[1,2,{"x":null}]},"u":1})",
      R"({"u":"x"} x)",
      R"({"u":"x", "name":})",
      R"([])",
      R"(null)",
      R"("text")",
      "  {\"u\" : 5 }  \n",
      R"({"u":5,"u":6,"U":7})",
      "",
      "{\"name\":\"ctl\x01\"}",
      R"({"name":"\x"})",
      "{\"a\":[" + std::string(20, '[') + std::string(20, ']') + "]}",
  };
  for (const Mode mode : {Mode::kLenient, Mode::kStrict}) {
    for (const auto& in : inputs) {
      Rec streamed;
      auto st = DecodeText(in, &streamed, mode);
      Rec tree;
      errors::Status want;
      auto doc = Parse(in);
      // A text that does not parse has no tree to decode, so the parse error itself is the
      // expected result.
      if (!doc) {
        want = errors::Fail(doc.error());
      } else {
        want = DecodeValue(doc->root(), &tree, mode, "");
      }
      ASSERT_EQ(st.has_value(), want.has_value()) << in;
      if (!st) {
        EXPECT_EQ(st.error().text(), want.error().text()) << in;
        // Equal wording is not enough: callers can test for ErrSyntax, so both errors must also
        // agree on whether they match it.
        EXPECT_EQ(errors::Is(st.error(), ErrSyntax), errors::Is(want.error(), ErrSyntax)) << in;
        // What a failed decode has already stored is not compared; the two records may differ
        // here.
        continue;
      }
      // Comparing the marshalled forms spares the record types an equality operator, and a
      // mismatch prints as readable JSON.
      auto a = Marshal(streamed);
      auto b = Marshal(tree);
      ASSERT_TRUE(a.has_value() && b.has_value()) << in;
      EXPECT_EQ(*a, *b) << in;
      EXPECT_EQ(streamed.legacy.raw.text, tree.legacy.raw.text) << in;
    }
  }
}

// With first_only set, decoding ends with the first value: {"u":2}{"u":3} gives 2 and junk behind
// the value is no error. A first value that is cut short or badly begun still fails.
TEST(DecodeText, FirstValueOnly) {
  struct Case {
    std::string in;
    std::string err;  // empty: decodes
    uint32_t u = 0;
  };
  const Case cases[] = {
      {R"({"u":1} trailing junk {)", "", 1},
      {R"({"u":2}{"u":3})", "", 2},
      {R"({"u":3)", "unexpected end of JSON input"},
      {R"({"u":)", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {R"(x{"u":1})", "invalid character 'x' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto st = DecodeText(c.in, &r, Mode::kLenient, /*first_only=*/true);
    if (!c.err.empty()) {
      ASSERT_FALSE(st.has_value()) << c.in;
      EXPECT_EQ(st.error().text(), c.err) << c.in;
      continue;
    }
    ASSERT_TRUE(st.has_value()) << c.in << ": " << st.error().text();
    EXPECT_EQ(r.u, c.u) << c.in;
  }
  // The depth limit holds for records too.
  Rec r;
  // The object and the three arrays inside it make four levels, one more than max_depth allows.
  // They sit under a key the record does not have, so skipped values count towards the limit too.
  auto deep = DecodeText(R"({"bogus":[[[]]]})", &r, Mode::kLenient, false, {.max_depth = 3});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "exceeded max depth");
}

// Strings and numbers are scanned several bytes at a time: put every kind
// of special byte at every offset around a word boundary.
TEST(Lexer, SpecialBytesAtEveryOffset) {
  // Offsets 0 to 19 carry the special byte across the 8 and 16 byte marks, with room on both
  // sides.
  for (size_t at = 0; at < 20; ++at) {
    const std::string pad(at, 'a');
    struct Case {
      std::string body;  // between the quotes
      bool ok;
      std::string decoded;
    };
    // A lone \xc3 is an incomplete UTF-8 sequence, because an 'a' or the closing quote follows it;
    // it decodes to U+FFFD instead of failing. A raw control byte and an unknown escape are
    // refused.
    const Case cases[] = {
        {pad + "\\\"" + pad, true, pad + "\"" + pad},
        {pad + "\\u0041" + pad, true, pad + "A" + pad},
        {pad + "\xc3\xa9" + pad, true, pad + "é" + pad},
        {pad + "\xc3" + pad, true, pad + "\uFFFD" + pad},
        {pad + "\x1f" + pad, false, ""},
        {pad + "\\q", false, ""},
        {pad, true, pad},
    };
    for (const auto& c : cases) {
      const std::string text = "\"" + c.body + "\"";
      auto doc = Parse(text);
      if (!c.ok) {
        EXPECT_FALSE(doc.has_value()) << text;
        continue;
      }
      ASSERT_TRUE(doc.has_value()) << text << ": " << doc.error().text();
      EXPECT_EQ(doc->root().string_value(), c.decoded) << text;
      std::string s;
      // Decodes straight into a string as well, so the path without a tree must give the same
      // text.
      ASSERT_TRUE(DecodeText(text, &s, Mode::kStrict).has_value()) << text;
      EXPECT_EQ(s, c.decoded) << text;
    }
    // A digit run broken at every offset.
    const std::string digits = "1" + std::string(at, '2');
    for (const std::string& tail : {std::string(""), std::string("x"), std::string(".5"),
                                    std::string("e3"), std::string(" ")}) {
      const std::string text = "[" + digits + tail + "]";
      auto doc = Parse(text);
      const bool ok = tail != "x";
      ASSERT_EQ(doc.has_value(), ok) << text;
      if (ok) {
        // The token keeps the fraction or exponent exactly as written, but a space after the
        // digits is not part of it.
        EXPECT_EQ(doc->root().elements()[0].number_token(), digits + (tail == " " ? "" : tail));
      }
    }
  }
}

TEST(Document, ValuesOutliveLaterDocuments) {
  auto first = Parse(R"({"k":[1,"two",{"x":3}],"s":"a\nb"})");
  ASSERT_TRUE(first.has_value());
  // Later documents of the thread reuse freed blocks, never live ones.
  for (int i = 0; i < 50; ++i) {
    auto tmp = Parse("[" + std::string(2000, '1') + "," + std::to_string(i) + "]");
    ASSERT_TRUE(tmp.has_value());
  }
  Document copy = *first;
  // Replaces the document the copy was made from, so everything read below must be kept alive by
  // the copy alone.
  first = Parse("0");
  const Value& root = copy.root();
  ASSERT_EQ(root.Find("k")->elements().size(), 3u);
  EXPECT_EQ(root.Find("k")->elements()[1].string_value(), "two");
  EXPECT_EQ(root.Find("k")->elements()[2].Find("x")->number_token(), "3");
  EXPECT_EQ(root.Find("s")->string_value(), "a\nb");
  EXPECT_EQ(copy.RawText(*root.Find("k")), R"([1,"two",{"x":3}])");

  // Values made by hand own their text.
  Value n = Value::MakeNumber(std::string("12.5"));
  Value copy_n = n;
  // Assigning to n frees its old text. copy_n still reads 12.5 because copying a Value that owns
  // its text allocates a second buffer.
  n = Value::MakeString("other");
  EXPECT_EQ(copy_n.number_token(), "12.5");
  EXPECT_FALSE(copy_n.is_integer_token());
  EXPECT_EQ(n.string_value(), "other");
}

}  // namespace
}  // namespace core::json
