/*
 * Hands the arguments after the program name to Main and turns its result into the exit status.
 */
#include <string>
#include <vector>

#include "core/console/console.h"
#include "market-light-sdk-cmd/ravu-market-light/frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return core::console::ExitStatus(market_light_sdk_cmd::ravu_market_light::Main(args),
                                   "ravu-market-light: ");
}
