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

// The BASEBAND16 stream's ring: pairs of int16 that the RX output writes.
// Size in bytes, a power of two; 0 when the ring was not allocated.
extern uint8_t* net_baseb16_ring;
extern int32_t net_baseb16_size;
extern std::atomic<int32_t> net_baseb16_wr;
extern std::atomic<int32_t> net_baseb16_rd;
// The raw-baseband stream (BASEBAND24): its header values, block and ring
// length in bytes, the ring and its mask; the RX output writes int32
// values at the write position, the sender sends their upper 24 bits.
extern int32_t net_baseb24_header[5];
extern int32_t net_baseb24_block_bytes;
extern int32_t net_baseb24_ring_bytes;
extern int32_t net_baseb24_mask;
extern uint8_t* net_baseb24_ring;
extern std::atomic<int32_t> net_baseb24_wr;
extern std::atomic<int32_t> net_baseb24_rd;

// Fills and sends every enabled stream for the input block at `offset` of
// the timf1 ring.
void send_network_data(int32_t offset);
struct sockaddr;
// One datagram, whole: retried while the socket is full.
void net_sendto(int32_t socket, const void* data, int32_t length, const sockaddr* address, unsigned address_length);
// Hard send errors since the network start.
extern std::atomic<int32_t> net_write_errors;
// The send streams' own read positions: the fft1 network ring (bytes), the
// timf2 ring and the fft2 ring (values).
extern int32_t net_fft1_rd;
extern int32_t net_timf2_rd;
extern int32_t net_fft2_rd;
// The BASEBAND16 chunk in bytes.
extern int32_t net_baseb16_chunk;
