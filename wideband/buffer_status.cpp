/*
 * Turns the read and write positions of the receive chain's rings into amounts waiting, divides
 * them by the stage's rate to get seconds, and draws the results as text in the bottom left
 * corner. The fill routines store their figures in shared globals, so compute_buffer_delays has to
 * run before show_delay_figures prints them; show_rate_status keeps that order. The two make
 * functions paint labels and background, and each clears the other box's flag, so one box at most
 * is on after either has run. The show functions later write numbers beside those labels, which
 * means that both sides must use the same row and column arithmetic.
 */
#include "wideband/buffer_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/hardware.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/replay.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "wideband/block_completion.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/strong_signals.h"
#include "wideband/wideband_thread.h"

int32_t timf1_fill_frames;
float timf1_fill_seconds;
float fft1_fill_transforms;
float fft1_fill_seconds;
float timf2_fill_transforms;
float timf2_fill_seconds;
float fft2_fill_transforms;
float fft2_fill_seconds;
int32_t timf3_fill_points;
float timf3_fill_seconds;
float fft3_fill_transforms;
float fft3_fill_seconds;
float baseb_fill_points;
float baseb_fill_seconds;
// Output audio is counted in two places: frames still in the program's own ring, and frames the
// sound device reports as used. Both go into the total delay.
float da_ring_seconds;
float da_device_seconds;
float total_delay_seconds;
std::atomic<int32_t> amplitude_margins_on;
std::atomic<int32_t> delay_box_on;
std::atomic<int32_t> timf2_peak[4];
std::atomic<int32_t> fft1_back_peak[4];
std::atomic<int32_t> fft2_peak[2];
std::atomic<float> measured_ad_rate{-1};

namespace {

// The colour in which the box areas are painted while a box is shown.
constexpr int32_t BOX_COLOUR = 38;

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }

// An amount over a rate; nothing is waiting when the rate is not known yet.
float per(double amount, double rate) { return rate > 0 ? static_cast<float>(amount / rate) : 0; }

int32_t last_line() { return screen_last_line; }

// Text cells are counted from the top-left pixel of the cell.
void fill_text_cells(int32_t first_col, int32_t last_col, int32_t first_line, int32_t last_line_no,
                     int32_t colour) {
  // Both ends of each range are included, hence the added 1: columns 0 to 27 cover 28 cells.
  fill_box(first_col * text_width, first_line * text_height, (last_col - first_col + 1) * text_width,
           (last_line_no - first_line + 1) * text_height, colour);
}

void write_margin(int32_t column, int32_t line, int32_t peak) {
  char text[32];
  // The trailing blank wipes the last digit of a longer number written here before.
  snprintf(text, sizeof text, "%2.2f ", amplitude_margin(peak));
  write_text(column, line, text);
}

// A delay figure, cut to its first five characters unless asked otherwise.
void write_seconds(int32_t column, int32_t line, float seconds, bool whole = false, bool space = true) {
  char text[32];
  // The format yields at least five characters for a finite number, so 0.123 stays complete while
  // 12.345 is cut to 12.34. The cut also removes the trailing blank, so `space` makes a difference
  // only together with `whole`.
  snprintf(text, sizeof text, space ? "%1.3f " : "%1.3f", seconds);
  if (!whole) text[5] = 0;
  write_text(column, line, text);
}

// Line of the timf3 figures: one lower without the second FFT.
int32_t delay_box_mid_line() { return second_fft() ? last_line() - 3 : last_line() - 2; }

void fill_timf3_fft3_baseband() {
  // Adding the ring size before masking keeps the distance right after the writer has wrapped: in
  // a ring of 1024 with mask 1023, write position 10 and read position 1000 give 34. The lower
  // bound of 1 on the divisor prevents a division by zero while sizes are unset.
  timf3_fill_points = ((timf3_wr - timf3_fft3_rd + timf3_size) & timf3_mask) / std::max(1, floats_per_bin);
  timf3_fill_seconds = per(timf3_fill_points, timf3_sampling_speed);
  fft3_fill_transforms = per((fft3_wr - fft3_baseb_rd + fft3_ring_floats) & fft3_mask, fft3_block);
  // Transforms are turned back into timf3 points by the number of new points per transform, so
  // that overlapping samples are not counted twice.
  fft3_fill_seconds = per(static_cast<double>(fft3_fill_transforms) * fft3_new_points, timf3_sampling_speed);
  // This ring wraps by a conditional addition and not by a mask, so its size need not be a power
  // of two.
  int32_t points = baseb_write_index - baseb_output_index;
  if (points < 0) points += baseb_size;
  baseb_fill_points = static_cast<float>(points);
  baseb_fill_seconds = per(points, baseband_sampling_speed);
}

void fill_rx_output() {
  const int32_t frame_bytes = std::max(1, rx_daout_bytes * rx_daout_channels);
  const int32_t frames = ((rxda_write_pos - rxda_read_pos + rxda_buffer_size) & rxda_mask) / frame_bytes;
  da_ring_seconds = per(frames, genparm[GENPARM_OUTPUT_SPEED]);
  // The device figure counts only while the output thread runs. Otherwise the delay is zero and
  // the minimum is put back to the whole buffer, so that a later, smaller fill can register as a
  // new low.
  if (thread_status[THREAD_RXDA] == THRSTAT_RUNNING) {
    da_device_seconds = per(snd[RXDA].used_frames, genparm[GENPARM_OUTPUT_SPEED]);
  } else {
    da_device_seconds = 0;
    snd[RXDA].min_used_frames = snd[RXDA].tot_frames;
  }
}

float fft1_fill_by_floats() {
  // The mask plus one stands for the ring size here. The result may be a fraction, because the
  // position can lie inside a transform.
  return per((fft1_wr_pos - fft1_back_rd + fft1_mask + 1) & fft1_mask, fft1_transform_floats);
}

// The delay ends at the fft1 stage when no signal is selected.
void end_without_signal(float total) {
  total_delay_seconds = total;
  da_ring_seconds = 0;
  da_device_seconds = 0;
}

void show_delay_figures() {
  // Columns 6 and 19 lie to the right of the labels that make_delay_box writes on the same rows.
  // Moving a row here requires the same move there.
  const int32_t l = last_line();
  const int32_t m = delay_box_mid_line();
  write_seconds(19, l, total_delay_seconds, true);
  write_seconds(6, l - 1, timf1_fill_seconds);
  write_seconds(19, l - 1, fft1_fill_seconds, false, false);
  if (second_fft()) {
    write_seconds(6, l - 2, timf2_fill_seconds);
    write_seconds(19, l - 2, fft2_fill_seconds, true);
  }
  write_seconds(6, m, timf3_fill_seconds);
  write_seconds(19, m, fft3_fill_seconds);
  write_seconds(6, m - 1, baseb_fill_seconds);
  write_seconds(19, m - 1, da_ring_seconds);
  write_seconds(6, m - 2, da_device_seconds);
  const int32_t frame_bytes = std::max(1, rx_daout_bytes * rx_daout_channels);
  // The two low-water marks have different units: rxda_min_fill is in bytes and is divided by the
  // frame size, min_used_frames is already in frames. A negative minimum is shown as zero.
  int32_t min_frames = (ui.native_alsa & SND_PA_RXDA) ? rxda_min_fill / frame_bytes : snd[RXDA].min_used_frames;
  write_seconds(19, m - 2, per(std::max(0, min_frames), genparm[GENPARM_OUTPUT_SPEED]));
  if ((ui.network_flag & NET_SEND_MASK) != 0) {
    char text[40];
    snprintf(text, sizeof text, "NetWT  %1.3f", net_send_time_max.load());
    write_text(28, m - 2, text);
    snprintf(text, sizeof text, "NetERR %1.3f", net_wait_time_max.load());
    write_text(28, m - 1, text);
  }
}

// Rates are shown as whole Hz; a value that cannot be one shows as 0.
int32_t whole_hz(float rate) {
  // Converting an out-of-range float to an integer is undefined in C++, so the range is tested
  // first. The negated form also catches NaN, for which both comparisons are false. The upper
  // constant rounds to 2147483648 as a float, which is why the comparison must be strict.
  if (!(rate > -2147483648.0f && rate < 2147483647.0f)) return 0;
  return static_cast<int32_t>(rate);
}

}  // namespace

float amplitude_margin(int32_t peak) {
  // A peak of 32768 gives 0 dB and 16384 gives about 6.02 dB. Peaks below 1 are raised to 1, which
  // avoids the logarithm of zero and limits the margin to about 90.3 dB.
  return static_cast<float>(-20 * std::log10(std::max(1, peak) * (1.0 / 32768)));
}

void reset_amplitude_peaks() {
  // The entries are cleared by separate atomic stores, not as one set, so a concurrent reader can
  // see old and new peaks side by side.
  for (auto& p : timf2_peak) p = 0;
  for (auto& p : fft1_back_peak) p = 0;
  for (auto& p : fft2_peak) p = 0;
}

int32_t get_timf1_fill() {
  // In these replay states nothing is counted as waiting in the input ring, so the fill is
  // reported as zero whatever the ring positions are.
  if (replay_state > 1) {
    timf1_fill_frames = 0;
    timf1_fill_seconds = 0;
    return 0;
  }
  // Bytes become frames before the rate is applied: 4096 waiting bytes with a frame size of 4 are
  // 1024 frames, or about 21 ms at 48000 Hz.
  timf1_fill_frames = ((timf1_wr + timf1_bytes - timf1_fft1_rd) & timf1_mask) / std::max(1, snd[RXAD].framesize);
  timf1_fill_seconds = per(timf1_fill_frames, ui.rx_ad_speed);
  return timf1_fill_frames;
}

void get_timf2_fft2_fill() {
  timf2_fill_transforms = per((timf2_wr - timf2_fft2_rd + timf2_mask + 1) & timf2_mask, timf2_step);
  timf2_fill_seconds = timf2_fill_transforms * fft1_seconds;
  // The fft2 fill is a difference of slot numbers and therefore a whole count of transforms, while
  // the timf2 fill above is a float distance over the step and can be fractional.
  fft2_fill_transforms = static_cast<float>((fft2_index - mix1_fft2_slot + fft2_stored_transforms) & fft2_slot_mask);
  fft2_fill_seconds = fft2_fill_transforms * fft2_transform_time;
}

void compute_buffer_delays() {
  get_timf1_fill();
  float t = timf1_fill_seconds;
  // A negative frequency in the first mixer channel means that no signal is selected. The later
  // stages are then left out of the total.
  const bool selected = mix1_channel_freq[0] >= 0;
  if (second_fft()) {
    fft1_fill_transforms = fft1_fill_by_floats();
    fft1_fill_seconds = fft1_fill_transforms * fft1_seconds;
    t += fft1_fill_seconds;
    if (!selected) {
      timf2_fill_seconds = 0;
      fft2_fill_seconds = 0;
      end_without_signal(t);
      return;
    }
    get_timf2_fft2_fill();
    t += timf2_fill_seconds + fft2_fill_seconds;
  } else {
    // Without a second FFT and without a selected signal, the total is the timf1 delay alone and
    // the fft1 figure shows zero.
    if (!selected) {
      fft1_fill_seconds = 0;
      end_without_signal(timf1_fill_seconds);
      return;
    }
    // With these two parameters on, the fft1 reader is followed by its slot index, so the fill is
    // a whole number of transforms. Otherwise it comes from the float position.
    if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0) {
      fft1_fill_transforms =
          static_cast<float>((fft1_wr_index - fft1_back_index + fft1_stored_transforms) & fft1_slot_mask);
    } else {
      fft1_fill_transforms = fft1_fill_by_floats();
    }
    fft1_fill_seconds = fft1_fill_transforms * fft1_seconds;
    t += fft1_fill_seconds;
  }
  fill_timf3_fft3_baseband();
  fill_rx_output();
  total_delay_seconds =
      t + timf3_fill_seconds + fft3_fill_seconds + baseb_fill_seconds + da_ring_seconds + da_device_seconds;
}

void show_amplitude_margins() {
  const int32_t l = last_line();
  if (second_fft()) {
    char text[32];
    // The square root turns the stored level into an amplitude; the bound at zero keeps a negative
    // level from producing NaN.
    snprintf(text, sizeof text, "%6.2f  ", std::sqrt(std::max(0.0f, strong_noise_level)));
    write_text(20, l, text);
  }
  for (int32_t i = 0; i < std::min(ui.rx_ad_channels, 4); i++) write_margin(5 + 6 * i, l - 1, ad_peak[i]);
  if (!second_fft()) return;
  const int32_t rf = std::min(ui.rx_rf_channels, 2);
  int32_t line = l - 1;
  // `line` follows the lowest free row: with the fft2 row shown, the four rows below this block's
  // test lie at l - 3 to l - 6, without it at l - 2 to l - 5. make_buffer_status_box shifts its
  // labels by the same rule.
  if (fft2_is_mmx) {
    line = l - 2;
    for (int32_t i = 0; i < rf; i++) write_margin(10 + 6 * i, line, fft2_peak[i]);
  }
  if (!back_fft_is_mmx) return;
  for (int32_t i = 0; i < rf; i++) {
    // The two arrays are indexed in different orders. Channel 1 reads timf2_peak[1] and [3], but
    // fft1_back_peak[2] and [3].
    write_margin(10 + 6 * i, line - 1, timf2_peak[i]);
    write_margin(10 + 6 * i, line - 2, timf2_peak[i + 2]);
    write_margin(10 + 6 * i, line - 3, fft1_back_peak[2 * i]);
    write_margin(10 + 6 * i, line - 4, fft1_back_peak[2 * i + 1]);
  }
}

void show_rate_status() {
  // The atomic is read once, so that the tests and the printed text use the same value.
  const float measured = measured_ad_rate;
  // The message needs a deviation of more than 1 %: at a nominal 48000 Hz, rates from 47520 to
  // 48480 pass. The test for a positive rate leaves out the -1 that stands for no measurement.
  if (!realtime_checks_off && ui.rx_ad_device_no != RXDEV_NETWORK && measured > 0 &&
      (measured > 1.01f * ui.rx_ad_speed || measured < 0.99f * ui.rx_ad_speed)) {
    char text[80];
    snprintf(text, sizeof text, "RX A/D SPEED ERROR: %dHz (nominal %dHz)", whole_hz(measured), ui.rx_ad_speed);
    show_wg_message(text, 1);
  }
  if (!delay_box_on) return;
  compute_buffer_delays();
  show_delay_figures();
  const int32_t l = last_line();
  char text[80];
  const float da_rate = measured_da_speed;
  if (da_rate > 0) {
    snprintf(text, sizeof text, "D/A:%dHz ", whole_hz(da_rate));
    write_text(14, l - 8, text);
  }
  snprintf(text, sizeof text, "A/D:%dHz ", whole_hz(measured));
  write_text(0, l - 8, text);
  snprintf(text, sizeof text, "DMA:  A/D:%.0f Hz   D/A:%.0f Hz     ", snd[RXAD].interrupt_rate,
           snd[RXDA].interrupt_rate);
  write_text(0, l - 7, text);
}

void make_buffer_status_box() {
  // The other box is erased first because the two areas overlap. The caller sets the margins flag
  // beforehand; when it is zero, this call just erases.
  if (delay_box_on) clear_delay_box_area(0);
  clear_margin_box_area(amplitude_margins_on ? BOX_COLOUR : 0);
  delay_box_on = 0;
  if (!amplitude_margins_on) return;
  const int32_t l = last_line();
  int32_t line = l - 1;
  if (second_fft()) write_text(14, l, "Floor");
  write_text(0, l - 1, "A/D");
  if (second_fft()) {
    if (fft2_is_mmx) {
      write_text(4, l - 2, "fft2");
      line = l - 2;
    }
    if (back_fft_is_mmx) {
      write_text(0, line - 1, "timf2 Wk");
      write_text(0, line - 2, "timf2 St");
      write_text(2, line - 3, "fft1 Wk");
      write_text(2, line - 4, "fft1 St");
      line -= 4;
    }
  }
  // The title goes directly above the last label row. With both optional groups shown, that is l -
  // 7, the top row that clear_margin_box_area covers.
  write_text(0, line - 1, "Amplitude margins (dB)");
}

void make_delay_box() {
  if (amplitude_margins_on) clear_margin_box_area(0);
  clear_delay_box_area(delay_box_on ? BOX_COLOUR : 0);
  // Dropping this flag also ends the peak tracking that depends on it.
  amplitude_margins_on = 0;
  if (!delay_box_on) return;
  const int32_t l = last_line();
  const int32_t m = delay_box_mid_line();
  write_text(14, l, "Tot");
  write_text(2, l - 1, "Raw");
  write_text(13, l - 1, "fft1");
  if (second_fft()) {
    write_text(0, l - 2, "timf2");
    write_text(13, l - 2, "fft2");
  }
  write_text(0, m, "timf3");
  write_text(13, m, "fft3");
  write_text(0, m - 1, "baseb");
  write_text(14, m - 1, "buf");
  write_text(0, m - 2, "D/A");
  write_text(14, m - 2, "MIN");
  // The title lands on l - 6 with the second FFT and on l - 5 without it, which leaves l - 7 and l
  // - 8 to the rates from show_rate_status.
  write_text(6, m - 3, "Delay times");
}

void clear_margin_box_area(int32_t colour) { fill_text_cells(0, 27, last_line() - 7, last_line(), colour); }

void clear_delay_box_area(int32_t colour) {
  const int32_t l = last_line();
  fill_text_cells(0, 25, l - 7, l, colour);
  // The A/D and D/A rates stand one row above the box, so that row is cleared separately.
  fill_text_cells(0, 39, l - 8, l - 8, colour);
  // The screen thread's load cells lie in the same grid.
  int32_t column = 30;
  int32_t line = l;
  for (int32_t n = 0; n < THREAD_COUNT; n++) {
    if (thread_command[n] == THRCMD_NONE) continue;
    // A cell is ten blanks and one column of gap, and the walk moves one row up when the next cell
    // would not fit. With a last column of 79, a row holds cells at 30, 41, 52 and 63. Threads
    // without a command take no cell.
    if (column + 11 > screen_last_col) {
      column = 30;
      line--;
    }
    write_text(column, line, "          ");
    column += 11;
  }
}
