#include <string>
#include <vector>

#include "airesearch-sdk-cmd/ravu-aiquery/aiquery_cmd.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return airesearch_sdk_cmd::ravu_aiquery::Main(args);
}
