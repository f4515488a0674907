// Sending the data streams.
#pragma once

#include <atomic>
#include <cstdint>

void run_net_send_thread();
// The user fields of the RAW packets back to "none"; once per input block.
void reset_raw_aux_fields();

// Seconds: the longest send of one block, and the longest wait for one of
// its datagram sends.
extern std::atomic<double> net_send_time_max;
extern std::atomic<double> net_wait_time_max;

// The baseband streams' rings: BASEBAND16 (pairs of int16 written by the
// RX output) and BASEBAND24 (int32 values of the raw baseband, written by
// the RX output and sent as their upper 24 bits). Sizes in bytes, powers of
// two; a size of 0 means the ring was not allocated.
extern uint8_t* net_baseb16_ring;
extern int32_t net_baseb16_size;
extern std::atomic<int32_t> net_baseb16_wr;
extern std::atomic<int32_t> net_baseb16_rd;
extern uint8_t* net_baseb24_ring;
extern int32_t net_baseb24_size;
extern std::atomic<int32_t> net_baseb24_wr;
extern std::atomic<int32_t> net_baseb24_rd;
