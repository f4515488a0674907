// The Airspy HF+ receiver.
#pragma once

#include <atomic>
#include <cstdint>

void airspyhf_input();

// The optional correction-point entry of the library, null when the library
// lacks it, and the open device.
extern int (*airspyhf_set_optimal_iq_correction_point)(void* device, float point);
extern void* airspyhf_dev;

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_airspyhf();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_airspyhf_parms(int32_t* line);

// par_airspyhf in key order; "HF AGC" 1 leaves the gain to the receiver.
constexpr int32_t AIRSPYHF_PAR_COUNT = 14;
constexpr int32_t AIRSPYHF_HF_AGC = 5;
extern int32_t airspyhf_par[AIRSPYHF_PAR_COUNT];

struct RunTimeLibrary;
extern RunTimeLibrary airspyhf_library;
bool load_airspyhf_library();
void unload_airspyhf_library();

// 1 while the stream starts (transfers dropped), 0 while it runs, -1
// after its stop (the callback ends the stream).
extern std::atomic<int32_t> airspyhf_stop_flag;
// The library's float sample as the ring's 32-bit value.
int32_t airspyhf_sample_value(float value);
// A firmware text "R<major>.<minor>.<patch>" older than R3.0.2.
bool airspyhf_firmware_outdated(const char* version);
void set_airspyhf_frequency();
void set_airspyhf_attenuator();
