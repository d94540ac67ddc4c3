// The transport's byte paths beside the machine's raw speed: sealing and
// opening frames against bare AES-128-GCM, and joining plus decompressing a
// 4 MiB reply against bare Zstandard on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <cstdint>
#include <random>
#include <vector>

#include "market-sdk/internal/dhproto/frame.h"
#include "market-sdk/internal/dhproto/handshake.h"

namespace {

using namespace market_sdk::dhproto;

// The 16-byte key and 12-byte IV hold the same bytes as in BM_RawAesGcm, so both sides of the
// comparison run the same cipher with equal inputs.
Sealer MakeSealer() { return *NewSealer(Bytes(16, 0x42), Bytes(12, 0x24)); }

Bytes Payload(std::size_t n) {
  Bytes b(n);
  // The fixed seed makes every run, and every benchmark of the same size, work on identical bytes.
  std::mt19937 rng(7);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

void BM_Seal(benchmark::State& state) {
  Sealer s = MakeSealer();
  Bytes p = Payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.Seal(1, p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_Open(benchmark::State& state) {
  Sealer s = MakeSealer();
  Bytes sealed = *s.Seal(1, Payload(static_cast<std::size_t>(state.range(0))));
  Bytes work;
  for (auto _ : state) {
    // OpenInPlace works inside the buffer it is given, so each iteration needs the sealed bytes
    // restored first. The copy is part of the measured time.
    work = sealed;  // a frame's payload as the reader holds it
    benchmark::DoNotOptimize(s.OpenInPlace(1, work));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Open)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The floor: one reused context encrypting in place.
void BM_RawAesGcm(benchmark::State& state) {
  Bytes key(16, 0x42), iv(12, 0x24), tag(16);
  Bytes p = Payload(static_cast<std::size_t>(state.range(0)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int len = 0;
    // Setting key and IV again restarts the context for a new message, so key setup is timed in
    // each iteration. Since p is encrypted in place, the next pass encrypts this pass's output,
    // which costs the same.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, p.data(), &len, p.data(), static_cast<int>(p.size()));
    // GCM has no padding, so this writes no bytes, but it must run before the tag can be read.
    EVP_EncryptFinal_ex(ctx, p.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    benchmark::DoNotOptimize(tag.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawAesGcm)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// A 4 MiB reply shaped like bar data: slowly moving varint-sized numbers.
Bytes ReplyBody() {
  Bytes b;
  b.reserve(4 << 20);
  std::mt19937 rng(11);
  std::uint32_t price = 105000;
  while (b.size() < (4u << 20)) {
    // The unsigned subtraction wraps and the stored 32-bit result is a step from -3 to +3; a
    // remainder of 0 lowers price by 3.
    price += rng() % 7 - 3;
    // Low byte first: 105000 is stored as 28 9A 01 00 in hex.
    for (int i = 0; i < 4; i++) b.push_back(static_cast<std::uint8_t>(price >> (8 * i)));
    b.push_back(static_cast<std::uint8_t>(rng() % 4));
  }
  // Records are 5 bytes long, so the loop stops at 838861 records, or 4194305 bytes; this cuts the
  // one byte too many.
  b.resize(4 << 20);
  return b;
}

struct CompressedReply {
  Bytes body = ReplyBody();
  Bytes z;
  std::vector<Frame> chunks;
  CompressedReply() {
    z.resize(ZSTD_compressBound(body.size()));
    // The arguments are evaluated before the resize, so z still has its full bound as room while
    // compressing and is then cut to the real length.
    z.resize(ZSTD_compress(z.data(), z.size(), body.data(), body.size(), 3));
    // 64 KiB chunk frames, as a station splits a large reply.
    for (std::size_t pos = 0; pos < z.size(); pos += 64 << 10) {
      Frame f;
      f.Flags = FlagCompressZstd;
      std::size_t n = std::min<std::size_t>(64 << 10, z.size() - pos);
      f.Body.assign(z.begin() + static_cast<std::ptrdiff_t>(pos),
                    z.begin() + static_cast<std::ptrdiff_t>(pos + n));
      // The first chunk carries no offset and the last no FlagChunk. With 150000 compressed bytes
      // the chunks start at 0, 65536 and 131072, and the last holds 18928 bytes.
      if (pos > 0) f.Options["@ChunkFileOffSet"] = std::to_string(pos);
      if (pos + n < z.size()) f.Flags |= FlagChunk;
      chunks.push_back(std::move(f));
    }
  }
};

// Built once, on the first call; both benchmarks fetch it before their loops, so neither times the
// compression.
const CompressedReply& Reply() {
  static const CompressedReply r;
  return r;
}

void BM_ReassembleDecompress4MiB(benchmark::State& state) {
  const CompressedReply& r = Reply();
  for (auto _ : state) {
    auto joined = Reassemble(r.chunks);
    auto body = Decompress(FlagCompressZstd, *joined);
    benchmark::DoNotOptimize(body);
  }
  // Counts decompressed bytes, as BM_RawZstd4MiB does, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.body.size()));
  state.counters["ratio"] = static_cast<double>(r.body.size()) / static_cast<double>(r.z.size());
}
BENCHMARK(BM_ReassembleDecompress4MiB);

// The floor: one reused decoder into a buffer of the right size.
void BM_RawZstd4MiB(benchmark::State& state) {
  const CompressedReply& r = Reply();
  ZSTD_DCtx* d = ZSTD_createDCtx();
  Bytes out(r.body.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompressDCtx(d, out.data(), out.size(), r.z.data(), r.z.size()));
  }
  ZSTD_freeDCtx(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.body.size()));
}
BENCHMARK(BM_RawZstd4MiB);

}  // namespace
