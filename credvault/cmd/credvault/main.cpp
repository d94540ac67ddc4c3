/*
 * Drops the program name, tolerating argc 0, runs Main and returns through ExitStatus.
 */
#include <string>
#include <vector>

#include "core/console/console.h"
#include "credvault/cmd/credvault/frame.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return core::console::ExitStatus(credvault::cmd::Main(args), "credvault: ");
}
