/*
 * Drops the program name, when argc holds one, and returns Main's result as exit status.
 */
#include <string>
#include <vector>

#include "core/console/console.h"
#include "trade-sdk-cmd/ravu-trade/frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return core::console::ExitStatus(trade_sdk_cmd::ravu_trade::Main(args), "ravu-trade: ");
}
