#include <string>
#include <vector>

#include "trade-sdk-cmd/ravu-trade/frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return trade_sdk_cmd::ravu_trade::Main(args);
}
