// AGC and detector output: detection thresholds and gains of the new
// baseband points, and the detector output the RX output plays.
#pragma once

#include <cstdint>

// Thresholds, gains and the output of points w .. w + count - 1.
void run_baseband_agc(int32_t w, int32_t count);
