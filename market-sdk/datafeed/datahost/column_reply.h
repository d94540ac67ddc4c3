// The reply records of the column-mode queries ("/dh/scm" snapshots,
// "/dh/rcm" ranks) in their JSON shape, which the binary road fills too, and
// the alignment check every columnar answer passes before it becomes rows.
// Internal to the package.
//
// One list per quantity; entry i of every list belongs to entry i of "sec".
// A missing list is empty. The lists hold plain JSON numbers.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_COLUMN_REPLY_H_
#define MARKET_SDK_DATAFEED_DATAHOST_COLUMN_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "market-sdk/datafeed/datahost/request.h"

namespace market_sdk::dhproto {
struct SnapshotCMColumns;
struct RankCMColumns;
struct RankCMRequestEntry;
}  // namespace market_sdk::dhproto

namespace market_sdk::datahost {

struct scmResponse {
  std::vector<std::string> sec;
  std::vector<int64_t> time;
  std::vector<double> open, now, high, low, volume, money, up_limit, down_limit, prev_close;
  static const core::json::Fields<scmResponse>& JSONFields();
};

struct rcmResponse {
  std::vector<std::string> sec;
  std::vector<int64_t> time;
  std::vector<double> zsj, price, sf, accer, lb, zf;
  static const core::json::Fields<rcmResponse>& JSONFields();
};

// The binary columns in the JSON shape, 32-bit floats widened.
scmResponse snapshotColumnsFromDH(const dhproto::SnapshotCMColumns& c);
rcmResponse rankColumnsFromDH(const dhproto::RankCMColumns& c);

TcpCodec snapshotCMCodec(const std::vector<std::string>& securities, scmResponse* reply);
TcpCodec rankCMCodec(const dhproto::RankCMRequestEntry& entry, rcmResponse* reply);

struct column {
  std::string_view name;
  size_t rows;
};
// Every column must have as many rows as "sec" (`rows`); the first that does
// not is named in "column %s has %d rows but sec has %d; the columnar answer
// is misaligned".
core::errors::Status checkAligned(size_t rows, std::initializer_list<column> columns);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_COLUMN_REPLY_H_
