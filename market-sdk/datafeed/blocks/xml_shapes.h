// SysBlocks.xml documents of a chosen size in the shapes that cost a
// parser most: long tokens, runs of tiny tokens, names, nesting, the
// encoded form, and declarations. Shared by the tests and the benchmark of
// the blocks package.
#ifndef MARKET_SDK_DATAFEED_BLOCKS_XML_SHAPES_H_
#define MARKET_SDK_DATAFEED_BLOCKS_XML_SHAPES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/blocks/internal.h"
#include "testing/generation/generation.h"

namespace market_sdk::blocks {

struct xmlShape {
  const char* name;
  // A document of about `bytes` bytes.
  std::string (*make)(size_t bytes);
};

namespace shapes {

inline constexpr std::string_view kOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RAVUStudio>";
inline constexpr std::string_view kClose = "</RAVUStudio>\n";

// `head`, then `unit(i)` for i = 0, 1, ... while the whole stays within
// `bytes`, then `tail`.
template <class Unit>
std::string fill(std::string head, size_t bytes, std::string_view tail, Unit unit) {
  std::string out = std::move(head);
  out.reserve(bytes + 256);
  for (size_t i = 0;; ++i) {
    const std::string u = unit(i);
    if (out.size() + u.size() + tail.size() > bytes) break;
    out += u;
  }
  out += tail;
  return out;
}
inline std::string repeat(std::string_view head, size_t bytes, std::string_view tail,
                          std::string_view unit) {
  return fill(std::string(head), bytes, tail, [&](size_t) { return std::string(unit); });
}
// The body `unit` repeated inside the root.
inline std::string inRoot(size_t bytes, std::string_view unit) {
  return repeat(kOpen, bytes, kClose, unit);
}
// One token of `bytes` made of `filler`, between `before` and `after`.
inline std::string oneToken(size_t bytes, std::string_view before, std::string_view filler,
                            std::string_view after) {
  std::string head = std::string(kOpen) + std::string(before);
  return repeat(head, bytes, std::string(after) + std::string(kClose), filler);
}

// An internal DTD subset of about half the bytes, `decl(i)` repeated, and
// then a root of empty elements <x/> for the rest.
template <class Decl>
std::string declared(size_t bytes, std::string_view open, std::string_view close, Decl decl) {
  std::string doc = fill("<!DOCTYPE RAVUStudio [" + std::string(open), bytes / 2,
                         std::string(close) + "]>\n", decl);
  return repeat(doc + "<RAVUStudio>", bytes, kClose, "<x/>");
}

// One attribute value of `bytes` made of `filler`.
inline std::string longValue(size_t bytes, std::string_view filler) {
  return oneToken(bytes, "<Other note=\"", filler, "\"/>");
}
// The document with its XML declaration naming GB18030 instead of UTF-8.
inline std::string declaringGB18030(std::string doc) {
  constexpr std::string_view utf8 = "encoding=\"utf-8\"";
  return doc.replace(doc.find(utf8), utf8.size(), "encoding=\"gb18030\"");
}

// One attribute-list declaration of <x> over about half the bytes, one
// attribute after another (`format` with its number), then <x/>s.
inline std::string attlist(size_t bytes, std::string_view format) {
  return declared(bytes, "<!ATTLIST x", ">",
                  [=](size_t i) { return core::fmt::Sprintf(format, i); });
}

// Start tags of <Other> with `count` empty attributes, `name(i)` each,
// over and over.
template <class Name>
std::string repeatedTag(size_t bytes, size_t count, Name name) {
  std::string tag = "<Other";
  for (size_t i = 0; i < count; ++i) tag += " " + name(i) + "=\"\"";
  return inRoot(bytes, tag + "/>");
}

// As many names as a document may add to the root's and one other: all in
// one bucket of a std::unordered_set holding kMaxSysBlocksNames names under
// libstdc++'s fixed-seed string hash, so that a table hashed that way
// walks all of them on a lookup. Found once, by trying names in turn (some
// hundred million, about a second).
inline const std::vector<std::string>& collidingNames() {
  static const std::vector<std::string> names = [] {
    std::unordered_set<std::string> full;
    for (size_t i = 0; i < kMaxSysBlocksNames; ++i) full.insert(std::to_string(i));
    const size_t buckets = full.bucket_count();
    std::vector<std::string> out;
    for (std::string name = "naaaaaa"; out.size() + 2 < kMaxSysBlocksNames;) {
      if (std::hash<std::string_view>{}(name) % buckets == 0) out.push_back(name);
      for (size_t i = name.size() - 1; i > 0 && ++name[i] > 'z'; --i) name[i] = 'a';
    }
    return out;
  }();
  return names;
}

inline std::string items(size_t bytes) {
  return inRoot(bytes, R"(<Types><Item type="BLKTYPE_COMBINE_NOT" name="短" id="0x0B"/></Types>)");
}

}  // namespace shapes

inline const xmlShape kXMLShapes[] = {
    {"items", shapes::items},
    {"items_gb18030",
     [](size_t bytes) {
       return shapes::declaringGB18030(testsupport::ToGB18030(shapes::inRoot(
           bytes, R"(<Types><Item type="BLKTYPE_FN_BLKS" name="组合板块名称甲乙丙丁"/></Types>)")));
     }},
    {"gb18030_bad_bytes",
     [](size_t b) { return shapes::declaringGB18030(shapes::longValue(b, "\xFF")); }},
    // A lead byte whose sequence breaks off at once.
    {"gb18030_cut_pairs",
     [](size_t b) { return shapes::declaringGB18030(shapes::longValue(b, "\x81 ")); }},
    {"long_attribute", [](size_t b) { return shapes::longValue(b, "x"); }},
    {"long_attribute_refs", [](size_t b) { return shapes::longValue(b, "&#x4E00;&amp;"); }},
    {"long_comment", [](size_t b) { return shapes::oneToken(b, "<!--", "x", "-->"); }},
    {"long_pi", [](size_t b) { return shapes::oneToken(b, "<?pi ", "x", "?>"); }},
    {"long_cdata", [](size_t b) { return shapes::oneToken(b, "<![CDATA[", "x", "]]>"); }},
    {"long_text", [](size_t b) { return shapes::oneToken(b, "", "x", ""); }},
    {"long_name", [](size_t b) { return shapes::oneToken(b, "<x", "x", "/>"); }},
    {"text_pieces", [](size_t b) { return shapes::inRoot(b, "x&lt;\n"); }},
    {"tiny_comments", [](size_t b) { return shapes::inRoot(b, "<!---->"); }},
    {"tiny_elements", [](size_t b) { return shapes::inRoot(b, "<x/>"); }},
    {"many_attributes",
     [](size_t b) {
       return shapes::fill(std::string(shapes::kOpen) + "<Other", b,
                           std::string("/>") + std::string(shapes::kClose),
                           [](size_t i) { return core::fmt::Sprintf(" a%d=\"\"", i); });
     }},
    // Start tags at the bound on names (with the root's and their own),
    // over and over.
    {"repeated_attributes",
     [](size_t b) {
       return shapes::repeatedTag(b, kMaxSysBlocksNames - 2,
                                  [](size_t i) { return core::fmt::Sprintf("a%d", i); });
     }},
    // The same with names that share a hash bucket, and elements of those
    // names in turn.
    {"colliding_attributes",
     [](size_t b) {
       const auto& names = shapes::collidingNames();
       return shapes::repeatedTag(b, names.size(), [&](size_t i) { return names[i]; });
     }},
    {"colliding_elements",
     [](size_t b) {
       const auto& names = shapes::collidingNames();
       return shapes::fill(std::string(shapes::kOpen), b, shapes::kClose,
                           [&](size_t i) { return "<" + names[i % names.size()] + "/>"; });
     }},
    {"distinct_names",
     [](size_t b) {
       return shapes::fill(std::string(shapes::kOpen), b, shapes::kClose, [](size_t i) {
         return core::fmt::Sprintf("<p%d:e%d p%d:a%d=\"\"/>", i, i, i, i);
       });
     }},
    {"deep_nesting",
     [](size_t b) {
       std::string unit;
       for (int i = 0; i < 250; ++i) unit += "<Item>";
       for (int i = 0; i < 250; ++i) unit += "</Item>";
       return shapes::inRoot(b, unit);
     }},
    {"external_dtd",
     [](size_t b) {
       std::string doc = shapes::items(b);
       return doc.insert(doc.find("<RAVUStudio>"), "<!DOCTYPE RAVUStudio SYSTEM \"blocks.dtd\">\n");
     }},
    {"subset_comments",
     [](size_t b) {
       return shapes::declared(b, "", "", [](size_t) { return std::string("<!-- c -->"); });
     }},
    {"declared_defaults", [](size_t b) { return shapes::attlist(b, " a%d CDATA \"v\""); }},
    {"declared_fixed", [](size_t b) { return shapes::attlist(b, " a%d CDATA #FIXED \"v\""); }},
    {"declared_implied", [](size_t b) { return shapes::attlist(b, " a%d CDATA #IMPLIED"); }},
    {"attlist_decls",
     [](size_t b) {
       return shapes::declared(b, "", "", [](size_t i) {
         return core::fmt::Sprintf("<!ATTLIST x a%d CDATA \"v\">", i);
       });
     }},
    {"element_nested_model",
     [](size_t b) {
       const size_t depth = b / 8;
       const std::string subset = "<!DOCTYPE RAVUStudio [<!ELEMENT x " + std::string(depth, '(') +
                                  "y" + std::string(depth, ')') + ">]>\n<RAVUStudio>";
       return shapes::repeat(subset, b, shapes::kClose, "<x/>");
     }},
    {"parameter_refs",
     [](size_t b) {
       return shapes::declared(b, "", "", [](size_t) { return std::string("%p;"); });
     }},
};

}  // namespace market_sdk::blocks

#endif  // MARKET_SDK_DATAFEED_BLOCKS_XML_SHAPES_H_
