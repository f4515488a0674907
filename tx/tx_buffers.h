// TX buffer sizing and the TX mode set-up.
#pragma once

#include <atomic>
#include <cstdint>

// With the transmitter beside a receive mode: the "txmem" block for keyed
// carrier generation or for the speech processor, EVENT_TX_DATA, and the
// microphone input and TX output opened.
void init_txmem_cw();
void init_txmem_ssb();
// The "txmem" block; the mode runners free it at the end of the mode.
extern void* txmem_buffer;

// The TX output ring: tx_out_size 32-bit floats (a power of two), I and Q
// interleaved. The output builder writes at tx_out_wr, the device side
// reads at tx_out_rd; positions are reduced by tx_out_mask.
extern float* tx_out_ring;
extern int32_t tx_out_size;
extern int32_t tx_out_mask;
extern std::atomic<int32_t> tx_out_wr;
extern std::atomic<int32_t> tx_out_rd;
// Floats of one output block, two a frame.
extern int32_t txout_fftsize;
