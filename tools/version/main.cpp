/*
 * Prints the version line, and exits 1 when standard output cannot be written.
 */
#include "core/console/console.h"

int main() {
  if (auto st = core::console::WriteStdout("0.1.0\n"); !st) {
    core::console::WriteStderr("ravu-version: " + st.error().text() + "\n");
    return 1;
  }
  return core::console::ExitStatus(0, "ravu-version: ");
}
