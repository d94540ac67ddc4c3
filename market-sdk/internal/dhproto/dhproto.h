// The message layer of the DataHost binary protocol: the field reader and
// writer, the function names, request encoding (field tables and the
// encoders of their own) and one decoder per reply kind. No network here:
// the transport (frames, handshake and sealing, sessions) is in frame.h,
// handshake.h and session.h.
//
// Every operation is a pure function of its arguments (a Reader is used by
// one caller at a time) and may run on any number of threads. Decoders stop
// at the first failure and return no partial record; failures are
// core::errors::Error values whose kinds (ErrTruncated,
// ErrUnsupportedWireType) stay testable through any wrapping.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_DHPROTO_H_
#define MARKET_SDK_INTERNAL_DHPROTO_DHPROTO_H_

#include "market-sdk/internal/dhproto/column_mode.h"
#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/function.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/push.h"
#include "market-sdk/internal/dhproto/ranking.h"
#include "market-sdk/internal/dhproto/reader.h"
#include "market-sdk/internal/dhproto/request.h"
#include "market-sdk/internal/dhproto/series.h"

#endif  // MARKET_SDK_INTERNAL_DHPROTO_DHPROTO_H_
