// Frames, the registry, dispatch and the shared payload steps.
#include "ai-tools/hostapi/hostapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai-tools/hostapi/engine.h"

namespace ai_tools::hostapi {
namespace {

// A payload record of the shape the remote actions declare.
struct Probe {
  std::string Query;
  // The uint32 bounds the accepted range at 0 to 4294967295, which the rows with -1 and 4294967296
  // each miss by one.
  uint32_t Limit = 0;
  std::vector<std::string> Stations;

  static const core::json::Fields<Probe>& JSONFields() {
    static const core::json::Fields<Probe> fields{
        {"query", &Probe::Query}, {"limit", &Probe::Limit}, {"stations", &Probe::Stations}};
    return fields;
  }
};

// EXPECT rather than ASSERT, because ASSERT expands to a bare return and this function returns a
// string. A failed encoding is recorded and gives an empty string, so the caller's comparison
// fails as well.
std::string encode(const Response& r) {
  auto text = EncodeResponse(r);
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : std::string();
}

Request none() { return Request{}; }
Request with(std::string fn, int64_t handle = 0, int64_t session = 0) {
  Request r;
  r.Fn = std::move(fn);
  r.Handle = handle;
  r.Session = session;
  return r;
}

TEST(Frames, RequestsAreReadLeniently) {
  // Payload holds the JSON text after one level of unescaping; the matching row carries the same
  // text with its quotes escaped inside a JSON string.
  Request formula = with("");
  formula.Dialect = "tdx";
  formula.Source = "X:C;";
  formula.Payload = R"({"security":"600000"})";
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
    // Rows that leave this out expect every compared member at its zero value, so "null" and " {}
    // " must decode to an empty request.
    Request want = none();
  };
  const Case cases[] = {
      {"null", ""},
      {" {} ", ""},
      {R"({"FN":"revudir.version","Handle":7,"session":-3,"extra":[1,{"x":null}]})", "",
       with("revudir.version", 7, -3)},
      // The exact spelling wins over a key that only matches without case.
      {R"({"fn":"a.b","FN":"c.d"})", "", with("c.d")},
      {R"({"Fn":"c.d","fn":"a.b"})", "", with("a.b")},
      {R"({"payload":"{\"security\":\"600000\"}","options":"","dialect":"tdx","source":"X:C;"})", "", formula},
      {"", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {R"({"handle":"1"})", "json: cannot unmarshal string into field handle of type int64"},
      {R"({"handle":1.5})", "json: cannot unmarshal number 1.5 into field handle of type int64"},
      {R"({"payload":{"security":"600000"}})", "json: cannot unmarshal object into field payload of type string"},
      {"[]", "json: cannot unmarshal array into value of type object"},
  };
  for (const Case& tc : cases) {
    auto got = DecodeRequest(tc.text);
    // An error row ends here: a refused frame gives no request whose members could be compared.
    if (!tc.error.empty()) {
      ASSERT_FALSE(got) << tc.text;
      EXPECT_EQ(got.error().text(), tc.error) << tc.text;
      continue;
    }
    // ASSERT leaves the test before got is dereferenced without a value.
    ASSERT_TRUE(got) << tc.text << ": " << got.error().text();
    EXPECT_EQ(got->Fn, tc.want.Fn) << tc.text;
    EXPECT_EQ(got->Dialect, tc.want.Dialect) << tc.text;
    EXPECT_EQ(got->Source, tc.want.Source) << tc.text;
    EXPECT_EQ(got->Handle, tc.want.Handle) << tc.text;
    EXPECT_EQ(got->Session, tc.want.Session) << tc.text;
    EXPECT_EQ(got->Payload, tc.want.Payload) << tc.text;
  }
}

TEST(Frames, HostileRequestsFailWithoutCrashing) {
  // Nesting far past the limit, in a key the frame does not declare.
  auto deep = DecodeRequest(R"({"x":)" + std::string(200000, '[') + "}");
  // The 200000 brackets stand far above kMaxDepth, 1000. The key is undeclared, so this also shows
  // that a skipped value must still fail cleanly when nested too deep.
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text(), "");
  // Invalid UTF-8 inside a string reads as U+FFFD.
  auto bad = DecodeRequest("{\"fn\":\"a\xff\"}");
  ASSERT_TRUE(bad) << bad.error().text();
  // The single byte FF becomes the three bytes EF BF BD, so Fn is four bytes long.
  EXPECT_EQ(bad->Fn, "a\xEF\xBF\xBD");
}

TEST(Frames, ResponsesKeepTheirKeyOrderAndOmissions) {
  EXPECT_EQ(encode(Answer(kOK)), R"({"ok":true,"code":0})");
  // ok follows from the code alone, and an empty message leaves its key out even on a failure.
  EXPECT_EQ(encode(Answer(kRemote, "")), R"({"ok":false,"code":7})");
  // The members are set in another order than the expected keys, so the order can only come from
  // Response's field table.
  Response full = Answer(kOK, "m");
  full.Diagnostics = "[]";
  // A present 0 in the optional is written as "length":0, while the Handle of 0 in the first check
  // is left out.
  full.Length = 0;
  full.Handle = -2;
  full.Value = R"({"a":"<&>"})";
  EXPECT_EQ(encode(full),
            R"({"ok":true,"code":0,"message":"m","value":"{\"a\":\"\u003c\u0026\u003e\"}","handle":-2,)"
            R"("length":0,"diagnostics":"[]"})");
  // A NUL inside a text never reaches the frame raw.
  Response nul = Answer(kBadRequest, std::string("a\0b", 3));
  // The explicit length of 3 carries the NUL into the message; a plain literal would have ended
  // after "a".
  EXPECT_EQ(encode(nul), R"({"ok":false,"code":2,"message":"a\u0000b"})");
}

TEST(Dispatch, UnknownActionsNameThemselves) {
  Engine engine;
  struct Case {
    // The name appears quoted, so a line feed shows as \n and an invalid byte as \xff. In these
    // raw literals the backslashes are real characters of the message.
    std::string fn, message;
  };
  const Case cases[] = {
      {"", R"(不认识的动作 ""；可用的见 hostapi.Actions())"},
      {"revudir.Compile", R"(不认识的动作 "revudir.Compile"；可用的见 hostapi.Actions())"},
      {"公式.编译\n", R"(不认识的动作 "公式.编译\n"；可用的见 hostapi.Actions())"},
      {"a\xff", R"(不认识的动作 "a\xff"；可用的见 hostapi.Actions())"},
  };
  for (const Case& tc : cases) {
    // Lookup compares names exactly, so "revudir.Compile" misses "revudir.compile". Call then
    // answers by itself, without running a handler.
    Response r = engine.Call(with(tc.fn));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Code, kBadRequest);
    EXPECT_EQ(r.Message, tc.message);
  }
}

TEST(Dispatch, RegistryIsSortedAndHoldsTheFormulaActions) {
  std::vector<std::string> names = Actions();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The list is a subset of the registry, so a new action in some domain needs no change here.
  for (const char* name : {"revudir.compile", "revudir.execute", "revudir.fetchBars", "revudir.free",
                           "revudir.functionCatalog", "revudir.version", "revudir.sessionOpen",
                           "revudir.sessionPush", "revudir.sessionReplace", "revudir.sessionLen",
                           "revudir.sessionClose"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_NE(Lookup(name), nullptr) << name;
  }
  // Building the registry aborts on a name without a dot, so this rule holds for rows of every
  // domain.
  for (const std::string& name : names) EXPECT_NE(name.find('.'), std::string::npos) << name;
  // A domain alone finds nothing: Lookup takes whole names, not prefixes.
  EXPECT_EQ(Lookup("revudir"), nullptr);
}

TEST(SharedSteps, PayloadsAreDecodedStrictly) {
  const std::string invalid = "payload 不是合法的 JSON 对象：";
  struct Case {
    std::string payload;
    // Picks Decode when true and DecodeOptional when false. The two differ only on a blank
    // payload, as the two rows with U+3000 show.
    bool required;
    Failure want;
    // Compared only when decoding succeeds. The defaults are the record's zero values, which
    // "null" and "{}}" must leave in place.
    std::string query = "";
    uint32_t limit = 0;
  };
  const Case cases[] = {
      {"", true, {kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"}},
      {" \n\t\u3000", true, {kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"}},
      {" \n\t\u3000", false, {}},
      {"null", true, {}},
      {R"({"QUERY":"茅台","limit":5})", true, {}, "茅台", 5},
      {"{} {}", true, {kBadRequest, "payload 里有多于一个 JSON 值，一次调用只带一个"}},
      {"{}x", false, {kBadRequest, "payload 里有多于一个 JSON 值，一次调用只带一个"}},
      {"{}}", true, {}},
      {"{} ]", true, {}},
      {R"({"bogus":1})", true, {kBadRequest, invalid + R"(json: unknown field "bogus")"}},
      {R"({"limit":-1})", true,
       {kBadRequest, invalid + "json: cannot unmarshal number -1 into field limit of type uint32"}},
      {R"({"limit":4294967296})", true,
       {kBadRequest, invalid + "json: cannot unmarshal number 4294967296 into field limit of type uint32"}},
      {R"({"limit":1e3})", true,
       {kBadRequest, invalid + "json: cannot unmarshal number 1e3 into field limit of type uint32"}},
      {"[]", true, {kBadRequest, invalid + "json: cannot unmarshal array into value of type object"}},
      {"{", true, {kBadRequest, invalid + "unexpected end of JSON input"}},
      {R"({"stations":)" + std::string(100000, '['), true, {kBadRequest, invalid + "exceeded max depth"}},
  };
  for (const Case& tc : cases) {
    // A fresh record for every row, so that no value decoded by an earlier row can satisfy a later
    // one.
    Probe p;
    Failure got = tc.required ? Decode(tc.payload, &p) : DecodeOptional(tc.payload, &p);
    // Keeps failure output readable, since the last payload holds 100000 brackets.
    std::string shown = tc.payload.substr(0, 40);
    EXPECT_EQ(got.Code, tc.want.Code) << shown;
    EXPECT_EQ(got.Message, tc.want.Message) << shown;
    if (got.OK()) {
      EXPECT_EQ(p.Query, tc.query) << shown;
      EXPECT_EQ(p.Limit, tc.limit) << shown;
    }
  }
}

TEST(SharedSteps, RequiredFieldsAndValues) {
  // " t " passes because trimming serves only the blank test.
  EXPECT_TRUE(Require({{"query", "x"}, {"table", " t "}}).OK());
  // Both table and statement are blank, but the check stops at the first one in list order, so
  // only table is named.
  Failure f = Require({{"query", "x"}, {"table", "\u3000 "}, {"statement", ""}});
  EXPECT_EQ(f.Code, kBadRequest);
  EXPECT_EQ(f.Message, "缺少 table");

  // The escaping already happens when the value is written, before EncodeResponse puts the text
  // into a frame.
  Response ok = Marshal(std::vector<std::string>{"a", "<b>"});
  EXPECT_TRUE(ok.Ok);
  EXPECT_EQ(ok.Value, R"(["a","\u003cb\u003e"])");
  // JSON has no form for NaN, so the writer fails. Marshal then returns before it sets Value, and
  // the 1 ahead of the NaN leaves no partial text behind.
  Response nan = Marshal(std::vector<double>{1, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_FALSE(nan.Ok);
  EXPECT_EQ(nan.Code, kWriteFailed);
  EXPECT_EQ(nan.Message, "json: unsupported value: NaN");
  EXPECT_EQ(nan.Value, "");
}

}  // namespace
}  // namespace ai_tools::hostapi
