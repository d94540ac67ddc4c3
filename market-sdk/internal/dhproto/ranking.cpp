#include "market-sdk/internal/dhproto/ranking.h"

#include <bit>

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;

Result<Column> decodeColumn(ByteView row, const columnLayout& layout) {
  Reader r(row);
  Column col;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    Status st;
    if (f->number == layout.security && f->wire_type == WireBytes) {
      st = readStringInto(r, col.Security);
    } else if (f->number == layout.floats) {
      st = readFloats(r, f->wire_type, col.Floats);
    } else if (layout.integers >= 0 && f->number == layout.integers) {
      st = readInt64s(r, f->wire_type, col.Integers);
    } else {
      st = r.Skip(f->wire_type);
    }
    if (!st) return Fail(st.error());
  }
  if (col.Security.empty()) return Fail(Error::New("column row carries no security"));
  if (auto st = checkSecurityText(col.Security); !st) return Fail(st.error());
  return col;
}

Result<std::vector<Column>> decodeColumns(ByteView body, const columnLayout& layout,
                                          std::int64_t rows_field, const columnsHook* hook) {
  Reader r(body);
  std::vector<Column> rows;
  rows.reserve(32);
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == rows_field && f->wire_type == WireBytes) {
      auto st = readMessageInto(r, rows, [&layout](ByteView b) { return decodeColumn(b, layout); });
      if (!st) return Fail(st.error());
      continue;
    }
    if (hook != nullptr && *hook) {
      auto consumed = (*hook)(f->number, f->wire_type, r);
      if (!consumed) return Fail(consumed.error());
      if (*consumed) continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  return rows;
}

Result<Ranking> decodeRanking(ByteView body, const columnLayout& layout) {
  Ranking out;
  const columnsHook hook = [&out](std::int64_t number, int wire_type, Reader& r) -> Result<bool> {
    if ((number != 1 && number != 2) || wire_type != WireVarint) return false;
    if (auto st = readVarintInto(r, out.StartIndex); !st) return Fail(st.error());
    return true;
  };
  auto rows = decodeColumns(body, layout, 1, &hook);
  if (!rows) return Fail(rows.error());
  out.Rows = std::move(*rows);
  return out;
}

Result<Ranking> DecodeRankResponse(ByteView body) { return decodeRanking(body, layoutSecondSlot); }

Result<Ranking> DecodeCapitalGameResponse(ByteView body) {
  return decodeRanking(body, layoutSecondSlot);
}

Result<Ranking> DecodeRankReplayResponse(ByteView body) {
  return decodeRanking(body, layoutSecondSlot);
}

Result<Ranking> DecodeRangeRankResponse(ByteView body) {
  return decodeRanking(body, layoutFirstSlot);
}

Result<std::vector<Column>> DecodeBlockDataResponse(ByteView body) {
  return decodeColumns(body, layoutSecondSlot, 1, nullptr);
}

Result<CapitalFlow> DecodeCapitalFlowResponse(ByteView body) {
  CapitalFlow out;
  const columnsHook hook = [&out](std::int64_t number, int wire_type, Reader& r) -> Result<bool> {
    if (number != 4 || wire_type != WireVarint) return false;
    if (auto st = readVarintInto(r, out.Date); !st) return Fail(st.error());
    return true;
  };
  auto rows = decodeColumns(body, layoutSecondSlot, 1, &hook);
  if (!rows) return Fail(rows.error());
  out.Rows = std::move(*rows);
  return out;
}

Result<IndexQuote> decodeIndexEntry(ByteView entry) {
  Reader r(entry);
  IndexQuote q;
  while (!r.Done()) {
    auto f = r.Field();
    if (!f) return Fail(f.error());
    if (f->number == 1 && f->wire_type == WireBytes) {
      if (auto st = readStringInto(r, q.Security); !st) return Fail(st.error());
      continue;
    }
    if (f->number >= 2 && f->number <= 5 && f->wire_type == WireFixed32) {
      auto v = r.Fixed32();
      if (!v) return Fail(v.error());
      float* slot[] = {&q.Close, &q.PrevClose, &q.TotalMoney, &q.Open};
      *slot[f->number - 2] = std::bit_cast<float>(*v);
      continue;
    }
    if (f->number == 6 && f->wire_type == WireVarint) {
      if (auto st = readVarintInto(r, q.Volume); !st) return Fail(st.error());
      continue;
    }
    if (auto st = r.Skip(f->wire_type); !st) return Fail(st.error());
  }
  if (q.Security.empty()) return Fail(Error::New("index entry carries no security"));
  if (auto st = checkSecurityText(q.Security); !st) return Fail(st.error());
  return q;
}

Result<std::vector<IndexQuote>> DecodeIndexResponse(ByteView body) {
  return decodeRepeated<IndexQuote>(body, 1, decodeIndexEntry, 8);
}

}  // namespace market_sdk::dhproto
