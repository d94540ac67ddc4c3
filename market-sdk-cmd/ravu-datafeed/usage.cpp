/*
 * Holds the help page of the command and sends it out as one block of text. The page is a format
 * string kept in a constant: usageText drops its leading newline and fills in the names of the two
 * station variables, and usage passes the finished page to writeStderr. Nothing is cached, so each
 * call formats the page again.
 */
#include "core/fmt/fmt.h"
#include "market-sdk-cmd/ravu-datafeed/frame.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace {

// Descriptions start in column 30 (counted in characters); one that does not
// fit after its synopsis goes on a line of its own, indented by 30 blanks.
// The two %-28s places take the environment variable names.
constexpr std::string_view kUsage = R"usage(
用法：ravu-datafeed <子命令> [flags] [参数]

子命令（flags 放在参数前面）：

行情与单股：
  bars [-period P] [-adjust A] [-n 条数] [-before 键] <证券>
                              K 线；周期 1m 5m 15m 30m 60m 120m day week month，复权 none | forward(qfq) | backward(hfq)
  quote <证券>                  最新行情快照（JSON）
  minute [-days N] <证券>       分时；-days 再加历史交易日
  trades -n <条数> [-to 时刻] <证券>
                              逐笔成交；-n 必填，线上 0 表示不限条数
  auction <证券>                集合竞价
  pricedist <证券>              分价表
  capitalflow [-days N] <证券>  资金流向

排行（/dh/r /dh/cg /dh/rr /dh/rk /dh/bd /dh/cf /dh/idx /dh/rd）：
  rank [-block ID] [-col 列ID] [-desc] [-start I] [-n 行数] [证券...]
  capitalgame [同 rank]        资金博弈排行
  replay -time <时刻> [-mode tick|minute] [同 rank]
                              历史时刻的排行回放
  rangerank -from <日期> -to <日期> [同 rank]
                              区间排行
  blockdata -block ID -cols 1,2,3
                              板块成分的指定 rank 列
  cftop [-window W] [-col 1..7] [-desc]
                              资金流排行
  indexoverview <指数...>       指数概览，如 sh000001 sz399001
  realdata -block ID (-daily | -from <时刻> -to <时刻>)
                              板块的日线或区间分钟数据

列模式：
  snapshotcm <证券...>          列模式快照
  rankcm [-block ID] [<证券>]   列模式排行

日历与时钟（走站点）：
  tradingday [-date D] [-offset N] <证券>
                              交易日推算：+1 下一个交易日，-1 上一个
  tradingtime [-offset N] <证券>
                              交易分钟推算
  clock                       服务端时钟及其误差上界

参考数据（读本地代次，-files 必填）：
  members -files <根> <块ID或名称> 板块成分
  classify -files <根> [-dim D] <证券>
                              证券所属分类
  dividends -files <根> [-from D] [-to D] <证券>
                              分红送配
  sharechange -files <根> -asof <日期> <证券>
                              股本变动
  search -files <根> [-kinds K] [-n 条数] [-start I] <关键词>
                              搜索证券、函数和板块
  calendar -files <根> (<日期> | -date <锚点> [-days 跨度])
                              交易日历

站点与代次：
  stations                    列出配置的站点及其状态（不发请求）
  probe                       探测每个 HTTP 站点
  status                      各市场的状态与交易日
  generation -cache <目录> [-station 地址]
                              本地缓存的文件代次
  console [-cache <目录>]       交互控制台：连接一次、反复查询，异步显示推送和站点/可用性通知；
                              订阅需要 tcp:// 站点

环境变量：
  %-28s逗号或分号分隔的站点地址列表（http://、https:// 或 tcp://）
  %-28s单个站点地址，只在上面的列表为空时读取

证券代码带市场前缀，如 sh600519、sz000001。
)usage";

}  // namespace

// The page is the format itself, so a literal percent sign added to it has to be doubled, and its
// placeholders must stay in step with the two arguments in number and order. The names line up
// with the description column: an indent of 2 plus a field of 28 makes 30, and the 26 characters
// of REVUDIR_DATAHOST_BASE_URLS leave two blanks before its text.
std::string usageText() {
  // The literal opens with a newline so that the page reads as it prints.
  return core::fmt::Sprintf(kUsage.substr(1), "REVUDIR_DATAHOST_BASE_URLS",
                            "REVUDIR_DATAHOST_BASE_URL");
}

// Goes through writeStderr, which keeps help text out of results piped from standard output. It
// sets no exit status; that stays with the caller.
void usage() { writeStderr(usageText()); }

}  // namespace market_sdk_cmd::ravu_datafeed
