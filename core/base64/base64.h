// Standard Base64 (the RFC 4648 alphabet with "=" padding), as files and
// packages store binary values. Decoding skips line breaks ("\r", "\n") the
// way the original runtime's decoder does and refuses everything else that
// is not canonical padded text.
//
// Pure functions; safe from any thread.
#ifndef CORE_BASE64_BASE64_H_
#define CORE_BASE64_BASE64_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace core::base64 {

std::string Encode(std::string_view bytes);

// Fails with "illegal base64 data at input byte N" (N counts the bytes of
// the input before the offending one).
errors::Result<std::string> Decode(std::string_view text);

}  // namespace core::base64

#endif  // CORE_BASE64_BASE64_H_
