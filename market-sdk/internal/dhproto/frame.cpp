/*
 * Turns frames into bytes and back, and handles what they carry: the invoke and option section,
 * the station's error body, and replies split into several frames. ReadWireFrame pulls one frame
 * from a ByteSource, checking each length before it allocates for it, and leaves the payload
 * undivided beside its OptionLength. Reassemble works on frames already decoded and joins their
 * bodies in the order given. Apart from the position of the source, no state outlives a call.
 */
#include "market-sdk/internal/dhproto/frame.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/fmt/fmt.h"
#include "core/text/escape.h"
#include "core/text/utf8.h"
#include "market-sdk/internal/dhproto/field_writer.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

const core::errors::Kind ErrShortFrame{"frame ended early"};
const core::errors::Kind ErrFrameTooLarge{"frame body exceeds the maximum"};
const core::errors::Kind ErrDecompressedTooLarge{"decompressed size exceeds configured limit"};

Result<std::uint8_t> MemorySource::ReadByte() {
  if (pos_ >= data_.size()) return Fail(core::errors::ErrEOF);
  return data_[pos_++];
}

// Nothing left is a plain end of stream; too little left is an unexpected one. In the second case
// the rest is consumed and out is left unwritten.
Status MemorySource::ReadFull(std::span<std::uint8_t> out) {
  // Tested first so that reading zero bytes succeeds even at the end of the data.
  if (out.empty()) return {};
  if (Remaining() == 0) return Fail(core::errors::ErrEOF);
  if (Remaining() < out.size()) {
    pos_ = data_.size();
    return Fail(core::errors::ErrUnexpectedEOF);
  }
  std::memcpy(out.data(), data_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

Bytes EncodeFrame(std::uint8_t flags, std::uint8_t frame_type, std::uint32_t sequence,
                  std::uint32_t option_length, ByteView payload) {
  Bytes out;
  // Two fixed bytes plus at most five for each of three varints, five being what a 32-bit value
  // can need.
  out.reserve(2 + 15 + payload.size());
  out.push_back(flags);
  out.push_back(frame_type);
  AppendVarint(out, sequence);
  AppendVarint(out, option_length);
  AppendVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

namespace {

constexpr std::size_t kFirstPayloadChunk = 64 << 10;

// A stream varint: the end of stream before the first byte is the plain end
// of stream, inside the varint an unexpected one.
Result<std::uint64_t> ReadStreamVarint(ByteSource& in) {
  std::uint64_t x = 0;
  unsigned shift = 0;
  // Ten groups of seven bits cover 64 bits; an eleventh byte could not belong to a valid value.
  for (int i = 0; i < 10; i++) {
    auto b = in.ReadByte();
    if (!b) {
      if (i > 0 && core::errors::Is(b.error(), core::errors::ErrEOF)) {
        return Fail(core::errors::ErrUnexpectedEOF);
      }
      return Fail(b.error());
    }
    if (*b < 0x80) {
      // The tenth byte lands at bit 63, so only its lowest bit fits; anything above 1 is an
      // overflow.
      if (i == 9 && *b > 1) break;
      return x | static_cast<std::uint64_t>(*b) << shift;
    }
    // The lowest group comes first: AC 02 gives 0x2C, then 2 << 7, together 300.
    x |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
    shift += 7;
  }
  return Fail(Error::New("varint overflows a 64-bit integer"));
}

}  // namespace

Result<WireFrame> ReadWireFrame(ByteSource& in) {
  WireFrame f;
  auto flags = in.ReadByte();
  // An end of stream here is passed on unchanged, so a caller can tell a stream that closed
  // between frames from one cut inside a frame, which the next read reports as ErrShortFrame.
  RETURN_IF_ERROR(flags);
  auto type = in.ReadByte();
  if (!type) return Fail(ErrShortFrame);
  auto seq = ReadStreamVarint(in);
  if (!seq) return Fail(Errorf("read frame sequence: %w", seq.error()));
  // The sequence is stored in 32 bits, and the cast below would silently drop anything higher.
  if (*seq > 0xFFFFFFFFull) return Fail(Errorf("read frame sequence: %w", ErrShortFrame));
  auto optlen = ReadStreamVarint(in);
  if (!optlen) return Fail(Errorf("read frame option length: %w", optlen.error()));
  if (*optlen > MaxBodySize) return Fail(Errorf("read frame option length: %w", ErrFrameTooLarge));
  auto paylen = ReadStreamVarint(in);
  if (!paylen) return Fail(Errorf("read frame payload length: %w", paylen.error()));
  if (*paylen > MaxBodySize) return Fail(Errorf("%w: %d", ErrFrameTooLarge, *paylen));
  // The buffer grows with the bytes that arrive, so a header that promises
  // 64 MiB costs memory only as the station actually sends it.
  const auto want = static_cast<std::size_t>(*paylen);
  while (f.Payload.size() < want) {
    std::size_t have = f.Payload.size();
    // Takes at least 64 KiB at a time and otherwise at most doubles the buffer. A payload of 200
    // KiB is read in steps of 64, 64 and 72 KiB.
    std::size_t step = std::min(want - have, std::max(kFirstPayloadChunk, have));
    f.Payload.resize(have + step);
    if (auto st = in.ReadFull(std::span(f.Payload).subspan(have)); !st) return Fail(ErrShortFrame);
  }
  f.Flags = *flags;
  f.Type = *type;
  f.Sequence = static_cast<std::uint32_t>(*seq);
  f.OptionLength = static_cast<std::uint32_t>(*optlen);
  return f;
}

// Writes the invoke block and, if there are options, a second block of key and value pairs. Both
// have the form kind, length, content, which is why each content is built in its own buffer first.
// For the function "scm" the invoke content is six bytes: the message code, 03, the three letters
// and the closing zero.
Bytes EncodeInvokeSection(std::string_view function, const Options& options) {
  Bytes invoke;
  invoke.push_back(invokeMessageProtobuf);
  AppendVarint(invoke, function.size());
  invoke.insert(invoke.end(), function.begin(), function.end());
  invoke.push_back(0x00);

  Bytes out;
  out.push_back(optionSectionInvoke);
  AppendVarint(out, invoke.size());
  out.insert(out.end(), invoke.begin(), invoke.end());
  if (options.empty()) return out;
  // std::map keeps its keys in ascending byte order.
  Bytes pairs;
  for (const auto& [k, v] : options) {
    AppendVarint(pairs, k.size());
    pairs.insert(pairs.end(), k.begin(), k.end());
    AppendVarint(pairs, v.size());
    pairs.insert(pairs.end(), v.begin(), v.end());
  }
  // Kind 0 marks the pairs. A single option "a" = "b" becomes 00 04 01 61 01 62.
  out.push_back(0x00);
  AppendVarint(out, pairs.size());
  out.insert(out.end(), pairs.begin(), pairs.end());
  return out;
}

namespace {
std::string Text(ByteView b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }
}  // namespace

// Reads leniently: damage ends the reading without an error, and the pairs found up to then are
// returned. When a key occurs twice, the later value wins.
Options DecodeOptionSection(ByteView raw) {
  Options out;
  Reader r(raw);
  while (!r.Done()) {
    auto kind = r.Varint();
    if (!kind) break;
    auto block = r.Bytes();
    if (!block) break;
    // Tested after the block has been read, so an unknown kind is stepped over and the next block
    // is still found.
    if (*kind != 0 && *kind != 1) continue;
    Reader pairs(*block);
    while (!pairs.Done()) {
      auto key = pairs.Bytes();
      if (!key) break;
      auto value = pairs.Bytes();
      // A key without a readable value is dropped. This leaves only the inner loop; the next block
      // is still read.
      if (!value) break;
      out[Text(*key)] = Text(*value);
    }
  }
  return out;
}

// Yields an error whatever the body holds, since a field that cannot be read keeps its default. An
// empty body reports type 0, code 0 and "remote error".
Error ParseErrorBody(ByteView body) {
  Reader r(body);
  std::uint64_t type = 0, code = 0;
  std::string message, source;
  if (auto v = r.Varint()) type = *v;
  if (auto v = r.Varint()) code = *v;
  if (auto v = r.String()) message = std::move(*v);
  if (auto v = r.String()) source = std::move(*v);
  if (message.empty()) message = "remote error";
  // The station's words, escaped: they cannot start a line of the output.
  return Errorf("station error type %d code %d from %s: %s", LowInt32(type), LowInt32(code),
                core::text::EscapeControl(source), core::text::EscapeControl(message));
}

namespace {

constexpr std::string_view kOffsetKey = "@ChunkFileOffSet";

Result<std::uint64_t> ParseChunkOffset(const std::string& value) {
  if (value.empty()) return Fail(Errorf("%s is empty", kOffsetKey));
  std::uint64_t offset = 0;
  std::optional<Error> err;
  core::text::ForEachRune(value, [&](char32_t r, std::size_t, int, bool) {
    // The callback has no way to end the walk, so later characters are passed over and the first
    // error is kept.
    if (err) return;
    if (r < '0' || r > '9') {
      err = Errorf("%s %q is not a number", kOffsetKey, value);
      return;
    }
    offset = offset * 10 + static_cast<std::uint64_t>(r - '0');
    // Tested after each digit, so the value is small before the next multiplication and cannot
    // wrap, however long the text is.
    if (offset > MaxBodySize) err = Errorf("%s %q exceeds the maximum body size", kOffsetKey, value);
  });
  if (err) return Fail(*err);
  return offset;
}

}  // namespace

// Joins the bodies in the order given; frames are not sorted. Every frame but the last must be
// marked as chunked, and the last must not be.
Result<Bytes> Reassemble(const std::vector<Frame>& frames) {
  if (frames.empty()) return Fail(Error::New("no frames to reassemble"));
  std::size_t total = 0;
  for (const Frame& f : frames) total += f.Body.size();
  Bytes joined;
  joined.reserve(total);
  for (std::size_t i = 0; i < frames.size(); i++) {
    const Frame& f = frames[i];
    if (i > 0) {
      auto it = f.Options.find(std::string(kOffsetKey));
      // The key is also accepted without its leading "@". A chunk with neither key is appended
      // unchecked, as the offset is optional.
      if (it == f.Options.end()) it = f.Options.find("ChunkFileOffSet");
      if (it != f.Options.end()) {
        auto offset = ParseChunkOffset(it->second);
        if (!offset) return Fail(Errorf("chunk %d: %w", i, offset.error()));
        // If 100 bytes have been joined, the next chunk must declare 100: 90 would overlap and 120
        // would leave a gap.
        if (*offset != joined.size()) {
          return Fail(Errorf("chunk %d starts at %d but %d bytes have arrived", i, *offset,
                             joined.size()));
        }
      }
    }
    joined.insert(joined.end(), f.Body.begin(), f.Body.end());
    if (i + 1 < frames.size() && !f.Chunked()) {
      return Fail(Errorf("frame %d is not marked as continuing but more follow", i));
    }
  }
  if (frames.back().Chunked()) {
    return Fail(Error::New("the last frame is still marked as continuing; the transfer is incomplete"));
  }
  return joined;
}

}  // namespace market_sdk::dhproto
