// The S-meter window: the level of the listening channel over time, a mean
// and a peak trace per RF channel on a scale in S units, dB, dBm, dB/Hz or
// S/N, a readout of the readings under a dragged span, and "s-meter.txt".
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/window_rects.h"

// The reading rings (log10 of power, one value per RF channel per reading,
// `smeter_ring_size` readings, a power of two), the next reading written, the readings held, the baseband point the next reading
// starts at and the timf2 block-power entry it is referred to (-1 not
// placed yet); the time of the last graph request.
extern float* smeter_mean;
extern float* smeter_peak;
extern int32_t smeter_ring_size;
extern std::atomic<int32_t> smeter_write_index;
extern std::atomic<int32_t> smeter_count;
extern int32_t smeter_baseb_rd;
extern int32_t smeter_timf2_rd;
extern double mg_graph_request_time;
// The traces start again at the next scale drawing.
extern std::atomic<int32_t> mg_scale_changed;
// 1 while the window is shown.
extern int32_t mg_open;

// The scale types of "Scale type".
enum MgScale : int32_t { MG_S_UNITS = 0, MG_DB = 1, MG_DBM = 2, MG_DB_HZ = 3, MG_SN = 4 };

constexpr int32_t MG_BUTTON_COUNT = 14;
enum MgButton : int32_t {
  MG_AVGNUM_UP = 4,
  MG_AVGNUM_DOWN = 5,
  MG_GAIN_UP = 6,
  MG_GAIN_DOWN = 7,
  MG_ZERO_DOWN = 8,
  MG_ZERO_UP = 9,
  MG_CALIBRATION = 10,
  MG_SCALE_TYPE = 11,
  MG_TRACKS = 12,
  MG_SIGSHIFT = 13,
};
extern ButtonBox mg_buttons[MG_BUTTON_COUNT];

// The layout: graph columns and rows; bar mode when the window is too
// narrow for its boxes.
struct MgLayout {
  int32_t graph_left, graph_right, top, bottom;
  bool bar;
};
extern MgLayout mg_layout;
// The current graph column (where the next reading is drawn) and the next
// reading to draw.
extern int32_t mg_column;
extern int32_t mg_read_index;

// The record's defaults, and 1 when the record read may be used.
void set_mg_defaults();
int32_t mg_par_acceptable();
// Reads par_<mode>_mg (or takes the defaults), lays the window out and
// starts its traces; opens or closes "s-meter.txt" as genparm asks.
void init_mg_window();
// Lays the window out; with redraw the old one is erased first.
void make_mg_window(int32_t redraw);
// Opens or closes the window as the coherent graph's "Meter graph on" says.
void update_mg_window_open();
// The list entry the window writes (the coherent graph reserves it).
void set_mg_window_index(int32_t index);
// The end of the mode: "s-meter.txt" is closed.
void close_smeter_file();

void pick_mg_mouse_handler();
void show_mg_help();

// Updaters of the screen thread, each under critical section 3.
void draw_mg_scale();
void draw_mg_graph();
void draw_mg_readout();
