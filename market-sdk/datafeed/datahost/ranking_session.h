// The ranking session: the eight ranking operations of ranking::Session
// over the DataHost stations of one client. Each operation checks its query
// (errors wrap ranking::ErrBadQuery; nothing is sent then), runs the
// client's request road with the binary form of the query for TCP stations,
// converts the reply and, where the sorting rule asks for it, sorts locally.
//
// A session holds a reference to its client and nothing else: it needs no
// closing, any number may share one client, and one session may be used
// from several threads at once.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_RANKING_SESSION_H_
#define MARKET_SDK_DATAFEED_DATAHOST_RANKING_SESSION_H_

#include <memory>

#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/ranking/ranking.h"

namespace market_sdk::datahost {

// A null client fails with "datahost ranking session requires a client".
core::errors::Result<std::shared_ptr<ranking::Session>> NewRankingSession(ClientPtr client);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_RANKING_SESSION_H_
