// The Airspy receiver.
#pragma once

#include <atomic>
#include <cstdint>

#include <libairspy/airspy.h>

void airspy_input();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_airspy();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_airspy_parms(int32_t* line);

// par_airspy in key order; "Real mode" 1: real samples at twice the rate.
constexpr int32_t AIRSPY_PAR_COUNT = 12;
constexpr int32_t AIRSPY_REAL_MODE = 10;
extern int32_t airspy_par[AIRSPY_PAR_COUNT];

struct RunTimeLibrary;
extern RunTimeLibrary airspy_library;
bool load_airspy_library();
void unload_airspy_library();

// What the callbacks do with a transfer: store it, drop it while the
// streams start, or end the stream.
enum AirspyState : int32_t { AIRSPY_RUNNING = 0, AIRSPY_STARTING = 1, AIRSPY_STOPPING = -1 };
extern std::atomic<int32_t> airspy_state;
// Where the second unit stores its next frame; the first uses
// `timf1_callback_wr`.
extern std::atomic<int32_t> airspy_second_wr;
// The bytes of one frame of the ring: both units' samples side by side.
int32_t airspy_frame_bytes();
int airspy_callback(airspy_transfer* transfer);
int airspy_callback2(airspy_transfer* transfer);
// The library's handles of the first and second unit.
extern struct airspy_device* airspy_device;
extern struct airspy_device* airspy_device2;
void set_airspy_gain();
void set_airspy_frequency();
