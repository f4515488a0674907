// The parallel port's registers through inpout32, or the USB2LPT adapter's
// when "Parport" is 16.
#include "drivers/orvel.h"
#include "drivers/ports.h"
#include "drivers/usb2lpt.h"
#include "frame/run_state.h"

namespace {
// With the adapter, addresses count from 16: address 17 reaches its register 1.
bool adapter_selected() { return orvel_par[ORVEL_PARPORT] == ORVEL_USB2LPT_PORT; }
}  // namespace

// The byte is sign-extended, so 0x80 comes back as -128; pick bits with a mask instead of
// comparing the whole value. Without inpout32 it reads as 0.
int32_t read_parport(int32_t address) {
  if (adapter_selected()) return static_cast<int8_t>(usb2lpt_read(address - ORVEL_USB2LPT_PORT));
  if (Inp32 == nullptr) return 0;
  return static_cast<int8_t>(Inp32(static_cast<int16_t>(address)));
}

void write_parport(int32_t data, int32_t address) {
  if (adapter_selected()) {
    usb2lpt_write_byte(data & 0xff, address - ORVEL_USB2LPT_PORT);
    return;
  }
  if (Out32 != nullptr) Out32(static_cast<int16_t>(address), static_cast<int16_t>(data & 0xff));
}

// A failed open (0) is tried again at the next call, while any other result is kept.
int32_t check_parport(int32_t) {
  if (!adapter_selected()) return inpout_loaded != 0 ? 1 : 0;
  if (usb2lpt_open_result == 0) usb2lpt_open_result = open_usb2lpt();
  return usb2lpt_open_result;
}
