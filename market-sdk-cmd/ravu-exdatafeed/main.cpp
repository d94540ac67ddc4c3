/*
 * Runs the command without the program name and turns its result into the exit status.
 */
#include <string>
#include <vector>

#include "core/console/console.h"
#include "market-sdk-cmd/ravu-exdatafeed/exdatafeed.h"

int main(int argc, char** argv) {
  // With argc 0 both ends are argv, giving an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return core::console::ExitStatus(market_sdk_cmd::ravu_exdatafeed::Main(args), "ravu-exdatafeed: ");
}
