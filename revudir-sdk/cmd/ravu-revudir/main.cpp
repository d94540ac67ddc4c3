#include <iostream>
#include <string>
#include <vector>

#include "revudir-sdk/cmd/ravu-revudir/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = revudir_sdk::cmd::Main(args);
  std::cout.flush();
  return status;
}
