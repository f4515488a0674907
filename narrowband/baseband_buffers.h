// The baseband rings.
#pragma once

#include <cstdint>

// Seconds of new input per fft3 transform.
extern float baseb_block_time;
