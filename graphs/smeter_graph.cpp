// The S-meter window: record, layout, scale, boxes, mouse actions, the
// traces, the readout of a dragged span and "s-meter.txt".

#include "graphs/smeter_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/narrowband_thread.h"

// Plots mean and peak level readings (log10 of power) from two ring buffers on a calibrated scale,
// as traces growing to the right or, in a narrow window, as one bar. Mouse actions change the
// parameter record while the screen thread is paused; make_mg_window then rebuilds layout, boxes
// and grid and requests a scale redraw. draw_mg_scale paints the empty window and sets the column
// and read index from which draw_mg_graph catches up with the write index. draw_mg_readout
// computes the statistics of a dragged span from the mean ring, and averaged means can also go to
// a text file.
float* smeter_mean;
float* smeter_peak;
// Size in readings, not floats: reading i of channel c is at rf * i + c in both rings. It must be
// a power of two, because size - 1 serves as the index mask.
int32_t smeter_ring_size;
std::atomic<int32_t> smeter_write_index;
// How many readings back from the write index may be drawn again; set to zero to leave the older
// ones behind.
std::atomic<int32_t> smeter_count;
int32_t smeter_baseb_rd;
int32_t smeter_timf2_rd = -1;
double mg_graph_request_time;
std::atomic<int32_t> mg_scale_changed;
int32_t mg_open;
ButtonBox mg_buttons[MG_BUTTON_COUNT];
MgLayout mg_layout;
// The next column to draw, so the newest drawn one is mg_column - 1. It advances together with
// mg_read_index, and reading_at relies on that to map a column back to its reading.
int32_t mg_column;
int32_t mg_read_index;

namespace {

constexpr const char* SMETER_FILE = "s-meter.txt";
constexpr int32_t GRID_COLOUR = 57;
constexpr int32_t BAR_COLOUR = 52;

// Help message numbers by box index; the first four boxes are the window edges and share one
// message.
const int32_t mg_box_help[MG_BUTTON_COUNT] = {102, 102, 102, 102, 92, 93, 94, 95, 96, 97, 90, 91, 98, 341};
const char* const scale_names[5] = {"S", "dB", "dBm", "dB/Hz", "S/N"};
const double scale_box_chars[5] = {3.5, 4.5, 5.5, 7.5, 5.5};
// "Tracks" 0 shows both traces, 1 the peak only, 2 the mean only.
const char* const tracks_labels[4] = {"2", "P", "M", " "};

int32_t mg_window_index = -1;
// A copy of the window's rectangle after the overlap adjustment; graph_window_rect points at it,
// so it must be kept equal to the record's rectangle.
WindowRect mg_placed_rect;
// The scale: step, calibration offset and the middle value (in readings)
// that a gain change keeps on its row; the grid values and their rows.
double mg_step;
// Scale value = 10 * reading - mg_cal_offset. On the dBm scale with cal_dbm 0 the offset is 106,
// so a reading of 0.6 stands at 6 - 106 = -100.
double mg_cal_offset;
double mg_middle;
std::vector<double> grid_values;
// Parallel to grid_values: entry k is the row of value k.
std::vector<int32_t> grid_rows;
// 57 on grid rows, else 0, by screen row.
std::vector<uint8_t> row_colour;
// The rows drawn at each graph column, per channel.
std::vector<int16_t> mean_rows;
std::vector<int16_t> peak_rows;
// The bar's top row, or -1 when no bar is on the screen.
int32_t bar_row = -1;
// Screen x of the two ends of the dragged span; -1 until the first drag.
int32_t readout_start;
int32_t readout_end;
// s-meter.txt: the file, the running sum of mean readings, their count,
// the next line number and the time it was opened.
FILE* smeter_file;
double smeter_sum;
int32_t smeter_sum_count;
int32_t smeter_line;
double smeter_start_time;

WindowRect mg_rect() { return record_rect(mg_par); }
void set_mg_rect(const WindowRect& r) { set_record_rect(mg_par, r); }

int32_t text_x(double columns) { return static_cast<int32_t>(columns * text_width); }
bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }
// Held to 1 or 2 because the colour tables and the readout's level array have room for two
// channels.
int32_t rf_channels() { return std::clamp(ui.rx_rf_channels, 1, 2); }

// "Avgnum" at most an hour of baseband points, and an int.
int32_t avgnum_limit() {
  return clamp_to_int(3600.0 * baseband_sampling_speed, 1, 1 << 30);
}
constexpr float YGAIN_MIN = 0.01f, YGAIN_MAX = 100000;

// The calibration of the current scale (null for dB) and its limit.
float* calibration_of(int32_t scale) {
  // The cases here, in calibration_limit and in cal_offset belong together: a new scale needs an
  // entry in each, and in the label and box width tables.
  switch (scale) {
    case MG_S_UNITS: return &mg_par.cal_s_units;
    case MG_DBM: return &mg_par.cal_dbm;
    case MG_DB_HZ: return &mg_par.cal_dbhz;
    case MG_SN: return &mg_par.cal_sn;
    default: return nullptr;
  }
}
float calibration_limit(int32_t scale) { return scale == MG_S_UNITS ? 100.0f : 1000.0f; }

double cal_offset(int32_t scale) {
  switch (scale) {
    case MG_S_UNITS: return mg_par.cal_s_units + 6.0;
    case MG_DBM: return mg_par.cal_dbm + 106.0;
    case MG_DB_HZ: return mg_par.cal_dbhz + 106.0;
    case MG_SN: return mg_par.cal_sn;
    default: return 0;
  }
}

// The row of reading v (log10 of power) in the graph, held inside it.
int32_t reading_row(double v) {
  // The height above the bottom row is yzero + ygain * v. With bottom 400, yzero -26 and ygain 40,
  // a reading of 2 is 54 rows up, on row 346. The height is limited before the subtraction, so an
  // extreme reading cannot overflow the integer.
  const double above = mg_par.yzero + mg_par.ygain * v;
  const int32_t up = clamp_to_int(above, -mg_layout.bottom - 1, screen_height + 1);
  return std::clamp(mg_layout.bottom - up, mg_layout.top, mg_layout.bottom);
}
// The row of scale value V (dB on the scale), not held.
int32_t value_row(double v) {
  // The same line as in reading_row, with the scale value first turned back into a reading by (v +
  // offset) / 10. It is left unheld so that compute_scale can see when a grid value has passed the
  // top.
  return mg_layout.bottom - clamp_to_int(mg_par.yzero + mg_par.ygain * (v + mg_cal_offset) * 0.1, -4 * screen_height,
                                          4 * screen_height);
}

// Must run before compute_scale and reset_trace_rows, which use these limits, and before the test
// of mg_layout.bar that decides whether boxes are placed.
void compute_layout() {
  const WindowRect r = mg_rect();
  const int32_t th = text_height;
  mg_layout.graph_left = r.xleft + 7 * text_width;
  mg_layout.graph_right = r.xright - 1;
  mg_layout.top = r.ytop + th + 3;
  mg_layout.bottom = r.ybottom - th - 5;
  mg_layout.bar = r.xright - r.xleft < 12.5 * text_width;
}

// The grid of the scale and the middle value.
void compute_scale() {
  // A step of 12 * th / g dB covers 1.2 text heights, which keeps the labels of neighbouring grid
  // lines apart.
  const double g = mg_par.ygain, z = mg_par.yzero;
  const int32_t scale = mg_par.scale_type, th = text_height;
  if (scale == MG_S_UNITS) {
    // Rounded up to whole S units of 6 dB. With th 20 and g 44.2, 240 / 44.2 / 6 is 0.905, and
    // floor(1.905) * 6 gives a step of 6.
    mg_step = std::floor(12.0 * th / g / 6 + 1) * 6;
  } else {
    mg_step = 12.0 * th / g;
    round_to_125(mg_step);
  }
  mg_cal_offset = cal_offset(scale);
  double step = mg_step;
  // The scale value at the bottom row, cut toward zero to a multiple of the step. With yzero -26,
  // ygain 44.2 and offset 6 the bottom is 5.88 - 6 = -0.12, so the grid starts at 0. The clamp
  // bounds the quotient when the gain is tiny.
  const double first = step * std::trunc(std::clamp((-10 * z / g - mg_cal_offset) / step, -1e9, 1e9));
  grid_values.clear();
  grid_rows.clear();
  row_colour.assign(static_cast<size_t>(std::max(screen_height, 1)), 0);
  bool s_nine_passed = false;
  double v = first, last = first;
  // The limit on lines ends the loop even if the step is too small to move the row.
  for (int32_t lines = 0; value_row(v) > mg_layout.top && lines < 4 * screen_height; lines++) {
    // Above S9 (54 dB) the grid changes once from S units to a multiple of 5 dB counted from S9. A
    // step of 6 becomes floor(2.2) * 5 = 10, so the next line after 54 is 64, labelled S9+10.
    // Without the flag every later line would be put back to 54 + step.
    if (scale == MG_S_UNITS && !s_nine_passed && v > 54.111) {
      s_nine_passed = true;
      step = std::floor(0.2 * step + 1) * 5;
      v = 54 + step;
      if (value_row(v) <= mg_layout.top) break;
    }
    const int32_t row = value_row(v);
    if (row >= mg_layout.top && row <= mg_layout.bottom) {
      grid_values.push_back(v);
      grid_rows.push_back(row);
      row_colour[row] = GRID_COLOUR;
    }
    last = v;
    v += step;
  }
  // Converted from scale values to a reading, so that scale_gain can use it directly with ygain
  // and yzero.
  mg_middle = (mg_cal_offset + (first + last) / 2) / 10;
}

// Sizes the row arrays for the current layout; draw_reading indexes them by column without a
// check, so this must follow each change of the graph's width.
void reset_trace_rows() {
  const size_t columns = static_cast<size_t>(std::max(0, mg_layout.graph_right - mg_layout.graph_left + 1));
  mean_rows.assign(columns * rf_channels(), static_cast<int16_t>(mg_layout.bottom));
  peak_rows.assign(columns * rf_channels(), static_cast<int16_t>(mg_layout.bottom));
}

ButtonBox arrow_box(int32_t x, int32_t y) {
  return ButtonBox{x - text_width / 2 - 2, x + text_width / 2 + 2, y - text_height / 2 - 1, y + text_height / 2};
}
ButtonBox text_box(int32_t x1, int32_t x2, bool top) {
  const WindowRect r = mg_rect();
  return top ? ButtonBox{x1, x2, r.ytop + 2, r.ytop + text_height + 3}
             : ButtonBox{x1, x2, r.ybottom - text_height - 3, r.ybottom - 2};
}

// The dB scale has no calibration and only S/N has a second value, so those boxes are set
// conditionally; otherwise they stay as clear_buttons left them in make_mg_window.
void place_boxes() {
  const WindowRect r = mg_rect();
  const int32_t tw = text_width, th = text_height;
  const int32_t top_row = r.ytop + th / 2 + 3, bottom_row = r.ybottom - th / 2 - 2;
  const int32_t scale = mg_par.scale_type;
  mg_buttons[MG_AVGNUM_UP] = arrow_box(r.xright - 3 * tw, bottom_row);
  mg_buttons[MG_AVGNUM_DOWN] = arrow_box(r.xright - 5 * tw, bottom_row);
  mg_buttons[MG_GAIN_UP] = arrow_box(r.xleft + tw, top_row);
  mg_buttons[MG_GAIN_DOWN] = arrow_box(r.xleft + tw, bottom_row);
  mg_buttons[MG_ZERO_DOWN] = arrow_box(r.xright - tw, bottom_row);
  mg_buttons[MG_ZERO_UP] = arrow_box(r.xright - tw, top_row);
  if (scale != MG_DB) mg_buttons[MG_CALIBRATION] = text_box(r.xleft + 2 * tw, r.xleft + text_x(10.5), true);
  mg_buttons[MG_SCALE_TYPE] = text_box(r.xleft + 2 * tw, r.xleft + 2 * tw + text_x(scale_box_chars[scale]), false);
  mg_buttons[MG_TRACKS] = arrow_box(r.xright - 3 * tw, top_row);
  if (scale == MG_SN) {
    // Starts where the calibration box ends, so that box must be placed first.
    const int32_t x1 = mg_buttons[MG_CALIBRATION].x2 + 2;
    mg_buttons[MG_SIGSHIFT] = text_box(x1, x1 + text_x(6.5), true);
  }
}

// "%f" of a value cut to `chars` characters.
std::string cut_number(double v, int32_t chars) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", std::clamp(v, -1e15, 1e15));
  return std::string(text).substr(0, static_cast<size_t>(std::max(chars, 0)));
}

std::string grid_label(double v) {
  char text[32];
  if (mg_par.scale_type == MG_S_UNITS) {
    // Values below about S0 get a grid line but no label.
    if (v <= -3) return {};
    if (v < 57)
      std::snprintf(text, sizeof text, "   S%d", static_cast<int32_t>((v + 1e-5) / 6));
    else
      std::snprintf(text, sizeof text, "S9+%d", clamp_to_int(v - 54, -999999, 999999));
    return text;
  }
  // The small push away from zero keeps a value just short of a round number, such as 0.299996 for
  // 0.3, from being cut to "0.2999".
  return cut_number(v < 0 ? v - 1e-5 : v + 1e-5, 6);
}

void write_clipped(int32_t x, int32_t y, const std::string& text) {
  const int32_t room = (mg_par.xright - mg_par.xleft - 3) / text_width;
  write_text_px(x, y, text.substr(0, static_cast<size_t>(std::max(room, 0))).c_str());
}

void draw_box_labels() {
  const int32_t scale = mg_par.scale_type;
  button_box_colour = 7;
  set_text_colour(7);
  const char arrows[][2] = {"\x1b", "\x1a", "\x18", "\x19", "\x19", "\x18"};
  // Relies on the six arrow boxes having consecutive indices from MG_AVGNUM_UP on, in the order of
  // the arrows table.
  for (int32_t i = 0; i < 6; i++) draw_button_box(mg_buttons[MG_AVGNUM_UP + i], arrows[i]);
  draw_button_box(mg_buttons[MG_TRACKS], tracks_labels[mg_par.tracks & 3]);
  const ButtonBox& s = mg_buttons[MG_SCALE_TYPE];
  draw_button_box(s, scale_names[scale]);
  char text[32];
  std::snprintf(text, sizeof text, "%d ", mg_par.avgnum);
  write_text_px(s.x2 + 3, s.y1 + 2, text);
  if (const float* cal = calibration_of(scale))
    draw_button_box(mg_buttons[MG_CALIBRATION], cut_number(*cal, 8).c_str());
  if (scale == MG_SN) draw_button_box(mg_buttons[MG_SIGSHIFT], cut_number(mg_par.cal_sn_sigshift, 6).c_str());
}

int32_t bar_x1() { return mg_par.xleft + 2 * text_width; }
int32_t bar_x2() { return mg_par.xleft + 5 * text_width; }
// The bar stands on the window's bottom; only the rows between its old
// and its new top change.
void move_bar(int32_t row) {
  // With base 500 and the bar's top at 450, a new row 430 paints rows 430 to 449, while a new row
  // 470 blanks rows 450 to 469. With no bar yet, the old top is the base and the whole bar is
  // painted.
  const int32_t base = mg_par.ybottom - 1, width = bar_x2() - bar_x1() + 1;
  const int32_t old = bar_row < 0 ? base : bar_row;
  row = std::clamp(row, mg_par.ytop + 1, base);
  if (row < old) fill_box(bar_x1(), row, width, old - row, BAR_COLOUR);
  if (row > old) fill_box(bar_x1(), old, width, row - old, 0);
  bar_row = row;
}

// The reading drawn at a graph column, from the current column and the
// read index.
int32_t reading_at(int32_t column) { return (mg_read_index - (mg_column - column)) & (smeter_ring_size - 1); }

// Columns from the current one back to the graph left get their row
// colours back.
void erase_traces() {
  // Putting back row_colour removes the traces and leaves the grid lines whole, so the scale need
  // not be drawn again.
  for (int32_t x = mg_layout.graph_left; x <= std::min(mg_column, mg_layout.graph_right); x++)
    for (int32_t y = mg_layout.top; y <= mg_layout.bottom; y++) set_pixel(x, y, row_colour[y]);
}

// One mean reading toward s-meter.txt: every N readings the file holds
// just the newest average.
void add_to_smeter_file(float mean) {
  const int32_t n = genparm[GENPARM_METER_AVERAGES];
  // Written for one channel only, and only while the mean trace is shown.
  if (n <= 0 || ui.rx_rf_channels != 1 || (mg_par.tracks & 1)) return;
  smeter_sum += mean;
  if (++smeter_sum_count < n) return;
  // Reopening with "w" empties the file before the new line. The result is stored because freopen
  // closes the old stream even when it fails, so the old pointer must not be used again.
  if (!smeter_file || !(smeter_file = std::freopen(SMETER_FILE, "w", smeter_file))) {
    tmverr(1207);
    return;
  }
  // The sum is of log10 readings, so the average is taken in dB: four readings adding up to 8.0
  // give 10 * 8.0 / 4 = 20 dB.
  std::fprintf(smeter_file, "%f ; %.2f ; %d \n", 10 * smeter_sum / n, recent_time - smeter_start_time, smeter_line);
  std::fflush(smeter_file);
  smeter_line++;
  smeter_sum = 0;
  smeter_sum_count = 0;
}

// The column must lie within the graph, which the loop in draw_new_readings ensures. Rows are
// stored for hidden traces too; each line joins the previous column's stored row to the new one.
void draw_reading(int32_t index) {
  const int32_t rf = rf_channels();
  const int32_t x = mg_column, column = x - mg_layout.graph_left;
  static const int32_t mean_colour[2][2] = {{14, 14}, {11, 12}}, peak_colour[2][2] = {{15, 15}, {10, 13}};
  for (int32_t c = 0; c < rf; c++) {
    const int32_t mean = reading_row(smeter_mean[rf * index + c]);
    const int32_t peak = reading_row(smeter_peak[rf * index + c]);
    // The first column of the graph starts the traces afresh.
    const int32_t mean_before = column > 0 ? mean_rows[(column - 1) * rf + c] : mean;
    const int32_t peak_before = column > 0 ? peak_rows[(column - 1) * rf + c] : peak;
    mean_rows[column * rf + c] = static_cast<int16_t>(mean);
    peak_rows[column * rf + c] = static_cast<int16_t>(peak);
    // Bit 0 of tracks hides the mean and bit 1 the peak, so 1 leaves the peak and 2 the mean.
    if (!(mg_par.tracks & 1)) draw_line(std::max(x - 1, mg_layout.graph_left), mean_before, x, mean, mean_colour[rf - 1][c]);
    if (!(mg_par.tracks & 2)) draw_line(std::max(x - 1, mg_layout.graph_left), peak_before, x, peak, peak_colour[rf - 1][c]);
  }
}

void draw_new_readings() {
  const int32_t mask = smeter_ring_size - 1, rf = rf_channels();
  // The acquire load comes before any ring access, so that readings published with a release store
  // of this index are seen complete.
  const int32_t write = smeter_write_index.load(std::memory_order_acquire) & mask;
  const int32_t width = mg_layout.graph_right - mg_layout.graph_left;
  const int32_t pending = (write - mg_read_index) & mask;
  // Done before the restart below may move mg_read_index back; otherwise the readings which that
  // restart draws again would be summed a second time.
  for (int32_t i = mg_read_index; i != write; i = (i + 1) & mask) add_to_smeter_file(smeter_mean[rf * i]);
  if (mg_layout.bar) {
    int32_t top = mg_par.ybottom - 1;
    // Rows count downward, so the smallest row is the highest peak of all pending readings and
    // channels. With nothing pending the bar stays where it is.
    for (int32_t i = mg_read_index; i != write; i = (i + 1) & mask) top = std::min(top, reading_row(smeter_peak[rf * i]));
    if (pending > 0) move_bar(top);
    mg_read_index = write;
    return;
  }
  int32_t excess = mg_column + pending - mg_layout.graph_right;
  if (excess >= 1) {
    erase_traces();
    mg_column = mg_layout.graph_left;
    // When the graph is full, it restarts at the left with the newest readings. For width 500 and
    // an excess of 3, the 20% minimum makes the excess 100, so 400 readings are drawn again and a
    // fifth of the graph is free before the next restart. The 80% maximum keeps at least a fifth
    // of the width filled if the ring holds that many.
    excess = std::clamp(std::max(excess, static_cast<int32_t>(0.2 * width)), 0, static_cast<int32_t>(0.8 * width));
    const int32_t again = std::clamp(width - excess, 0, smeter_count.load());
    mg_read_index = (write - again) & mask;
  }
  for (; mg_read_index != write && mg_column <= mg_layout.graph_right; mg_read_index = (mg_read_index + 1) & mask) {
    draw_reading(mg_read_index);
    mg_column++;
  }
}

// The readout's statistics of one ring over the readings of a span.
struct SpanLevel {
  double mean, deviation;
};
// Both results are in dB and averaged over the log10 readings, not over power: readings 1.0 and
// 1.2 give mean 11 and deviation 1. The count must be at least 1, since it is the divisor.
SpanLevel span_level(const float* ring, int32_t first, int32_t count, int32_t channel) {
  const int32_t rf = rf_channels(), mask = smeter_ring_size - 1;
  double sum = 0;
  for (int32_t i = 0; i < count; i++) sum += ring[rf * ((first + i) & mask) + channel];
  const double average = sum / count;
  double squares = 0;
  for (int32_t i = 0; i < count; i++) {
    const double d = ring[rf * ((first + i) & mask) + channel] - average;
    squares += d * d;
  }
  return {10 * average, 10 * std::sqrt(squares / count)};
}

// The format must take exactly one double. y moves down a line so that successive calls stack.
void write_readout_line(int32_t x, int32_t& y, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, std::clamp(value, -1e9, 1e9));
  write_text_px(x, y, text);
  y += text_height;
}

void close_file() {
  if (smeter_file) std::fclose(smeter_file);
  smeter_file = nullptr;
}

// Also restarts the average and the line numbers when the file is already open.
void open_smeter_file() {
  if (genparm[GENPARM_METER_AVERAGES] == 0) {
    close_file();
    return;
  }
  if (!smeter_file) {
    smeter_file = std::fopen(SMETER_FILE, "w");
    if (!smeter_file) {
      tmverr(1206);
      return;
    }
  }
  smeter_sum = 0;
  smeter_sum_count = 0;
  smeter_line = 0;
  smeter_start_time = current_time();
}

// A new "Avgnum": the readings start over at the newest baseband point.
void restart_readings() {
  smeter_baseb_rd = baseb_write_index;
  smeter_timf2_rd = -1;
}

// "ygain" times k, the middle value kept on its row.
void scale_gain(double k) {
  const double g = mg_par.ygain, gain = std::clamp(k * g, double{YGAIN_MIN}, double{YGAIN_MAX});
  // Solves gain * middle + new yzero = old height. With ygain 40, yzero -26 and middle 2 the
  // height is 54; a gain of 52 gives yzero 54 - 104 = -50, and 52 * 2 - 50 is 54 again.
  mg_par.yzero = static_cast<float>(std::trunc(g * mg_middle + mg_par.yzero) - mg_middle * gain);
  mg_par.ygain = static_cast<float>(gain);
}

// The record changes while the screen thread, which draws from it, keeps
// off; then the window is made again.
template <class Change>
void change_and_remake(Change change) {
  pause_screen();
  change();
  // Resumed before the remake because make_mg_window(1) does its own pause and resume.
  resume_thread(THREAD_SCRE);
  make_mg_window(1);
}

void calibration_entered() {
  change_and_remake([] {
    float* cal = calibration_of(mg_par.scale_type);
    const float limit = calibration_limit(mg_par.scale_type);
    // A value that is not finite leaves the old one in place. The limits are those
    // mg_par_acceptable checks, so the saved record passes when it is read back.
    if (cal && std::isfinite(entry_field_float)) *cal = std::clamp(entry_field_float, -limit, limit);
  });
}
void sigshift_entered() {
  change_and_remake([] {
    if (std::isfinite(entry_field_float)) mg_par.cal_sn_sigshift = std::clamp(entry_field_float, -1000.0f, 1000.0f);
  });
}
void open_mg_entry(int32_t box, int32_t chars, void (*done)()) {
  const ButtonBox& b = mg_buttons[box];
  open_entry_field(ENTRY_FLOAT, b.x1 + 3, b.y1 + 2, chars, done);
}

// The action of a released box other than an entry's.
void mg_box_action(int32_t box) {
  MgParRecord& p = mg_par;
  const double height = p.ybottom - p.ytop;
  switch (box) {
    case MG_AVGNUM_UP:
      // Halving the limit before doubling keeps the result within the limit and free of overflow.
      p.avgnum = std::min(p.avgnum, avgnum_limit() / 2) * 2;
      restart_readings();
      break;
    case MG_AVGNUM_DOWN:
      p.avgnum = std::max(p.avgnum / 2, 1);
      restart_readings();
      break;
    case MG_GAIN_UP: scale_gain(1.3); break;
    case MG_GAIN_DOWN: scale_gain(0.7142857); break;
    // The zero moves by a share of the window's height, so one click shifts the traces equally far
    // in relation to a small or a large window.
    case MG_ZERO_DOWN: p.yzero -= static_cast<float>(0.09 * height); break;
    case MG_ZERO_UP: p.yzero += static_cast<float>(0.1 * height); break;
    case MG_SCALE_TYPE:
      p.scale_type++;
      // S/N is the last scale and needs the second FFT; without it the cycle goes from dB/Hz
      // straight back to S units.
      if ((p.scale_type == MG_SN && !second_fft()) || p.scale_type > MG_SN) p.scale_type = MG_S_UNITS;
      break;
    // A stored value of 3, which shows neither trace, also goes back to 0.
    case MG_TRACKS: p.tracks = p.tracks >= 2 ? 0 : p.tracks + 1; break;
    default: break;
  }
}

void move_mg_edge(int32_t box) {
  const WindowRect r = mg_rect();
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  // The smallest window size, the same as make_mg_window passes on in new_window_height and
  // new_window_width.
  const int32_t h = 8 * text_height, w = text_x(5.5);
  WindowRect moved = r;
  switch (box) {
    case 0: moved.ytop = std::max(std::min(y, r.ybottom - h), 0); break;
    case 1: moved.ybottom = std::min(std::max(y, r.ytop + h), screen_height - 1); break;
    case 2: moved.xleft = std::max(std::min(x, r.xright - w), 0); break;
    default: moved.xright = std::min(std::max(x, r.xleft + w), screen_width - 1); break;
  }
  if (std::memcmp(&moved, &r, sizeof moved) == 0) return;
  pause_screen();
  // Only the frame follows the mouse during the drag; layout, grid and boxes still belong to the
  // old size until the release.
  draw_window_frame(r, 0);
  set_mg_rect(moved);
  draw_window_frame(moved, 15);
  resume_thread(THREAD_SCRE);
  widen_mouse_rect(moved);
}

void mg_button_handler() {
  // The handler is installed with the box index plus one.
  const int32_t box = mouse_button_number - 1;
  const bool released = mouse_left_state == 2;
  if (box >= 0 && box <= 3 && !released) {
    move_mg_edge(box);
    return;
  }
  if (!released) return;
  end_mouse_action();
  if (box == MG_CALIBRATION) {
    open_mg_entry(box, 8, calibration_entered);
  } else if (box == MG_SIGSHIFT) {
    open_mg_entry(box, 6, sigshift_entered);
  } else {
    // A released edge box comes here too: mg_box_action does nothing for it, but the remake fits
    // the layout to the dragged rectangle.
    change_and_remake([box] { mg_box_action(box); });
  }
}

// The drag of a time span: the end column is taken at the release.
void mg_time_cursor() {
  if (mouse_left_state != 2) return;
  readout_end = std::clamp(static_cast<int32_t>(mouse_cursor_x), mg_layout.graph_left, mg_layout.graph_right);
  end_mouse_action();
  // Requested only after readout_end is stored, so the screen thread finds both ends of the span
  // set.
  screen_request[SCREQ_MG_READOUT]++;
}

}  // namespace

void set_mg_defaults() {
  MgParRecord& p = mg_par;
  const int32_t tw = text_width, th = text_height;
  p.ytop = wg_par.ybottom + 1;
  p.ybottom = wg_par.ybottom + 22 * th + 1;
  p.xleft = screen_width - 14 * tw - 1;
  p.xright = screen_width - 1;
  p.scale_type = MG_S_UNITS;
  p.avgnum = std::max(clamp_to_int(0.05 * baseband_sampling_speed, 1, 1 << 30), 1);
  round_to_power_of_two(p.avgnum);
  p.tracks = 0;
  p.check = MG_PAR_CHECK;
  // Scaled with the text height so that the default grid has a line per S unit at any font size.
  p.ygain = 2.21f * th;
  p.yzero = -26;
  p.cal_dbm = p.cal_sn = p.cal_sn_sigshift = p.cal_dbhz = p.cal_s_units = 0;
}

int32_t mg_par_acceptable() {
  const MgParRecord& p = mg_par;
  // A NaN fails this comparison and so is rejected; the gain test below is written as a negated
  // range for the same reason.
  auto within = [](float v, float limit) { return std::fabs(v) <= limit; };
  if (p.check != MG_PAR_CHECK) return 0;
  if (p.scale_type < 0 || p.scale_type > MG_SN || (p.scale_type == MG_SN && !second_fft())) return 0;
  if (p.avgnum < 1 || p.avgnum > avgnum_limit() || p.tracks < 0 || p.tracks > 3) return 0;
  if (!(p.ygain >= YGAIN_MIN && p.ygain <= YGAIN_MAX) || !std::isfinite(p.yzero)) return 0;
  return within(p.cal_dbm, 1000) && within(p.cal_sn, 1000) && within(p.cal_sn_sigshift, 1000) &&
         within(p.cal_dbhz, 1000) && within(p.cal_s_units, 100);
}

void set_mg_window_index(int32_t index) { mg_window_index = index; }

void init_mg_window() {
  if (!read_window_pars(WINPAR_MG) || !mg_par_acceptable()) set_mg_defaults();
  graph_window_open[GRAPH_MG] = &mg_open;
  graph_window_rect[GRAPH_MG] = &mg_placed_rect;
  smeter_write_index = 0;
  smeter_count = 0;
  mg_read_index = 0;
  smeter_baseb_rd = baseb_write_index;
  bar_row = -1;
  readout_start = readout_end = -1;
  mg_open = 1;
  make_mg_window(0);
  // Has to follow make_mg_window, which computes graph_left.
  mg_column = mg_layout.graph_left;
  open_smeter_file();
}

// Prepares everything except the picture, which draw_mg_scale paints. With redraw set, the screen
// thread is paused throughout so that it never draws from a half-changed layout, and the old
// picture is cleared first.
void make_mg_window(int32_t redraw) {
  if (redraw) {
    pause_screen();
    clear_window_rect(mouse_saved_rect);
  }
  new_window_height = 8 * text_height;
  new_window_width = text_x(5.5);
  mg_placed_rect = mg_rect();
  avoid_window_overlap(mg_placed_rect);
  // The adjusted rectangle goes back into the record before boxes, layout and the saved parameters
  // are derived from it.
  set_mg_rect(mg_placed_rect);
  const WindowRect r = mg_rect();
  clear_buttons(mg_buttons, MG_BUTTON_COUNT);
  set_edge_boxes(r, mg_buttons);
  register_screen_window(mg_window_index, WINDOW_MG, r.xleft, r.xright, r.ytop, r.ybottom);
  compute_layout();
  if (!mg_layout.bar) place_boxes();
  compute_scale();
  if (mg_par.scale_type == MG_SN) {
    hg_par.sellim_par[6] = 1;
    screen_request[SCREQ_HG_FLAGS_BOX]++;
  }
  save_window_pars(WINPAR_MG);
  reset_trace_rows();
  bar_row = -1;
  // Requested last, when layout, grid and trace rows all fit the new window.
  screen_request[SCREQ_MG_SCALE]++;
  if (redraw) resume_thread(THREAD_SCRE);
}

void update_mg_window_open() {
  // Drops graph updates still pending, so none is served for a window just opened or closed here.
  screen_request[SCREQ_MG_GRAPH] = screen_done[SCREQ_MG_GRAPH].load();
  if (cg_par.meter_graph_on == 1 && !mg_open) {
    // Makes the first draw_mg_scale start at the write index instead of drawing older readings
    // again.
    mg_scale_changed = 1;
    init_mg_window();
  } else if (cg_par.meter_graph_on != 1 && mg_open) {
    clear_window_rect(mg_rect());
    clear_buttons(mg_buttons, MG_BUTTON_COUNT);
    mg_open = 0;
  }
}

void close_smeter_file() { close_file(); }

void pick_mg_mouse_handler() {
  if (!mg_open || (pending_mouse_command & WINDOW_RIGHT_BUTTON)) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  const int32_t i = box_under_mouse(mg_buttons, MG_BUTTON_COUNT);
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  if (i >= 0) {
    save_mouse_rect(mg_rect());
    install_mouse_handler(mg_button_handler, i + 1);
  } else if (!mg_layout.bar && x >= mg_layout.graph_left && x <= mg_layout.graph_right && y >= mg_layout.top &&
             y <= mg_layout.bottom) {
    readout_start = x;
    // The marker is drawn from outside the screen thread, which must therefore be stopped
    // meanwhile.
    pause_screen();
    draw_line(x, mg_layout.top, x, mg_layout.bottom, 12);
    resume_thread(THREAD_SCRE);
    install_mouse_handler(mg_time_cursor, 1);
  } else {
    install_mouse_handler(release_mouse, 1);
  }
}

void show_mg_help() {
  const int32_t i = box_under_mouse(mg_buttons, MG_BUTTON_COUNT);
  show_help(i >= 0 ? mg_box_help[i] : 312);
}

void draw_mg_scale() {
  if (!mg_open || !smeter_mean || !smeter_peak || smeter_ring_size <= 0) return;
  enter_critical(3);
  const WindowRect r = mg_rect();
  clear_window_rect(r);
  draw_window_frame(r, 7);
  sleep_us(20000);
  set_text_colour(7);
  for (size_t k = 0; k < grid_values.size() && !kill_all_flag; k++) {
    const int32_t row = grid_rows[k];
    if (!mg_layout.bar) draw_hline(mg_layout.graph_left, row, mg_layout.graph_right, GRID_COLOUR);
    const int32_t y = row - text_height / 2;
    // A label is written only if its whole height fits inside the frame; its grid line is drawn
    // regardless.
    if (y > r.ytop && y + text_height < r.ybottom) write_clipped(r.xleft + 2, y, grid_label(grid_values[k]));
  }
  const int32_t mask = smeter_ring_size - 1;
  const int32_t write = smeter_write_index.load(std::memory_order_acquire) & mask;
  if (mg_scale_changed) {
    // The readings so far are left behind, not cleared: the narrowband
    // thread writes the rings meanwhile.
    smeter_count = 0;
    mg_read_index = write;
    mg_scale_changed = 0;
  } else {
    // Goes back over at most 80% of the graph: with width 500 up to 400 readings are drawn again,
    // leaving room before the traces restart.
    const int32_t again = std::min(smeter_count.load(), static_cast<int32_t>(
                                                            0.8 * (mg_layout.graph_right - mg_layout.graph_left)));
    mg_read_index = (write - again) & mask;
  }
  mg_column = mg_layout.graph_left;
  reset_trace_rows();
  if (mg_layout.bar) {
    // The window has just been cleared, so move_bar must paint the whole bar and not only a
    // difference.
    bar_row = -1;
  } else {
    draw_box_labels();
  }
  leave_critical(3);
}

void draw_mg_graph() {
  if (!mg_open || !smeter_mean || !smeter_peak || smeter_ring_size <= 0) return;
  enter_critical(3);
  draw_new_readings();
  leave_critical(3);
}

void draw_mg_readout() {
  if (!mg_open || mg_layout.bar || readout_start < 0 || smeter_ring_size <= 0) return;
  enter_critical(3);
  const WindowRect r = mg_rect();
  const int32_t tw = text_width, th = text_height;
  char text[64];
  set_text_colour(7);
  std::snprintf(text, sizeof text, " %d ", readout_end - readout_start);
  write_text_px(r.xleft + 12 * tw, r.ytop + th / 2, text);
  // Only the columns drawn since the traces started hold readings.
  const int32_t end = std::min(readout_end, mg_column - 1);
  // A drag to the left, or with no movement, only writes the difference in columns above.
  if (readout_end > readout_start) {
    draw_line(readout_end, mg_layout.top, readout_end, mg_layout.bottom, 13);
    const int32_t x = readout_start + tw / 2;
    // The text needs about 16 characters to the right of the start column.
    if (x + 16 * tw > r.xright) {
      write_text_px(r.xleft, r.ytop + 3 * th, "ERROR");
    } else if (end >= readout_start) {
      const int32_t n = end - readout_start + 1, first = reading_at(readout_start), rf = rf_channels();
      const int32_t scale = mg_par.scale_type;
      if (scale == MG_DB_HZ && flat_points < 8) bg_filter_change_count++;
      // The bandwidth in dB, subtracted to get the level per Hz: 1000 Hz takes off 30 dB. The
      // lower limit avoids the logarithm of zero.
      const double noise_bw = 10 * std::log10(std::max(double{baseb_noise_bw}, 1e-30));
      int32_t y = r.ytop + 2 * th;
      SpanLevel level[2];
      for (int32_t c = 0; c < rf; c++) {
        level[c] = span_level(smeter_mean, first, n, c);
        const double m = level[c].mean;
        switch (scale) {
          case MG_DBM: write_readout_line(x, y, "S %.4fdBm", m - (mg_par.cal_dbm + 106)); break;
          case MG_DB_HZ:
            write_readout_line(x, y, "S %.4fdB", m - (mg_par.cal_dbhz + 106));
            write_readout_line(x, y, " %.4f/Hz", m - (mg_par.cal_dbhz + 106) - noise_bw);
            break;
          case MG_SN: write_readout_line(x, y, "S/N %.4fdB", m - mg_par.cal_sn); break;
          // The S-unit and dB scales both show plain dB without calibration.
          default: write_readout_line(x, y, "S %.4fdB", m); break;
        }
      }
      // A separate loop, so that the deviations stand below the levels of both channels.
      for (int32_t c = 0; c < rf; c++) write_readout_line(x, y, "dev %.4fdB", level[c].deviation);
      std::snprintf(text, sizeof text, "N = %d", n);
      write_text_px(x, y, text);
    }
  }
  leave_critical(3);
}
