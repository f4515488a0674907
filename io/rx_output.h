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
