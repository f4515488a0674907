// The baseband rings and the output format of the RX output.
#pragma once

#include <cstdint>

// Seconds of new input per fft3 transform.
extern float baseb_block_time;
// Bytes per output sample (1 or 2) and output channels (1 or 2).
extern int32_t rx_output_bytes;
extern int32_t rx_output_channels;
