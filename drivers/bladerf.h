// The bladeRF receiver.
#pragma once

#include <atomic>
#include <cstdint>

void bladerf_input();
void run_bladerf_stream_thread();
// Run on thread Sys: the DC offset calibration of an open device.
void calibrate_bladerf_dc();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_bladerf();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_bladerf_parms(int32_t* line);

// par_bladerf in key order.
constexpr int32_t BLADERF_PAR_COUNT = 16;
extern int32_t bladerf_par[BLADERF_PAR_COUNT];

struct RunTimeLibrary;
extern RunTimeLibrary bladerf_library;
bool load_bladerf_library();
void unload_bladerf_library();

// 0 while streaming; the input thread's 1 asks the stream to end, and the
// callback's 2 says it did.
extern std::atomic<int32_t> bladerf_stream_stop;
// The 12-bit I/Q words of `pairs` samples as 16-bit pairs, summing 2 to the
// `factor` pairs into one: the pairs stored.
int32_t convert_bladerf_samples(const uint16_t* words, int32_t pairs, int32_t factor, int16_t* out);
// The stream's samples per buffer and buffers.
int32_t bladerf_buffer_samples();
int32_t bladerf_buffer_count();
// On the input thread, from the change counters; a retune has thread Sys
// calibrate the DC offset.
void set_bladerf_gain();
void set_bladerf_frequency();
