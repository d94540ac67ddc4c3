/*
 * Connects flag texts to the variables behind them. Each Set parses first and writes through its
 * pointer only on success, so a refused text leaves the old value in place. Causes are reduced to
 * the short errors that appear in flag messages.
 */
#include "core/flag/values.h"

#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"

namespace core::flag {

const errors::Kind ErrParse{"parse error"};
const errors::Kind ErrRange{"value out of range"};

namespace {

// Number errors become the flag's two short texts.
errors::Error NumError(const errors::Error& e) {
  // Only a range failure keeps its own text; the rest become parse errors.
  if (errors::Is(e, strconv::ErrRange)) return ErrRange;
  return ErrParse;
}

}  // namespace

errors::Status BoolValue::Set(std::string_view text) {
  auto v = strconv::ParseBool(text);
  if (!v) return errors::Fail(ErrParse);
  *p_ = *v;
  return {};
}

std::string BoolValue::String() const { return *p_ ? "true" : "false"; }

errors::Status StringValue::Set(std::string_view text) {
  // Any text is accepted, including an empty one.
  p_->assign(text);
  return {};
}

errors::Status IntValue::Set(std::string_view text) {
  // Base 0 lets the prefix choose the base, so "0x10" gives 16.
  auto v = strconv::ParseInt(text, 0, 64);
  if (!v) return errors::Fail(NumError(v.error()));
  *p_ = *v;
  return {};
}

errors::Status UintValue::Set(std::string_view text) {
  auto v = strconv::ParseUint(text, 0, 64);
  if (!v) return errors::Fail(NumError(v.error()));
  *p_ = *v;
  return {};
}

errors::Status Float64Value::Set(std::string_view text) {
  auto v = strconv::ParseFloat(text, 64);
  if (!v) return errors::Fail(NumError(v.error()));
  *p_ = *v;
  return {};
}

std::string Float64Value::String() const { return fmt::FormatG(*p_); }

// Any duration failure is reported as a parse error, whatever its cause.
errors::Status DurationValue::Set(std::string_view text) {
  auto v = time::ParseDuration(text);
  if (!v) return errors::Fail(ErrParse);
  *p_ = *v;
  return {};
}

}  // namespace core::flag
