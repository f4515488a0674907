// The RX output threads and ring.
#pragma once

#include <atomic>
#include <cstdint>

void run_rxda_thread();
void run_rxdb_thread();

// The RX output ring: byte positions of the writer and the device side.
extern uint8_t* rxda_buffer;
extern int32_t rxda_write_pos;
extern int32_t rxda_read_pos;
extern int32_t rxda_buffer_size;
extern int32_t rxda_mask;
// The smallest byte count left in the ring after a Portaudio callback since
// the last reset; 0 after an underrun.
extern int32_t rxda_min_fill;
// RX output rate measured by the output thread, Hz; -1 until measured.
extern std::atomic<float> measured_da_speed;

// The RX output ring's memory (allocated with the baseband rings, 8 times
// rxda_buffer_size bytes).
extern uint8_t* rxda_buffer;
// Baseband point that corresponds to ring offset 0; the corrected ratio of
// output frames per baseband point; baseband points per output block.
extern float da_baseb_pos;
extern float da_next_ratio;
extern int32_t da_block_points;
// The BFO phasor and its step per output frame (re, im).
extern double bfo_phasor[2];
extern double bfo_step[2];
// The output thread's own read position in the baseband rings.
extern int32_t rxda_baseb_index;
// The positions of the baseband network stream and of the RX output back
// to their start.
void reset_baseband_readers();
// Clears the memories of the output lowpass and interpolation filters.
void clear_rx_output_filters();
// 1 while the squelch lets the output through.
extern std::atomic<int32_t> squelch_open;
