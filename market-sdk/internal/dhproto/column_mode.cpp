#include "market-sdk/internal/dhproto/column_mode.h"

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/field_writer.h"

namespace market_sdk::dhproto {

using core::errors::Fail;
using core::fmt::Errorf;

namespace {

void AppendNested(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& nested) {
  AppendBytes(out, 1, nested);
}

std::vector<std::uint8_t> EncodeDayOrTime(std::string_view security, std::string_view start,
                                          std::int64_t offset) {
  std::vector<std::uint8_t> nested;
  AppendString(nested, 10000, security);
  if (!start.empty()) AppendString(nested, 10001, start);
  if (offset != 0) AppendUint(nested, 10002, static_cast<std::uint64_t>(offset));
  std::vector<std::uint8_t> out;
  AppendNested(out, nested);
  return out;
}

// One column of a reply: which list a field number feeds.
struct ColumnSink {
  std::vector<float>* floats = nullptr;
  std::vector<std::int64_t>* ints = nullptr;
  std::vector<std::string>* texts = nullptr;
};

// Walks a column reply; columns are chosen by field number alone and their
// readers accept or refuse the wire type.
template <class T, class ColumnFn>
Result<T> DecodeColumns(ByteView body, const char* wrap, ColumnFn column_of) {
  Reader r(body);
  T out{};
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    ColumnSink c = column_of(out, f->number);
    Status st;
    if (c.floats != nullptr) {
      st = readFloats(r, f->wire_type, *c.floats);
    } else if (c.ints != nullptr) {
      st = readInt64s(r, f->wire_type, *c.ints);
    } else if (c.texts != nullptr) {
      st = readStrings(r, f->wire_type, *c.texts);
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(Errorf(wrap, f->number, st.error()));
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeSnapshotCMRequest(const std::vector<std::string>& securities) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> nested;
  for (const std::string& sec : securities) {
    nested.clear();
    AppendString(nested, 10000, sec);
    AppendNested(out, nested);
  }
  return out;
}

std::vector<std::uint8_t> EncodeRankCMRequest(const std::vector<RankCMRequestEntry>& entries) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> nested;
  for (const RankCMRequestEntry& e : entries) {
    nested.clear();
    if (e.BlockID != 0) AppendUint(nested, 10000, e.BlockID);
    if (!e.Security.empty()) AppendString(nested, 10001, e.Security);
    if (e.ZSMinutes != 0) AppendUint(nested, 10002, e.ZSMinutes);
    AppendNested(out, nested);
  }
  return out;
}

std::vector<std::uint8_t> EncodeTradingDayRequest(std::string_view security,
                                                  std::string_view start_date,
                                                  std::int64_t offset) {
  return EncodeDayOrTime(security, start_date, offset);
}

std::vector<std::uint8_t> EncodeTradingTimeRequest(std::string_view security,
                                                   std::string_view start_time,
                                                   std::int64_t offset) {
  return EncodeDayOrTime(security, start_time, offset);
}

Result<SnapshotCMColumns> DecodeSnapshotCMResponse(ByteView body) {
  return DecodeColumns<SnapshotCMColumns>(
      body, "scm column %d: %w", [](SnapshotCMColumns& c, std::int64_t n) -> ColumnSink {
        switch (n) {
          case 1: return {.ints = &c.Time};
          case 2: return {.floats = &c.Open};
          case 3: return {.floats = &c.Now};
          case 4: return {.floats = &c.High};
          case 5: return {.floats = &c.Low};
          case 6: return {.floats = &c.Volume};
          case 7: return {.floats = &c.Money};
          case 32: return {.floats = &c.UpLimit};
          case 33: return {.floats = &c.DownLimit};
          case 34: return {.floats = &c.PrevClose};
          case 10000: return {.texts = &c.Sec};
          default: return {};
        }
      });
}

Result<RankCMColumns> DecodeRankCMResponse(ByteView body) {
  return DecodeColumns<RankCMColumns>(
      body, "rcm column %d: %w", [](RankCMColumns& c, std::int64_t n) -> ColumnSink {
        switch (n) {
          case 1: return {.floats = &c.Price};
          case 20: return {.floats = &c.SF};
          case 22: return {.floats = &c.Accer};
          case 23: return {.floats = &c.LB};
          case 24: return {.floats = &c.ZF};
          case 999: return {.floats = &c.ZSJ};
          case 1001: return {.ints = &c.Time};
          case 10001: return {.texts = &c.Sec};
          default: return {};
        }
      });
}

Result<TradingDayResponse> DecodeTradingDayResponse(ByteView body) {
  return DecodeColumns<TradingDayResponse>(
      body, "tradingday column %d: %w", [](TradingDayResponse& c, std::int64_t n) -> ColumnSink {
        if (n == 1) return {.ints = &c.Dates};
        return {};
      });
}

Result<TradingTimeResponse> DecodeTradingTimeResponse(ByteView body) {
  return DecodeColumns<TradingTimeResponse>(
      body, "tradingtime column %d: %w", [](TradingTimeResponse& c, std::int64_t n) -> ColumnSink {
        if (n == 1) return {.ints = &c.Times};
        return {};
      });
}

}  // namespace market_sdk::dhproto
