/*
 * Keeps a JSON value undecoded in a record member and writes it back out. Decoding only stores the
 * Value and marks it present, so it accepts every kind, null included. Writing walks the stored
 * tree with an explicit stack of open containers.
 */
#include "core/json/raw_value.h"

#include <vector>

namespace core::json {

errors::Status DecodeValue(const Value& v, RawValue* out, Mode, std::string_view) {
  out->value = v;
  out->present = true;
  return {};
}

void RawValue::WriteJSON(Writer& w) const {
  // Without recursion: a value nests as deep as the parser allowed.
  struct Open {
    const Value* container;
    size_t next;
  };
  std::vector<Open> open;
  const Value* v = &value;
  for (;;) {
    if (v != nullptr) {
      switch (v->type()) {
        case Type::kNull:
          w.Null();
          break;
        case Type::kBool:
          w.Bool(v->bool_value());
          break;
        case Type::kNumber:
          w.RawVerbatim(v->number_token());
          break;
        case Type::kString:
          w.String(v->string_value());
          break;
        case Type::kArray:
          w.BeginArray();
          open.push_back({v, 0});
          break;
        case Type::kObject:
          w.BeginObject();
          open.push_back({v, 0});
          break;
      }
    }
    // After each scalar, opening or close, the innermost open container decides what comes next.
    // For [1,[]] the inner array closes at once, v stays null, and the next turn skips the switch
    // and closes the outer one.
    if (open.empty()) return;
    Open& top = open.back();
    v = nullptr;
    if (top.container->is_array()) {
      auto elements = top.container->elements();
      if (top.next == elements.size()) {
        w.EndArray();
        open.pop_back();
      } else {
        v = &elements[top.next++];
      }
    } else {
      auto members = top.container->members();
      if (top.next == members.size()) {
        w.EndObject();
        open.pop_back();
      } else {
        w.Key(members[top.next].key);
        v = &members[top.next++].value;
      }
    }
  }
}

}  // namespace core::json
