// Text from files, packages or services made safe to show on a terminal.
#ifndef CORE_TEXT_ESCAPE_H_
#define CORE_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace core::text {

// Returns s with every control character escaped, so the text can neither
// move the cursor nor start a line of its own: \t, \n and \r as written,
// other C0 controls, DEL and invalid bytes as \xNN, C1 controls as \u00NN.
// Printable text, Chinese included, is kept as it is.
std::string EscapeControl(std::string_view s);

}  // namespace core::text

#endif  // CORE_TEXT_ESCAPE_H_
