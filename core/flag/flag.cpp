/*
 * Registers typed flags by name and parses an argument vector into them. The definition calls all
 * end in Define, which puts the flag in formal_; Parse then repeats ParseOne, which takes
 * arguments off the front of args_, stores the text through the flag's Value and records the flag
 * in actual_. What ParseOne leaves in args_ is what Args and Arg return. A refused flag goes
 * through Fail, which writes the message and the usage, and Parse then returns the error or ends
 * the process. Flags must be defined before Parse, since an unknown name is refused.
 */
#include "core/flag/flag.h"

#include <cstdlib>
#include <iostream>
#include <ostream>

#include "core/flag/values.h"
#include "core/fmt/fmt.h"

namespace core::flag {

const errors::Kind ErrHelp{"flag: help requested"};

FlagSet::FlagSet(std::string name, ErrorHandling handling)
    : name_(std::move(name)), handling_(handling) {}

std::ostream& FlagSet::Output() const { return out_ != nullptr ? *out_ : std::cerr; }

// Elements of a std::map stay in place as others are added, so the returned reference and the
// pointers kept in actual_ remain valid.
Flag& FlagSet::Define(std::unique_ptr<Value> value, std::string_view name,
                      std::string_view usage) {
  std::string problem;
  if (!name.empty() && name[0] == '-') {
    problem = fmt::Sprintf("flag %q begins with -", name);
  } else if (name.find('=') != std::string_view::npos) {
    problem = fmt::Sprintf("flag %q contains =", name);
  } else if (formal_.contains(name)) {
    problem = name_.empty() ? fmt::Sprintf("flag redefined: %s", name)
                            : fmt::Sprintf("%s flag redefined: %s", name_, name);
  }
  if (!problem.empty()) {
    // A definition mistake is a bug in the program, not a user error.
    Output() << problem << '\n' << std::flush;
    std::abort();
  }
  Flag f;
  f.name = std::string(name);
  f.usage = std::string(usage);
  // Read before the value is moved away. Listings use this text, so they show the default even
  // after parsing has changed the current value.
  f.def_value = value->String();
  f.value = std::move(value);
  // The pair builds its key first, so f.name is copied before f is moved from.
  return formal_.emplace(f.name, std::move(f)).first->second;
}

// With a null target the value keeps its own storage. The address is taken before ownership passes
// to the set, and it stays valid because only the unique_ptr moves, not the object on the heap.
bool* FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  auto v = std::make_unique<BoolValue>(nullptr, def);
  bool* p = v->get();
  Define(std::move(v), name, usage);
  return p;
}
void FlagSet::BoolVar(bool* p, std::string_view name, bool def, std::string_view usage) {
  Define(std::make_unique<BoolValue>(p, def), name, usage);
}

std::string* FlagSet::String(std::string_view name, std::string_view def,
                             std::string_view usage) {
  auto v = std::make_unique<StringValue>(nullptr, std::string(def));
  std::string* p = v->get();
  Define(std::move(v), name, usage);
  return p;
}
void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view def,
                        std::string_view usage) {
  Define(std::make_unique<StringValue>(p, std::string(def)), name, usage);
}

int64_t* FlagSet::Int(std::string_view name, int64_t def, std::string_view usage) {
  auto v = std::make_unique<IntValue>(nullptr, def);
  int64_t* p = v->get();
  Define(std::move(v), name, usage);
  return p;
}
void FlagSet::IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
  Define(std::make_unique<IntValue>(p, def), name, usage);
}
// Int is already 64 bits wide, so both names share one definition.
int64_t* FlagSet::Int64(std::string_view name, int64_t def, std::string_view usage) {
  return Int(name, def, usage);
}
void FlagSet::Int64Var(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
  IntVar(p, name, def, usage);
}

uint64_t* FlagSet::Uint(std::string_view name, uint64_t def, std::string_view usage) {
  auto v = std::make_unique<UintValue>(nullptr, def);
  uint64_t* p = v->get();
  Define(std::move(v), name, usage);
  return p;
}
void FlagSet::UintVar(uint64_t* p, std::string_view name, uint64_t def,
                      std::string_view usage) {
  Define(std::make_unique<UintValue>(p, def), name, usage);
}
uint64_t* FlagSet::Uint64(std::string_view name, uint64_t def, std::string_view usage) {
  return Uint(name, def, usage);
}
void FlagSet::Uint64Var(uint64_t* p, std::string_view name, uint64_t def,
                        std::string_view usage) {
  UintVar(p, name, def, usage);
}

double* FlagSet::Float64(std::string_view name, double def, std::string_view usage) {
  auto v = std::make_unique<Float64Value>(nullptr, def);
  double* p = v->get();
  Define(std::move(v), name, usage);
  return p;
}
void FlagSet::Float64Var(double* p, std::string_view name, double def, std::string_view usage) {
  Define(std::make_unique<Float64Value>(p, def), name, usage);
}

time::Duration* FlagSet::Duration(std::string_view name, time::Duration def,
                                  std::string_view usage) {
  auto v = std::make_unique<DurationValue>(nullptr, def);
  time::Duration* p = v->get();
  Define(std::move(v), name, usage);
  return p;
}
void FlagSet::DurationVar(time::Duration* p, std::string_view name, time::Duration def,
                          std::string_view usage) {
  Define(std::make_unique<DurationValue>(p, def), name, usage);
}

void FlagSet::Func(std::string_view name, std::string_view usage,
                   std::function<errors::Status(std::string_view)> fn) {
  Define(std::make_unique<FuncValue>(std::move(fn), false), name, usage);
}
void FlagSet::BoolFunc(std::string_view name, std::string_view usage,
                       std::function<errors::Status(std::string_view)> fn) {
  // True marks a flag that stands alone; Func passes false, so its flag needs a value.
  Define(std::make_unique<FuncValue>(std::move(fn), true), name, usage);
}
void FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  Define(std::move(value), name, usage);
}

std::string FlagSet::Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

errors::Status FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return errors::Fail(errors::Error::New("no such flag -" + std::string(name)));
  // A refused value returns before the flag is recorded, so this call does not add it to NFlag or
  // Visit.
  if (auto st = it->second.value->Set(value); !st) return st;
  // The entry is keyed by name, so setting a flag again does not raise NFlag.
  actual_.insert_or_assign(it->first, &it->second);
  return {};
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : actual_) fn(*f);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : formal_) fn(f);
}

// A usage of "write to `file` at exit" gives the name "file" and the usage "write to file at
// exit". A back-quote without a partner is left in the text, and the type name is used instead.
UnquotedUsage UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  return {flag.value->TypeName(), usage};
}

void FlagSet::PrintDefaults() const { PrintDefaults(Output()); }

void FlagSet::PrintDefaults(std::ostream& out) const {
  for (const auto& [name, f] : formal_) {
    std::string line = "  -" + name;
    UnquotedUsage u = UnquoteUsage(f);
    if (!u.name.empty()) line += " " + u.name;
    // A one-letter switch keeps its usage on the same line.
    if (line.size() <= 4) {
      // Two spaces, the dash and one letter make exactly 4 characters. A type name after the
      // letter makes the line longer, and the usage then goes below.
      line += '\t';
    } else {
      line += "\n    \t";
    }
    // Line breaks inside a usage text get the same indent, so its later lines stay aligned under
    // the flag.
    for (char c : u.usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // The texts are compared, not the values: a default is listed only when it prints differently
    // from the type's zero value.
    if (f.def_value != f.value->ZeroString()) {
      line += f.value->QuoteDefault() ? " (default " + fmt::Quote(f.def_value) + ")"
                                      : " (default " + f.def_value + ")";
    }
    out << line << '\n';
  }
}

void FlagSet::DefaultUsage() const {
  if (name_.empty()) {
    Output() << "Usage:\n";
  } else {
    Output() << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::CallUsage() const {
  if (usage_) {
    usage_();
  } else {
    DefaultUsage();
  }
}

// The message is written before it is moved into the error, and the usage follows it. In continue
// mode the caller gets an error that has already been shown.
errors::Error FlagSet::Fail(std::string message) {
  Output() << message << '\n';
  CallUsage();
  return errors::Error::New(std::move(message));
}

// True means one flag was consumed and parsing goes on, false means the flags have ended, and an
// error means a flag was refused or help was requested.
errors::Result<bool> FlagSet::ParseOne() {
  if (args_.empty()) return false;
  // A copy, because erasing the front of args_ below would leave a reference pointing at another
  // argument.
  const std::string s = args_.front();
  // An empty argument, a lone "-" or a plain word ends the flags and stays in args_ as the first
  // remaining argument.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return errors::Fail(Fail("bad flag syntax: " + s));
  }
  args_.erase(args_.begin());
  bool has_value = false;
  std::string value;
  // Only the first "=" splits, so "-a=b=c" gives "a" the value "b=c". With "-a=" the value is
  // empty but present, which is why has_value is tracked apart from the text.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the name is not defined, so a set may define its own "h" or "help". The
    // usage is shown without an error message.
    if (name == "help" || name == "h") {
      CallUsage();
      return errors::Fail(ErrHelp);
    }
    return errors::Fail(Fail("flag provided but not defined: -" + name));
  }
  Flag& flag = it->second;
  if (flag.value->IsBoolFlag()) {
    // A switch does not look at the next argument: "-v false" sets v to "true", and "false" then
    // ends the flags.
    if (has_value) {
      if (auto st = flag.value->Set(value); !st) {
        return errors::Fail(Fail(fmt::Sprintf("invalid boolean value %q for -%s: %s", value,
                                              name, st.error().text())));
      }
    } else if (auto st = flag.value->Set("true"); !st) {
      return errors::Fail(
          Fail(fmt::Sprintf("invalid boolean flag %s: %s", name, st.error().text())));
    }
  } else {
    // The next argument is the value, even when it begins with a dash.
    if (!has_value && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      has_value = true;
    }
    // This happens only when the flag is the last argument and has no "=".
    if (!has_value) return errors::Fail(Fail("flag needs an argument: -" + name));
    if (auto st = flag.value->Set(value); !st) {
      return errors::Fail(Fail(fmt::Sprintf("invalid value %q for flag -%s: %s", value, name,
                                            st.error().text())));
    }
  }
  // Recorded only once the value has been accepted; a repeated flag keeps its single entry.
  actual_.insert_or_assign(flag.name, &flag);
  return true;
}

errors::Status FlagSet::Parse(std::vector<std::string> args) {
  // Set before any argument is looked at, so Parsed() is true even when parsing fails.
  parsed_ = true;
  args_ = std::move(args);
  for (;;) {
    auto seen = ParseOne();
    if (seen && *seen) continue;
    if (seen) return {};
    if (handling_ == ErrorHandling::kContinueOnError) return errors::Fail(seen.error());
    // The output may be a caller's stream that std::exit would not flush, so the message and usage
    // are pushed out first.
    Output().flush();
    std::exit(errors::Is(seen.error(), ErrHelp) ? 0 : 2);
  }
}

}  // namespace core::flag
