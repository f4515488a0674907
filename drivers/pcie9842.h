// The PCIe-9842 digitizer card.
#pragma once

#include <cstdint>

void pcie9842_input();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_pcie9842();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_pcie9842_parms(int32_t* line);

// par_pcie9842 in key order.
enum Pcie9842ParIndex : int32_t {
  PCIE9842_DIVIDEND = 0,
  PCIE9842_RESAMPLING = 1,
  PCIE9842_FREQ_ADJUST = 2,
  PCIE9842_CHECK_KEY = 3,
  PCIE9842_PAR_COUNT = 4,
};
extern int32_t pcie9842_par[PCIE9842_PAR_COUNT];

// 0, or -1 after the library-failure screen.
int load_wddask();
void unload_wddask();
// The card's rate in Hz for a divider of its 200 MHz clock and a clock
// error in units of 10 ppb.
int32_t pcie9842_sampling_rate(int32_t dividend, int32_t adjust);
// Input samples per half buffer: a timf1 block's worth, a power of two,
// halved while the driver's memory is short.
int32_t pcie9842_half_samples(int32_t block_bytes, int32_t r, uint32_t driver_kilobytes);
// One half of `h` samples averaged by 2^r into `out`: the bytes written
// (16-bit values for r up to 2, 32-bit above).
int32_t pcie9842_convert(const int16_t* p, int32_t h, int32_t r, void* out);
void pcie9842_callback();
