// inpout32 with a chain of Orvel units on LPT1 (888, 889, 890).
#include <cstdint>

#include "orvel_unit_chain.h"

namespace {
constexpr int BASE = 888;
}

EXPORT int16_t Inp32(int16_t port_address) {
  // Port 890 becomes register 2; ports outside 888 to 890 read as 0 without reaching the chain.
  const int reg = port_address - BASE;
  return reg >= 0 && reg <= 2 ? static_cast<int16_t>(orvel_chain::read_register(reg)) : 0;
}

EXPORT void Out32(int16_t port_address, int16_t data) {
  const int reg = port_address - BASE;
  // A write to 889 (offset 1) is dropped, since a parallel port's status register is read-only.
  if (reg == 0 || reg == 2) orvel_chain::write_register(reg, data);
}

EXPORT int32_t IsInpOutDriverOpen() { return 1; }
