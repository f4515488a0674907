// Sizes of the receive chain, set once per mode start.
#pragma once

#include <cstdint>

extern int32_t fft1_size;
// The shortest RX output block, seconds.
extern float da_block_time_floor;
