/*
 * Pins the exact bytes, values and error texts of the frame layer with hand-written hex and small
 * built inputs. The tests follow a reply inward: reading a frame, splitting its option section,
 * describing an error body, joining chunks, then decompressing. Each stage gets its own input and
 * no state passes between tests, so a failure points at one function. The tables set SCOPED_TRACE
 * per row, which makes a failed check name the case it came from.
 */
#include "market-sdk/internal/dhproto/frame.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Hex;

// Walks the header in wire order, ending the stream before, inside or just past the limit of a
// field. Running out before a varint's first byte gives EOF, but "81" has its continuation bit set
// and promises another byte, so that end is an unexpected EOF. The limit rows sit one apart: 80 80
// 80 20 is 0x20 << 21 = 67108864 and passes, while 81 80 80 20 is 67108865 and fails.
TEST(ReadWireFrameTest, ErrorLadder) {
  struct Case {
    const char* name;
    std::string hex;
    std::string want_err;  // empty: success
    // Null where no kind is checked: the success rows and the 64-bit overflow, which is matched by
    // its text alone.
    const core::errors::Kind* kind;
    std::uint32_t seq = 0;
    std::uint32_t optlen = 0;
    std::size_t payload = 0;
  };
  const Case cases[] = {
      {"clean end between frames", "", "EOF", &core::errors::ErrEOF},
      {"end after flags", "08", "frame ended early", &ErrShortFrame},
      {"end before sequence", "08 05", "read frame sequence: EOF", &core::errors::ErrEOF},
      {"end inside sequence", "08 05 81", "read frame sequence: unexpected EOF",
       &core::errors::ErrUnexpectedEOF},
      {"largest sequence", "08 05 ff ff ff ff 0f 00 00", "", nullptr, 0xFFFFFFFF},
      {"sequence past 32 bits", "08 05 80 80 80 80 10 00 00", "read frame sequence: frame ended early",
       &ErrShortFrame},
      {"sequence past 64 bits", "08 05 ff ff ff ff ff ff ff ff ff 02",
       "read frame sequence: varint overflows a 64-bit integer", nullptr},
      {"end before option length", "08 05 01", "read frame option length: EOF", &core::errors::ErrEOF},
      {"largest option length", "08 05 01 80 80 80 20 00", "", nullptr, 1, 67108864},
      {"option length too large", "08 05 01 81 80 80 20 00",
       "read frame option length: frame body exceeds the maximum", &ErrFrameTooLarge},
      {"end before payload length", "08 05 01 00", "read frame payload length: EOF",
       &core::errors::ErrEOF},
      {"payload length too large", "08 05 01 00 81 80 80 20",
       "frame body exceeds the maximum: 67108865", &ErrFrameTooLarge},
      {"end inside payload", "08 05 01 00 03 aa bb", "frame ended early", &ErrShortFrame},
      {"empty payload", "08 05 07 00 00", "", nullptr, 7, 0, 0},
      {"option length not checked here", "00 15 02 09 02 aa bb", "", nullptr, 2, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept as a named local because MemorySource stores a view, not a copy, and reads from it
    // throughout this iteration.
    auto bytes = Hex(c.hex);
    MemorySource in(bytes);
    auto f = ReadWireFrame(in);
    if (c.want_err.empty()) {
      ASSERT_TRUE(f) << f.error().text();
      EXPECT_EQ(f->Sequence, c.seq);
      EXPECT_EQ(f->OptionLength, c.optlen);
      EXPECT_EQ(f->Payload.size(), c.payload);
      // Nothing may be left over: the reader has to stop exactly at the frame's end and consume
      // all of it.
      EXPECT_EQ(in.Remaining(), 0u);
      continue;
    }
    // A fatal check, since reading error() below makes sense only on a failure; it ends the whole
    // test, so later rows do not run.
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), c.want_err);
    if (c.kind != nullptr) {
      EXPECT_TRUE(core::errors::Is(f.error(), *c.kind));
    }
  }
}

// Sequence 300 needs a two-byte varint (ac 02), so this also covers a multi-byte header field. The
// second frame is five bytes of header with no payload, and all five must still be unread after
// the first call, or a connection would lose the start of its next frame.
TEST(ReadWireFrameTest, ReadsOneFrameAndTheLargestPayload) {
  Bytes two = EncodeFrame(0x10, 5, 300, 1, AsBytes("ab"));
  Bytes second = EncodeFrame(0, 2, 0, 0, AsBytes(""));
  two.insert(two.end(), second.begin(), second.end());
  MemorySource in(two);
  auto f = ReadWireFrame(in);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Flags, 0x10);
  EXPECT_EQ(f->Type, 5);
  EXPECT_EQ(f->Sequence, 300u);
  EXPECT_EQ(f->Payload, testsupport::Bytes("ab"));
  EXPECT_EQ(in.Remaining(), second.size());

  // The limit is inclusive, so a payload of exactly MaxBodySize bytes has to be read in full.
  Bytes big(MaxBodySize, 0x42);
  Bytes frame = EncodeFrame(0, 5, 1, 0, big);
  MemorySource bin(frame);
  auto b = ReadWireFrame(bin);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Payload.size(), MaxBodySize);
}

TEST(OptionSectionTest, InvokeSectionBytes) {
  // The second byte counts what follows it in the block: 1 for the message kind, 1 for the name
  // length, 5 for "/dh/k" and 1 for the closing zero make 8.
  EXPECT_EQ(testsupport::ToHex(EncodeInvokeSection("/dh/k", {})), "05 08 01 05 2f 64 68 2f 6b 00");
  const std::string uni(32, 'a');
  Bytes ss = EncodeInvokeSection("/dh/ss", {{"@UNI", uni}});
  // The invoke block takes 2 + 9 = 11 bytes. The key/value block adds 2 bytes of header and 0x26 =
  // 38 of content (1 + 4 for the key, 1 + 32 for the value), giving 51.
  ASSERT_EQ(ss.size(), 51u);
  EXPECT_EQ(testsupport::ToHex(ByteView(ss).first(15)), "05 09 01 06 2f 64 68 2f 73 73 00 00 26 04 40");
  // Offset 18 is the value's length byte, 32: 11 for the invoke block, 2 for the block header and
  // 5 for the key with its length.
  EXPECT_EQ(ss[18], 0x20);
  // Keys go out in byte order.
  Bytes two = EncodeInvokeSection("f", {{"b", "2"}, {"B", "1"}});
  // The first 6 bytes are the invoke block for "f"; skipping them leaves the pairs, where "B" (42)
  // precedes "b" (62) although "b" was listed first.
  EXPECT_EQ(testsupport::ToHex(ByteView(two).subspan(6)), "00 08 01 42 01 31 01 62 01 32");
}

// A block is a kind byte, a length and that many content bytes, so an unwanted kind can be stepped
// over. Damage costs as little as possible: in 00 05 01 61 01 31 05 the last byte promises a
// five-byte key that is not there, yet a=1 is kept and reading resumes at the next block. An empty
// key is a valid pair.
TEST(OptionSectionTest, Decode) {
  struct Case {
    const char* name;
    std::string hex;
    Options want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"kinds 0 and 1 read, 5 skipped",
       "05 03 01 61 00  00 06 01 61 01 31 00 00  01 04 01 62 01 32", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"later pair replaces", "00 04 01 6b 01 31 00 05 01 6b 02 32 32", {{"k", "22"}}},
      {"second block cut short", "00 04 01 61 01 31 00 09 01 62", {{"a", "1"}}},
      {"pair cut short ends only its block", "00 05 01 61 01 31 05 01 04 01 62 01 32",
       {{"a", "1"}, {"b", "2"}}},
      {"unknown kind skipped", "07 02 aa bb 00 04 01 78 01 79", {{"x", "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = Hex(c.hex);
    EXPECT_EQ(DecodeOptionSection(raw), c.want);
  }
  // What the encoder writes, the decoder reads.
  Bytes s = EncodeInvokeSection("/dh/ss", {{"@UNI", "abc"}, {"x", ""}});
  // The invoke block must leave no trace among the options, and a key with an empty value must
  // survive the round trip.
  EXPECT_EQ(DecodeOptionSection(s), (Options{{"@UNI", "abc"}, {"x", ""}}));
}

// The body is two varints, type and code, then a length-prefixed message and station name. For
// example e9 07 is 0x69 + 7 * 128 = 1001. Both numbers are read as signed 32-bit values, so ff ff
// ff ff 0f becomes -1. A missing, empty or cut message turns into "remote error", and a missing
// station stays blank, so even an empty body yields an error.
TEST(ErrorBodyTest, Describe) {
  struct Case {
    std::string hex;
    std::string want;
  };
  const Case cases[] = {
      {"03 e9 07 04 62 75 73 79 02 73 31", "station error type 3 code 1001 from s1: busy"},
      {"01 02", "station error type 1 code 2 from : remote error"},
      {"ff ff ff ff 0f 80 80 80 80 08 00 01 7a",
       "station error type -1 code -2147483648 from z: remote error"},
      {"", "station error type 0 code 0 from : remote error"},
      {"05 06 09 61", "station error type 5 code 6 from : remote error"},
      // The station's words are shown escaped: they cannot start a line.
      {"03 01 06 61 0a 62 e2 80 ae 02 73 1b", "station error type 3 code 1 from s\\x1b: a\\nb\\u202e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto body = Hex(c.hex);
    EXPECT_EQ(ParseErrorBody(body).text(), c.want);
  }
}

// Type and Sequence stay 0, so the cases below differ only in flags, body and options.
Frame F(std::string body, std::uint8_t flags, Options options = {}) {
  Frame f;
  f.Flags = flags;
  f.Body = testsupport::Bytes(body);
  f.Options = std::move(options);
  return f;
}

// An offset, when present on a frame after the first, must equal the bytes joined so far: "ab"
// then "cd" puts the third frame at 4. Each frame but the last must carry FlagChunk, and the last
// must not. Offsets are judged digit by digit, so 99999999x is refused for size at its eighth
// digit, before the x is reached. Messages count frames from 0 and name the first key even when
// the second supplied the value.
TEST(ReassembleTest, Matrix) {
  const std::uint8_t C = FlagChunk;
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::string want;  // joined bytes, or the error text after "!"
  };
  const Case cases[] = {
      {"no frames", {}, "!no frames to reassemble"},
      {"single frame", {F("abc", 0)}, "abc"},
      {"single frame still continuing", {F("abc", C)},
       "!the last frame is still marked as continuing; the transfer is incomplete"},
      {"first offset never looked at", {F("ab", C, {{"@ChunkFileOffSet", "9"}}), F("c", 0)}, "abc"},
      {"offsets match", {F("ab", C), F("cd", C, {{"@ChunkFileOffSet", "2"}}), F("e", 0, {{"@ChunkFileOffSet", "4"}})},
       "abcde"},
      {"no offset, no check", {F("ab", C), F("cd", 0)}, "abcd"},
      {"leading zeros", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "0002"}})}, "abc"},
      {"second key used alone", {F("ab", C), F("c", 0, {{"ChunkFileOffSet", "2"}})}, "abc"},
      {"first key wins", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "2"}, {"ChunkFileOffSet", "7"}})}, "abc"},
      {"empty bodies", {F("", C), F("", 0)}, ""},
      {"offset differs", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "3"}})},
       "!chunk 1 starts at 3 but 2 bytes have arrived"},
      {"second key named as the first", {F("ab", C), F("c", 0, {{"ChunkFileOffSet", "+2"}})},
       "!chunk 1: @ChunkFileOffSet \"+2\" is not a number"},
      {"blank inside", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "5 00"}})},
       "!chunk 1: @ChunkFileOffSet \"5 00\" is not a number"},
      {"empty offset", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", ""}})},
       "!chunk 1: @ChunkFileOffSet is empty"},
      {"largest offset parses", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "67108864"}})},
       "!chunk 1 starts at 67108864 but 2 bytes have arrived"},
      {"offset too large", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "67108865"}})},
       "!chunk 1: @ChunkFileOffSet \"67108865\" exceeds the maximum body size"},
      {"first problem met: size", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "99999999x"}})},
       "!chunk 1: @ChunkFileOffSet \"99999999x\" exceeds the maximum body size"},
      {"first problem met: digit", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "x9"}})},
       "!chunk 1: @ChunkFileOffSet \"x9\" is not a number"},
      {"multi-byte character", {F("ab", C), F("c", 0, {{"@ChunkFileOffSet", "2\xe4\xb8\x80"}})},
       "!chunk 1: @ChunkFileOffSet \"2\xe4\xb8\x80\" is not a number"},
      {"middle frame not continuing", {F("ab", C), F("c", 0), F("d", 0)},
       "!frame 1 is not marked as continuing but more follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Reassemble(c.frames);
    // The marker is stripped before comparing, so a successful row must not expect data that
    // starts with "!".
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(std::string(got->begin(), got->end()), c.want);
    }
  }
}

// Makes one complete zstd frame, with or without its content size in the header, so that the
// decoder is tested both when it can learn the size beforehand and when it cannot.
Bytes Compress(const Bytes& in, bool declare_size) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  Bytes out(ZSTD_compressBound(in.size()));
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  // Streaming without a pledged size leaves the content size out of the header.
  if (declare_size) ZSTD_CCtx_setPledgedSrcSize(c, in.size());
  // With ZSTD_e_end the call returns how much is left to flush, and 0 once the frame is finished.
  // The output buffer has the worst-case size from ZSTD_compressBound, so it does not fill up
  // first.
  while (ZSTD_compressStream2(c, &ob, &ib, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  // Drops the unused tail, which would otherwise be read as the start of another frame.
  out.resize(ob.pos);
  return out;
}

TEST(DecompressTest, Codes) {
  Bytes text;
  for (int i = 0; i < 100000; i++) text.push_back(static_cast<std::uint8_t>("market data "[i % 12]));
  auto plain = Decompress(0x00, text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, text);

  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared);
    auto z = Decompress(FlagCompressZstd, Compress(text, declared));
    ASSERT_TRUE(z) << z.error().text();
    EXPECT_EQ(*z, text);
  }
  // Two frames back to back decode as their concatenation.
  Bytes two = Compress(text, true);
  // The first header declares 100000 bytes but the whole output is 100004, so a declared size may
  // not be taken as the total. Mixing a declared and an undeclared frame covers the switch between
  // them.
  Bytes more = Compress(testsupport::Bytes("tail"), false);
  two.insert(two.end(), more.begin(), more.end());
  auto joined = Decompress(FlagCompressZstd, two);
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(joined->size(), text.size() + 4);

  auto bad = Decompress(FlagCompressZstd, testsupport::Bytes("not zstd at all"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("decompress zstd frame: ")) << bad.error().text();

  // Half a frame has to be an error; returning the part decoded so far would pass off incomplete
  // data as a whole reply.
  Bytes cut = Compress(text, false);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(Decompress(FlagCompressZstd, cut));

  // Both codes lie inside FlagCompressMask, so a received frame can carry them, and they must be
  // refused rather than passed through as plain bytes.
  for (std::uint8_t code : {0x20, 0x30}) {
    auto other = Decompress(code, text);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(),
              core::fmt::Sprintf("frame uses compression %#x, which this build does not implement", code));
  }
}

// No single frame comes near the limit, so it has to be counted across frames: 256 * 1048576 =
// 268435456 is accepted, and one more byte is not.
TEST(DecompressTest, BombStopsAtTheLimit) {
  // Frames of 1 MiB of zeros, back to back: 256 of them make exactly the limit.
  const Bytes mib(1 << 20, 0);
  struct Case {
    const char* name;
    bool declared;
    bool extra_byte;
  };
  for (Case c : {Case{"declared sizes", true, true}, Case{"undeclared sizes", false, true},
                 Case{"exactly the limit", false, false}}) {
    SCOPED_TRACE(c.name);
    const Bytes frame = Compress(mib, c.declared);
    Bytes bomb;
    for (int i = 0; i < 256; i++) bomb.insert(bomb.end(), frame.begin(), frame.end());
    if (c.extra_byte) {
      // A separate frame holding a single zero byte carries the total to 268435457.
      Bytes one = Compress(Bytes(1, 0), c.declared);
      bomb.insert(bomb.end(), one.begin(), one.end());
    }
    // Shows that the input itself is small, so a refusal can only come from the decoded size.
    ASSERT_LT(bomb.size(), 1u << 20);
    auto got = Decompress(FlagCompressZstd, bomb);
    if (!c.extra_byte) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->size(), MaxDecompressedSize);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(core::errors::Is(got.error(), ErrDecompressedTooLarge));
    EXPECT_EQ(got.error().text(), "decompress zstd frame: decompressed size exceeds configured limit");
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
