// Every test program and benchmark runs the program as it is put together:
// its tables and hooks are filled before main, as the program's main fills
// them before it starts.
#include "app/install.h"

namespace {
const bool installed = [] {
  install_program();
  return true;
}();
}  // namespace
