#include <string>
#include <vector>

#include "core/console/console.h"
#include "revudir-sdk/cmd/ravu-revudir/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Errors print as their text alone.
  return core::console::ExitStatus(revudir_sdk::cmd::Main(args), "");
}
