// Corporate actions and share changes from xrxd.db3: one statement per
// call, rows converted strictly.
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "market-sdk/datafeed/reference/internal.h"

namespace market_sdk::reference {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

// The same constant names the file to open, fills SourceFile and labels the errors, so the three
// cannot drift apart.
constexpr std::string_view kActionsFile = "xrxd.db3";
constexpr std::string_view kShareTable = "share_change";
// Stands in for a missing upper bound. Dates are compared as YYYYMMDD integers, so 99991231 is not
// below any date up to the end of year 9999.
constexpr int64_t kOpenUpperBound = 99991231;
// Only this source type gets a RatioBasis in readAction; rows of other types keep their ratios
// with the basis left unset.
constexpr int64_t kTypePer10Shares = 1;

// Both bounds are inclusive and always bound, so one statement serves open and closed ranges. The
// column order is a contract with readAction, which reads by position: 0 is exec_date and 6 is
// desc.
constexpr std::string_view kActionsSQL =
    "SELECT exec_date, type, stock_div_ratio, cash_div_ratio, allot_ratio, allot_px, desc\n"
    "\t\t FROM xrxd\n"
    "\t\t WHERE symbol = ? AND exec_date >= ? AND exec_date <= ?\n"
    "\t\t ORDER BY exec_date";

// Descending order with LIMIT 1 yields the last change on or before the date. With rows at
// 20200101 and 20240105, a query for 20230601 gets the first.
constexpr std::string_view kShareSQL =
    "SELECT exec_date, type, float_shares, total_shares\n"
    "\t\t FROM share_change\n"
    "\t\t WHERE symbol = ? AND exec_date <= ?\n"
    "\t\t ORDER BY exec_date DESC LIMIT 1";

// One xrxd row; the first conversion failure is the row's.
errors::Result<CorporateAction> readAction(const filesync::Rows& rows, int64_t* exec_date) {
  CorporateAction a;
  auto date = rows.Int64(0);
  RETURN_IF_ERROR(date);
  *exec_date = *date;
  auto type = rows.Int64(1);
  RETURN_IF_ERROR(type);
  a.SourceType = *type;
  // The nullable reads keep NULL apart from a stored 0, so an unset ratio is not reported as a
  // ratio of zero.
  auto stock = rows.NullFloat64(2);
  RETURN_IF_ERROR(stock);
  a.StockDividendRatio = *stock;
  auto cash = rows.NullFloat64(3);
  RETURN_IF_ERROR(cash);
  a.CashDividendRatio = *cash;
  auto allot = rows.NullFloat64(4);
  RETURN_IF_ERROR(allot);
  a.AllotmentRatio = *allot;
  // The price is read as an integer and kept raw; a fractional value such as 12.5 fails the row
  // rather than being rounded.
  auto price = rows.NullInt64(5);
  RETURN_IF_ERROR(price);
  a.AllotmentPriceRaw = *price;
  a.Description = std::string(core::text::TrimSpace(rows.NullText(6).value_or("")));
  if (a.SourceType == kTypePer10Shares) a.RatioBasis = "per_10_shares";
  return a;
}

}  // namespace

errors::Result<reference::CorporateActions> FileStore::CorporateActions(
    const core::context::Context& ctx, const CorporateActionQuery& query) const {
  const std::string security(core::text::TrimSpace(query.Security));
  if (security.empty()) return errors::Fail(fmt::Errorf("%w: security is required", ErrBadQuery));
  // A zero time means that side of the range is open.
  const bool from_set = !query.From.IsZero();
  const bool to_set = !query.To.IsZero();
  // This compares instants, not dates: 15:00 to 09:00 on one day is refused although both give the
  // same compact date.
  if (from_set && to_set && query.From.After(query.To)) {
    return errors::Fail(fmt::Errorf("%w: from must not be after to", ErrBadQuery));
  }
  // With no From the lower bound is 0, so a row whose exec_date is 0 is still selected and then
  // fails the call in parseCompactDate instead of vanishing unnoticed.
  const int64_t lower = from_set ? compactDate(query.From) : 0;
  const int64_t upper = to_set ? compactDate(query.To) : kOpenUpperBound;

  auto opened = open(*generation_, kActionsFile);
  RETURN_IF_ERROR(opened);
  auto rows = opened->db.Query(ctx, kActionsSQL, {security, lower, upper});
  if (!rows) return errors::Fail(fmt::Errorf("read %s: %w", kActionsFile, rows.error()));

  reference::CorporateActions out;
  out.Security = security;
  out.Generation = opened->id;
  out.SourceFile = std::string(kActionsFile);
  for (;;) {
    auto more = rows->Next();
    if (!more) return errors::Fail(fmt::Errorf("iterate %s: %w", kActionsFile, more.error()));
    if (!*more) break;
    // Kept raw outside the action so that the error below can quote the number that did not parse.
    int64_t exec_date = 0;
    auto action = readAction(*rows, &exec_date);
    // One bad row fails the whole call, and the actions gathered so far are dropped with it.
    if (!action) return errors::Fail(fmt::Errorf("read %s row: %w", kActionsFile, action.error()));
    auto effective = parseCompactDate(exec_date);
    if (!effective) {
      return errors::Fail(fmt::Errorf("%s has an invalid exec_date %d: %w", kActionsFile, exec_date,
                                      effective.error()));
    }
    action->EffectiveDate = *effective;
    out.Actions.push_back(std::move(*action));
  }
  return out;
}

errors::Result<reference::ShareChange> FileStore::ShareChange(const core::context::Context& ctx,
                                                              const ShareChangeQuery& query) const {
  const std::string security(core::text::TrimSpace(query.Security));
  if (security.empty()) return errors::Fail(fmt::Errorf("%w: security is required", ErrBadQuery));
  if (query.AsOf.IsZero()) {
    return errors::Fail(fmt::Errorf(
        "%w: asOf is required; the share structure changes over time and cannot be answered "
        "without a date",
        ErrBadQuery));
  }
  auto opened = open(*generation_, kActionsFile);
  RETURN_IF_ERROR(opened);
  // Errors here carry the table name, which tells them apart from those of CorporateActions on the
  // same file.
  auto failed = [](const errors::Error& cause) {
    return errors::Fail(fmt::Errorf("read %s: %w", kShareTable, cause));
  };
  auto rows = opened->db.Query(ctx, kShareSQL, {security, compactDate(query.AsOf)});
  if (!rows) return failed(rows.error());
  auto found = rows->Next();
  if (!found) return failed(found.error());
  // An empty result is ErrNotFound here, whereas CorporateActions answers with an empty list.
  if (!*found) {
    return errors::Fail(fmt::Errorf("%w: no share structure for %s as of %s", ErrNotFound, security,
                                    query.AsOf.Format(core::time::DateOnly)));
  }
  auto exec_date = rows->Int64(0);
  if (!exec_date) return failed(exec_date.error());
  auto type = rows->Int64(1);
  if (!type) return failed(type.error());
  auto float_shares = rows->NullInt64(2);
  if (!float_shares) return failed(float_shares.error());
  auto total_shares = rows->NullInt64(3);
  if (!total_shares) return failed(total_shares.error());
  // The newest matching row decides alone: if its date is malformed the call fails and does not
  // fall back to an older row.
  auto effective = parseCompactDate(*exec_date);
  if (!effective) {
    return errors::Fail(fmt::Errorf("%s has an invalid exec_date %d: %w", kShareTable, *exec_date,
                                    effective.error()));
  }
  reference::ShareChange out;
  out.Security = security;
  out.Generation = opened->id;
  out.SourceFile = std::string(kActionsFile);
  // The caller's time is echoed with its clock and zone, while EffectiveDate is the date of the
  // row that answered.
  out.AsOf = query.AsOf;
  out.EffectiveDate = *effective;
  out.SourceType = *type;
  out.FloatShares = *float_shares;
  out.TotalShares = *total_shares;
  return out;
}

}  // namespace market_sdk::reference
