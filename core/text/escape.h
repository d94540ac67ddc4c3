// Text from files, packages or services made safe to show on a terminal.
#ifndef CORE_TEXT_ESCAPE_H_
#define CORE_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace core::text {

// Returns s with every control character escaped, so the text can neither
// move the cursor, start a line of its own nor turn round what follows it:
// \t, \n and \r as written, other C0 controls, DEL and invalid bytes as
// \xNN, C1 controls as \u00NN, and the bidirectional controls (U+202A to
// U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028,
// U+2029) as \uNNNN. Printable text, Chinese included, is kept as it is.
// The result holds no control character, so escaping it again changes
// nothing.
std::string EscapeControl(std::string_view s);

}  // namespace core::text

#endif  // CORE_TEXT_ESCAPE_H_
