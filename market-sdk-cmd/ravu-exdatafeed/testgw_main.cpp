// ravu-exdatafeed for the tests only: the gateway's address comes from
// RAVU_EXDATAFEED_TEST_SEARCH_ENDPOINT. Never installed.
#include <cstdlib>
#include <string>
#include <vector>

#include "market-sdk-cmd/ravu-exdatafeed/exdatafeed.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* endpoint = std::getenv("RAVU_EXDATAFEED_TEST_SEARCH_ENDPOINT");
  return market_sdk_cmd::ravu_exdatafeed::Main(
      args, {.SearchEndpoint = endpoint == nullptr ? "" : endpoint});
}
