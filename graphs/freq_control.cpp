/*
 * Tunes the receiver hardware and sets its RF gain from a small movable box, and derives the base
 * frequency that the frequency scales refer to. A press goes to pick_fg_mouse_handler, which
 * installs fg_button_callback for a box or opens an entry field with its own completion function.
 * New values go into fg_par inside change_graph_settings, and save_window_pars stores them. The
 * frequency is not drawn by the mouse code: it raises SCREQ_FG_UPDATE, and update_fg then redraws
 * the number and the scales.
 */
#include "graphs/freq_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/freq_scales.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/status_line.h"
#include "graphs/wg_mouse.h"
#include "io/net_receive.h"
#include "io/replay.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

ButtonBox fg_buttons[FG_BUTTON_COUNT];
int32_t fg_window_open;
double spectrum_base_100khz;
double spectrum_base_hz;
double spectrum_centre_mhz;

namespace {

// Boxes 0 to 3 are the window edges filled by set_edge_boxes, so the real buttons start at 4.
// Mouse handlers receive the index plus one.
enum FgBox : int32_t { FG_FREQ_UP = 4, FG_FREQ_DOWN = 5, FG_GAIN_UP = 6, FG_GAIN_DOWN = 7 };

int32_t fg_window_index = -1;
WindowRect fg_placed_rect;
WindowDrag fg_drag;

WindowRect fg_rect() { return WindowRect{fg_par.ytop, fg_par.ybottom, fg_par.xleft, fg_par.xright, fg_par.yborder}; }
void set_fg_rect(const WindowRect& r) {
  fg_par.ytop = r.ytop;
  fg_par.ybottom = r.ybottom;
  fg_par.xleft = r.xleft;
  fg_par.xright = r.xright;
  fg_par.yborder = r.yborder;
}

bool newcomer() { return ui.operator_skill == 1; }
// No button acts while the hardware is another instance's or a unit
// transfer is going on.
bool tuning_locked() { return ui.network_flag == 2 || orvel_state != 0; }

// The box is sized in characters and placed by the screen height, so font and screen sizes must be
// known first. Devices not listed get a gain step of 0, which leaves the gain buttons without
// effect.
void set_fg_defaults() {
  double center = 7.0, fq_inc = 0.05;
  int32_t gain = 0, gain_inc = 0;
  switch (ui.rx_ad_device_no) {
    case RXDEV_SDR14:
    case RXDEV_SDRIQ:
    case RXDEV_PERSEUS:
    case RXDEV_SDRIP:
    case RXDEV_KESTRELON:
    case RXDEV_BLADERF:
    case RXDEV_OPENHPSDR:
    case RXDEV_NETAFEDRI: gain_inc = 5, fq_inc = 0.1; break;
    case RXDEV_HVXR4: gain_inc = 20, fq_inc = 0.1; break;
    case RXDEV_RTL2832:
    case RXDEV_MIRICS: center = 97.0, gain = 15, gain_inc = 5, fq_inc = 0.5; break;
    default: break;
  }
  fg_par.center_freq = center;
  fg_par.gain = gain;
  fg_par.gain_inc = gain_inc;
  fg_par.fq_inc = fq_inc;
  fg_par.tune_freq = 0;
  fg_par.xleft = 0;
  fg_par.xright = 13 * text_width;
  fg_par.ytop = static_cast<int32_t>(0.75 * screen_height);
  fg_par.ybottom = fg_par.ytop + 3 * text_height;
  fg_par.yborder = (fg_par.ytop + fg_par.ybottom) / 2;
  fg_par.direction = 1;
}

// Swaps bin k with its mirror image m: the amplitude, and every channel's
// correction with its real and imaginary parts exchanged.
void mirror_fft1_corrections() {
  // With n = 8 the pairs are 0 and 7 up to 3 and 4. A second call restores the first state, so
  // compute_fg_hardware_frequency must call this just once per change of direction.
  const int32_t n = fft1_size, per_bin = floats_per_bin;
  if (fft1_filter_ampl == nullptr || fft1_filter_corr == nullptr || n <= 0) return;
  for (int32_t k = 0; k < n / 2; k++) {
    const int32_t m = n - 1 - k;
    std::swap(fft1_filter_ampl[k], fft1_filter_ampl[m]);
    for (int32_t c = 0; c < per_bin; c += 2) {
      float* a = fft1_filter_corr + k * per_bin + c;
      float* b = fft1_filter_corr + m * per_bin + c;
      float a_re = a[0], a_im = a[1];
      a[0] = b[1];
      a[1] = b[0];
      b[0] = a_im;
      b[1] = a_re;
    }
  }
  // The summed powers were gathered in the old bin order and cannot be mixed with mirrored ones,
  // so they start again from zero.
  enter_critical(1);
  if (fft1_power_sum != nullptr) std::fill(fft1_power_sum, fft1_power_sum + n, 0.0f);
  if (fft1_power != nullptr) std::fill(fft1_power, fft1_power + fft1_power_floats, 0.0f);
  leave_critical(1);
}

void show_fg_frequency() {
  // The text is cut, not rounded, after three decimals; adding half of the last place makes the
  // cut round. 14.2 becomes 14.2005 and shows as 14.200.
  double shown = fg_shown_frequency(fg_par.center_freq) + 0.0005;
  char text[64];
  // The leading blanks guarantee four characters before the point, even for a one-digit number.
  // The eight copied characters are those four, the point and three decimals.
  std::snprintf(text, sizeof text, "         %.12f", std::clamp(shown, -1e9, 1e9));
  const char* point = std::strchr(text, '.');
  char cut[9];
  std::memcpy(cut, point - 4, 8);
  cut[8] = 0;
  set_text_colour(7);
  write_text_px(fg_par.xleft + static_cast<int32_t>(2.5 * text_width), fg_par.yborder - text_height - 1, cut);
}

// The whole box follows the mouse while an edge is held.
void move_fg_box() {
  WindowRect r;
  if (!next_drag_rect(fg_drag, fg_rect(), r)) return;
  pause_screen();
  // The old frame is painted over in colour 0 before the rectangle changes. Widening the saved
  // mouse rectangle lets the redraw on release clear the whole track of the drag.
  draw_window_frame_border(fg_rect(), 0);
  set_window_size(r);
  r.yborder = (r.ytop + r.ybottom) / 2;
  set_fg_rect(r);
  draw_window_frame_border(r, 15);
  widen_mouse_rect(r);
  resume_thread(THREAD_SCRE);
}

void release_fg_button() {
  clear_mouse_handler();
  mouse_left_state = 0;
  fg_drag = WindowDrag{};
  draw_fg_window(1);
}

}  // namespace

// Bit 1 of converter_mode switches the conversion on. Without bit 4 the axis is inverted: offset
// 116 and hardware 28 show 88. With bit 4 alone they show 144; with bits 4 and 2 the offset is
// subtracted, so hardware 144 shows 28.
double fg_shown_frequency(double center) {
  if (!(ui.converter_mode & 1)) return center;
  const double offset = converter_frequency_mhz;
  if (!(ui.converter_mode & 4)) return offset - center;
  if (ui.converter_mode & 2) return center - offset;
  return offset + center;
}

// The inverse of fg_shown_frequency, branch by branch; change both together. With offset 116 and
// only bits 1 and 4 set, a typed 144 gives 28.
double fg_hardware_frequency(double typed) {
  if (!(ui.converter_mode & 1)) return typed;
  const double offset = converter_frequency_mhz;
  if (!(ui.converter_mode & 4)) return offset - typed;
  if (ui.converter_mode & 2) return typed + offset;
  return typed - offset;
}

void read_fg_parameters() {
  // A recording or a network stream that names its centre frequency keeps
  // it: the box's file must not retune what the input says it is.
  const double input_center = fg_par.center_freq;
  if (read_window_pars(WINPAR_FG) != 1) {
    set_fg_defaults();
    save_window_pars(WINPAR_FG);
  }
  if (freq_from_input) fg_par.center_freq = input_center;
  // In replay state 2 the direction comes from fft1_direction and overrides the file; otherwise
  // the file decides and fft1_direction follows. Both must agree before the base is computed
  // below.
  if (replay_state == 2) {
    fg_par.direction = fft1_direction;
  } else {
    // The file may hold anything: the axis is mirrored or it is not.
    fg_par.direction = fg_par.direction < 0 ? -1 : 1;
    fft1_direction = fg_par.direction;
  }
  compute_fg_hardware_frequency();
}

void compute_fg_hardware_frequency() {
  // A negative product means the corrections are stored for the other axis direction. The 64-bit
  // product cannot overflow.
  if (int64_t{fft1_direction} * corr_orientation < 0) {
    corr_orientation = fft1_direction;
    mirror_fft1_corrections();
  }
  // r is the width of the spectrum in Hz: the full sampling rate for IQ data, half of it for real
  // samples.
  double r = ui.rx_ad_speed;
  if (!(ui.rx_input_mode & IQ_DATA)) r *= 0.5;
  double b = 0;
  const double center = fg_par.center_freq;
  // Ten times MHz gives units of 100 kHz, and 5e-6 * r is half the width in the same units. For 7
  // MHz and 96000 Hz of IQ data b is 70 - 0.48 = 69.52, the lower edge at 6.952 MHz.
  if (center != 0 && ((ui.rx_input_mode & IQ_DATA) || ui.rx_input_mode == 0)) b = 10 * center - 5e-6 * r;
  if (ui.converter_mode & 1) {
    const double offset = converter_frequency_mhz;
    // On an inverted axis the upper edge of the hardware spectrum becomes the lower one, so the
    // full width is taken off too. Offset 116 with the 69.52 above gives 1160 - 69.52 - 0.96 =
    // 1089.52, which puts the centre at 109 MHz.
    if (!(ui.converter_mode & 4))
      b = 10 * offset - b - 1e-5 * r;
    else if (ui.converter_mode & 2)
      b -= 10 * offset;
    else
      b += 10 * offset;
  }
  b += 1e-5 * orvel_rx_correction_hz;
  spectrum_base_100khz = b;
  spectrum_base_hz = 100000 * b;
  spectrum_centre_mhz = 5e-7 * r + 0.1 * b;
}

void make_fg_window() {
  init_orvel_units();
  fg_window_index = -1;
  graph_window_open[GRAPH_FG] = &fg_window_open;
  graph_window_rect[GRAPH_FG] = &fg_placed_rect;
  draw_fg_window(0);
  set_rx_hardware_frequency();
}

void draw_fg_window(int32_t redraw) {
  pause_screen();
  // Clears all that the window covered since the press; save_mouse_rect must have run before a
  // call with redraw set.
  if (redraw) clear_window_rect(mouse_saved_rect);
  fg_window_open = 1;
  new_window_height = newcomer() ? 4 * text_height + 4 : 3 * text_height;
  new_window_width = 13 * text_width;
  // The window's own placed rectangle: the placement skips it.
  fg_placed_rect = fg_rect();
  avoid_window_overlap(fg_placed_rect);
  set_window_size(fg_placed_rect);
  set_fg_rect(fg_placed_rect);
  WindowRect r;
  clear_buttons(fg_buttons, FG_BUTTON_COUNT);
  set_text_colour(7);
  if (newcomer()) {
    // The newcomer's title takes an extra row at the top, so the border between frequency and gain
    // moves down. It is computed after the placement because that may have moved the window.
    fg_par.yborder = (fg_par.ytop + fg_par.ybottom) / 2 + text_height / 2 + 2;
    write_text_px(fg_par.xleft + 2, fg_par.ytop + text_height / 2 - 2, "Center Freq");
  } else {
    fg_par.yborder = (fg_par.ytop + fg_par.ybottom) / 2;
  }
  r = fg_rect();
  set_edge_boxes(r, fg_buttons);
  register_screen_window(fg_window_index, WINDOW_FG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame_border(r, 7);
  fg_drag = WindowDrag{};
  const int32_t freq_row = r.yborder - text_height / 2 - 2;
  const int32_t gain_row = r.ybottom - text_height / 2 - 2;
  make_button(r.xleft + text_width, freq_row, fg_buttons, FG_FREQ_DOWN, 25);
  make_button(r.xright - text_width, freq_row, fg_buttons, FG_FREQ_UP, 24);
  make_button(r.xleft + text_width, gain_row, fg_buttons, FG_GAIN_DOWN, 25);
  make_button(r.xright - text_width, gain_row, fg_buttons, FG_GAIN_UP, 24);
  show_fg_gain();
  fg_placed_rect = r;
  screen_request[SCREQ_FG_UPDATE]++;
  resume_thread(THREAD_SCRE);
  save_window_pars(WINPAR_FG);
}

void update_fg() {
  if (fg_window_open && !freq_from_input) show_fg_frequency();
  update_wg_freq_scale();
  // The flag is tested between the drawing steps so that a shutdown need not wait for all scales.
  if (kill_all_flag) return;
  if (hg_window_open) draw_hg_frequency_scale();
  if (kill_all_flag) return;
  if (bg_window_open) draw_bg_frequency_scale();
  if (kill_all_flag) return;
  update_freq_readout();
}

void show_fg_gain() {
  char text[24];
  std::snprintf(text, sizeof text, "%3d dB", fg_par.gain);
  set_text_colour(7);
  write_text_px(fg_par.xleft + static_cast<int32_t>(2.5 * text_width), fg_par.ybottom - text_height, text);
}

void pick_fg_mouse_handler() {
  if (entry_field_kind != ENTRY_NONE) drop_entry_field();
  const bool right = pending_mouse_command & WINDOW_RIGHT_BUTTON;
  const int32_t i = box_under_mouse(fg_buttons, FG_BUTTON_COUNT);
  if (!fg_window_open) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  if (i >= 0) {
    // The saved rectangle is what the redraw on release clears, so it is set before a handler can
    // run.
    save_mouse_rect(fg_rect());
    if (right)
      install_mouse_handler(release_mouse, i + 1);
    else
      install_mouse_handler(fg_button_callback, i + 1);
    return;
  }
  if (tuning_locked()) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  // Above the border a left press edits the frequency and a right press its step. Below it only a
  // left press edits the gain, and not in replay state 2.
  const int32_t x = fg_par.xleft + static_cast<int32_t>(2.5 * text_width);
  if (mouse_cursor_y < fg_par.yborder) {
    open_entry_field(ENTRY_DOUBLE, x, fg_par.yborder - text_height - 1, 8,
                     right ? fg_freq_step_entered : fg_center_freq_entered);
  } else if (replay_state == 2 || right) {
    install_mouse_handler(release_mouse, 1);
  } else {
    open_entry_field(ENTRY_INTEGER, x, fg_par.ybottom - text_height, 4, fg_gain_entered);
  }
}

void fg_button_callback() {
  const int32_t n = mouse_button_number;
  const bool released = mouse_left_state == 2;
  // Numbers 1 to 4 are the edges: the window moves while the button is held and settles on
  // release. The other buttons act once, on release.
  if (n >= 1 && n <= 4) {
    if (released)
      release_fg_button();
    else
      move_fg_box();
    return;
  }
  if (n < 5 || n > 8) {
    tmverr(872);
    return;
  }
  if (!released) return;
  // The screen thread shows the frequency and the spectrum base; they
  // change while it keeps off.
  if (!tuning_locked()) change_graph_settings([n] {
      switch (n) {
        case FG_FREQ_UP + 1:
          fg_par.center_freq += fg_par.fq_inc;
          set_rx_hardware_frequency();
          break;
        case FG_FREQ_DOWN + 1:
          fg_par.center_freq -= fg_par.fq_inc;
          set_rx_hardware_frequency();
          break;
        case FG_GAIN_UP + 1:
          fg_par.gain += fg_par.gain_inc;
          set_rx_hardware_gain();
          break;
        default:
          fg_par.gain -= fg_par.gain_inc;
          set_rx_hardware_gain();
          break;
      }
    });
  release_fg_button();
}

void fg_center_freq_entered() {
  double d = entry_field_double;
  // The negated comparison also catches NaN. A refused value only requests an update, which puts
  // the valid frequency back in the box.
  if (!(d >= 0) || !std::isfinite(d)) {
    screen_request[SCREQ_FG_UPDATE]++;
    return;
  }
  // Rounds to 100 Hz: 14.20037 becomes 14.2004. The limits below apply to the hardware frequency
  // after the converter, not to the typed one.
  d = std::rint(d * 1e4) * 1e-4;
  double hardware = fg_hardware_frequency(d);
  if (hardware < 0 || (ui.rx_ad_device_no == RXDEV_PERSEUS && hardware >= 39.9999995)) {
    screen_request[SCREQ_FG_UPDATE]++;
    return;
  }
  change_graph_settings([hardware] {
    fg_par.center_freq = hardware;
    set_rx_hardware_frequency();
  });
  screen_request[SCREQ_FG_UPDATE]++;
  save_window_pars(WINPAR_FG);
}

void fg_freq_step_entered() {
  const double d = entry_field_double;
  // NaN fails both comparisons, so a bad entry leaves the old step in place.
  if (d >= 0.0001 && d <= 10.1) {
    change_graph_settings([d] { fg_par.fq_inc = d; });
    save_window_pars(WINPAR_FG);
  }
  screen_request[SCREQ_FG_UPDATE]++;
}

void fg_gain_entered() {
  change_graph_settings([] {
    fg_par.gain = entry_field_int;
    set_rx_hardware_gain();
    // Drawn here because update_fg draws the frequency and scales but not the gain.
    show_fg_gain();
  });
  save_window_pars(WINPAR_FG);
}

void set_fg_center_frequency() {
  if (!tx_in_mode) return;
  change_graph_settings([] {
    fg_par.center_freq = tg_par.freq;
    set_rx_hardware_frequency();
    // The mixer frequency is in Hz above the spectrum base, so it is worked out after the retune.
    set_mix1_frequency(0, static_cast<float>(tg_par.freq * 1e6 - spectrum_base_100khz * 1e5));
  });
  screen_request[SCREQ_FG_UPDATE]++;
  save_window_pars(WINPAR_FG);
}

int32_t fg_help_number() {
  // In the order of the boxes: four edges, then frequency up, frequency down, gain up and gain
  // down.
  static const int32_t box_help[FG_BUTTON_COUNT] = {101, 101, 101, 101, 83, 82, 85, 86};
  const int32_t i = box_under_mouse(fg_buttons, FG_BUTTON_COUNT);
  return i >= 0 ? box_help[i] : mouse_cursor_y < fg_par.yborder ? 84 : 87;
}

void show_fg_help() { show_help(fg_help_number()); }
