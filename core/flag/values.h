// The built-in flag values (switch, text, integers, real, duration, function).
// Each stores into a variable it owns or into one the caller gives.
// Not safe for concurrent use.
#ifndef CORE_FLAG_VALUES_H_
#define CORE_FLAG_VALUES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/flag/flag.h"
#include "core/time/duration.h"

namespace core::flag {

// The errors built-in values give; the parser puts them after
// `invalid value "x" for flag -n: `.
extern const errors::Kind ErrParse;  // "parse error"
extern const errors::Kind ErrRange;  // "value out of range"

// Each value keeps `p` (or its own storage when p is null) and sets it to def.
template <class T>
class TypedValue : public Value {
 public:
  TypedValue(T* p, T def) : p_(p != nullptr ? p : &own_) { *p_ = def; }
  T* get() { return p_; }

 protected:
  T own_{};
  T* p_;
};

class BoolValue : public TypedValue<bool> {
 public:
  using TypedValue::TypedValue;
  errors::Status Set(std::string_view text) override;
  std::string String() const override;
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }
};

class StringValue : public TypedValue<std::string> {
 public:
  using TypedValue::TypedValue;
  errors::Status Set(std::string_view text) override;
  std::string String() const override { return *p_; }
  std::string TypeName() const override { return "string"; }
  bool QuoteDefault() const override { return true; }
};

class IntValue : public TypedValue<int64_t> {
 public:
  using TypedValue::TypedValue;
  errors::Status Set(std::string_view text) override;
  std::string String() const override { return std::to_string(*p_); }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }
};

class UintValue : public TypedValue<uint64_t> {
 public:
  using TypedValue::TypedValue;
  errors::Status Set(std::string_view text) override;
  std::string String() const override { return std::to_string(*p_); }
  std::string TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }
};

class Float64Value : public TypedValue<double> {
 public:
  using TypedValue::TypedValue;
  errors::Status Set(std::string_view text) override;
  std::string String() const override;
  std::string TypeName() const override { return "float"; }
  std::string ZeroString() const override { return "0"; }
};

class DurationValue : public TypedValue<time::Duration> {
 public:
  using TypedValue::TypedValue;
  errors::Status Set(std::string_view text) override;
  std::string String() const override { return p_->String(); }
  std::string TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }
};

class FuncValue : public Value {
 public:
  FuncValue(std::function<errors::Status(std::string_view)> fn, bool is_bool)
      : fn_(std::move(fn)), is_bool_(is_bool) {}
  errors::Status Set(std::string_view text) override { return fn_(text); }
  std::string String() const override { return ""; }
  bool IsBoolFlag() const override { return is_bool_; }

 private:
  std::function<errors::Status(std::string_view)> fn_;
  bool is_bool_;
};

}  // namespace core::flag

#endif  // CORE_FLAG_VALUES_H_
