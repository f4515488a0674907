// The Mirics receiver.
#pragma once

#include <atomic>
#include <cstdint>

void mirics_input();
void run_mirics_async_thread();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_mirics();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_mirics_parms(int32_t* line);

// The tuner gains the library reports (dB), filled when the device opens,
// and the entry the gain dispatch chose.
extern int32_t mirics_gain_list[256];
extern int32_t mirics_gain_count;
extern int32_t mirics_gain;

// par_mirics in key order.
constexpr int32_t MIRICS_PAR_COUNT = 11;
extern int32_t mirics_par[MIRICS_PAR_COUNT];

struct RunTimeLibrary;
extern RunTimeLibrary mirics_library;
bool load_mirics_library();
void unload_mirics_library();

// 1 from the input thread's end on: the callback cancels the stream.
extern std::atomic<int32_t> mirics_stream_stop;
// A transfer's bytes as the ring's 16-bit samples: signed bytes x 256 when
// `bytes`, else the 16-bit values as they are; the bytes stored.
int32_t convert_mirics_samples(const uint8_t* data, int32_t length, bool bytes, int16_t* out);
void mirics_callback(unsigned char* data, uint32_t length, void* context);
// The library's transfer size.
int32_t mirics_buffer_bytes();
void set_mirics_gain();
void set_mirics_frequency();
