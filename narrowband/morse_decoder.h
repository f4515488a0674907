// The Morse decoder.
#pragma once

#include <atomic>
#include <cstdint>

// Working index of the decoder in the baseband rings; the receive-mode
// runner sets it to 0 before the input starts.
extern std::atomic<int32_t> cw_region_start;
