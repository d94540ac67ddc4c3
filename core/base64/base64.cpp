/*
 * Converts between bytes and Base64 text with OpenSSL's EVP block functions. Decode checks the
 * text itself first, because EVP_DecodeBlock reports neither the offset of a bad byte nor the
 * number of padding bytes.
 */
#include "core/base64/base64.h"

#include <openssl/evp.h>

#include <string>

namespace core::base64 {

namespace {

bool inAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

errors::Error illegalAt(size_t offset) {
  return errors::Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Encode(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 4 bytes need 4*2+1 = 9, and the returned length 8 trims it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

errors::Result<std::string> Decode(std::string_view text) {
  // Keep the offsets of the original text for the error, drop line breaks.
  std::string clean;
  clean.reserve(text.size());
  size_t pad = 0;
  size_t first_pad_at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (pad == 0) first_pad_at = i;
      ++pad;
      if (pad > 2) return errors::Fail(illegalAt(i));
    } else if (!inAlphabet(c) || pad > 0) {
      // Data after padding, or a byte outside the alphabet.
      return errors::Fail(illegalAt(pad > 0 ? first_pad_at : i));
    }
    clean.push_back(static_cast<char>(c));
  }
  // Missing padding is reported at the end of the text, incomplete padding at its first "=": "Zg"
  // and "Zg=" both give 2.
  if (clean.size() % 4 != 0) {
    return errors::Fail(illegalAt(pad > 0 ? first_pad_at : text.size()));
  }
  if (clean.empty()) return std::string();
  // Each four characters decode to three bytes, padding included: "Zg==" fills 3, and taking off
  // pad = 2 leaves 1.
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return errors::Fail(illegalAt(0));
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace core::base64
