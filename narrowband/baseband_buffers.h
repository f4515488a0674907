// The baseband buffers and rings.
#pragma once

#include <atomic>

#include <cstdint>

// Seconds of new input per fft3 transform.
extern float baseb_block_time;
// Points of every baseband ring, the next point written and the read
// position of the RX output side.
extern int32_t baseb_size;
extern int32_t baseb_write_index;
extern int32_t baseb_output_index;
// Points per second of every baseband ring.
extern float baseband_sampling_speed;

// Baseband points per key step of the coherent graph's oscilloscope.
extern std::atomic<int32_t> cg_scope_inc;
