// The ranking subcommands: rank (run by the frame itself), capitalgame,
// replay, rangerank, blockdata and cftop, printed by printRankResult, and
// realdata and indexoverview, always written as JSON.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/json/fields.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/columns/columns.h"
#include "market-sdk/datafeed/datahost/ranking_session.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;
namespace datahost = market_sdk::datahost;
namespace ranking = market_sdk::ranking;
namespace columns = market_sdk::columns;

namespace {

// For argument checks with a fixed message; messages that carry a value or wrap another error go
// through fmt::Errorf instead.
errors::Status fail(std::string_view message) {
  return errors::Fail(errors::Error::New(std::string(message)));
}

// One dictionary entry as the JSON output shows it. The members are written in the order of the
// field table, under its lower-case keys.
struct describedColumn {
  uint32_t ID = 0;
  std::string Symbol;
  std::string Name;
  static const json::Fields<describedColumn>& JSONFields() {
    static const json::Fields<describedColumn> fields{
        {"id", &describedColumn::ID},
        {"symbol", &describedColumn::Symbol},
        {"name", &describedColumn::Name},
    };
    return fields;
  }
};

// A ranking result with the column dictionary of its layout: the result's
// own keys at the top level, then "columns" and "columnSpace" (both left out
// when empty, which writes the result alone).
struct describedRanking {
  ranking::Result result;
  std::vector<describedColumn> Columns;
  std::string ColumnSpace;

  void WriteJSON(json::Writer& w) const {
    w.BeginObject();
    // Writes the result's members straight into the object opened above, so they are not nested
    // under a key of their own.
    json::WriteMembers(w, ranking::Result::JSONFields(), result);
    if (!Columns.empty()) {
      w.Key("columns");
      json::WriteJSON(w, Columns);
    }
    if (!ColumnSpace.empty()) {
      w.Key("columnSpace");
      w.String(ColumnSpace);
    }
    w.EndObject();
  }
};

// The function space whose dictionary describes a layout's columns.
std::string_view columnSpaceOf(std::string_view layout) {
  // The layout must equal a space name exactly. Block data answers with the layout "requested",
  // which matches none, so the empty view comes back and the result is written without a
  // dictionary.
  for (std::string_view space : {columns::FunctionRank, columns::FunctionCapitalFlow,
                                 columns::FunctionCapitalGame, columns::FunctionRangeRank}) {
    if (layout == space) return space;
  }
  return {};
}

describedRanking describeRanking(const ranking::Result& result) {
  describedRanking out{.result = result, .Columns = {}, .ColumnSpace = {}};
  const std::string_view space = columnSpaceOf(result.Layout);
  if (space.empty()) return out;
  // The built-in dictionary, made once per process.
  auto cols = ranking::builtinDictionary().Columns(space);
  // A missing dictionary is no error: the rows are still worth printing, so the result goes out
  // without column descriptions.
  if (!cols) return out;
  for (const columns::Column& c : *cols) {
    out.Columns.push_back(describedColumn{.ID = c.ID, .Symbol = c.Symbol, .Name = c.Name});
  }
  // Puts the columns in ascending id order whatever order the dictionary lists them in; the stable
  // sort keeps that order among equal ids.
  std::stable_sort(out.Columns.begin(), out.Columns.end(),
                   [](const describedColumn& a, const describedColumn& b) { return a.ID < b.ID; });
  // Set only after the columns were found, so the early returns above leave both extra keys out.
  // For the layout "cf" the text is "cf（layout=cf）".
  out.ColumnSpace = fmt::Sprintf("%s（layout=%s）", space, result.Layout);
  return out;
}

// The common end of the commands that go through rankWith. The column dictionary is added to the
// JSON form only; the text form has a heading and then one line per row.
errors::Status printRankResult(const ranking::Result& result, const businessOptions& opt) {
  if (opt.asJSON) return dump(describeRanking(result));
  std::string out = fmt::Sprintf("%s layout=%s 站点=%s 共 %d 行\n", result.Function,
                                 printable(result.Layout), result.Source, result.Rows.size());
  for (const ranking::Row& row : result.Rows) {
    // Values are joined by single blanks in %g form, so 10.12 stays as it is while 12345678
    // becomes 1.2345678e+07. A row without values prints its code alone.
    std::string values;
    for (size_t i = 0; i < row.Values.size(); ++i) {
      if (i > 0) values += ' ';
      values += fmt::Sprintf("%g", row.Values[i]);
    }
    // The code comes from the station, so its control characters are escaped before it is padded
    // to 12 places; otherwise it could start lines of its own.
    out += fmt::Sprintf("%-12s %s\n", printable(row.Security), values);
  }
  // The whole text is built first and written in one call.
  return writeStdout(out);
}

// Builds the query that rank, capitalgame, replay and rangerank share. Only presence and 32-bit
// range are checked here; limits such as the 100 rows per page are refused later, when the session
// runs the query.
errors::Result<ranking::Query> rankQuery(const std::vector<std::string>& args,
                                         const businessOptions& opt) {
  if (args.empty() && opt.blockID == 0) {
    return errors::Fail(errors::Error::New("需要一组证券代码或 -block"));
  }
  // The options are wider than the query's fields, so each is range-checked before it is narrowed.
  // The first one out of range, in the order block, col, start, n, gives the error.
  auto block = flagUint32("block", opt.blockID);
  RETURN_IF_ERROR(block);
  auto column = flagUint32("col", opt.columnID);
  RETURN_IF_ERROR(column);
  auto start = flagInt32("start", opt.start);
  RETURN_IF_ERROR(start);
  auto rows = flagUint32("n", opt.limit);
  RETURN_IF_ERROR(rows);
  ranking::Query q;
  q.Universe.BlockID = *block;
  q.Universe.Securities = args;
  // Column 0 means that no sort was asked for: Sort keeps its default and -desc then has no
  // effect.
  if (*column != 0) {
    q.Sort = ranking::Sort{.ColumnID = *column, .Descending = opt.descending, .Mode = ""};
  }
  q.Page = ranking::Page{.StartIndex = *start, .RowCount = *rows};
  return q;
}

// shared_from_this needs a client that is already owned by a shared_ptr; one built on the stack
// would make it throw.
errors::Result<std::shared_ptr<ranking::Session>> sessionOf(datahost::Client& client) {
  return datahost::NewRankingSession(client.shared_from_this());
}

// Runs one operation of the ranking session and prints its result.
template <class Call>
errors::Status rankWith(datahost::Client& client, const businessOptions& opt, Call call) {
  auto session = sessionOf(client);
  RETURN_IF_ERROR(session);
  // The call runs before this function returns, so the callers' lambdas can hold their local query
  // and context by reference.
  auto result = call(**session);
  RETURN_IF_ERROR(result);
  return printRankResult(*result, opt);
}

// An empty mode counts as tick. Day replay is refused here with the reason, without asking the
// station.
errors::Result<ranking::ReplayMode> replayMode(std::string_view mode) {
  if (mode.empty() || mode == "tick") return ranking::ReplayTick;
  if (mode == "minute") return ranking::ReplayMinute;
  return errors::Fail(
      fmt::Errorf("-mode 只认 tick | minute，收到 %q（日回放服务端答 415，不提供）", mode));
}

// -cols: decimal ids of at most 32 bits, split at every comma, each trimmed.
errors::Result<std::vector<uint32_t>> columnIDs(std::string_view cols) {
  // "20, 1,5" gives {20, 1, 5}: order and duplicates are kept. An empty piece, as in "1,,2" or
  // after a trailing comma, is a parse error. Base 10 also refuses "0x10".
  std::vector<uint32_t> ids;
  size_t from = 0;
  while (true) {
    const size_t comma = cols.find(',', from);
    const std::string_view piece = core::text::TrimSpace(
        cols.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    auto id = core::strconv::ParseUint(piece, 10, 32);
    if (!id) return errors::Fail(fmt::Errorf("-cols：%w", id.error()));
    ids.push_back(static_cast<uint32_t>(*id));
    // The last piece has no comma after it, and is parsed before the loop ends here.
    if (comma == std::string_view::npos) return ids;
    from = comma + 1;
  }
}

}  // namespace

// Unlike the other commands here, rank gets no client and makes its own from the environment.
errors::Status runRank(const core::context::Context& ctx, const std::vector<std::string>& args,
                       const businessOptions& opt) {
  // Comes before the client is made, so a missing argument is reported even when the station
  // setting is bad. It also gives rank its own wording ahead of the same check in rankQuery.
  if (args.empty() && opt.blockID == 0) return fail("rank 需要一组证券代码或 -block");
  auto query = rankQuery(args, opt);
  RETURN_IF_ERROR(query);
  // This local result holds the client for the whole call, as rankWith takes it by reference.
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  return rankWith(**client, opt, [&](ranking::Session& s) { return s.Rank(ctx, *query); });
}

errors::Status runCapitalGame(const core::context::Context& ctx, datahost::Client& client,
                              const std::vector<std::string>& args, const businessOptions& opt) {
  auto query = rankQuery(args, opt);
  RETURN_IF_ERROR(query);
  return rankWith(client, opt, [&](ranking::Session& s) { return s.CapitalGame(ctx, *query); });
}

// Checks run in a fixed order: the shared query, then the time, then the mode. With several
// mistakes the user sees the first of these.
errors::Status runReplay(const core::context::Context& ctx, datahost::Client& client,
                         const std::vector<std::string>& args, const businessOptions& opt) {
  auto base = rankQuery(args, opt);
  RETURN_IF_ERROR(base);
  auto at = parseWhen(opt.at);
  if (!at) return errors::Fail(fmt::Errorf("-time：%w（回放时刻必填）", at.error()));
  auto mode = replayMode(opt.mode);
  RETURN_IF_ERROR(mode);
  ranking::ReplayQuery query;
  // Copies the shared query into the base part of the replay query; the replay's own two members
  // are set after it.
  static_cast<ranking::Query&>(query) = *base;
  query.ReplayTime = *at;
  query.Mode = *mode;
  return rankWith(client, opt, [&](ranking::Session& s) { return s.Replay(ctx, query); });
}

errors::Status runRangeRank(const core::context::Context& ctx, datahost::Client& client,
                            const std::vector<std::string>& args, const businessOptions& opt) {
  auto base = rankQuery(args, opt);
  RETURN_IF_ERROR(base);
  // Both ends are required, as parseWhen refuses an empty value. A bare date is local midnight, so
  // -to 2024-01-05 gives the first moment of that day.
  auto from = parseWhen(opt.from);
  if (!from) return errors::Fail(fmt::Errorf("-from：%w", from.error()));
  auto to = parseWhen(opt.to);
  if (!to) return errors::Fail(fmt::Errorf("-to：%w", to.error()));
  ranking::RangeQuery query{.Universe = base->Universe,
                            .Sort = base->Sort,
                            .Filter = base->Filter,
                            .Page = base->Page,
                            .Start = *from,
                            .End = *to,
                            .Adjust = ""};
  return rankWith(client, opt, [&](ranking::Session& s) { return s.RangeRank(ctx, query); });
}

// Takes whole blocks only: positional arguments are ignored, and so are the sort and page flags.
errors::Status runBlockData(const core::context::Context& ctx, datahost::Client& client,
                            const std::vector<std::string>&, const businessOptions& opt) {
  if (opt.blockID == 0) return fail("blockdata 需要 -block");
  // Caught before columnIDs, which would answer blanks with a bare number-parsing error that
  // doesn't say what -cols is for.
  if (core::text::TrimSpace(opt.cols).empty()) {
    return fail("blockdata 需要 -cols（逗号分隔的 rank 列 ID；空列表只会拿回没有数据的行）");
  }
  auto ids = columnIDs(opt.cols);
  RETURN_IF_ERROR(ids);
  auto block = flagUint32("block", opt.blockID);
  RETURN_IF_ERROR(block);
  ranking::BlockDataQuery query{.BlockID = *block, .ColumnIDs = *ids, .Filter = 0, .ZSMinutes = 0};
  return rankWith(client, opt, [&](ranking::Session& s) { return s.BlockData(ctx, query); });
}

// Needs neither codes nor a block. Window and column are checked here for 32-bit range only; an
// unknown window such as 5 is refused by the session.
errors::Status runCapitalFlowTop(const core::context::Context& ctx, datahost::Client& client,
                                 const std::vector<std::string>&, const businessOptions& opt) {
  auto window = flagUint32("window", opt.window);
  RETURN_IF_ERROR(window);
  auto column = flagUint32("col", opt.columnID);
  RETURN_IF_ERROR(column);
  ranking::CapitalFlowQuery query{
      .Window = *window, .SortColumnID = *column, .Descending = opt.descending};
  return rankWith(client, opt, [&](ranking::Session& s) { return s.CapitalFlowTop(ctx, query); });
}

errors::Status runRealData(const core::context::Context& ctx, datahost::Client& client,
                           const std::vector<std::string>&, const businessOptions& opt) {
  if (opt.blockID == 0) return fail("realdata 需要 -block");
  auto block = flagUint32("block", opt.blockID);
  RETURN_IF_ERROR(block);
  ranking::RealDataQuery query{.BlockID = *block, .Daily = opt.daily, .Begin = {}, .End = {}};
  // Daily data takes no range, so -from and -to are not even parsed and a malformed date there
  // goes unnoticed. Minute data needs both ends.
  if (!opt.daily) {
    auto begin = parseWhen(opt.from);
    if (!begin) {
      return errors::Fail(
          fmt::Errorf("-from：%w（分钟线要显式区间；End 零值有服务端特例）", begin.error()));
    }
    auto end = parseWhen(opt.to);
    if (!end) return errors::Fail(fmt::Errorf("-to：%w", end.error()));
    query.Begin = *begin;
    query.End = *end;
  }
  // Does not use rankWith, because its answer is not a ranking::Result and has no text form; -json
  // changes nothing.
  auto session = sessionOf(client);
  RETURN_IF_ERROR(session);
  auto data = (*session)->RealData(ctx, query);
  RETURN_IF_ERROR(data);
  return dump(*data);
}

// The codes go to the session as typed; the options are not read at all.
errors::Status runIndexOverview(const core::context::Context& ctx, datahost::Client& client,
                                const std::vector<std::string>& args, const businessOptions&) {
  if (args.empty()) return fail("indexoverview 需要至少一个指数代码（如 sh000001）");
  auto session = sessionOf(client);
  RETURN_IF_ERROR(session);
  auto overview = (*session)->IndexOverview(ctx, args);
  RETURN_IF_ERROR(overview);
  return dump(*overview);
}

}  // namespace market_sdk_cmd::ravu_datafeed
