/*
 * Builds error values as shared, read-only nodes and matches them against kinds. The helpers
 * compose the full text up front and pass it with kind, cause and detail to Make, which allocates
 * the node. Matching later follows the cause links and compares addresses, never text. Kinds are
 * held by bare pointer, so a kind must outlive the errors that name it.
 */
#include "core/errors/errors.h"

#include <cerrno>
#include <cstring>

namespace core::errors {

// Text already includes whatever the wrapper took from the cause; the cause link serves matching
// and lookup.
struct Error::Node {
  std::string text;
  const Kind* kind = nullptr;
  std::shared_ptr<const Error> cause;
  std::shared_ptr<const Detail> detail;
};

Error::Error(const Kind& kind) {
  auto n = std::make_shared<Node>();
  n->text = kind.text();
  n->kind = &kind;
  node_ = std::move(n);
}

Error Error::New(std::string text) { return Make(std::move(text), nullptr, nullptr); }

Error Error::Make(std::string text, const Kind* kind, const Error* cause,
                  std::shared_ptr<const Detail> detail) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->kind = kind;
  // Copying the cause shares its node, so the caller's error may be a temporary.
  if (cause != nullptr) n->cause = std::make_shared<const Error>(*cause);
  n->detail = std::move(detail);
  return Error(std::move(n));
}

// The accessors dereference node_ unchecked: a moved-from Error may only be assigned to or
// destroyed.
const std::string& Error::text() const { return node_->text; }
const Kind* Error::kind() const { return node_->kind; }
const Error* Error::cause() const { return node_->cause.get(); }
const Detail* Error::detail() const { return node_->detail.get(); }

Error Wrap(const Error& cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error::Make(std::move(text), nullptr, &cause);
}

Error WithKind(const Kind& kind, std::string_view detail, std::string_view sep) {
  std::string text = kind.text();
  text += sep;
  text += detail;
  return Error::Make(std::move(text), &kind, nullptr);
}

Error WithKindCause(const Kind& kind, const Error& cause, std::string_view sep) {
  std::string text = kind.text();
  text += sep;
  text += cause.text();
  return Error::Make(std::move(text), &kind, &cause);
}

// Nothing of the cause's text is added here; the caller's text has to mention it.
Error Join(std::string text, const Kind* kind, const Error& cause) {
  return Error::Make(std::move(text), kind, &cause);
}

Error WithDetail(std::string text, std::shared_ptr<const Detail> detail, const Error* cause) {
  return Error::Make(std::move(text), nullptr, cause, std::move(detail));
}

// For a plain wrap around a kind K with parent P, the first pass finds no kind, the second tries
// K, then P.
bool Is(const Error& err, const Kind& kind) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    for (const Kind* k = e->kind(); k != nullptr; k = k->parent()) {
      if (k == &kind) return true;
    }
    if (e->detail() != nullptr && e->detail()->Matches(kind)) return true;
  }
  return false;
}

const Kind ErrEOF{"EOF"};
const Kind ErrUnexpectedEOF{"unexpected EOF"};
const Kind ErrCanceled{"context canceled"};
const Kind ErrDeadlineExceeded{"context deadline exceeded"};
const Kind ErrTimeout{"i/o timeout"};
const Kind ErrClosed{"use of closed network connection"};
const Kind ErrNotExist{"file does not exist"};
const Kind ErrExist{"file already exists"};
const Kind ErrPermission{"permission denied"};

// ErrTimeout has no parent kind, so both must be tested.
bool IsDeadline(const Error& err) { return Is(err, ErrDeadlineExceeded) || Is(err, ErrTimeout); }
bool IsCanceled(const Error& err) { return Is(err, ErrCanceled); }

std::string ErrnoText(int errnum) {
  // The result is copied into a string, so it outlives this buffer.
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // The C library capitalises; our messages begin in lower case. Keep
  // acronyms such as "RPC" intact: only lower a capital followed by a lower-case letter.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

namespace {
// Null leaves the error without a kind; its number is still reachable through SysError.
const Kind* KindOfErrno(int errnum) {
  switch (errnum) {
    case ENOENT: return &ErrNotExist;
    case EEXIST:
    case ENOTEMPTY: return &ErrExist;
    case EACCES:
    case EPERM: return &ErrPermission;
    // This makes IsDeadline() true for a timed-out system call.
    case ETIMEDOUT: return &ErrTimeout;
    default: return nullptr;
  }
}
}  // namespace

Error FromErrno(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += ErrnoText(errnum);
  return Error::Make(std::move(text), KindOfErrno(errnum), nullptr,
                     std::make_shared<const SysError>(errnum));
}

}  // namespace core::errors
