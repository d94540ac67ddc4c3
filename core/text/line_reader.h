// LineReader: lines of a file descriptor, each at most a fixed number of
// bytes with its line feed. A line ends at a line feed; a carriage return
// before it is dropped; the last line needs no line end. A longer line is an
// error, so a stream without line feeds cannot make the reader hold more
// than the limit.
//
// The reader does not own the descriptor or source. Not for concurrent use.
#ifndef CORE_TEXT_LINE_READER_H_
#define CORE_TEXT_LINE_READER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "core/errors/errors.h"

namespace core::text {

class LineReader {
 public:
  static constexpr size_t kDefaultLimit = 64 * 1024;
  // Fills up to n bytes of a buffer; 0 at the end of input.
  using Source = std::function<errors::Result<size_t>(char* buf, size_t n)>;

  // `name` is the file named in read errors ("read <name>: <reason>").
  LineReader(int fd, std::string name, size_t limit = kDefaultLimit);
  // Lines of what `source` yields; its errors are passed on unchanged.
  explicit LineReader(Source source, size_t limit = kDefaultLimit)
      : source_(std::move(source)), limit_(limit) {}

  // The next line without its line end; false at the end of input. A line
  // over the limit fails with "line longer than <limit> bytes".
  errors::Result<bool> Next(std::string* line);

 private:
  void take(size_t end, size_t next, std::string* line);

  Source source_;
  size_t limit_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace core::text

#endif  // CORE_TEXT_LINE_READER_H_
