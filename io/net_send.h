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

// The raw-baseband stream (BASEBAND24): its header values, block and ring
// length in bytes, the ring and its mask.
extern int32_t net_baseb24_header[5];
extern int32_t net_baseb24_block_bytes;
extern int32_t net_baseb24_ring_bytes;
extern int32_t net_baseb24_mask;
extern uint8_t* net_baseb24_ring;
