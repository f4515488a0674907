// The screen thread and its request counters.
#pragma once

#include <atomic>
#include <cstdint>

void run_screen_thread();
// The status line is redrawn at once and then every 0.25 s.
void reset_status_line_timer();

// What the screen thread is asked to update.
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
constexpr int32_t SCREEN_REQUEST_COUNT = 34;
// A producer adds 1 to ask for an update; the screen thread keeps its own
// copies. Many threads add without a lock.
extern std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
extern std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];

// current_time() at which the screen thread next refreshes the rate and
// delay figures.
extern std::atomic<double> rate_status_due;
