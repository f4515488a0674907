// TX buffer sizing and the TX mode set-up.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>

// With the transmitter beside a receive mode: the "txmem" block for keyed
// carrier generation or for the speech processor, EVENT_TX_DATA, and the
// microphone input and TX output opened.
void init_txmem_cw();
void init_txmem_ssb();
// The "txmem" block; the mode runners free it at the end of the mode.
extern void* txmem_buffer;
// Verifies the guard zones of "txmem"; `call` names the caller in the report.
void check_txmem(int32_t call);
// 1 while a TX set-up screen runs the chain on thread Sys.
extern int32_t tx_setup_active;

// The keying envelope: `rise_table[0]` 0, then the pilot-only entries, then
// the edge up to `rise_table[rise_top]`; rebuilt when "Rise time" changes.
void build_rise_table();
extern float* rise_table;
extern int32_t rise_table_size;
extern int32_t rise_top;
extern int32_t rise_time_used;

// The mixer step from `tx_offset_hz` and the TX graph's direction.
void update_tx_mixer();
// The TX signal's place in the output passband, Hz. In speech it is
// `band_shift_hz` (where the set-up put the band) plus `tx_offset_base_hz`
// (what the hardware dispatch or the speech screen adds); keyed modes set
// it directly.
extern double tx_offset_hz;
extern double tx_offset_base_hz;
extern double band_shift_hz;
// The offset the TX hardware asks for: in speech the base beside the band
// shift, in keyed modes the offset itself.
void set_tx_offset(double offset_hz);
extern std::complex<double> tx_mixer_step;
extern std::complex<float> tx_phasor;
extern float tx_pilot_ampl;
extern float tx_output_gain;

// The raw microphone ring: mic_raw_size samples (a power of two) of one
// channel each, 16-bit when "Tx ad bytes" is 2, else 32-bit. The Portaudio
// callback writes mic_device_block samples a block at mic_pa_wr; TxAD
// follows with mic_raw_wr and reads at mic_raw_rd. A block of the wave
// layer is read whole at mic_raw_wr into the room behind the ring and the
// part beyond it folded back to the start.
extern void* mic_raw;
extern int32_t mic_raw_size;
extern int32_t mic_device_block;
extern std::atomic<int32_t> mic_pa_wr;
extern std::atomic<int32_t> mic_raw_wr;
extern std::atomic<int32_t> mic_raw_rd;
// Microphone samples per channel of one processing step, its log2, and the
// read step over all channels.
extern int32_t micsize;
extern int32_t micsize_n;
extern int32_t mic_hop;
// Keyed: microphone frames per tone level, and the ring of tone levels
// that TxAD writes and the keyer reads.
extern int32_t tone_step;
extern float* tone_ring;
extern int32_t tone_ring_size;
extern std::atomic<int32_t> tone_ring_wr;
extern std::atomic<int32_t> tone_ring_rd;
// The TX output ring: tx_out_size 32-bit floats (a power of two), I and Q
// of a frame side by side. The output builder writes at tx_out_wr, the
// device side reads at tx_out_rd; positions are reduced by tx_out_mask.
extern float* tx_out_ring;
extern int32_t tx_out_size;
extern int32_t tx_out_mask;
extern std::atomic<int32_t> tx_out_wr;
extern std::atomic<int32_t> tx_out_rd;
// The device-format copy of the ring that blocks are handed from.
extern int16_t* tx_out16;
extern int32_t* tx_out32;
// Floats of one output block, two a frame.
extern int32_t txout_fftsize;
extern int32_t txout_fftsize_n;
// Output frames per microphone frame; the rate control trims it.
extern float tx_resample_ratio;
// The delay from microphone to output that the rate control holds, s.
extern float tx_target_delay;
extern int32_t tx_delay_blocks;
// The microphone and TX output formats: 0 16-bit mono, 1 16-bit two
// channels, 2 32-bit mono, 3 32-bit two channels.
extern int32_t txad_format;
extern int32_t txda_format;
