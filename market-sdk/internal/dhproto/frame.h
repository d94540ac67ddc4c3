// Frames of the DataHost binary protocol: the header, the option section
// that leads every opened payload, the body of a station error frame, the
// joining of chunked replies and their decompression.
//
// Frame on the wire: flags (1 byte), type (1 byte), then the sequence, the
// option length and the payload length as varints, then the payload. The
// opened payload is the option section (option-length bytes) and the body.
//
// Everything here is a pure function except Decompress, which shares one
// process-wide pool of Zstandard decoders (as many as there are processors)
// and is safe to call from any number of threads.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_FRAME_H_
#define MARKET_SDK_INTERNAL_DHPROTO_FRAME_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t FlagCrypto = 0x08;
inline constexpr std::uint8_t FlagChunk = 0x04;
inline constexpr std::uint8_t FlagCompressMask = 0x30;
inline constexpr std::uint8_t FlagCompressZstd = 0x10;
inline constexpr std::uint8_t TypeHandshake = 2;
inline constexpr std::uint8_t TypeInvoke = 5;
inline constexpr std::uint8_t TypeError = 21;
inline constexpr std::uint64_t MaxBodySize = 67108864;           // 64 MiB
inline constexpr std::uint64_t MaxDecompressedSize = 268435456;  // 256 MiB
inline constexpr std::uint8_t optionSectionInvoke = 5;
inline constexpr std::uint8_t invokeMessageProtobuf = 1;

extern const core::errors::Kind ErrShortFrame;     // "frame ended early"
extern const core::errors::Kind ErrFrameTooLarge;  // "frame body exceeds the maximum"
// A compressed reply that would decode past MaxDecompressedSize.
extern const core::errors::Kind ErrDecompressedTooLarge;  // "decompressed size exceeds configured limit"

using Options = std::map<std::string, std::string>;

// A frame as read from the connection, payload still sealed or not.
struct WireFrame {
  std::uint8_t Flags = 0;
  std::uint8_t Type = 0;
  std::uint32_t Sequence = 0;
  std::uint32_t OptionLength = 0;
  Bytes Payload;
};

// A frame after its payload has been opened and split.
struct Frame {
  std::uint8_t Type = 0;
  std::uint8_t Flags = 0;
  std::uint32_t Sequence = 0;
  ::market_sdk::dhproto::Options Options;
  Bytes Body;

  bool Chunked() const { return (Flags & FlagChunk) != 0; }
  std::uint8_t Compression() const { return Flags & FlagCompressMask; }
};

// Where ReadWireFrame takes its bytes from: a buffered connection, or memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The end of stream is core::errors::ErrEOF.
  virtual Result<std::uint8_t> ReadByte() = 0;
  // Fills `out` completely or fails.
  virtual Status ReadFull(std::span<std::uint8_t> out) = 0;
};

// Bytes held in memory (tests, replays).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(ByteView data) : data_(data) {}
  Result<std::uint8_t> ReadByte() override;
  Status ReadFull(std::span<std::uint8_t> out) override;
  std::size_t Remaining() const { return data_.size() - pos_; }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Header and payload; no limit is checked.
Bytes EncodeFrame(std::uint8_t flags, std::uint8_t frame_type, std::uint32_t sequence,
                  std::uint32_t option_length, ByteView payload);

// Reads exactly one frame. Limits are inclusive (64 MiB for the option and
// payload lengths, 2^32-1 for the sequence).
Result<WireFrame> ReadWireFrame(ByteSource& in);

// The option section of a request: the invoke block naming `function`, then
// one key/value block with every option (keys in byte order) when any.
Bytes EncodeInvokeSection(std::string_view function, const Options& options);

// Every key/value pair of an option section; stops quietly at damage.
Options DecodeOptionSection(ByteView raw);

// The station error an error frame's body describes.
core::errors::Error ParseErrorBody(ByteView body);

// The joined body of a reply's frames, after checking their chunk offsets
// and continuation flags.
Result<Bytes> Reassemble(const std::vector<Frame>& frames);

// The body of a frame with compression code `compression` (0x00 or 0x10),
// decoded. At most MaxDecompressedSize bytes come out.
Result<Bytes> Decompress(std::uint8_t compression, ByteView body);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_FRAME_H_
