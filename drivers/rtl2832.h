// RTL2832 dongles.
#pragma once

#include <cstdint>

void rtl2832_input();
void run_rtl2832_async_thread();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_rtl2832();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_rtl2832_parms(int32_t* line);

// par_rtl2832 in key order; "Gain mode" 0 is the tuner's own gain.
constexpr int32_t RTL2832_PAR_COUNT = 9;
constexpr int32_t RTL2832_GAIN_MODE = 4;
extern int32_t rtl2832_par[RTL2832_PAR_COUNT];
// The tuner gains the library reports (tenths of dB), filled when the
// device opens, and the entry the gain dispatch chose.
extern int32_t rtl2832_gain_list[256];
extern int32_t rtl2832_gain_count;
extern int32_t rtl2832_gain;

struct RunTimeLibrary;
extern RunTimeLibrary rtl2832_library;
// True when the library is loaded (or was); a failure shows the screen.
bool load_rtl2832_library();
void unload_rtl2832_library();

// The library's unsigned bytes as the ring's 16-bit samples.
void convert_rtl2832_bytes(const uint8_t* bytes, int32_t count, int16_t* out);
void rtl2832_callback(unsigned char* data, uint32_t length, void* context);
// A rate entered in the gap between the dongle's two ranges goes to the
// nearer end.
int32_t rtl2832_entered_rate(int32_t rate);
// The library's transfers: bytes each and how many.
int32_t rtl2832_buffer_bytes();
int32_t rtl2832_buffer_count();
// On the input thread, from the change counters.
void set_rtl2832_gain();
void set_rtl2832_frequency();
