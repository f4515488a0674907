// The baseband graph window: record, layout, boxes, mouse actions, entry
// completions, scales and markers.

#include "graphs/baseband_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "graphs/wg_mouse.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/fm_detector.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/power_log.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_sizing.h"

// The layout values down to bg_band_y are derived from the window's rectangle by
// compute_bg_layout. After the rectangle changes they are out of date until it runs again.
int32_t bg_graph_left;
int32_t bg_graph_right;
int32_t bg_graph_width;
int32_t bg_filter_top;
int32_t bg_spectrum_bottom;
int32_t bg_waterfall_top;
int32_t bg_new_line_row;
int32_t bg_waterfall_height;
// Pixels from the top of the waterfall through the new line's row: graph width times the number of
// those rows.
int32_t bg_waterfall_scroll;
// Four cuts that divide the filter area into five bands. From the top they are for dragging the
// flat width, the curved width and the three BFO markers.
int32_t bg_band_y[4];
ButtonBox bg_buttons[BG_BUTTON_COUNT];
// Indexed by button number, so its order must follow that of the button enumeration.
const int32_t bg_button_help[BG_BUTTON_COUNT] = {
    100, 100, 100, 100, 35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,
    46,  47,  48,  50,  51,  49,  52,  53,  63,  79,  80,  81,  331, 100, 64,
    66,  61,  319, 88,  329, 320, 322, 321, 326, 330, 327, 328, 338, 337, 336};
// Settings asked for but not yet in use. A box action writes the request here and asks for a new
// narrowband set-up, so the running modes below do not change under the signal.
BgPending bg_pending;
int32_t coherent_mode;
int32_t delay_mode;
int32_t xy_mode;
int32_t expander_mode;
float output_full_scale = 32000;
float bg_output_scale;
float output_limit_level;
float bg_expander_k;
float bg_expander_c;
float baseb_power_scale;
float bg_waterfall_scale;
float bg_waterfall_gain_factor = 0.1f;
float bg_waterfall_zero_level = 200;
int32_t bg_waterfall_saturation;
int32_t bandwidth_changed;
// The row where the bar of the gain slider ends. It is the working value during a drag, and the
// gain is computed from it.
int32_t bg_gain_slider_y;
int32_t bg_gain_slider_x1;
int32_t bg_gain_slider_x2;
int32_t bg_gain_slider_top;
int32_t bg_gain_slider_bottom;
int32_t bg_readout_x1;
int32_t bg_readout_x2;
int32_t bg_readout_y;
// Columns of the three BFO markers, at the full, tenth and hundredth scale; -1 means not drawn.
int32_t bfo_marker_x[3] = {-1, -1, -1};
std::atomic<int32_t> bg_drag_active;
int32_t bg_window_index = -1;
int32_t bg_window_open;
std::atomic<int32_t> bg_squelch_shown{-2};

// The rectangle drawn last, erased before the next layout.
static WindowRect bg_old_rect;
// What a press in the spectrum area drags.
enum BgDrag : int32_t {
  DRAG_NONE = 0,
  // The three BFO kinds must stay consecutive: the marker number is added to the first, and the
  // scale table of bg_drag_handler is indexed by the difference.
  DRAG_BFO = 1,
  DRAG_BFO10 = 2,
  DRAG_BFO100 = 3,
  DRAG_FLAT = 4,
  DRAG_CURVED = 5,
  DRAG_SLIDER = 6,
};
static int32_t bg_drag_kind;
// -1 matches no pointer column, so the first call of a drag is always carried out.
static int32_t bg_drag_last_x = -1;
// The bar of the gain slider as drawn.
static int32_t bg_slider_drawn_y = -1;
static std::vector<uint8_t> bg_slider_work;

// The rectangle of the record, and the one the window was last laid out
// with (what the other windows are kept off).
static WindowRect bg_rect() { return {bg_par.ytop, bg_par.ybottom, bg_par.xleft, bg_par.xright, bg_par.yborder}; }
static void set_bg_rect(const WindowRect& r) {
  bg_par.ytop = r.ytop;
  bg_par.ybottom = r.ybottom;
  bg_par.xleft = r.xleft;
  bg_par.xright = r.xright;
  bg_par.yborder = r.yborder;
}
// Lasts as long as the program because graph_window_rect points at it. During an edge drag it
// keeps the last laid out position while bg_par already follows the pointer.
static WindowRect bg_placed_rect;

// Takes fractions of a column: 3.5 columns of 8 pixels are 28.
static int32_t text_x(double columns) { return static_cast<int32_t>(columns * text_width); }

// Defaults by mode: AGC flag, filter flat and curved, output gain, waterfall
// averages and the bandwidth divisor of the timf3 rate.
struct BgModeDefaults {
  int32_t agc_flag;
  float flat, curved, gain;
  int32_t waterfall_avgnum;
  float bandwidth_divisor;
};
static BgModeDefaults bg_mode_defaults() {
  switch (rx_mode) {
    case MODE_WCW: return {0, 14, 0, 1, 5, 1024};
    case MODE_CW: return {1, 250, 50, 100, 50, 256};
    case MODE_SSB: return {1, 1200, 0, 5000, 50, 256};
    case MODE_FM: return {0, 5000, 250, 5, 400, 256};
    case MODE_AM: return {1, 3000, 250, 5000, 200, 256};
    default: return {0, 150, 250, 0.05f, 100, 256};
  }
}

// Fills the whole record for the current mode. The position depends on the wg and hg records, so
// those must be set before.
void set_bg_defaults() {
  const BgModeDefaults d = bg_mode_defaults();
  BgParRecord& p = bg_par;
  const int32_t w = screen_width, h = screen_height;
  p.ytop = wg_par.ybottom + 2;
  p.xleft = hg_par.xright + 2;
  p.xright = hg_par.xright + w / 2 + 2;
  // If half a screen does not fit to the right of the neighbour, the window takes its least width
  // of 36 columns at the right edge.
  if (p.xright > screen_last_xpixel) {
    p.xright = w - 1;
    p.xleft = w - 36 * text_width - 1;
  }
  p.ybottom = p.ytop + h / 10 + h / 5;
  p.yborder = p.ytop + h / 10;
  // The window ends no lower than four fifths of the screen. When cut there, its divider goes two
  // thirds down: with ytop 300 and ybottom 600 it is row 500.
  if (4 * h / 5 < p.ybottom) {
    p.ybottom = 4 * h / 5;
    p.yborder = (p.ytop + 2 * p.ybottom) / 3;
  }
  p.fft3_avgnum = 50;
  p.pixels_per_point = 1;
  p.coh_factor = 8;
  p.delay_points = 4;
  p.agc_flag = d.agc_flag;
  p.agc_attack = 2;
  p.agc_release = 4;
  p.agc_hang = 2;
  p.waterfall_avgnum = d.waterfall_avgnum;
  p.mouse_wheel_step = 0;
  p.oscill_on = 0;
  p.arrow_mode = 0;
  p.filter_fir_fft = 1;
  p.filter_shift = 0;
  p.fm_mode = 0;
  p.fm_subtract = 0;
  p.fm_factor = 10;
  p.ch2_phase = 0;
  p.squelch_level = 0;
  p.squelch_time = 1;
  p.squelch_point = 50;
  p.check = BG_PAR_CHECK;
  p.filter_flat = d.flat;
  p.filter_curved = d.curved;
  p.yzero = 1;
  p.yrange = 4096;
  // The zeros here are placeholders; draw_bg_grid and set_bg_spectrum_scale compute the three
  // values before they are used for drawing.
  p.db_per_pixel = 0;
  p.yfac_pwr = 0;
  p.yfac_log = 0;
  p.bandwidth = timf3_sampling_speed / d.bandwidth_divisor;
  p.first_freq = 0;
  // Puts the BFO 300 Hz beyond the filter's edge. The curved width is stored tenfold, hence the
  // factor 0.1: CW gives 250 + 5 + 300 = 555 Hz.
  p.bfo_freq = d.flat + 0.1f * d.curved + 300;
  p.output_gain = d.gain;
  p.waterfall_gain = 1;
  p.waterfall_zero = 20;
  p.oscill_gain = 0.1f;
}

// Judges a record read from a file. One value out of range rejects the whole record, and the
// caller then takes the defaults.
int32_t bg_par_acceptable() {
  const BgParRecord& p = bg_par;
  if (p.check != BG_PAR_CHECK) return 0;
  if (p.xleft < 0 || p.xright > screen_last_xpixel || p.ytop < 0 || p.ybottom > screen_height - 1) return 0;
  if (p.xright - p.xleft < 36 * text_width || p.ybottom - p.ytop < 6 * text_height) return 0;
  auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (!within(p.fft3_avgnum, 1, 9999) || !within(p.pixels_per_point, 1, 16) || !within(p.coh_factor, 1, 9999) ||
      !within(p.delay_points, 0, 999) || !within(p.agc_flag, 0, 2) || !within(p.agc_attack, 0, 9) ||
      !within(p.agc_release, 0, 9) || !within(p.agc_hang, 0, 9) || p.waterfall_avgnum <= 0 ||
      !within(p.arrow_mode, 0, 2) || !within(p.filter_fir_fft, 1, 2) || !within(p.filter_shift, -999, 999) ||
      !within(p.fm_mode, 0, 3) || !within(p.fm_subtract, 0, 2) || !within(p.ch2_phase, 0, 2))
    return 0;
  // The upper limit follows the output speed: 48000 allows a factor up to 24.
  if (p.fm_factor < 1 || p.fm_factor > 0.0005 * genparm[GENPARM_OUTPUT_SPEED]) return 0;
  // The real values must be usable numbers for the scales.
  const float reals[] = {p.filter_flat, p.filter_curved, p.yzero,      p.yrange,        p.bandwidth,
                         p.bfo_freq,    p.output_gain,   p.waterfall_gain, p.waterfall_zero, p.oscill_gain};
  for (float v : reals)
    if (!std::isfinite(v)) return 0;
  // yzero is divided by and its logarithm taken, and a yrange of 1 or less would give a decibel
  // scale of no height.
  if (!(p.yzero > 0) || !(p.yrange > 1) || !(p.bandwidth > 0) || !(p.output_gain > 0)) return 0;
  return 1;
}

// The format in which init_bg_window unpacks the default output mode. Two bytes, two channels,
// expander 1 and coherent mode 2 give 1 + 2 + 4 + 32 = 39.
int32_t bg_output_mode_code() {
  return rx_output_bytes - 1 + 2 * (rx_output_channels - 1) + 4 * expander_mode + 16 * coherent_mode +
         64 * delay_mode + 128 * xy_mode;
}

void init_bg_window() {
  // The record is examined only if the file could be read; either failure leads to the defaults.
  if (!read_window_pars(WINPAR_BG) || !bg_par_acceptable()) set_bg_defaults();
  bg_notch_count = 0;
  bg_notch_selected = 0;
  bg_pending.fm_mode = bg_par.fm_mode;
  bg_pending.fm_subtract = bg_par.fm_subtract;
  bg_pending.agc_mode = bg_par.agc_flag;
  baseb_fft_size = -1;
  if (bg_par.mouse_wheel_step < -30 || bg_par.mouse_wheel_step > 30) bg_par.mouse_wheel_step = 0;
  bg_par.ch2_phase = 0;
  bg_pending.ch2_phase = 0;
  const int32_t mode = genparm[GENPARM_OUTPUT_MODE];
  // Most mode bits go to the pending settings; only the expander mode is put into use directly.
  bg_pending.output_bytes = (mode & 1) + 1;
  baseb_out_channels = 0;
  bg_pending.output_channels = mode & 2 ? 2 : 1;
  baseband_sampling_speed = 0;
  expander_mode = (mode >> 2) & 3;
  bg_pending.coherent_mode = (mode >> 4) & 3;
  bg_pending.delay_mode = (mode >> 6) & 1;
  bg_pending.xy_mode = (mode >> 7) & 1;
  if (ui.operator_skill != 3) bg_par.oscill_on = 0;
  bg_window_index = -1;
  bg_slider_drawn_y = -1;
  bg_old_rect = bg_rect();
  // The set-up comes before the window, as it does after an entry. The 0 tells make_bg_window that
  // there is no old picture to blank.
  prepare_baseband_setup();
  make_bg_window(0);
  make_baseband_buffers();
}

// Places the window and derives every position from the result. It must run before the boxes are
// placed or anything is drawn, since the placement may move the window.
void compute_bg_layout() {
  // Placed in its own placed rectangle, which the placement skips.
  WindowRect& r = bg_placed_rect;
  r = bg_rect();
  const int32_t tw = text_width, th = text_height;
  new_window_width = 36 * tw;
  new_window_height = 8 * th;
  avoid_window_overlap(r);
  // A divider outside its limits goes to the middle; a window too short for
  // the middle keeps the spectrum its rows below the divider.
  if (r.yborder < r.ytop + 1.5 * th + 3 || r.yborder > r.ybottom - 6 * th)
    r.yborder = std::min((r.ytop + r.ybottom) / 2, r.ybottom - 6 * th);
  // The placed rectangle goes back into the record, which is where the drawing and the boxes read
  // it.
  set_bg_rect(r);
  bg_waterfall_top = r.ytop + th + 5;
  bg_waterfall_height = r.yborder - bg_waterfall_top;
  // New lines enter a twentieth of the height plus two rows below the top: 12 rows for a height of
  // 200. A very low waterfall uses its last row.
  bg_new_line_row = std::min(bg_waterfall_top + bg_waterfall_height / 20 + 2, r.yborder - 1);
  bg_filter_top = r.yborder + th + 4;
  bg_spectrum_bottom = r.ybottom - 3 * th;
  const int32_t t = bg_filter_top, b = bg_spectrum_bottom;
  // The cuts are at fifths of the area: with t = 100 and b = 200 they are 120, 140, 160 and 180.
  bg_band_y[0] = (b + 4 * t) / 5;
  bg_band_y[1] = (2 * b + 3 * t) / 5;
  bg_band_y[2] = (3 * b + 2 * t) / 5;
  bg_band_y[3] = (4 * b + t) / 5;
  bg_graph_left = r.xleft + 4 * tw;
  bg_graph_right = r.xright - 2 * tw;
  bg_graph_width = bg_graph_right - bg_graph_left;
  bg_waterfall_scroll = bg_graph_width * (bg_new_line_row - bg_waterfall_top + 1);
  bg_gain_slider_x1 = r.xleft + tw;
  bg_gain_slider_x2 = r.xleft + tw + 5 * tw / 2;
  bg_gain_slider_top = t;
  bg_gain_slider_bottom = b;
  bg_readout_x1 = r.xleft + 36 * tw;
  bg_readout_x2 = r.xright - 5 * tw;
  bg_readout_y = r.ybottom - 2 * th - 7;
  if (bg_readout_x2 <= bg_readout_x1) {
    // Too narrow for the readout: no box at all, so nothing clears one.
    bg_readout_x1 = bg_readout_x2 = bg_readout_y = -1;
  }
}

// A text box of `chars` characters with its left edge at x and its top at y.
static int32_t place_box(int32_t index, int32_t x, int32_t y, int32_t chars) {
  // The next box starts two pixels on. With 8-pixel text, four characters at x = 100 take 100 to
  // 136, and the next box begins at 138.
  bg_buttons[index] = ButtonBox{x, x + chars * text_width + 4, y, y + text_height + 2};
  return bg_buttons[index].x2 + 2;
}
// The same with its right edge at x; returns the right edge for the next
// box to the left.
static int32_t place_box_left_of(int32_t index, int32_t x, int32_t y, int32_t chars) {
  // With 8-pixel text, two characters ending at x = 200 take 180 to 200, and the next box to the
  // left ends at 178.
  const int32_t x1 = x - chars * text_width - 4;
  place_box(index, x1, y, chars);
  return x1 - 2;
}

// The rows of the boxes: tops of the top row, the row under the divider,
// the row above it, the lower row and the bottom row.
struct BgRows {
  int32_t top, under, above, lower, bottom;
};
static BgRows bg_rows() {
  const WindowRect r = bg_rect();
  const int32_t th = text_height;
  // The rows fit without overlap: boxes above the divider end at yborder - 2, just over the
  // divider's own box, and those of the lower row end one pixel above the bottom row.
  return {r.ytop + 2, r.yborder + 1, r.yborder - th - 4, r.ybottom - 2 * th - 7, r.ybottom - th - 4};
}

static bool fm_mode_on() { return rx_mode == MODE_FM; }
// Notches exist only with filter kind 1; the filter shift box depends on it too.
static bool notches_possible() { return bg_par.filter_fir_fft == 1; }

static void place_bg_boxes() {
  const WindowRect r = bg_rect();
  const int32_t tw = text_width, th = text_height;
  const BgRows row = bg_rows();
  // Boxes that the current mode does not place stay at -1, which keeps them from being hit by the
  // pointer.
  clear_buttons(bg_buttons, BG_BUTTON_COUNT);
  bg_buttons[BG_TOP] = ButtonBox{r.xleft, r.xright, r.ytop, r.ytop + 2};
  bg_buttons[BG_BOTTOM] = ButtonBox{r.xleft, r.xright, r.ybottom - 2, r.ybottom};
  bg_buttons[BG_LEFT] = ButtonBox{r.xleft, r.xleft + 2, r.ytop, r.ybottom};
  bg_buttons[BG_RIGHT] = ButtonBox{r.xright - 2, r.xright, r.ytop, r.ybottom};
  bg_buttons[BG_BORDER] = ButtonBox{r.xleft, r.xright, r.yborder - 1, r.yborder + 1};

  // Under the divider: averaging, then the AGC or FM boxes; squelch and
  // filter boxes from the right.
  int32_t x = place_box(BG_FFT3_AVGNUM, r.xleft + tw, row.under, 4);
  if (fm_mode_on()) {
    x = place_box(BG_FM_MODE, x, row.under, 3);
    x = place_box(BG_FM_SUBTRACT, x, row.under, 1);
    place_box(BG_FM_FACTOR, x, row.under, 4);
  } else {
    x = place_box(BG_AGC, x, row.under, 3);
    // With the AGC off its three time boxes are left out.
    if (bg_par.agc_flag != 0) {
      x = place_box(BG_AGC_ATTACK, x, row.under, 2);
      x = place_box(BG_AGC_RELEASE, x, row.under, 2);
      place_box(BG_AGC_HANG, x, row.under, 2);
    }
  }
  x = r.xright - 3 * tw;
  x = place_box_left_of(BG_SQUELCH_LEVEL, x, row.under, 2);
  x = place_box_left_of(BG_SQUELCH_POINT, x, row.under, 2);
  x = place_box_left_of(BG_SQUELCH_TIME, x, row.under, 1);
  x = place_box_left_of(BG_FILTER_KIND, x, row.under, 1);
  if (rx_mode == MODE_AM && notches_possible()) place_box_left_of(BG_FILTER_SHIFT, x, row.under, 6);

  // Above the divider: the waterfall settings.
  place_box(BG_WATERFALL_AVGNUM, r.xleft + tw, row.above, 4);
  place_box_left_of(BG_WATERFALL_ZERO, r.xright - 3 * tw, row.above, 5);
  place_box_left_of(BG_WATERFALL_GAIN, r.xright - 3 * tw, row.above - th - 3, 4);

  // The lower row: detector and output format.
  x = r.xleft + tw;
  if (bfo_in_use && !fm_mode_on() && rx_mode != MODE_AM) x = place_box(BG_EXPANDER, x, row.lower, 3);
  x = place_box(BG_COHERENT, x, row.lower, 4);
  if (bfo_in_use) {
    x = place_box(BG_DELAY, x, row.lower, 3);
    x = place_box(BG_DELAY_POINTS, x, row.lower, 3);
  }
  x = place_box(BG_CHANNELS, x, row.lower, 1);
  x = place_box(BG_BYTES, x, row.lower, 2);
  // With a single RF channel the X+Y box is put beyond the right edge of the screen, out of the
  // pointer's reach. x does not advance, so the next box closes the gap.
  if (ui.rx_rf_channels == 2)
    x = place_box(BG_XY, x, row.lower, 3);
  else
    bg_buttons[BG_XY] = ButtonBox{screen_width, screen_width + 3 * tw + 4, row.lower, row.lower + th + 2};
  x = place_box(BG_COH_FACTOR, x, row.lower, 6);
  // The phase of the second channel can be chosen only when one baseband channel feeds both
  // outputs unchanged by the delay or X+Y mode.
  if (rx_output_channels == 2 && baseb_out_channels == 1 && delay_mode == 0 && xy_mode == 0)
    place_box(BG_CH2_PHASE, x, row.lower, 1);

  // The bottom row: notch boxes from the right.
  place_box(BG_ARROW_MODE, r.xleft + 5 * tw - tw / 2 - 2, row.bottom, 1);
  x = r.xright - 2 * tw - 4;
  // Makes room for the two oscilloscope gain buttons, which make_bg_char_buttons puts there later.
  if (bg_par.oscill_on) x -= 4 * tw + 8;
  if (notches_possible()) {
    x = place_box_left_of(BG_NOTCH_NUMBER, x, row.bottom, 1);
    if (bg_notch_count > 0) {
      x = place_box_left_of(BG_NOTCH_WIDTH, x, row.bottom, 4);
      place_box_left_of(BG_NOTCH_POS, x, row.bottom, 7);
    }
  }
}

// The one-character buttons; make_button draws them as it places them.
static void make_bg_char_buttons() {
  // Must follow place_bg_boxes, whose clearing would wipe these boxes again.
  const WindowRect r = bg_rect();
  const int32_t tw = text_width, th = text_height;
  const BgRows row = bg_rows();
  const int32_t bottom_y = row.bottom + th / 2 + 1, top_y = row.top + th / 2 + 1;
  const int32_t mid = (bg_filter_top + bg_spectrum_bottom) / 2;
  set_text_colour(7);
  make_button(r.xleft + tw, bottom_y, bg_buttons, BG_YRANGE_UP, 24);
  make_button(r.xleft + 3 * tw, bottom_y, bg_buttons, BG_YRANGE_DOWN, 25);
  make_button(r.xright - tw, mid - th / 2 - 2, bg_buttons, BG_YZERO_UP, 24);
  make_button(r.xright - tw, mid + th / 2 + 2, bg_buttons, BG_YZERO_DOWN, 25);
  make_button(r.xright - 3 * tw, top_y, bg_buttons, BG_BANDWIDTH_NARROW, 26);
  make_button(r.xright - tw, top_y, bg_buttons, BG_BANDWIDTH_WIDE, 27);
  make_button(r.xleft + 3 * tw, top_y, bg_buttons, BG_PIXELS_UP, 27);
  make_button(r.xleft + tw, top_y, bg_buttons, BG_PIXELS_DOWN, 26);
  if (ui.operator_skill == 3) make_button(r.xright - tw, bottom_y, bg_buttons, BG_NEW_SETUP, 'o');
  if (bg_par.oscill_on) {
    make_button(r.xright - 3 * tw - 4, bottom_y, bg_buttons, BG_OSCILL_GAIN_UP, '+');
    make_button(r.xright - 5 * tw - 4, bottom_y, bg_buttons, BG_OSCILL_GAIN_DOWN, '-');
  }
}

static void bg_text(int32_t x, int32_t y, const char* text) { write_text_px(x, y, text); }

// The texts of the bottom row end left of the boxes at its right end; a
// text that would reach them is left out.
static void bottom_row_text(int32_t x, int32_t y, const char* text) {
  int32_t limit = bg_rect().xright - 2 * text_width;
  for (int32_t b : {BG_NEW_SETUP, BG_OSCILL_GAIN_UP, BG_OSCILL_GAIN_DOWN, BG_NOTCH_NUMBER, BG_NOTCH_POS, BG_NOTCH_WIDTH})
    if (bg_buttons[b].x1 >= 0) limit = std::min(limit, bg_buttons[b].x1 - 2);
  if (x + static_cast<int32_t>(std::strlen(text)) * text_width <= limit) bg_text(x, y, text);
}

// The text line at the bottom: the blanker note, the BFO and the filter
// width.
static void draw_bg_bottom_texts() {
  const WindowRect r = bg_rect();
  const int32_t y = r.ybottom - text_height - 2;
  // The note is cut to the columns of the window less 12, and 20 characters show it whole.
  int32_t room = (r.xright - r.xleft) / text_width - 12;
  char note[32];
  std::snprintf(note, sizeof note, "%.*s", std::clamp(room, 0, 20), "Reserved for blanker");
  set_text_colour(7);
  bg_text(r.xleft + 6 * text_width, y, note);
  char text[40];
  if (bfo_in_use) {
    std::snprintf(text, sizeof text, "BFO:%4.0f", bg_par.bfo_freq);
    bottom_row_text(r.xleft + 30 * text_width, y, text);
  }
  // The flat width is stored for one side of the centre, so the total is twice as much.
  std::snprintf(text, sizeof text, "filter width:%4.0f", 2 * bg_par.filter_flat);
  bottom_row_text(r.xleft + 40 * text_width, y, text);
  std::snprintf(text, sizeof text, "%2d", fft3_n);
  bg_text(r.xright - 2 * text_width, r.yborder + text_height + text_height / 2, text);
}

static void draw_bg_mode_code() {
  const WindowRect r = bg_rect();
  char text[8];
  std::snprintf(text, sizeof text, "%3d", bg_output_mode_code());
  set_text_colour(7);
  bg_text(r.xright - text_x(3.5), bg_rows().lower + 2, text);
}

// The dB grid and the row colours it leaves.
static void draw_bg_grid() {
  BgParRecord& p = bg_par;
  const int32_t th = text_height;
  const int32_t height = bg_spectrum_bottom - bg_filter_top;
  if (height <= 0) return;
  // yrange is an amplitude ratio: 4096 spans about 72 dB, which over 200 rows is 0.36 dB per
  // pixel.
  p.db_per_pixel = 20 * std::log10(p.yrange) / height;
  // Labels need 1.3 text heights each. With 16-pixel text and 0.36 dB per pixel that is 7.5 dB,
  // rounded up to a step of 10.
  double step = 1.3 * th * p.db_per_pixel;
  round_to_125(step);
  // The grid does not go finer than 1 dB. The scale is then fixed at two text heights per dB, and
  // yrange is recomputed so that record and picture agree.
  if (step < 1) {
    step = 1;
    p.db_per_pixel = 0.5f / th;
    p.yrange = std::pow(10.0f, 0.05f * height * p.db_per_pixel);
  }
  const double zero_db = 20 * std::log10(p.yzero);
  // The first multiple of the step may be just below the lowest level shown; the loop passes over
  // it and ends above the top.
  double value = std::round(zero_db / step) * step;
  const ButtonBox& squelch = bg_buttons[BG_SQUELCH_LEVEL];
  set_text_colour(7);
  for (; !kill_all_flag; value += step) {
    const int32_t row = bg_spectrum_bottom - static_cast<int32_t>(std::lround((value - zero_db) / p.db_per_pixel));
    if (row > bg_spectrum_bottom) continue;
    if (row < bg_filter_top) break;
    int32_t right = bg_graph_right;
    if (squelch.x1 > 0 && row >= squelch.y1 && row <= squelch.y2) right = squelch.x1 - 1;
    draw_hline(bg_graph_left, row, right, 2);
    // Remembers the line's colour, so that an erased marker or curve puts the grid back.
    if (bg_row_colour) bg_row_colour[row] = 2;
    // A label is written only where its whole height fits inside the area.
    if (row + th / 2 < bg_spectrum_bottom && row - th / 2 > bg_filter_top) {
      char text[8];
      std::snprintf(text, sizeof text, "%3d", static_cast<int32_t>(value));
      bg_text(bg_rect().xleft + text_width / 2, row - th / 2, text);
    }
  }
}

// Derives the factors from transform power to picture and waterfall. It uses db_per_pixel, so it
// has to run after draw_bg_grid.
void set_bg_spectrum_scale() {
  const double window = 1.0 / (genparm[GENPARM_FIRST_FFT_WINDOW] + 0.5) + 1;
  double a;
  if (genparm[GENPARM_ENABLE_SECOND_FFT]) {
    double e = std::ldexp(0.4 / fft2_size, genparm[GENPARM_FIRST_BACKWARD_FFT_ATT]);
    if (fft2_version_is_int16(ui.rx_rf_channels, genparm[GENPARM_SECOND_FFT_VERSION])) e = std::ldexp(e, genparm[GENPARM_SECOND_FFT_ATT]) * 1.4;
    // e is an amplitude factor and is squared because the scales apply to power.
    a = std::ldexp(e * e, genparm[GENPARM_MIX1_BANDWIDTH_REDUCTION]);
  } else {
    a = 1.5 * ui.rx_rf_channels * ui.rx_rf_channels;
  }
  const double scale = a * window / std::max(fft1_size, 1) / std::max(fft3_size, 1);
  baseb_power_scale = static_cast<float>(10 * scale / std::max(fft3_size, 1));
  // Divided by the number of averages, so that a longer average does not brighten the waterfall.
  // entry_waterfall_avgnum calls this function for that reason.
  bg_waterfall_scale = 20 * baseb_power_scale / std::max(bg_par.waterfall_avgnum, 1);
  bg_par.yfac_pwr = static_cast<float>(scale / (bg_par.yzero * bg_par.yzero));
  // Pixels per decade of power: a decade is 10 dB, so 0.5 dB per pixel gives 20 pixels.
  bg_par.yfac_log = bg_par.db_per_pixel > 0 ? 10 / bg_par.db_per_pixel : 0;
}

void set_bg_waterfall_scale() {
  bg_waterfall_gain_factor = 0.1f * bg_par.waterfall_gain;
  bg_waterfall_zero_level = 10 * bg_par.waterfall_zero;
}

// The middle of the slider is gain 1 and each end is five decades away. With t = 100 and b = 200,
// row 150 gives 1 and row 140 gives 10.
float bg_slider_y_to_gain(int32_t y) {
  const double t = bg_filter_top, b = bg_spectrum_bottom;
  return static_cast<float>(std::pow(10.0, 10 * ((t + b) / 2 - y) / (b - t)));
}

int32_t bg_gain_to_slider_y(float gain) {
  const double t = bg_filter_top, b = bg_spectrum_bottom;
  const double y = (t + b) / 2 - 0.1 * log10_power(gain) * (b - t);
  // The clamp turns a gain of zero or an extreme one into a usable row far outside the slider,
  // which set_bg_output_gain then pulls in.
  return clamp_to_int(std::floor(y + 0.5), -1000000, 1000000);
}

void set_bg_output_gain() {
  // Pulling the slider below its end silences the output. The gain in the record stays, so the
  // next drawing of the slider brings back the last audible setting.
  if (bg_gain_slider_y > bg_spectrum_bottom) {
    bg_gain_slider_y = bg_spectrum_bottom;
    bg_output_scale = 0;
    return;
  }
  if (bg_gain_slider_y < bg_filter_top) bg_gain_slider_y = bg_filter_top;
  bg_par.output_gain = bg_slider_y_to_gain(bg_gain_slider_y);
  double g;
  // In FM with coherent mode 0 or 1 the scale ignores the transform sizes; the other branch
  // divides out the gain of each transform in use.
  if (fm_mode_on() && coherent_mode <= 1) {
    g = 5.0 * bg_par.output_gain;
  } else {
    g = bg_par.output_gain * 0.5 / std::max(fft3_size, 1);
    if (genparm[GENPARM_ENABLE_SECOND_FFT]) {
      g = std::ldexp(g / std::max(fft2_size, 1), genparm[GENPARM_FIRST_BACKWARD_FFT_ATT]);
      if (fft2_version_is_int16(ui.rx_rf_channels, genparm[GENPARM_SECOND_FFT_VERSION])) g = std::ldexp(g, genparm[GENPARM_SECOND_FFT_ATT]);
    }
    g *= std::sqrt((1.0 / (genparm[GENPARM_FIRST_FFT_WINDOW] + 0.5) + 1) / std::max(fft1_size, 1));
  }
  if (rx_output_bytes == 2) g *= 256;
  bg_output_scale = static_cast<float>(g);
}

static void draw_slider_bar() {
  const int32_t x1 = bg_gain_slider_x1, x2 = bg_gain_slider_x2;
  const int32_t height = bg_spectrum_bottom - bg_filter_top + 2;
  if (height <= 0 || x2 < x1) return;
  bg_slider_work.resize(static_cast<size_t>(x2 - x1 + 1) * height);
  // The first bar of a new picture grows from its base at the top; later calls change only the
  // rows between the old and the new end.
  const int32_t old = bg_slider_drawn_y < 0 ? bg_filter_top : bg_slider_drawn_y;
  update_bar(x1, x2, bg_filter_top, old, bg_gain_slider_y, 35, bg_slider_work.data());
  bg_slider_drawn_y = bg_gain_slider_y;
}

void draw_bg_gain_slider() {
  // The gain passes through a pixel row and back, so the record ends up with the gain of that row,
  // slightly rounded.
  bg_gain_slider_y = bg_gain_to_slider_y(bg_par.output_gain);
  set_bg_output_gain();
  draw_slider_bar();
}

void limit_coh_factor() {
  int32_t& f = bg_par.coh_factor;
  // At most 0.8 of the filter width. With the BFO in use anything above 2 becomes 3, and a very
  // narrow filter still gives 1.
  f = std::min({f, 9999, static_cast<int32_t>(0.8 * baseb_filter_width_6db)});
  if (bfo_in_use && f > 2) f = 3;
  if (f <= 0) f = 1;
}

void limit_fm_factor() {
  int32_t& f = bg_par.fm_factor;
  if (f <= 0) f = 1;
  const int32_t top = static_cast<int32_t>(0.0005 * genparm[GENPARM_OUTPUT_SPEED]);
  // An output speed under 2000 makes the limit 0, so 1 is used instead.
  if (f > top) f = std::max(top, 1);
}

void set_output_limit_level() {
  // For a full scale of 32000 the limit is 5760. AM raises it to 6912, and AM with a coherent mode
  // lowers that to 5184.
  output_limit_level = 0.18f * output_full_scale;
  if (rx_mode == MODE_AM) {
    output_limit_level *= 1.2f;
    if (coherent_mode != 0) output_limit_level *= 0.75f;
  }
}

void show_bg_limit(const char* text) {
  const WindowRect r = bg_rect();
  set_text_colour(15);
  // Repeated down the lower part of the window, stopping short of the last text line.
  for (int32_t y = r.yborder; y + text_height <= r.ybottom - text_height; y += text_height) {
    bg_text(r.xleft + 5 * text_width, y, "LIMIT");
    bg_text(r.xleft + 12 * text_width, y, text);
  }
  set_text_colour(7);
}

int32_t bg_filter_point_to_x(int32_t p) {
  if (fft3_size <= 0 || p <= 0) return bg_graph_left;
  // The square root spreads out the low points: with fft3_size 1024, point 128 lies at half the
  // width and point 512 at the right end.
  return bg_graph_left + static_cast<int32_t>(bg_graph_width * std::sqrt(2.0 * p / fft3_size));
}

static int32_t mouse_point_of(int32_t x) {
  if (bg_graph_width <= 0) return 0;
  const double f = static_cast<double>(x - bg_graph_left + 1) / bg_graph_width;
  // Squaring reverses bg_filter_point_to_x, and columns outside the graph give the nearest valid
  // point.
  return clamp_to_int(f * f * fft3_size * 0.5, 0, fft3_size / 2);
}

// The flat part of the filter keeps at least one point; the curved part uses mouse_point_of, where
// 0 is allowed.
int32_t get_bg_mouse_point(int32_t x) { return std::max(mouse_point_of(x), 1); }

float bg_column_to_hz(int32_t x) {
  const int32_t ppp = std::max(bg_par.pixels_per_point, 1);
  // With 1024 points, first point 412 and 2 pixels per point, the column 200 pixels into the graph
  // is 100 - 512 + 412 = 0 Hz.
  return (static_cast<float>(x - bg_graph_left) / ppp - fft3_size / 2 + bg_first_point) * fft3_bin_hz;
}

// The row colour a filter-area pixel goes back to: the filter curves where
// they pass, else the row's background.
static uint8_t bg_curve_colour(int32_t x, int32_t y) {
  if (bg_filter_curve_y && bg_filter_curve_y[x] == y) return 14;
  if (bg_coh_curve_y && bg_coh_curve_y[x] == y) return 58;
  return bg_row_colour ? bg_row_colour[y] : 0;
}

// Bands 3, 4 and 5 of the filter area: the rows of marker k.
static void marker_band(int32_t k, int32_t& y1, int32_t& y2) {
  y1 = bg_band_y[k + 1];
  y2 = k == 2 ? bg_spectrum_bottom : bg_band_y[k + 2];
}

bool bg_window_drawable() { return screen_buffer != nullptr && bg_graph_width > 0; }

void erase_bfo_marker() {
  if (!bg_window_drawable()) return;
  for (int32_t k = 0; k < 3; k++) {
    const int32_t x = bfo_marker_x[k];
    if (x < 0) continue;
    int32_t y1, y2;
    marker_band(k, y1, y2);
    // Puts back the row's background only. The columns are kept, so the draw_bfo_marker that
    // follows in a drag goes over them again and restores the filter curves.
    for (int32_t y = y1; y <= y2; y++) set_pixel(x, y, bg_row_colour ? bg_row_colour[y] : 0);
  }
}

void draw_bfo_marker() {
  if (rx_mode == MODE_SSB) screen_request[SCREQ_FREQ_READOUT]++;
  // Without a BFO the markers are forgotten and the oscillator is stopped, with a step of 0.
  if (!bfo_in_use) {
    bfo_marker_x[0] = bfo_marker_x[1] = bfo_marker_x[2] = -1;
    bfo_phasor = BFO_NONE;
    set_bfo_step(0);
    return;
  }
  // Without the window laid out on a screen only the BFO itself is set.
  const bool drawable = bg_window_drawable();
  if (drawable) {
    for (int32_t k = 0; k < 3; k++) {
      const int32_t x = bfo_marker_x[k];
      if (x < 0) continue;
      int32_t y1, y2;
      marker_band(k, y1, y2);
      // Restores the curves as well as the background before the marker moves on.
      for (int32_t y = y1; y <= y2; y++) set_pixel(x, y, bg_curve_colour(x, y));
    }
    const WindowRect r = bg_rect();
    char text[24];
    std::snprintf(text, sizeof text, "BFO:%4.0f", bg_par.bfo_freq);
    const int32_t y = r.ybottom - text_height - 2;
    fill_box(r.xleft + 30 * text_width, y, static_cast<int32_t>(std::strlen(text)) * text_width, text_height, 0);
    set_text_colour(7);
    bottom_row_text(r.xleft + 30 * text_width, y, text);
  }
  choose_output_rate_divider();
  const double rate = std::max(genparm[GENPARM_OUTPUT_SPEED], 1);
  // The phase step in radians per output sample: 600 Hz at 48000 gives about 0.0785. The load is
  // atomic because a drag stores the frequency while another thread may be reading it.
  set_bfo_step(2 * M_PI * std::atomic_ref<float>(bg_par.bfo_freq).load(std::memory_order_relaxed) / rate);
  if (fft3_bin_hz <= 0) return;
  const int32_t ppp = bg_par.pixels_per_point;
  // The column of 0 Hz, the reverse of bg_column_to_hz, with 0.5 added for rounding.
  const double c = bg_graph_left + (fft3_size / 2 - bg_first_point) * ppp + 0.5;
  const double u = bg_par.bfo_freq * ppp / fft3_bin_hz;
  // The tenth and hundredth scales keep a high BFO frequency within the graph, where it can still
  // be dragged.
  const double scale[3] = {1, 0.1, 0.01};
  for (int32_t k = 0; k < 3; k++) {
    const int32_t x = clamp_to_int(c + scale[k] * u, bg_graph_left, bg_graph_right);
    bfo_marker_x[k] = x;
    if (!drawable) continue;
    int32_t y1, y2;
    marker_band(k, y1, y2);
    for (int32_t yy = y1; yy <= y2; yy++) set_pixel(x, yy, 12);
  }
}

void show_bg_squelch() {
  // The squelch needs more than 5 filter half points and points outside the filter to compare
  // with. Otherwise its boxes are drawn in the other colour.
  const bool active = filter_half_points > 5 && 2 * filter_half_points < bg_points_shown;
  const int32_t colour = active ? 56 : 1;
  char text[8];
  set_text_colour(colour);
  std::snprintf(text, sizeof text, "%2d", bg_par.squelch_level);
  draw_button_box(bg_buttons[BG_SQUELCH_LEVEL], text);
  set_text_colour(bg_par.squelch_level != 0 ? colour : 3);
  std::snprintf(text, sizeof text, "%d", bg_par.squelch_time);
  draw_button_box(bg_buttons[BG_SQUELCH_TIME], text);
  std::snprintf(text, sizeof text, "%2d", bg_par.squelch_point);
  draw_button_box(bg_buttons[BG_SQUELCH_POINT], text);
  set_text_colour(7);
}

// The FM detector's audio filter, phase memories and phase-step transform.
void set_up_fm_detector() {
  if (fm_audio_fir && fm_audio_taps > 0 && baseband_sampling_speed > 0) {
    const float cutoff = std::max(fm_audio_taps * bg_par.fm_factor * 1000.0f / baseband_sampling_speed, 1.0f);
    make_fir_lowpass(7, fm_audio_taps, fm_audio_taps_log2, &fm_audio_fir_taps, cutoff, fm_audio_fir, 1e-5f);
  }
  fm_last_phase = 0;
  fm_last_phase2 = 0;
  for (float& state : fm_detector_states) state = 0;
  // FM modes 1 to 3 use 8, 16 and 32 points. Any other mode gets a transform of a single point.
  fm_fft_log2 = bg_par.fm_mode >= 1 && bg_par.fm_mode <= 3 ? bg_par.fm_mode + 2 : 0;
  fm_fft_points = 1 << fm_fft_log2;
  // Natural order: the phase estimate combines each bin with its neighbours.
  make_fft_tables(BITREV_PLAIN, fm_fft_log2, fm_fft_points, fm_fft_sincos, fm_fft_bitrev);
  make_window(4, fm_fft_points, 2, fm_fft_window);
}

// Builds the whole window again from bg_par. The screen thread is paused until the picture, its
// buffers and its scales agree, and only then resumed.
void make_bg_window(int32_t redraw) {
  pause_screen();
  // Blanks everything the window has covered since the last layout, including the positions it
  // passed through while an edge was dragged.
  if (redraw) fill_box(bg_old_rect.xleft, bg_old_rect.ytop, bg_old_rect.xright - bg_old_rect.xleft + 1,
                       bg_old_rect.ybottom - bg_old_rect.ytop + 1, 0);
  // The markers went with the old picture: erasing them at their old
  // columns and rows would wipe what the new one draws there, or another
  // window's pixels.
  bfo_marker_x[0] = bfo_marker_x[1] = bfo_marker_x[2] = -1;
  forget_bg_level_bar();
  set_agc_constants();
  compute_bg_layout();
  // Read after the layout, which may have moved or resized the window.
  const WindowRect r = bg_rect();
  place_bg_boxes();
  register_screen_window(bg_window_index, WINDOW_BG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame_border(r, 7);
  output_full_scale = rx_output_bytes == 1 ? 126.0f : 32000.0f;
  const double exponent = genparm[GENPARM_AUDIO_EXPANDER];
  bg_expander_k = static_cast<float>(exponent / output_full_scale);
  // The two constants belong together: c times (e^(k x) - 1) gives full scale for a full scale
  // input. An exponent of 0 would divide by zero, so c is then 0.
  bg_expander_c = exponent > 0 ? static_cast<float>(output_full_scale / std::expm1(exponent)) : 0;
  make_fft3_buffers();
  // The waterfall memory is new, of another size perhaps: its drawing
  // starts again from the newest line, or the screen thread would step
  // through it from the old one's position, which the new lines' offsets
  // need not meet.
  reset_bg_waterfall();
  make_bg_char_buttons();
  bg_squelch_shown = -2;
  squelch_open_time = current_time();
  // Cleared before the grid is drawn, since the grid enters the colours of its own lines here.
  if (bg_row_colour) std::memset(bg_row_colour, 0, static_cast<size_t>(screen_height));
  draw_bg_grid();
  set_bg_spectrum_scale();
  make_baseband_filter();
  // Saved after the layout, so the file holds the position the window really got.
  save_window_pars(WINPAR_BG);
  bg_window_open = 1;
  graph_window_open[GRAPH_BG] = &bg_window_open;
  graph_window_rect[GRAPH_BG] = &bg_placed_rect;
  // The old bar was blanked with the window, so the next drawing must start from an empty one.
  bg_slider_drawn_y = -1;
  draw_bg_gain_slider();
  draw_bg_bottom_texts();
  draw_bg_mode_code();
  update_bg_level_bar();
  limit_coh_factor();
  limit_fm_factor();
  set_output_limit_level();
  bg_waterfall_scroll = bg_graph_width * (bg_new_line_row - bg_waterfall_top + 1);
  set_bg_waterfall_scale();
  if (!(genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] && genparm[GENPARM_AFC_LOCK_RANGE]))
    screen_request[SCREQ_BG_WHEEL_STEP]++;
  bg_old_rect = r;
  if (fm_mode_on()) set_up_fm_detector();
  const int32_t limit = genparm[GENPARM_BASEBAND_WATERFALL_SATURATE];
  // A percentage of the graph's columns plus one: 50 with 400 columns gives 201. A limit of 0
  // gives 0.
  bg_waterfall_saturation = limit == 0 ? 0 : limit * bg_graph_width / 100 + 1;
  resume_thread(THREAD_SCRE);
  screen_request[SCREQ_BG_FREQ_SCALE]++;
  screen_request[SCREQ_BG_PARAMETERS]++;
  if (mix1_channel_freq[0] >= 0) screen_request[SCREQ_FREQ_READOUT]++;
}

// Notch entries.
void bg_select_notch(int32_t number) {
  if (number <= 0) {
    bg_notch_count = 0;
    bg_notch_selected = 0;
  } else if (number > bg_notch_count) {
    if (bg_notch_count < BG_NOTCH_MAX) {
      bg_notch_count++;
      bg_notch_pos[bg_notch_count] = 0;
      bg_notch_width[bg_notch_count] = 0;
    }
    bg_notch_selected = bg_notch_count;
  } else {
    bg_notch_selected = number;
  }
}

void bg_set_notch_pos(int32_t pos) {
  if (bg_notch_selected < 1 || bg_notch_selected > bg_notch_count) return;
  bg_notch_pos[bg_notch_selected] = std::clamp(pos, -999, 999);
}

void bg_set_notch_width(int32_t width) {
  const int32_t n = bg_notch_selected;
  if (n < 1 || n > bg_notch_count) return;
  if (width >= 0) {
    bg_notch_width[n] = std::min(width, 999);
    return;
  }
  // A negative width deletes the selected notch, and the later ones move down to close the gap.
  for (int32_t i = n; i < bg_notch_count; i++) {
    bg_notch_pos[i] = bg_notch_pos[i + 1];
    bg_notch_width[i] = bg_notch_width[i + 1];
  }
  bg_notch_count--;
  // The selection stays on the same number, now the following notch, or moves to the new last one.
  // It becomes 0 when none is left.
  bg_notch_selected = std::min(n, bg_notch_count);
}

// What follows a box action: the press is done, and the narrowband
// thread makes its set-up again (at once while no signal runs).
static void finish_bg_action() {
  mouse_left_state = 0;
  mouse_handler_installed = 0;
  mouse_handler = nullptr;
  // In state -1 the set-up is made right here. The count goes up in either case.
  if (narrowband_state == -1) {
    prepare_baseband_setup();
    make_bg_window(1);
  }
  narrowband_setup_count++;
}

// Entry completions.
static void entry_done_remake() {
  save_window_pars(WINPAR_BG);
  make_bg_window(1);
}
static void entry_done_setup() {
  // For settings that change the set-up as well as the picture; the set-up must come first because
  // the window is built from its results.
  save_window_pars(WINPAR_BG);
  prepare_baseband_setup();
  make_bg_window(1);
}
static void entry_delay_points() {
  bg_par.delay_points = std::clamp(entry_field_int, 1, 999);
  screen_request[SCREQ_BG_PARAMETERS]++;
}
static void entry_agc(int32_t& field) {
  field = std::clamp(entry_field_int, 0, 9);
  screen_request[SCREQ_BG_PARAMETERS]++;
  save_window_pars(WINPAR_BG);
  set_agc_constants();
}
static void entry_agc_attack() { entry_agc(bg_par.agc_attack); }
static void entry_agc_release() {
  entry_agc(bg_par.agc_release);
  if (baseband_sampling_speed > 0) {
    // The smoothing halves its memory in 2^release / 2 ms: release 4 gives 8 ms, or 48 samples at
    // 6000 per second. The factor and its rest add up to 1.
    am_smooth_factor = static_cast<float>(std::pow(0.5, 2000.0 / (std::ldexp(1.0, bg_par.agc_release) *
                                                                 baseband_sampling_speed)));
    am_smooth_rest = 1 - am_smooth_factor;
  }
}
static void entry_agc_hang() { entry_agc(bg_par.agc_hang); }
static void entry_waterfall(float& field) {
  // An entry that is not a finite number leaves the old value, which is then applied and saved
  // again.
  if (std::isfinite(entry_field_float)) field = entry_field_float;
  set_bg_waterfall_scale();
  save_window_pars(WINPAR_BG);
  screen_request[SCREQ_BG_REDRAW]++;
}
static void entry_waterfall_gain() { entry_waterfall(bg_par.waterfall_gain); }
static void entry_waterfall_zero() { entry_waterfall(bg_par.waterfall_zero); }
static void entry_waterfall_avgnum() {
  bg_par.waterfall_avgnum = std::max(entry_field_int, 1);
  save_window_pars(WINPAR_BG);
  set_bg_spectrum_scale();
  screen_request[SCREQ_BG_PARAMETERS]++;
}
static void entry_squelch(int32_t& field, int32_t floor) {
  field = std::max(entry_field_int, floor);
  save_window_pars(WINPAR_BG);
  pause_screen();
  show_bg_squelch();
  resume_thread(THREAD_SCRE);
}
static void entry_squelch_level() { entry_squelch(bg_par.squelch_level, 0); }
static void entry_squelch_point() { entry_squelch(bg_par.squelch_point, 0); }
// The low floor lets negative times through, while the level and the point stop at 0.
static void entry_squelch_time() { entry_squelch(bg_par.squelch_time, -2147483647); }
static void entry_notch_pos() {
  bg_set_notch_pos(entry_field_int);
  entry_done_remake();
}
static void entry_notch_width() {
  bg_set_notch_width(entry_field_int);
  entry_done_remake();
}
static void entry_notch_number() {
  bg_select_notch(entry_field_int);
  entry_done_remake();
}
static void entry_filter_shift() {
  bg_par.filter_shift = std::clamp(entry_field_int, -999, 999);
  entry_done_remake();
}
static void entry_fft3_avgnum() {
  bg_par.fft3_avgnum = entry_field_int;
  limit_fft3_avgnum();
  save_window_pars(WINPAR_BG);
  pause_screen();
  // The old spectrum is erased while the sizes it was drawn with still apply; the set-up that
  // follows may change them.
  erase_bg_spectrum();
  resume_thread(THREAD_SCRE);
  entry_done_setup();
}
static void entry_fm_factor() {
  bg_par.fm_factor = entry_field_int;
  limit_fm_factor();
  entry_done_setup();
}
static void entry_coh_factor() {
  bg_par.coh_factor = entry_field_int;
  limit_coh_factor();
  entry_done_setup();
}

// Opens the entry field right of the label of box `index`.
static void open_bg_entry(int32_t index, int32_t kind, int32_t width, void (*done)()) {
  const ButtonBox& box = bg_buttons[index];
  entry_field_x = box.x2 + 2;
  entry_field_y = box.y1 + 2;
  entry_field_width = width;
  entry_field_callback = done;
  entry_field_kind = kind;
  draw_entry_field();
}

// A value already beyond the upper end also goes back to the lower one.
static void cycle(int32_t& value, int32_t lo, int32_t hi) { value = value >= hi ? lo : value + 1; }

// Turning the delay or the X+Y mode off puts the channels back to those
// of the default output mode.
static void default_output_channels() {
  bg_pending.output_channels = genparm[GENPARM_OUTPUT_MODE] & 2 ? 2 : 1;
}

// The delay and the X+Y modes exclude each other, and neither changes while
// the coherent mode is on.
static void toggle_delay_or_xy(int32_t& mode, int32_t& other) {
  // Ignored while a coherent mode is asked for. Otherwise the other mode is cleared before this
  // one is switched, so the two are never both on.
  if (bg_pending.coherent_mode != 0) return;
  other = 0;
  mode ^= 1;
  if (!mode) default_output_channels();
}

// The action of a released box; true when it was an entry.
static bool bg_box_action(int32_t box) {
  BgParRecord& p = bg_par;
  switch (box) {
    // A smaller range spreads the spectrum upwards. The factors 2/3 and 1.5 undo each other, as
    // they do for yzero.
    case BG_YRANGE_UP: p.yrange *= 2.0f / 3; break;
    case BG_YRANGE_DOWN: p.yrange *= 1.5f; break;
    case BG_YZERO_UP: p.yzero *= 2.0f / 3; break;
    case BG_YZERO_DOWN: p.yzero *= 1.5f; break;
    case BG_BANDWIDTH_NARROW:
      p.bandwidth *= 0.5f;
      bandwidth_changed = 1;
      break;
    case BG_BANDWIDTH_WIDE:
      p.bandwidth *= 2;
      bandwidth_changed = 1;
      break;
    case BG_NEW_SETUP: break;
    // A factor of 5 up and a quarter down do not cancel, so one step each way leaves the gain 1.25
    // times higher.
    case BG_OSCILL_GAIN_UP: p.oscill_gain *= 5; break;
    case BG_OSCILL_GAIN_DOWN: p.oscill_gain *= 0.25f; break;
    case BG_PIXELS_UP: p.pixels_per_point = std::min(p.pixels_per_point + 1, 16); break;
    case BG_PIXELS_DOWN: p.pixels_per_point = std::max(p.pixels_per_point - 1, 1); break;
    case BG_EXPANDER: cycle(expander_mode, 0, 2); break;
    case BG_COHERENT:
      // Refused while the delay or X+Y mode is asked for. The value is only counted up here, with
      // no wrap to 0, as for the AGC and FM requests.
      if (!bg_pending.xy_mode && !bg_pending.delay_mode) bg_pending.coherent_mode = coherent_mode + 1;
      break;
    case BG_DELAY: toggle_delay_or_xy(bg_pending.delay_mode, bg_pending.xy_mode); break;
    case BG_CHANNELS: cycle(bg_pending.output_channels, ui.rx_min_da_channels, ui.rx_max_da_channels); break;
    case BG_BYTES: cycle(bg_pending.output_bytes, ui.rx_min_da_bytes, ui.rx_max_da_bytes); break;
    case BG_XY: toggle_delay_or_xy(bg_pending.xy_mode, bg_pending.delay_mode); break;
    case BG_AGC:
      if (!genparm[GENPARM_ENABLE_MORSE_DECODING]) bg_pending.agc_mode = p.agc_flag + 1;
      break;
    case BG_ARROW_MODE: cycle(p.arrow_mode, 0, 2); break;
    case BG_FILTER_KIND: cycle(p.filter_fir_fft, 1, 2); break;
    case BG_FM_MODE: bg_pending.fm_mode++; break;
    case BG_FM_SUBTRACT: bg_pending.fm_subtract++; break;
    case BG_CH2_PHASE: bg_pending.ch2_phase++; break;
    // An entry changes nothing yet. Returning true makes the handler leave saving and set-up to
    // the callback, which runs with the typed value.
    case BG_COH_FACTOR: open_bg_entry(box, ENTRY_INTEGER, 4, entry_coh_factor); return true;
    case BG_DELAY_POINTS: open_bg_entry(box, ENTRY_INTEGER, 2, entry_delay_points); return true;
    case BG_FFT3_AVGNUM: open_bg_entry(box, ENTRY_INTEGER, 4, entry_fft3_avgnum); return true;
    case BG_AGC_ATTACK: open_bg_entry(box, ENTRY_INTEGER, 1, entry_agc_attack); return true;
    case BG_AGC_RELEASE: open_bg_entry(box, ENTRY_INTEGER, 1, entry_agc_release); return true;
    case BG_AGC_HANG: open_bg_entry(box, ENTRY_INTEGER, 1, entry_agc_hang); return true;
    case BG_WATERFALL_ZERO: open_bg_entry(box, ENTRY_FLOAT, 5, entry_waterfall_zero); return true;
    case BG_WATERFALL_GAIN: open_bg_entry(box, ENTRY_FLOAT, 4, entry_waterfall_gain); return true;
    case BG_WATERFALL_AVGNUM: open_bg_entry(box, ENTRY_INTEGER, 4, entry_waterfall_avgnum); return true;
    case BG_FILTER_SHIFT: open_bg_entry(box, ENTRY_INTEGER, 4, entry_filter_shift); return true;
    case BG_NOTCH_NUMBER: open_bg_entry(box, ENTRY_INTEGER, 1, entry_notch_number); return true;
    case BG_NOTCH_POS: open_bg_entry(box, ENTRY_INTEGER, 4, entry_notch_pos); return true;
    case BG_NOTCH_WIDTH: open_bg_entry(box, ENTRY_INTEGER, 3, entry_notch_width); return true;
    case BG_FM_FACTOR: open_bg_entry(box, ENTRY_INTEGER, 3, entry_fm_factor); return true;
    case BG_SQUELCH_TIME: open_bg_entry(box, ENTRY_INTEGER, 1, entry_squelch_time); return true;
    case BG_SQUELCH_POINT: open_bg_entry(box, ENTRY_INTEGER, 2, entry_squelch_point); return true;
    case BG_SQUELCH_LEVEL: open_bg_entry(box, ENTRY_INTEGER, 2, entry_squelch_level); return true;
    default: break;
  }
  return false;
}

// An edge or the divider follows the pointer while the button is held.
static void move_bg_edge(int32_t box) {
  // Each edge stops where the window would get smaller than 36 columns or 8 text lines, or leave
  // the screen. The bottom edge also stays 8 lines below the divider.
  const WindowRect r = bg_rect();
  const int32_t tw = text_width, th = text_height;
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  WindowRect moved = r;
  switch (box) {
    case BG_TOP: moved.ytop = std::max(std::min(y, r.ybottom - 8 * th), 0); break;
    case BG_BOTTOM: moved.ybottom = std::min(std::max(y, r.yborder + 8 * th), screen_height - 1); break;
    case BG_LEFT: moved.xleft = std::max(std::min(x, r.xright - 36 * tw), 0); break;
    case BG_RIGHT: moved.xright = std::min(std::max(x, r.xleft + 36 * tw), screen_width - 1); break;
    default:
      // Outside its limits the divider stays where it was instead of stopping at the limit.
      if (y >= r.ytop + 1.5 * th + 3 && y <= r.ybottom - 6 * th) moved.yborder = y;
      break;
  }
  // A resting pointer causes no redrawing. Comparing bytes works because the rectangle is five
  // integers without padding.
  if (std::memcmp(&moved, &r, sizeof moved) == 0) return;
  pause_screen();
  // Only the frame follows the pointer; the contents are drawn again after the release.
  draw_window_frame_border(r, 0);
  set_bg_rect(moved);
  draw_window_frame_border(moved, 15);
  resume_thread(THREAD_SCRE);
  // Collects the whole area the frame has passed over, for make_bg_window to blank.
  bg_old_rect.ytop = std::min(bg_old_rect.ytop, moved.ytop);
  bg_old_rect.ybottom = std::max(bg_old_rect.ybottom, moved.ybottom);
  bg_old_rect.xleft = std::min(bg_old_rect.xleft, moved.xleft);
  bg_old_rect.xright = std::max(bg_old_rect.xright, moved.xright);
}

static void bg_button_handler() {
  // The installed value is the box number plus 1, as pick_bg_mouse_handler stored it.
  const int32_t box = mouse_handler_installed - 1;
  const bool edge = box <= BG_RIGHT || box == BG_BORDER;
  if (edge && mouse_left_state == 1) {
    move_bg_edge(box);
    return;
  }
  // Edges follow the pointer in state 1, while the other boxes act in state 2 only. A released
  // edge has no action of its own and goes on to the save and the new set-up.
  if (mouse_left_state != 2) return;
  if (box >= 0 && box < BG_BUTTON_COUNT && bg_box_action(box)) return;
  save_window_pars(WINPAR_BG);
  finish_bg_action();
}

static void bg_waterfall_click() {
  if (mouse_left_state != 2) return;
  bg_drag_active = 0;
  release_mouse();
  step_mix1_frequency(bg_column_to_hz(mouse_cursor_x), 0);
}

static void bg_drag_handler() {
  const int32_t x = mouse_cursor_x;
  switch (bg_drag_kind) {
    case DRAG_BFO:
    case DRAG_BFO10:
    case DRAG_BFO100: {
      const float scale[] = {1, 10, 100};
      // The markers at a tenth and a hundredth are scaled up again: the second one dropped at 60
      // Hz sets 600 Hz.
      const float bfo = bg_column_to_hz(x) * scale[bg_drag_kind - DRAG_BFO];
      if (bfo != bg_par.bfo_freq) {
        pause_screen();
        erase_bfo_marker();
        // Stored between erasing and drawing, while the screen thread is paused; the drawing reads
        // the new frequency and sets the oscillator from it.
        std::atomic_ref<float>(bg_par.bfo_freq).store(bfo, std::memory_order_relaxed);
        draw_bfo_marker();
        resume_thread(THREAD_SCRE);
      }
      break;
    }
    case DRAG_FLAT:
    case DRAG_CURVED:
      if (x != bg_drag_last_x) {
        bg_drag_last_x = x;
        if (bg_drag_kind == DRAG_FLAT) {
          flat_points = get_bg_mouse_point(x);
          bg_par.filter_flat = flat_points * fft3_bin_hz;
        } else {
          curved_points = mouse_point_of(x);
          // Stored tenfold, matching the factor 0.1 with which set_bg_defaults uses it.
          bg_par.filter_curved = 10 * curved_points * fft3_bin_hz;
        }
        pause_screen();
        make_baseband_filter();
        resume_thread(THREAD_SCRE);
        mg_scale_changed = 1;
      }
      break;
    case DRAG_SLIDER:
      bg_gain_slider_y = mouse_cursor_y;
      // Clamps the slider's row before it is drawn, so the bar stays inside its area however far
      // the pointer goes.
      set_bg_output_gain();
      pause_screen();
      draw_slider_bar();
      resume_thread(THREAD_SCRE);
      break;
    default: break;
  }
  // The drag above also runs in the release state, so the final pointer position is taken over
  // before it is saved.
  if (mouse_left_state != 2) return;
  save_window_pars(WINPAR_BG);
  mouse_left_state = 0;
  mouse_handler_installed = 0;
  mouse_handler = nullptr;
  bg_drag_active = 0;
  // In FM a changed filter calls for a complete new set-up; it waits for the release because it is
  // too much for each pointer step.
  if (fm_mode_on() && (bg_drag_kind == DRAG_FLAT || bg_drag_kind == DRAG_CURVED)) {
    prepare_baseband_setup();
    make_bg_window(1);
  }
  bg_drag_kind = DRAG_NONE;
}

static bool inside(const ButtonBox& b, int32_t x, int32_t y) {
  // A box that is not in use has x1 = -1 and is never hit.
  return b.x1 >= 0 && x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2;
}

// Decides at the press what the whole gesture will do. Boxes come first, then the waterfall above
// the divider, then the bands of the filter area.
void pick_bg_mouse_handler() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  for (int32_t i = 0; i < BG_BUTTON_COUNT; i++) {
    if (inside(bg_buttons[i], x, y)) {
      mouse_handler = bg_button_handler;
      mouse_handler_installed = i + 1;
      return;
    }
  }
  // The handler for a press that hits nothing; it is replaced below when something is found.
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
  if (y < bg_par.yborder) {
    mouse_handler = bg_waterfall_click;
    bg_drag_active = 1;
    return;
  }
  if (y < bg_filter_top || y > bg_spectrum_bottom) return;
  bg_drag_kind = DRAG_NONE;
  if (x < bg_graph_left) {
    bg_drag_kind = DRAG_SLIDER;
  } else {
    // A curve or marker is grabbed within 4 columns. The test for a negative column leaves out
    // markers that are not drawn.
    auto near = [x](int32_t column) { return column >= 0 && std::abs(x - column) <= 4; };
    if (y < bg_band_y[0]) {
      if (near(bg_filter_point_to_x(flat_points))) bg_drag_kind = DRAG_FLAT;
    } else if (y < bg_band_y[1]) {
      if (near(bg_filter_point_to_x(curved_points))) bg_drag_kind = DRAG_CURVED;
    } else if (bfo_in_use) {
      // Bands three to five belong to markers 0, 1 and 2, the same rows marker_band gives for
      // them.
      const int32_t k = y < bg_band_y[2] ? 0 : y < bg_band_y[3] ? 1 : 2;
      if (near(bfo_marker_x[k])) bg_drag_kind = DRAG_BFO + k;
    }
  }
  if (bg_drag_kind != DRAG_NONE) {
    bg_drag_last_x = -1;
    bg_drag_active = 1;
    mouse_handler = bg_drag_handler;
  }
}

void show_bg_help() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  int32_t help = -1;
  if (y <= bg_spectrum_bottom) {
    if (x < bg_graph_left) {
      if (x >= bg_gain_slider_x1 && x <= bg_gain_slider_x2 && y >= bg_filter_top) help = 33;
    } else if (x < bg_rect().xright - text_width - 6) {
      help = 34;
    }
  }
  // Looked through after the areas, so a box that lies inside one shows its own help.
  for (int32_t i = 0; i < BG_BUTTON_COUNT; i++)
    if (inside(bg_buttons[i], x, y)) help = bg_button_help[i];
  if (help >= 0) show_help(help);
}

void change_wheel_step(int32_t change) {
  int32_t step = std::clamp(bg_par.mouse_wheel_step + change, -30, 30);
  // Negative steps exist only with AFC enabled and a lock range set; otherwise turning below zero
  // stops at 0.
  if (step < 0 && !(genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0)) step = 0;
  bg_par.mouse_wheel_step = step;
  // Saved before the request is seen, so that whoever acts on the request
  // finds the record no longer read here.
  save_window_pars(WINPAR_BG);
  screen_request[SCREQ_BG_WHEEL_STEP]++;
}
