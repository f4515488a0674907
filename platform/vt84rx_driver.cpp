/*
 * Picks the receiver driver once, on first use, and gives the same one to every later caller. Each
 * way in which loading can fail ends in the built-in driver, so callers get a usable reference.
 */
#include "platform/vt84rx_driver.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/dynlib.h"

namespace platform {

namespace {

class NoUnits final : public Vt84rxDriver {
 public:
  std::vector<std::string> unit_paths() override { return {}; }
  uint32_t open(const std::string&, bool, Vt84rxFile**) override { return 2; }  // file not found
};

Vt84rxDriver* chosen_driver() {
  static NoUnits built_in;
  const char* name = getenv("TAMREL_VT84RX_DRIVER");
  if (!name || !*name) return &built_in;
  LibraryHandle library = library_load(name);
  auto entry = library ? reinterpret_cast<Vt84rxDriver* (*)()>(library_symbol(library, "vt84rx_driver")) : nullptr;
  Vt84rxDriver* loaded = entry ? entry() : nullptr;
  if (!loaded) {
    fprintf(stderr, "VT84RX driver %s not usable (%s); no receiver is found\n", name, library_error().c_str());
    return &built_in;
  }
  return loaded;
}

}  // namespace

// Later changes to the environment variable have no effect, because the static is initialised only
// once.
Vt84rxDriver& vt84rx_driver() {
  static Vt84rxDriver* driver = chosen_driver();
  return *driver;
}

}  // namespace platform
