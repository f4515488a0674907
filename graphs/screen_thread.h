// The screen thread Scre: the only thread that runs the graph windows'
// periodic drawing. Other threads ask for an update by adding 1 to an entry
// of `screen_request`; the screen thread serves an entry while it differs
// from its own copy in `screen_done`.
#pragma once

#include <atomic>
#include <cstdint>

void run_screen_thread();

enum ScreenRequest : int32_t {
  SCREQ_WG_WATERFALL_RESET = 0,
  SCREQ_BG_WATERFALL_RESET = 1,
  SCREQ_WG_SPECTRUM = 2,
  SCREQ_HG_SPECTRUM = 3,
  SCREQ_BG_SPECTRUM = 4,
  SCREQ_WG_REDRAW = 5,
  SCREQ_BG_REDRAW = 6,
  SCREQ_CG_OSCILLOSCOPE = 7,
  SCREQ_WG_BUTTONS = 8,
  SCREQ_AG_REDRAW = 9,
  SCREQ_AG_UPDATE = 10,
  SCREQ_HG_TIMF2 = 11,
  SCREQ_HG_OVERLOAD = 12,
  SCREQ_HG_BOXES = 13,
  SCREQ_HG_REDRAW = 14,
  SCREQ_BG_FREQ_SCALE = 15,
  SCREQ_WG_FREQ_SCALE = 16,
  SCREQ_BG_PARAMETERS = 17,
  SCREQ_PG_UPDATE = 18,
  SCREQ_FREQ_READOUT = 19,
  SCREQ_FG_UPDATE = 20,
  SCREQ_CG_PICTURE = 21,
  SCREQ_AFC_MARKER = 22,
  SCREQ_MG_SCALE = 23,
  SCREQ_MG_GRAPH = 24,
  SCREQ_BG_RANGE = 25,
  SCREQ_EG_UPDATE = 26,
  SCREQ_TG_UPDATE = 27,
  SCREQ_BG_WHEEL_STEP = 28,
  SCREQ_HG_SCALES = 29,
  SCREQ_RG_UPDATE = 30,
  SCREQ_HG_MAP65_BOXES = 31,
  SCREQ_HG_FLAGS_BOX = 32,
  SCREQ_MG_READOUT = 33,
};
constexpr int SCREEN_REQUEST_COUNT = 34;
// A producer adds 1 to a request; the screen thread serves it while the
// pair differs. Both are zeroed by the receive-chain sizing.
extern std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
extern std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];

// What the screen thread runs for a pending request: the window's updater,
// called without arguments on the screen thread. Each window puts its own
// updater in its entry; tests may put their own.
using ScreenUpdater = void (*)();
extern ScreenUpdater screen_updaters[SCREEN_REQUEST_COUNT];

// Pending requests summed over all entries (requests minus done copies).
int32_t pending_screen_requests();

// The status line is redrawn when |status_line_time - now| exceeds the
// period; set by the main-menu thread before any screen thread runs.
extern double status_line_time;
extern double status_line_period;
// When the rate box is next shown; key T makes it due at once.
extern std::atomic<double> rate_status_due;
// Called once by the main-menu thread when it starts.
void reset_status_line_timer();

// Consecutive overload checks that found more than 200 pending requests.
extern std::atomic<int32_t> screen_overload_count;
