// The baseband graph's moving content, drawn by the screen thread: the
// spectrum curves, the waterfall with its time stamps, the box labels, the
// keying bar, the wheel step, the frequency scale and the level marker.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/freq_scales.h"
#include "graphs/wg_spectrum.h"
#include "io/replay.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/power_log.h"
#include "platform/unsynchronised_reads.h"

std::atomic<int32_t> bg_waterfall_line;
int32_t bg_waterfall_draw_pos;
int32_t bg_label_limit;
int32_t bg_redraw_check_rows = 50;

// The row where the next waterfall line is drawn, and the lines since the
// last time stamp.
static int32_t bg_line_row;
static int32_t bg_stamp_lines;
// Time stamps, newest first.
struct BgStamp {
  int32_t row;
  char text[12];
};
static_assert(sizeof(BgStamp) == 16);
static std::vector<BgStamp> bg_stamps;
// The level marker's drawn row, -1 when none is drawn.
static int32_t bg_level_row = -1;

static WindowRect rect() { return {bg_par.ytop, bg_par.ybottom, bg_par.xleft, bg_par.xright, bg_par.yborder}; }

void reset_bg_waterfall() {
  bg_line_row = bg_new_line_row;
  bg_stamp_lines = 0;
  const int32_t count = std::max(bg_waterfall_height / (2 * std::max(text_height, 1)) + 2, 1);
  bg_stamps.assign(static_cast<size_t>(count), BgStamp{5, {}});
  bg_waterfall_draw_pos = bg_waterfall_line.load(std::memory_order_acquire);
}

// The colour a spectrum pixel goes back to when the curve leaves it.
static uint8_t spectrum_background(int32_t x, int32_t y) {
  if (y >= bg_filter_top && y < bg_band_y[0] && x == bg_filter_point_to_x(flat_points)) return 14;
  if (y >= bg_band_y[0] && y < bg_band_y[1] && x == bg_filter_point_to_x(curved_points)) return 14;
  for (int32_t k = 0; k < 3; k++) {
    const int32_t y2 = k == 2 ? bg_spectrum_bottom : bg_band_y[k + 2];
    if (x == bfo_marker_x[k] && y >= bg_band_y[k + 1] && y <= y2) return 12;
  }
  if (bg_filter_curve_y && bg_filter_curve_y[x] == y) return 14;
  if (bg_coh_curve_y && bg_coh_curve_y[x] == y) return 58;
  return bg_row_colour ? bg_row_colour[y] : 0;
}

// The squelch-level box keeps its corner of the spectrum area.
static bool in_squelch_corner(int32_t x, int32_t y) {
  const ButtonBox& b = bg_buttons[BG_SQUELCH_LEVEL];
  return b.x1 >= 0 && x >= b.x1 && y <= b.y2;
}

// Moves the curve point of column x, channel ch, to `row`. A point that
// stays is set again: the filter curves and markers under the curve are
// redrawn now and then, and a steady peak clipped at the top must not stay
// hidden under them.
static void move_curve_point(int32_t ch, int32_t x, int32_t row, uint8_t colour) {
  int16_t& stored = bg_spectrum_y[ch * screen_width + x];
  if (stored != row && !in_squelch_corner(x, stored)) set_pixel(x, stored, spectrum_background(x, stored));
  if (!in_squelch_corner(x, row)) set_pixel(x, row, colour);
  stored = static_cast<int16_t>(row);
}

void draw_bg_spectrum() {
  if (kill_all_flag || !bg_spectrum_y || !fft3_power_avg || bg_points_shown <= 0) return;
  const int32_t p = std::max(bg_par.pixels_per_point, 1);
  const double s = bg_par.yfac_pwr / std::max(fft3_avg_count.load(), 1);
  const double levels_per_decade = bg_par.yfac_log;
  const int32_t channels = ui.rx_rf_channels == 2 ? 2 : 1;
  const int32_t top = genparm[GENPARM_ENABLE_MORSE_DECODING] ? bg_filter_top + 3 : bg_filter_top;
  const int32_t last_column = bg_graph_right - p / 2 - (channels == 2 ? 1 : 0);
  for (int32_t ch = 0; ch < channels; ch++) {
    // One value per channel and shown point, the channels side by side; the
    // narrowband thread changes them while they are read.
    auto power = [ch, channels](int32_t i) {
      return std::atomic_ref<float>(fft3_power_avg[i * channels + ch]).load(std::memory_order_relaxed);
    };
    const uint8_t colour = channels == 1 ? 15 : ch == 0 ? 10 : 13;
    double level = levels_per_decade * log10_power(s * power(0));
    int32_t x = bg_graph_left;
    // Point i lies on column left + i p, as the markers and the filter
    // curve place it; the columns up to the next point step towards it.
    for (int32_t i = 0; i + 1 < bg_points_shown && x < last_column; i++) {
      const double next = levels_per_decade * log10_power(s * power(i + 1));
      for (int32_t k = 0; k < p && x < last_column; k++, x++) {
        const double v = level + k * (next - level) / p;
        // Held inside the spectrum area both ways: a weak signal must not
        // draw into the boxes below it.
        const int32_t row = clamp_to_int(bg_spectrum_bottom - std::floor(v), top, bg_spectrum_bottom);
        move_curve_point(ch, x, row, colour);
      }
      level = next;
      if (kill_all_flag) return;
    }
  }
}

void erase_bg_spectrum() {
  if (!bg_spectrum_y) return;
  const int32_t channels = ui.rx_rf_channels == 2 ? 2 : 1;
  for (int32_t ch = 0; ch < channels; ch++)
    for (int32_t x = bg_graph_left; x <= bg_graph_right; x++) {
      int16_t& stored = bg_spectrum_y[ch * screen_width + x];
      if (stored != bg_spectrum_bottom && !in_squelch_corner(x, stored))
        set_pixel(x, stored, spectrum_background(x, stored));
      stored = static_cast<int16_t>(bg_spectrum_bottom);
    }
}

static int32_t waterfall_colour_index(int32_t value) {
  return clamp_to_int((value - bg_waterfall_zero_level) * bg_waterfall_gain_factor, 0, 22);
}

// One history line at `row`.
static void draw_waterfall_row(int32_t index, int32_t row) {
  const int32_t n = std::min(bg_graph_width, bg_waterfall_size - index);
  for (int32_t j = 0; j < n; j++)
    set_pixel(bg_graph_left + j, row, waterfall_colours[waterfall_colour_index(bg_waterfall[index + j])]);
}

static void stamp_text(char (&text)[12]) {
  int32_t seconds;
  if (replay_state.load(std::memory_order_relaxed) != 0 && ui.rx_ad_speed > 0) {
    const double t = replay_start_time + replay_blocks_read * snd[RXAD].block_frames / ui.rx_ad_speed;
    seconds = static_cast<int32_t>(std::fmod(std::max(t, 0.0), 86400.0));
  } else {
    seconds = get_ms_of_day() / 1000;
  }
  char full[32];
  std::snprintf(full, sizeof full, "%02d.%02d.%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::memcpy(text, full, sizeof text - 1);
  text[sizeof text - 1] = 0;
}

static void write_stamps() {
  set_text_colour(7);
  for (const BgStamp& stamp : bg_stamps)
    if (stamp.text[0] && stamp.row >= bg_waterfall_top && stamp.row < bg_label_limit - 2 * text_height)
      write_text_px(rect().xleft + 2, stamp.row, stamp.text);
}

void draw_bg_waterfall_line() {
  if (kill_all_flag || !bg_waterfall || bg_waterfall_size <= 0 || bg_graph_width <= 0) return;
  if (bg_stamps.empty()) reset_bg_waterfall();
  const int32_t n = bg_graph_width;
  int16_t* line = bg_waterfall + bg_waterfall_draw_pos;
  const int32_t zero = static_cast<int32_t>(bg_waterfall_zero_level);
  if (bg_waterfall_saturation > 0) {
    int32_t saturated = 0;
    for (int32_t j = 0; j < n; j++)
      saturated += clamp_to_int((line[j] - bg_waterfall_zero_level) * bg_waterfall_gain_factor, 0, 23) > 22;
    if (saturated >= bg_waterfall_saturation)
      for (int32_t j = 0; j < n; j++) line[j] = static_cast<int16_t>(zero);
  }
  draw_waterfall_row(bg_waterfall_draw_pos, bg_line_row);
  bg_line_row--;
  if (++bg_stamp_lines > 2 * text_height) {
    std::move_backward(bg_stamps.begin(), bg_stamps.end() - 1, bg_stamps.end());
    bg_stamps[0].row = bg_line_row + text_height / 2;
    stamp_text(bg_stamps[0].text);
    set_text_colour(7);
    if (bg_stamps[0].row >= bg_waterfall_top) write_text_px(rect().xleft + 2, bg_stamps[0].row, bg_stamps[0].text);
    bg_stamp_lines = 0;
  }
  bg_waterfall_draw_pos -= n;
  if (bg_waterfall_draw_pos < 0) bg_waterfall_draw_pos += bg_waterfall_size;
  if (bg_line_row < bg_waterfall_top) {
    const int32_t rows = bg_new_line_row - bg_waterfall_top + 1;
    for (BgStamp& stamp : bg_stamps) stamp.row += rows;
    bg_line_row = bg_new_line_row;
    redraw_bg_waterfall();
    fill_box(rect().xleft + 1, bg_waterfall_top, bg_graph_right - rect().xleft, rows, 0);
  }
}

// A long redraw looks at the screen thread's command now and then: it
// ends on a stop and serves a pause in place. False when it must end.
static bool redraw_may_go_on() {
  const int32_t command = thread_command[THREAD_SCRE].load();
  if (command == THRCMD_STOP || kill_all_flag) return false;
  if (command == THRCMD_PAUSE) {
    thread_status[THREAD_SCRE] = THRSTAT_PAUSED;
    while (thread_command[THREAD_SCRE] == THRCMD_PAUSE && !kill_all_flag) wait_event(EVENT_SCREEN);
    thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
    return thread_command[THREAD_SCRE] != THRCMD_STOP && !kill_all_flag;
  }
  yield_thread();
  return true;
}

void redraw_bg_waterfall() {
  if (!bg_waterfall || bg_waterfall_size <= 0 || bg_graph_width <= 0) return;
  set_bg_waterfall_scale();
  const WindowRect r = rect();
  const int32_t check = std::clamp(bg_redraw_check_rows, 1, 200);
  int32_t index = bg_waterfall_draw_pos;
  for (int32_t row = bg_line_row + 1, k = 1; row < r.yborder; row++, k++) {
    index += bg_graph_width;
    if (index >= bg_waterfall_size) index = 0;
    if (bg_graph_left - 1 > r.xleft) fill_box(r.xleft + 1, row, bg_graph_left - r.xleft - 1, 1, 0);
    draw_waterfall_row(index, row);
    if (k % check == 0 && !redraw_may_go_on()) return;
  }
  write_stamps();
  draw_bg_parameters(0);
}

// A box label in colour 56 while its setting is active, "Off" in colour 1.
static void label_box(int32_t index, const char* label, bool on) {
  if (bg_buttons[index].x1 < 0) return;
  set_text_colour(on ? 56 : 1);
  draw_button_box(bg_buttons[index], on ? label : "Off");
}
static void number_box(int32_t index, const char* format, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  set_text_colour(7);
  if (bg_buttons[index].x1 >= 0) draw_button_box(bg_buttons[index], text);
}

// A waterfall box shows the typed text while its entry field is open.
static bool entry_open_on(int32_t index) {
  return entry_field_kind != ENTRY_NONE && entry_field_y == bg_buttons[index].y1 + 2 &&
         entry_field_x == bg_buttons[index].x2 + 2;
}
static void float_box(int32_t index, float value, int32_t chars) {
  if (bg_buttons[index].x1 < 0) return;
  char text[32];
  std::snprintf(text, sizeof text, "%f", value);
  text[chars] = 0;
  set_text_colour(entry_open_on(index) ? 15 : 7);
  draw_button_box(bg_buttons[index], entry_open_on(index) ? entry_field_text : text);
}

void draw_bg_parameters(int32_t full) {
  if (kill_all_flag) return;
  const BgParRecord& p = bg_par;
  char text[16];
  if (full) {
    number_box(BG_FFT3_AVGNUM, "%4d", p.fft3_avgnum);
    const char arrows[] = "TPB";
    std::snprintf(text, sizeof text, "%c", arrows[std::clamp(p.arrow_mode, 0, 2)]);
    set_text_colour(7);
    draw_button_box(bg_buttons[BG_ARROW_MODE], text);
    number_box(BG_FILTER_KIND, "%d", p.filter_fir_fft);
    if (p.filter_fir_fft == 1) {
      number_box(BG_NOTCH_NUMBER, "%d", bg_notch_selected);
      if (rx_mode == MODE_AM) number_box(BG_FILTER_SHIFT, "Sh%4d", p.filter_shift);
      if (bg_notch_count > 0 && bg_notch_selected > 0) {
        number_box(BG_NOTCH_WIDTH, "w%3d", bg_notch_width[bg_notch_selected]);
        number_box(BG_NOTCH_POS, "Pos%4d", bg_notch_pos[bg_notch_selected]);
      } else {
        bg_buttons[BG_NOTCH_WIDTH] = bg_buttons[BG_NOTCH_POS] = ButtonBox{-1, -1, -1, -1};
      }
    }
    set_text_colour(7);
    draw_button_box(bg_buttons[BG_BYTES], rx_output_bytes == 1 ? " 8" : "16");
    number_box(BG_COH_FACTOR, "Rat%3d", p.coh_factor);
    if (rx_mode == MODE_FM) {
      number_box(BG_FM_MODE, "FM%d", p.fm_mode);
      draw_button_box(bg_buttons[BG_FM_SUBTRACT], p.fm_subtract == 0 ? "S" : p.fm_subtract == 1 ? "X" : "M");
      number_box(BG_FM_FACTOR, "Bw%2d", p.fm_factor);
    } else {
      label_box(BG_AGC, p.agc_flag == 1 ? "AGC" : xy_mode ? "X+Y" : "COH", p.agc_flag != 0);
      if (p.agc_flag != 0) {
        number_box(BG_AGC_ATTACK, "A%d", p.agc_attack);
        number_box(BG_AGC_RELEASE, "R%d", p.agc_release);
        number_box(BG_AGC_HANG, "H%d", p.agc_hang);
      }
      if (rx_mode != MODE_AM) label_box(BG_EXPANDER, expander_mode == 1 ? "Exp" : "Lim", expander_mode != 0);
    }
    std::snprintf(text, sizeof text, "Coh%d", coherent_mode);
    label_box(BG_COHERENT, text, coherent_mode != 0);
    label_box(BG_DELAY, "Del", delay_mode != 0);
    number_box(BG_DELAY_POINTS, "%3d", p.delay_points);
    label_box(BG_XY, "X+Y", xy_mode != 0);
    number_box(BG_CHANNELS, "%d", rx_output_channels);
    const char* phases[] = {"+", "-", "c"};
    set_text_colour(7);
    draw_button_box(bg_buttons[BG_CH2_PHASE], phases[std::clamp(p.ch2_phase, 0, 2)]);
  }
  const int32_t strip = p.yborder - p.ytop;
  if (strip > 2.5 * text_height + 2) {
    if (entry_open_on(BG_WATERFALL_AVGNUM)) {
      set_text_colour(15);
      draw_button_box(bg_buttons[BG_WATERFALL_AVGNUM], entry_field_text);
    } else {
      number_box(BG_WATERFALL_AVGNUM, "%4d", p.waterfall_avgnum);
    }
    float_box(BG_WATERFALL_ZERO, p.waterfall_zero, 5);
    if (strip > 3.5 * text_height + 2) float_box(BG_WATERFALL_GAIN, p.waterfall_gain, 4);
  }
  set_text_colour(7);
}

void draw_bg_keying_bar() {
  const int32_t k_points = cw_spectrum_points;
  if (kill_all_flag || !cw_keying_spectrum || k_points < 2) return;
  const float* s = cw_keying_spectrum;
  // The narrowband thread adds to the spectrum meanwhile; a bar from values
  // of two passes is good enough.
  const platform::UnsynchronisedReads added_meanwhile;
  float top = 0, bottom = 3e38f;
  for (int32_t i = k_points / 10 + 1; i < k_points; i++) {
    top = std::max(top, s[i]);
    bottom = std::min(bottom, s[i]);
  }
  if (!(bottom > 0)) return;
  if (top / bottom > 100) bottom = top / 100;
  double h = std::log(top / bottom);
  if (!(h > 0)) h = 1;
  const int32_t p = std::max(bg_par.pixels_per_point, 1);
  const int32_t c = (bg_graph_left + bg_graph_right) / 2 + p / 2 + 1;
  auto cell = [&](int32_t x, float value) {
    const int32_t index = clamp_to_int(22 * std::log(value / bottom) / h, 0, 22);
    fill_box(x, bg_filter_top, p, 3, waterfall_colours[index]);
  };
  cell(c, s[0]);
  for (int32_t j = 1; j < k_points; j++) {
    // Both sides stay inside the graph columns.
    if (c - j * p >= bg_graph_left) cell(c - j * p, s[j]);
    if (c + j * p + p - 1 < bg_graph_right) cell(c + j * p, s[j]);
  }
}

void draw_bg_wheel_step() {
  const bool afc = genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] && genparm[GENPARM_AFC_LOCK_RANGE];
  const int32_t v = bg_par.mouse_wheel_step + (afc ? 31 : 1);
  const int32_t a = std::abs(v) % 100;
  const char sign = v < 0 ? '-' : ' ';
  char text[3] = {sign, static_cast<char>('0' + a / 10), 0};
  const WindowRect r = rect();
  const int32_t x = r.xright - 2 * text_width - 2;
  const int32_t y = r.ytop + 2 + text_height + text_height / 2;
  set_text_colour(7);
  write_text_px(x, y, text);
  text[1] = static_cast<char>('0' + a % 10);
  write_text_px(x, y + text_height, text);
}

void draw_bg_frequency_scale() {
  if (mix1_channel_freq[0] < 0 || kill_all_flag) return;
  const int32_t p = std::max(bg_par.pixels_per_point, 1);
  const double f0 = mix1_channel_freq[0] + fft3_bin_hz * (bg_first_point - fft3_size / 2) + hw_freq_rounding_error;
  draw_frequency_scale(bg_buttons[BG_PIXELS_UP].x2, bg_buttons[BG_BANDWIDTH_NARROW].x1, rect().ytop, bg_graph_left,
                       f0, fft3_bin_hz / p);
}

void forget_bg_level_bar() { bg_level_row = -1; }

void update_bg_level_bar() {
  const int32_t x = rect().xleft + 2, width = std::max(text_width / 2, 1);
  if (bg_level_row >= 0) fill_box(x, bg_level_row, width, 3, 0);
  const int32_t height = bg_spectrum_bottom - bg_filter_top;
  const float level = output_peak_level.exchange(0, std::memory_order_relaxed);
  const float f = output_full_scale > 0 ? (height - 2) * level / output_full_scale : 0;
  const int32_t fill = clamp_to_int(f, 0, std::max(height - 2, 0));
  const int32_t row = bg_spectrum_bottom - fill - 1;
  const uint8_t colour = f < 1 ? 10 : row <= bg_filter_top + 3 ? 12 : 7;
  fill_box(x, row, width, 3, colour);
  bg_level_row = row;
}
