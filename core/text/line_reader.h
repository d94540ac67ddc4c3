// LineReader: lines of a file descriptor, each at most a fixed number of
// bytes with its line feed. A line ends at a line feed; a carriage return
// before it is dropped; the last line needs no line end. A longer line is an
// error, so a stream without line feeds cannot make the reader hold more
// than the limit.
//
// The reader does not own the descriptor. Not for concurrent use.
#ifndef CORE_TEXT_LINE_READER_H_
#define CORE_TEXT_LINE_READER_H_

#include <cstddef>
#include <string>

#include "core/errors/errors.h"

namespace core::text {

class LineReader {
 public:
  static constexpr size_t kDefaultLimit = 64 * 1024;

  // `name` is the file named in read errors ("read <name>: <reason>").
  LineReader(int fd, std::string name, size_t limit = kDefaultLimit)
      : fd_(fd), name_(std::move(name)), limit_(limit) {}

  // The next line without its line end; false at the end of input. A line
  // over the limit fails with "line longer than <limit> bytes".
  errors::Result<bool> Next(std::string* line);

 private:
  void take(size_t end, size_t next, std::string* line);

  int fd_;
  std::string name_;
  size_t limit_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace core::text

#endif  // CORE_TEXT_LINE_READER_H_
