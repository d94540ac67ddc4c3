/*
 * Decodes ranking-style replies, whose rows hold a security, floats and integers, and the index
 * overview. A columnLayout says which field numbers a row uses; the row table built from it is
 * nested in the reply tables. Tables for the two known layouts are built once and shared. Each row
 * or index entry must pass the security check, and a failing one fails the reply.
 */
#include "market-sdk/internal/dhproto/ranking.h"

#include "market-sdk/internal/dhproto/message_table.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;

namespace {

Status checkColumn(const Column& col, const Seen&) {
  // Emptiness needs its own test because checkSecurityText accepts an empty text.
  if (col.Security.empty()) return Fail(Error::New("column row carries no security"));
  return checkSecurityText(col.Security);
}

// The security is taken with its wire type; the value columns by number
// alone, their readers refusing a wrong wire type. A layout without
// integers has them at -1, which no field carries.
MessageTable<Column> columnTableFor(const columnLayout& layout) {
  return MessageTable<Column>({Text(layout.security, &Column::Security),
                               Floats(layout.floats, &Column::Floats),
                               Int64s(layout.integers, &Column::Integers)},
                              {.check = checkColumn});
}

// Compares by value, so a caller's own copy of a known layout still finds the shared table.
bool sameLayout(const columnLayout& a, const columnLayout& b) {
  return a.security == b.security && a.floats == b.floats && a.integers == b.integers;
}

const MessageTable<Column>& columnTable(const columnLayout& layout) {
  static const MessageTable<Column> first = columnTableFor(layoutFirstSlot);
  static const MessageTable<Column> second = columnTableFor(layoutSecondSlot);
  // Whatever is not the first layout gets the second table, so callers must pass one of the two;
  // decodeColumn checks this before calling.
  return sameLayout(layout, layoutFirstSlot) ? first : second;
}

// The ranking replies: rows in field 1, the start index in field 1 or 2.
MessageTable<Ranking> rankingTableFor(const columnLayout& layout) {
  // Field 1 appears twice and the wire type decides: length-delimited is a row, a varint is the
  // start index. The bytes 08 28 therefore set StartIndex to 40.
  return MessageTable<Ranking>({Repeated(1, &Ranking::Rows, columnTable(layout)),
                                Varint(1, &Ranking::StartIndex),
                                Varint(2, &Ranking::StartIndex)});
}

const MessageTable<Ranking>& rankingTable(const columnLayout& layout) {
  static const MessageTable<Ranking> first = rankingTableFor(layoutFirstSlot);
  static const MessageTable<Ranking> second = rankingTableFor(layoutSecondSlot);
  return sameLayout(layout, layoutFirstSlot) ? first : second;
}

// Gives the table a member to fill. With no start index listed, varints in fields 1 and 2 are
// skipped.
struct BlockData {
  std::vector<Column> Rows;
};

const MessageTable<BlockData>& blockDataTable() {
  static const MessageTable<BlockData> table(
      {Repeated(1, &BlockData::Rows, columnTable(layoutSecondSlot))});
  return table;
}

const MessageTable<CapitalFlow>& capitalFlowTable() {
  static const MessageTable<CapitalFlow> table({
      Repeated(1, &CapitalFlow::Rows, columnTable(layoutSecondSlot)),
      Varint(4, &CapitalFlow::Date),
  });
  return table;
}

// A price sent with another wire type is skipped and stays 0, so a result of 0 does not prove that
// the field was sent.
const MessageTable<IndexQuote>& indexEntryTable() {
  static const MessageTable<IndexQuote> table(
      {Text(1, &IndexQuote::Security), Fixed32(2, &IndexQuote::Close),
       Fixed32(3, &IndexQuote::PrevClose), Fixed32(4, &IndexQuote::TotalMoney),
       Fixed32(5, &IndexQuote::Open), Varint(6, &IndexQuote::Volume)},
      {.check = [](const IndexQuote& q, const Seen&) -> Status {
        if (q.Security.empty()) return Fail(Error::New("index entry carries no security"));
        return checkSecurityText(q.Security);
      }});
  return table;
}

}  // namespace

Result<Column> decodeColumn(ByteView row, const columnLayout& layout) {
  if (sameLayout(layout, layoutFirstSlot) || sameLayout(layout, layoutSecondSlot)) {
    return columnTable(layout).Decode(row);
  }
  // An unknown layout gets a temporary table for this one row; the returned Column owns its values
  // and outlives it.
  return columnTableFor(layout).Decode(row);
}

Result<Ranking> DecodeRankResponse(ByteView body) {
  return rankingTable(layoutSecondSlot).Decode(body);
}

Result<Ranking> DecodeCapitalGameResponse(ByteView body) {
  return rankingTable(layoutSecondSlot).Decode(body);
}

Result<Ranking> DecodeRankReplayResponse(ByteView body) {
  return rankingTable(layoutSecondSlot).Decode(body);
}

Result<Ranking> DecodeRangeRankResponse(ByteView body) {
  return rankingTable(layoutFirstSlot).Decode(body);
}

Result<std::vector<Column>> DecodeBlockDataResponse(ByteView body) {
  auto out = blockDataTable().Decode(body);
  RETURN_IF_ERROR(out);
  // Moves the rows out of the local wrapper instead of copying each string and vector.
  return std::move(out->Rows);
}

Result<CapitalFlow> DecodeCapitalFlowResponse(ByteView body) {
  return capitalFlowTable().Decode(body);
}

Result<IndexQuote> decodeIndexEntry(ByteView entry) { return indexEntryTable().Decode(entry); }

Result<std::vector<IndexQuote>> DecodeIndexResponse(ByteView body) {
  // The 8 only reserves space; longer lists still grow.
  return decodeRepeated<IndexQuote>(body, 1, decodeIndexEntry, 8);
}

}  // namespace market_sdk::dhproto
