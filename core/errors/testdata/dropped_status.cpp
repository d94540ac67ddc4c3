// Must not compile: a Status and a Result dropped on the floor.
#include "core/errors/errors.h"

core::errors::Status Save();
core::errors::Result<int> Count();

void Caller() {
  Save();
  Count();
}
