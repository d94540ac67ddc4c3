#include <string>
#include <vector>

#include "credvault/cmd/credvault/frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return credvault::cmd::Main(args);
}
