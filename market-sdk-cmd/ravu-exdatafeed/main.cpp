#include <string>
#include <vector>

#include "market-sdk-cmd/ravu-exdatafeed/exdatafeed.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return market_sdk_cmd::ravu_exdatafeed::Main(args);
}
