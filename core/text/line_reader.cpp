/*
 * Cuts a byte stream into lines through one buffer. Next searches from start_, hands a found line
 * to take, and otherwise reads another chunk and searches again.
 */
#include "core/text/line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace core::text {

LineReader::LineReader(int fd, std::string name, size_t limit)
    : source_([fd, name = std::move(name)](char* buf, size_t n) -> errors::Result<size_t> {
        for (;;) {
          ssize_t got = ::read(fd, buf, n);
          if (got >= 0) return static_cast<size_t>(got);
          // A signal that interrupts the read is no failure; the read is tried again.
          if (errno != EINTR) return errors::Fail(errors::FromErrno("read", name, errno));
        }
      }),
      limit_(limit) {}

errors::Result<bool> LineReader::Next(std::string* line) {
  auto tooLong = [this] {
    return errors::Fail(
        errors::Error::New("line longer than " + std::to_string(limit_) + " bytes"));
  };
  for (;;) {
    size_t nl = buf_.find('\n', start_);
    if (nl != std::string::npos) {
      // The line feed counts: with a limit of 4, "abc\n" passes and "abcd\n" fails. start_ stays
      // put, so a further call fails likewise.
      if (nl + 1 - start_ > limit_) return tooLong();
      take(nl, nl + 1, line);
      return true;
    }
    if (buf_.size() - start_ > limit_) return tooLong();
    if (eof_) {
      if (start_ == buf_.size()) return false;
      take(buf_.size(), buf_.size(), line);
      return true;
    }
    // Drops lines already returned, keeping the buffer within the limit plus one chunk.
    buf_.erase(0, start_);
    start_ = 0;
    char chunk[16384];
    auto n = source_(chunk, sizeof chunk);
    RETURN_IF_ERROR(n);
    if (*n == 0) eof_ = true;
    buf_.append(chunk, *n);
  }
}

void LineReader::take(size_t end, size_t next, std::string* line) {
  size_t stop = end;
  // The bound keeps an empty line from looking at the byte before it.
  if (stop > start_ && buf_[stop - 1] == '\r') --stop;
  line->assign(buf_, start_, stop - start_);
  start_ = next;
}

}  // namespace core::text
