// Error values.
//
// An Error is a cheap, immutable value: a text, an optional kind, an optional
// wrapped cause and an optional typed detail. Callers test the kind with Is()
// and find typed details with As<T>(), never by comparing texts.
//
// A Kind is a fixed error identity ("EOF", "context canceled", a package's
// ErrBadQuery...). Kinds are compared by address, so declare each one once:
//
//   inline const core::errors::Kind ErrBadQuery{"bars: invalid query"};
//
// A layer either puts its context in front of the cause
//   Wrap(cause, "read calendar")        -> "read calendar: <cause>"
// or puts a kind first and the detail behind it
//   WithKind(ErrBadQuery, "empty code") -> "bars: invalid query: empty code"
//
// Errors are safe to copy and share between threads.
#ifndef CORE_ERRORS_ERRORS_H_
#define CORE_ERRORS_ERRORS_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace core::errors {

class Kind {
 public:
  // `parent` makes this kind also match the parent kind (a kind that wraps another).
  explicit Kind(std::string text, const Kind* parent = nullptr)
      : text_(std::move(text)), parent_(parent) {}
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;

  const std::string& text() const { return text_; }
  const Kind* parent() const { return parent_; }

 private:
  std::string text_;
  const Kind* parent_;
};

// Typed detail carried by an error (for example a capability error with its
// fields). Derive from it; As<T>() finds it by dynamic type. A detail may
// claim to match kinds of its own through Matches().
class Detail {
 public:
  virtual ~Detail() = default;
  virtual bool Matches(const Kind&) const { return false; }
};

class Error {
 public:
  // The kind itself as an error: its text, matching the kind.
  Error(const Kind& kind);  // NOLINT: implicit on purpose, `return ErrEOF;`

  // A plain error with a text and nothing to test for.
  static Error New(std::string text);

  // Full control: text, kind (may be null), cause (may be null), detail (may be null).
  static Error Make(std::string text, const Kind* kind, const Error* cause,
                    std::shared_ptr<const Detail> detail = nullptr);

  const std::string& text() const;
  const Kind* kind() const;
  // The wrapped cause, or null.
  const Error* cause() const;
  const Detail* detail() const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or an error. [[nodiscard]]: dropping one is a compile error
// (-Werror=unused-result); say so with IgnoreError() where that is meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}  // NOLINT: implicit, as std::expected's own
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT
};
using Status = Result<void>;

// Drops a result on purpose: best-effort cleanup whose failure changes nothing.
template <class T>
inline void IgnoreError(const Result<T>&) {}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Forwarding a failure in one line, as Abseil's macros do. RETURN_IF_ERROR
// returns Fail(<the error>) when `expr` (a Result or Status, named or not)
// failed. ASSIGN_OR_RETURN(lhs, expr) does the same, else moves the value
// into `lhs` (a declaration such as `auto x` or an lvalue).
#define RETURN_IF_ERROR(expr)                                                 \
  do {                                                                        \
    if (const auto& core_errors_r_ = (expr); !core_errors_r_) {               \
      return ::core::errors::Fail(core_errors_r_.error());                    \
    }                                                                         \
  } while (0)
#define ASSIGN_OR_RETURN(lhs, expr) \
  CORE_ERRORS_ASSIGN_OR_RETURN_(CORE_ERRORS_CONCAT_(core_errors_v_, __LINE__), lhs, expr)
#define CORE_ERRORS_CONCAT_INNER_(a, b) a##b
#define CORE_ERRORS_CONCAT_(a, b) CORE_ERRORS_CONCAT_INNER_(a, b)
#define CORE_ERRORS_ASSIGN_OR_RETURN_(tmp, lhs, expr)                      \
  auto tmp = (expr);                                                       \
  if (!tmp) return ::core::errors::Fail(std::move(tmp).error());           \
  lhs = std::move(*tmp)

// "context: <cause>"; the cause stays testable.
Error Wrap(const Error& cause, std::string_view context);
// "<kind text>: <detail>" (or with another separator, such as the vault's "："); matches kind.
Error WithKind(const Kind& kind, std::string_view detail, std::string_view sep = ": ");
// "<kind text>: <cause text>" matching both the kind and the cause.
Error WithKindCause(const Kind& kind, const Error& cause, std::string_view sep = ": ");
// Any text, matching both the kind and the cause (Go's "%w ... %w" forms).
Error Join(std::string text, const Kind* kind, const Error& cause);
// A typed error: the detail is found by As<T>(), the text is given.
Error WithDetail(std::string text, std::shared_ptr<const Detail> detail,
                 const Error* cause = nullptr);

// Walks the chain: the error's kind (and that kind's parents), its detail's
// Matches(), then the cause.
bool Is(const Error& err, const Kind& kind);

template <class T>
const T* As(const Error& err) {
  static_assert(std::is_base_of_v<Detail, T>);
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (const auto* d = dynamic_cast<const T*>(e->detail())) return d;
  }
  return nullptr;
}

// Predefined kinds.
extern const Kind ErrEOF;               // "EOF"
extern const Kind ErrUnexpectedEOF;     // "unexpected EOF"
extern const Kind ErrCanceled;          // "context canceled"
extern const Kind ErrDeadlineExceeded;  // "context deadline exceeded"
extern const Kind ErrTimeout;           // "i/o timeout"; counts as a deadline
extern const Kind ErrClosed;            // "use of closed network connection"
extern const Kind ErrNotExist;          // "file does not exist"
extern const Kind ErrExist;             // "file already exists"
extern const Kind ErrPermission;        // "permission denied"

// A deadline or time-out of any layer (context deadline, i/o time-out).
bool IsDeadline(const Error& err);
bool IsCanceled(const Error& err);

// The errno behind an OS error, found with As<SysError>().
struct SysError : Detail {
  explicit SysError(int e) : errnum(e) {}
  int errnum;
};

// The lower-case text of an errno value ("no such file or directory").
std::string ErrnoText(int errnum);
// An OS error "<op> <path>: <errno text>", matching ErrNotExist, ErrExist or
// ErrPermission when the errno says so. An empty path gives "<op>: <text>".
Error FromErrno(std::string_view op, std::string_view path, int errnum);

}  // namespace core::errors

#endif  // CORE_ERRORS_ERRORS_H_
