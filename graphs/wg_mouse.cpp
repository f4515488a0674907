/*
 * Turns mouse picks in the wide graph into mixer channel frequencies and handles two right-button
 * box actions, the automatic waterfall zero and recentring the view. A pick becomes a frequency in
 * find_pick_frequency, which also frees channels lying close to it, and set_mix1_frequency stores
 * it and places its marker. A negative frequency marks a free channel throughout. Other threads
 * are told through screen_request and narrowband_setup_count, and view settings change inside
 * change_graph_settings.
 */
#include "graphs/wg_mouse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivers/airspyhf.h"
#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/freq_control.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/network.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "platform/console.h"
#include "wideband/rx_sizing.h"

float iq_point_freq = 10000;

namespace {

// The clamp keeps loops over the channels within their arrays whatever the parameter says.
int32_t channel_count() { return std::clamp<int32_t>(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX); }
bool afc_enabled() {
  return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0;
}

void free_channel(int32_t c) {
  mix1_channel_marker[c] = -1;
  mix1_channel_freq[c] = -1;
  mix1_channel_bin[c] = -1;
}

void move_bfo(float step) {
  erase_bfo_marker();
  bg_par.bfo_freq -= step;
  draw_bfo_marker();
}

// The right button outside the boxes acts once it is released.
void wg_right_pick_handler() {
  if (mouse_right_state != 2) return;
  float f = find_pick_frequency(0);
  // Negative means the pick hit existing channels and freed them. Otherwise the first free channel
  // from 1 up takes the frequency; when none is free the pick has no effect on the channels.
  if (f < 0) {
    screen_request[SCREQ_FREQ_READOUT]++;
    narrowband_setup_count++;
    if (ui.network_flag & NET_RECEIVE_MASK) send_net_frequencies();
  } else {
    for (int32_t c = 1; c < channel_count(); c++) {
      if (mix1_channel_freq[c] >= 0) continue;
      set_mix1_frequency(c, f);
      break;
    }
  }
  screen_request[SCREQ_WG_SPECTRUM]++;
  end_mouse_action();
}

// Box 17: the waterfall zero that puts the bulk of the picture on the
// darkest colours. The histogram covers what the waterfall redraw shows.
void automatic_waterfall_zero() {
  if (wg_waterfall == nullptr || wg_pixels <= 0) return;
  // The rows are read under the writer's lock, the zero changed while the
  // screen thread keeps off.
  change_graph_settings([] {
    int32_t bins[69] = {};
    int32_t bin0_at_last_other = 0;
    int32_t pos = wg_redraw_start;
    const int32_t rows = wg_wf_lines - wg_wf_band_lines;
    for (int32_t r = 0; r < rows; r++) {
      // Rows are not split at the ring's end: one that would not fit starts at 0.
      if (pos + wg_pixels > wg_waterfall_ring) pos = 0;
      for (int32_t k = 0; k < wg_pixels; k++) {
        int32_t bin = clamp_to_int((wg_waterfall[pos + k] - wf_zero_offset) * wf_gain_factor + 23, 0, 68);
        bins[bin]++;
        // Bin 0 is counted only up to the last value in another bin, so a tail of lowest values,
        // such as rows not yet filled, does not outweigh the picture.
        if (bin != 0) bin0_at_last_other = bins[0];
      }
      pos += wg_pixels;
    }
    bins[0] = std::max(1, bin0_at_last_other);
    int32_t a = 0, sum = 0;
    for (int32_t b = 0; b <= 66; b++) {
      if (bins[b] > bins[a]) a = b;
      sum += bins[b];
    }
    // A peak in bin 3 is the goal. This leaves only the lambda; the save and redraw below still
    // follow.
    if (a == 3) return;
    float change;
    // Bin 68 collects everything too strong for the scale. When it outweighs bins 0 to 66 by half,
    // the peak says little and a fixed step up is taken. Otherwise the step depends on the peak:
    // bin 40 gives 0.14 and bin 10 gives -0.16, divided by the gain factor.
    if (bins[68] > 1.5 * sum)
      change = 0.23f / wf_gain_factor;
    else if (a == 0)
      change = -0.23f / wf_gain_factor;
    else if (a == 22)
      change = 0.23f / wf_gain_factor;
    else
      change = (a - 26) * 0.01f / wf_gain_factor;
    wg_par.wat_db_zero += change;
  });
  save_window_pars(WINPAR_WG);
  screen_request[SCREQ_WG_REDRAW]++;
}

// Box 20: the view moved so that the release point becomes its middle.
void recentre_view() {
  // The distance from the middle in MHz: 100 pixels at 50 Hz each move the view by 0.005.
  const double d = (mouse_cursor_x - (wg_first_px + wg_last_px) / 2) * double{wg_hz_per_px} * 1e-6;
  change_graph_settings([d] {
    wg_set_range_from_view();
    wg_range_start_mhz += d;
    wg_range_end_mhz += d;
    // Both ends move by the same amount at a limit, so the span is kept: a start 0.01 MHz too low
    // shifts both up by 0.01. The upper limit is applied last and wins if the view is wider than
    // the spectrum.
    const double lo = 0.1 * spectrum_base_100khz;
    if (wg_range_start_mhz < lo) {
      const double shortfall = lo - wg_range_start_mhz;
      wg_range_start_mhz += shortfall;
      wg_range_end_mhz += shortfall;
    }
    const double hi = lo + (fft1_size - 1) * double{fft1_hz_per_bin} * 1e-6;
    if (wg_range_end_mhz > hi) {
      const double excess = wg_range_end_mhz - hi;
      wg_range_start_mhz -= excess;
      wg_range_end_mhz -= excess;
    }
    wg_entry_state = 2;
  });
  save_mouse_rect(WindowRect{wg_par.ytop, wg_par.ybottom, wg_par.xleft, wg_par.xright, wg_par.yborder});
  make_wg_window(1);
  screen_request[SCREQ_WG_REDRAW]++;
}

}  // namespace

float find_pick_frequency(int32_t first_row) {
  int32_t x = std::clamp<int32_t>(mouse_cursor_x, wg_first_px, wg_last_px);
  float f = wg_hz_per_px * (x - wg_first_px) + wg_first_hz;
  f = std::clamp(f, mix1_lowest_freq, mix1_highest_freq);
  bool freed = false;
  for (int32_t c = first_row; c < channel_count(); c++) {
    // Every channel less than three pixels from the pick is freed, at 50 Hz per pixel those within
    // 150 Hz.
    if (mix1_channel_freq[c] < 0 || std::abs(mix1_channel_freq[c] - f) >= 3 * wg_hz_per_px) continue;
    free_channel(c);
    freed = true;
  }
  // Callers starting at row 0 learn of a freed channel by the negative result. A caller starting
  // at 1 gets the frequency regardless, as it goes to channel 0.
  return first_row == 0 && freed ? -3e38f : f;
}

int32_t set_mix1_frequency(int32_t channel, float hz) {
  // The exact comparison lets a held button that has not moved ask for no redraw.
  int32_t changed = mix1_channel_freq[channel] != hz;
  mix1_channel_freq[channel] = hz;
  mix1_channel_bin[channel] = -1;
  update_mix1_marker(channel);
  return changed;
}

void update_mix1_marker(int32_t channel) {
  const float f = mix1_channel_freq[channel];
  if (f < 0) {
    mix1_channel_marker[channel] = -1;
    return;
  }
  if (f >= wg_first_hz && wg_hz_per_px > 0)
    mix1_channel_marker[channel] =
        std::min(wg_last_px, wg_first_px + clamp_to_int((f - wg_first_hz) / wg_hz_per_px + 0.5, 0, 1 << 20));
  else
    mix1_channel_marker[channel] = wg_first_px;
  // The function pointer is tested because it may be null. The point is sent again only after a
  // move of more than 2000 Hz, as a fraction of the sampling speed from the middle: 101000 Hz at
  // 192000 gives 96000 / 192000 - 0.5 = 0.
  if (ui.rx_ad_device_no == RXDEV_AIRSPYHF && channel == 0 && airspyhf_set_optimal_iq_correction_point &&
      std::abs(iq_point_freq - f) > 2000 && ui.rx_ad_speed > 0) {
    iq_point_freq = f;
    airspyhf_set_optimal_iq_correction_point(airspyhf_dev, (f - 5000) / ui.rx_ad_speed - 0.5f);
  }
}

void step_mix1_frequency(float step_hz, int32_t arrow_mode) {
  // Manual steps are refused while AFC is enabled or its mode is set, as well as with channel 0
  // off.
  if (mix1_channel_freq[0] < 0 || ag_par.mode != 0 || afc_enabled()) return;
  float f = mix1_channel_freq[0] + step_hz;
  if (f <= mix1_lowest_freq || f >= mix1_highest_freq) return;
  if (arrow_mode == 0 || arrow_mode == 1) {
    set_mix1_frequency(0, f);
    screen_request[SCREQ_FG_UPDATE]++;
  }
  // move_bfo subtracts the step, so in mode 1 channel and BFO move oppositely and their sum stays:
  // 10000 + 1500 becomes 10010 + 1490.
  if (arrow_mode == 1 || arrow_mode == 2) move_bfo(step_hz);
}

void tune_by_wheel(int32_t clicks) {
  if (!(mix1_bins_per_hz > 0)) return;
  // The wheel setting is a power of two in 1/256 bins: at 8 one click is a whole bin, or 10 Hz
  // with 0.1 bins per Hz.
  float step = clicks * std::ldexp(1.0f, std::clamp(bg_par.mouse_wheel_step, -30, 30)) / mix1_bins_per_hz / 256;
  step_mix1_frequency(step, bg_par.arrow_mode);
}

void wg_pick_handler() {
  // Starting at 1 spares channel 0, which is being tuned, and frees other channels it is dragged
  // onto.
  float f = find_pick_frequency(1);
  int32_t changed = set_mix1_frequency(0, f);
  if (changed) {
    screen_request[SCREQ_FREQ_READOUT]++;
    if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) screen_request[SCREQ_HG_BOXES]++;
    // With AFC enabled the frequency scale waits for the release; without it the scale follows the
    // drag.
    if (!afc_enabled()) screen_request[SCREQ_BG_FREQ_SCALE]++;
  }
  if (mouse_left_state == 2) {
    if (changed) {
      if (afc_enabled()) screen_request[SCREQ_BG_FREQ_SCALE]++;
      wake_screen_thread();
    }
    narrowband_setup_count++;
    mouse_left_state = 0;
    clear_mouse_handler();
    return;
  }
  if (changed) {
    wake_screen_thread();
    fg_par.tune_freq = mix1_channel_freq[0];
    save_window_pars(WINPAR_FG);
  }
}

void pick_wg_right_mouse_handler() {
  if (!wg_window_open) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  int32_t i = box_under_mouse(wg_buttons, WG_BUTTON_COUNT);
  if (i >= 0) {
    save_mouse_rect(WindowRect{wg_par.ytop, wg_par.ybottom, wg_par.xleft, wg_par.xright, wg_par.yborder});
    install_mouse_handler(wg_right_box_handler, i + 1);
    return;
  }
  install_mouse_handler(wg_right_pick_handler, 1);
}

void wg_right_box_handler() {
  if (mouse_right_state != 2) return;
  if (mouse_button_number == WG_WAT_DB_ZERO) automatic_waterfall_zero();
  if (mouse_button_number == WG_FREQ_STRIP) recentre_view();
  end_mouse_action();
}

void show_wg_message(const char* text, int32_t line) {
  // Without a screen (a chain run on its own) the message goes to the
  // console.
  if (screen_buffer == nullptr || text_width <= 0 || text_height <= 0) {
    platform::console_print("%s\n", text);
    return;
  }
  const int32_t n = static_cast<int32_t>(std::strlen(text));
  // The text ends about four columns before the right edge; one too long for that starts at the
  // left edge instead.
  int32_t column = std::max(wg_par.xleft / text_width + 1, wg_par.xright / text_width - n - 4);
  // The message lines lie in the spectrum area, which the screen thread
  // draws while it holds the power sums; output and input threads report
  // from their own loops.
  enter_critical(1);
  set_text_colour(15);
  write_text(column, wg_par.ybottom / text_height - line - 2, text);
  set_text_colour(7);
  leave_critical(1);
}
