// Command-line flag sets.
//
// A FlagSet holds named flags (switches, texts, numbers, durations, custom
// values) and parses an argument vector against them:
//
//   -name  --name  -name=value  -name value
//
// A switch (bool flag) takes its value only after "=" ("-json=false"); any
// other flag takes the next argument as its value even when it begins with a
// dash, so "-offset -1" works. Parsing stops before the first argument that
// is not a flag (a lone "-" is not a flag) or after "--", which is consumed.
// The last repeat of a flag wins. What is left is Args().
//
// On a refused flag the set writes the message and then its usage to
// Output(); in kExitOnError mode the process then ends with status 2 (status
// 0 for "-h"/"-help" when no such flag is defined), in kContinueOnError mode
// Parse returns the error (ErrHelp for a help request) and Args() holds the
// arguments after the refused one.
//
// Numbers parse like the usual base-0 integer syntax: optional sign (signed
// flags only), "0x" hex, "0o" or a leading "0" octal ("08" is refused, "010"
// is 8), "0b" binary, and "_" only between digits or after a base prefix
// ("1_000", "0x_ff"). A value that does not fit is refused ("value out of
// range"), never wrapped. Reals accept decimal and hex forms, an exponent,
// "inf"/"infinity" with an optional sign and "nan", as the standard real
// parser does; the flag keeps infinities and NaN rather than refusing them.
//
// A FlagSet is not safe for concurrent use; define, parse and read it from
// one thread. Pointers returned by the definition calls stay valid for the
// life of the set.
#ifndef CORE_FLAG_FLAG_H_
#define CORE_FLAG_FLAG_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/time/duration.h"

namespace core::flag {

enum class ErrorHandling { kContinueOnError, kExitOnError };

// Returned by Parse (continue mode) when "-h" or "-help" is given and not defined.
extern const errors::Kind ErrHelp;  // "flag: help requested"

// The value behind a flag. Set parses and stores a text; String shows the
// current value (used for the default shown in listings).
class Value {
 public:
  virtual ~Value() = default;
  virtual errors::Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A bool flag stands alone on the command line ("-v" means Set("true")).
  virtual bool IsBoolFlag() const { return false; }
  // Shown after the flag name in listings when the usage text names none.
  virtual std::string TypeName() const { return IsBoolFlag() ? "" : "value"; }
  // The String() of this type's zero value; a default equal to it is not listed.
  virtual std::string ZeroString() const { return ""; }
  // Listings quote the default (texts do: (default "abc")).
  virtual bool QuoteDefault() const { return false; }
};

struct Flag {
  std::string name;
  std::string usage;
  std::unique_ptr<Value> value;
  std::string def_value;  // value->String() at definition time
};

class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling handling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  // Moving keeps every pointer handed out (values live on the heap).
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  const std::string& name() const { return name_; }
  ErrorHandling error_handling() const { return handling_; }

  // Definitions. The *Var forms store into the caller's variable (which must
  // outlive the set) and set it to the default now; the others own the storage.
  // Defining a name twice, or a name beginning with "-" or holding "=", is a
  // programming error: the set writes a message and aborts.
  bool* Bool(std::string_view name, bool def, std::string_view usage);
  void BoolVar(bool* p, std::string_view name, bool def, std::string_view usage);
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view def,
                 std::string_view usage);
  int64_t* Int(std::string_view name, int64_t def, std::string_view usage);
  void IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage);
  int64_t* Int64(std::string_view name, int64_t def, std::string_view usage);
  void Int64Var(int64_t* p, std::string_view name, int64_t def, std::string_view usage);
  uint64_t* Uint(std::string_view name, uint64_t def, std::string_view usage);
  void UintVar(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage);
  uint64_t* Uint64(std::string_view name, uint64_t def, std::string_view usage);
  void Uint64Var(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage);
  double* Float64(std::string_view name, double def, std::string_view usage);
  void Float64Var(double* p, std::string_view name, double def, std::string_view usage);
  time::Duration* Duration(std::string_view name, time::Duration def, std::string_view usage);
  void DurationVar(time::Duration* p, std::string_view name, time::Duration def,
                   std::string_view usage);
  // fn is called with the text each time the flag appears.
  void Func(std::string_view name, std::string_view usage,
            std::function<errors::Status(std::string_view)> fn);
  // Like Func for a flag that stands alone ("-x" calls fn("true")).
  void BoolFunc(std::string_view name, std::string_view usage,
                std::function<errors::Status(std::string_view)> fn);
  // Any Value; the default is value->String() now.
  void Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);

  // Parses the arguments (without the program or subcommand name).
  errors::Status Parse(std::vector<std::string> args);
  bool Parsed() const { return parsed_; }

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // The i-th remaining argument, "" when there is none.
  std::string Arg(size_t i) const;
  // The number of flags that have been set.
  size_t NFlag() const { return actual_.size(); }

  // Null when the flag is not defined.
  const Flag* Lookup(std::string_view name) const;
  // Sets a flag as if given on the command line: "no such flag -x" when undefined.
  errors::Status Set(std::string_view name, std::string_view value);
  // In name order: Visit only the flags that have been set, VisitAll every one.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;

  // Where messages and usage go; null means standard error.
  void SetOutput(std::ostream* out) { out_ = out; }
  std::ostream& Output() const;

  // Called on a flag error and on a help request; by default DefaultUsage.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // "Usage of <name>:" (or "Usage:" for an unnamed set), then PrintDefaults.
  void DefaultUsage() const;
  // One entry per flag in name order:
  //   "  -name type\n    \tusage (default X)\n"
  // The type is the first back-quoted word of the usage (quotes removed) or
  // the value's type name; a one-letter switch keeps its usage on the same
  // line after a tab. The default is shown when it is not the zero value.
  void PrintDefaults() const;
  void PrintDefaults(std::ostream& out) const;

 private:
  Flag& Define(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);
  // One step of Parse: true when a flag was consumed.
  errors::Result<bool> ParseOne();
  errors::Error Fail(std::string message);
  void CallUsage() const;

  std::string name_;
  ErrorHandling handling_;
  bool parsed_ = false;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, const Flag*, std::less<>> actual_;
  std::vector<std::string> args_;
  std::ostream* out_ = nullptr;
  std::function<void()> usage_;
};

// Name and usage as listings show them: the first back-quoted word of the
// usage becomes the name and loses its quotes; otherwise the value's type name.
struct UnquotedUsage {
  std::string name;
  std::string usage;
};
UnquotedUsage UnquoteUsage(const Flag& flag);

}  // namespace core::flag

#endif  // CORE_FLAG_FLAG_H_
