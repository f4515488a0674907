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

// The raw microphone ring: mic_raw_size samples (a power of two) of one
// channel each, 16-bit when "Tx ad bytes" is 2, else 32-bit. The Portaudio
// callback writes mic_device_block samples a block at mic_pa_wr; TxAD
// follows with mic_raw_wr and reads at mic_raw_rd.
extern void* mic_raw;
extern int32_t mic_raw_size;
extern int32_t mic_device_block;
extern std::atomic<int32_t> mic_pa_wr;
extern int32_t mic_raw_wr;
extern int32_t mic_raw_rd;
// The TX output ring: tx_out_size 32-bit floats (a power of two), I and Q
// of a frame side by side. The output builder writes at tx_out_wr, the
// device side reads at tx_out_rd; positions are reduced by tx_out_mask.
extern float* tx_out_ring;
extern int32_t tx_out_size;
extern int32_t tx_out_mask;
extern std::atomic<int32_t> tx_out_wr;
extern std::atomic<int32_t> tx_out_rd;
// Floats of one output block, two a frame.
extern int32_t txout_fftsize;
// The TX output format: 0 16-bit mono, 1 16-bit two channels, 2 32-bit
// mono, 3 32-bit two channels.
extern int32_t txda_format;

// The mixer step from `tx_offset_hz` and the TX graph's direction.
void update_tx_mixer();
// The TX signal's place in the output passband, Hz.
extern double tx_offset_hz;
