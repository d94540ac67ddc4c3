// The subcommands that answer from the reference files of a local
// generation: members (run by the frame) and search, calendar, classify,
// dividends and sharechange (generationBusiness). Every run opens the root
// and reads the files anew.
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/json/writer.h"
#include "core/text/unicode.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/datafeed/classification/classification.h"
#include "market-sdk/datafeed/reference/reference.h"

namespace market_sdk_cmd::ravu_datafeed {

using core::text::IsBlank;

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace blocks = market_sdk::blocks;
namespace classification = market_sdk::classification;
namespace reference = market_sdk::reference;
using core::context::Context;
using errors::Fail;

namespace {

errors::Error message(std::string text) { return errors::Error::New(std::move(text)); }


// The search and calendar sizes are signed on the way in: an unsigned flag
// above that range is refused instead of wrapping into a negative number.
errors::Result<int64_t> signedCount(std::string_view flagName, uint64_t value) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (value > kMax) return Fail(fmt::Errorf("%s %d 超出范围（最大 %d）", flagName, value, kMax));
  return static_cast<int64_t>(value);
}

// members -json: the block record (field names as keys), then its codes.
struct membersReply {
  const blocks::Block& block;
  const std::optional<std::vector<std::string>>& members;

  void WriteJSON(core::json::Writer& w) const {
    w.BeginObject();
    w.Field("block", block);
    w.Field("members", members);
    w.EndObject();
  }
};

using generationPtr = std::shared_ptr<const reference::Generation>;

errors::Status search(const Context& ctx, const generationPtr& gen, const std::string& arg,
                      const businessOptions& opt) {
  if (arg.empty()) return Fail(message("search 需要一个关键词"));
  auto store = reference::NewFileStore(gen);
  RETURN_IF_ERROR(store);
  auto limit = signedCount("-n", opt.limit);
  RETURN_IF_ERROR(limit);
  reference::SearchQuery query;
  query.Query = arg;
  query.Limit = *limit;
  query.Offset = opt.start;
  if (!IsBlank(opt.kinds)) {
    for (auto piece : core::text::Split(opt.kinds, ",")) query.Kinds.emplace_back(piece);
  }
  auto result = store->SearchSecurities(ctx, query);
  RETURN_IF_ERROR(result);
  if (opt.asJSON) return dump(*result);

  std::string fields;
  for (const auto& f : result->SearchedFields) {
    if (!fields.empty()) fields += ' ';
    fields += printable(f);
  }
  std::string out = fmt::Sprintf("匹配字段：%s（代次 %s）\n", fields, printable(result->Generation));
  for (const auto& c : result->Items) {
    out += fmt::Sprintf("%-10s %-12s %-16s %s\n", printable(c.Kind), printable(c.Code),
                        printable(c.Name), printable(c.MatchedField));
  }
  if (result->HasMore) out += "还有更多（-start 翻页）。\n";
  return writeStdout(reportEmpty(std::move(out), result->Items.size()));
}

errors::Status calendar(const Context& ctx, const generationPtr& gen, const std::string& arg,
                        const businessOptions& opt) {
  auto store = reference::NewFileStore(gen);
  RETURN_IF_ERROR(store);
  if (!arg.empty()) {
    auto day = store->TradingDay(ctx, arg);
    RETURN_IF_ERROR(day);
    return dump(*day);
  }
  if (opt.date.empty()) {
    return Fail(message("calendar 需要一个日期参数（查单日）或 -date（查区间锚点）"));
  }
  auto days = signedCount("-days", opt.days);
  RETURN_IF_ERROR(days);
  auto window = store->TradingCalendar(ctx, {.Anchor = opt.date, .Days = *days});
  RETURN_IF_ERROR(window);
  return dump(*window);
}

errors::Status classify(const Context& ctx, const generationPtr& gen, const std::string& arg,
                        const businessOptions& opt) {
  if (arg.empty()) return Fail(message("classify 需要一个证券代码"));
  // The dictionary loads before the dimension is read, so a broken
  // generation is reported ahead of a bad -dim.
  auto dict = blocks::Load(ctx, gen);
  RETURN_IF_ERROR(dict);
  auto derived = classification::FromBlocks(*dict);
  RETURN_IF_ERROR(derived);
  auto service = classification::NewService(derived->dictionary, derived->membership);
  RETURN_IF_ERROR(service);
  auto dimension = classification::ParseDimension(opt.dimension);
  RETURN_IF_ERROR(dimension);
  auto found = service->Classify(ctx, arg, *dimension);
  RETURN_IF_ERROR(found);
  if (opt.asJSON) return dump(*found);

  std::string out;
  size_t count = 0;
  if (*found) {
    count = (*found)->size();
    for (const auto& b : **found) {
      out += fmt::Sprintf("%-10s %-24s ID=0x%08X\n", b.Dimension.String(), printable(b.Name),
                          b.ID);
    }
  }
  return writeStdout(reportEmpty(std::move(out), count));
}

errors::Status dividends(const Context& ctx, const generationPtr& gen, const std::string& arg,
                         const businessOptions& opt) {
  if (arg.empty()) return Fail(message("dividends 需要一个证券代码"));
  auto store = reference::NewFileStore(gen);
  RETURN_IF_ERROR(store);
  reference::CorporateActionQuery query;
  query.Security = arg;
  auto from = parseWhenGiven(opt.from);
  RETURN_IF_ERROR(from);
  query.From = *from;
  auto to = parseWhenGiven(opt.to);
  RETURN_IF_ERROR(to);
  query.To = *to;
  auto actions = store->CorporateActions(ctx, query);
  RETURN_IF_ERROR(actions);
  return dump(*actions);
}

errors::Status sharechange(const Context& ctx, const generationPtr& gen, const std::string& arg,
                           const businessOptions& opt) {
  if (arg.empty()) return Fail(message("sharechange 需要一个证券代码"));
  if (opt.asOf.empty()) {
    return Fail(message(
        "sharechange 需要 -asof（股本随送转配股变动，问「现在」和问历史是两个问题；"
        "默认成现在会让回测用上未来的股本）"));
  }
  auto asOf = parseWhen(opt.asOf);
  RETURN_IF_ERROR(asOf);
  auto store = reference::NewFileStore(gen);
  RETURN_IF_ERROR(store);
  auto change = store->ShareChange(ctx, {.Security = arg, .AsOf = *asOf});
  RETURN_IF_ERROR(change);
  return dump(*change);
}

using subcommand = errors::Status (*)(const Context&, const generationPtr&, const std::string&,
                                      const businessOptions&);
constexpr std::pair<std::string_view, subcommand> kGenerationCommands[] = {
    {"search", search},       {"calendar", calendar},       {"classify", classify},
    {"dividends", dividends}, {"sharechange", sharechange},
};

}  // namespace

bool isGenerationCommand(std::string_view command) {
  for (const auto& entry : kGenerationCommands) {
    if (entry.first == command) return true;
  }
  return false;
}

std::string reportEmpty(std::string out, size_t count) {
  if (count == 0) out += "没有匹配结果。\n";
  return out;
}

errors::Status runMembers(const Context& ctx, std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return Fail(message("members 需要一个板块 ID 或名称"));
  if (IsBlank(opt.files)) {
    return Fail(message("members 需要 -files 指向代次根目录（板块字典在代次文件里）"));
  }
  auto gen = reference::OpenGenerations(opt.files);
  RETURN_IF_ERROR(gen);
  auto dict = blocks::Load(ctx, *gen);
  RETURN_IF_ERROR(dict);
  auto block = blocks::LookupBlock(**dict, rest);
  RETURN_IF_ERROR(block);
  auto members = (*dict)->Members(block->ID);
  RETURN_IF_ERROR(members);
  if (opt.asJSON) return dump(membersReply{*block, *members});

  const size_t count = *members ? (*members)->size() : 0;
  std::string out = fmt::Sprintf("%s（ID 0x%08X，%d 只，字典代次 %s）\n", printable(block->Name),
                                 block->ID, count, printable((*dict)->Generation()));
  if (*members) {
    for (const auto& code : **members) out += printable(code) + "\n";
  }
  return writeStdout(out);
}

errors::Status generationBusiness(const Context& ctx, std::string_view command,
                                  const std::vector<std::string>& args,
                                  const businessOptions& opt) {
  if (IsBlank(opt.files)) {
    return Fail(fmt::Errorf("%s 需要 -files 指向代次根目录（数据在代次文件里，不走站点）", command));
  }
  auto gen = reference::OpenGenerations(opt.files);
  RETURN_IF_ERROR(gen);
  const std::string arg = restOf(args);

  for (const auto& [name, fn] : kGenerationCommands) {
    if (name == command) return fn(ctx, *gen, arg, opt);
  }
  return Fail(fmt::Errorf("未知子命令 %q", command));
}

}  // namespace market_sdk_cmd::ravu_datafeed
