/*
 * Hands the arguments after the program name to Main and returns the exit status made from its
 * result.
 */
#include <string>
#include <vector>

#include "airesearch-sdk-cmd/ravu-websearch/websearch_cmd.h"
#include "core/console/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return core::console::ExitStatus(airesearch_sdk_cmd::ravu_websearch::Main(args), "ravu-websearch: ");
}
