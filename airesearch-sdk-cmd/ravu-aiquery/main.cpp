/*
 * Hands the arguments after the program name to Main, an empty argv included, and returns the
 * resulting exit status.
 */
#include <string>
#include <vector>

#include "airesearch-sdk-cmd/ravu-aiquery/aiquery_cmd.h"
#include "core/console/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return core::console::ExitStatus(airesearch_sdk_cmd::ravu_aiquery::Main(args), "ravu-aiquery: ");
}
