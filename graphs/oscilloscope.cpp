/*
 * Turns fft1 transforms back into time samples and draws their amplitude and sample-to-sample
 * phase step as two traces. The screen's loop wakes on new FFT data, converts the waiting slots
 * into a ring laid in the timf2_float memory and, once enough samples are fresh, searches a
 * trigger and draws around it. The trigger's ring position travels in timf2_limited, negative
 * until a search has been made, and osc_write_pos tells search and drawing where the data ends.
 * Conversion and picture must be set up before the loop and the key texts, which use their buffers
 * and geometry.
 */
#include "graphs/oscilloscope.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphs/adtest.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft_kernels.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<float> osc_ampl_scale{1};
// Ring samples per screen column; readers raise values below 1 to 1.
std::atomic<int32_t> osc_time_scale{1};
// Pixels per radian of phase step between two samples.
std::atomic<float> osc_freq_scale{500};
std::atomic<int32_t> osc_trigger_mode{0};
// Counted in samples, not floats: the ring position that the next converted sample takes.
int32_t osc_write_pos;

namespace {

constexpr int32_t LOG_DISPLAY = 1;
constexpr int32_t LINE_DISPLAY = 2;
// The style of the traces now on the screen, while LINE_DISPLAY is the style wanted for the next
// drawing.
constexpr int32_t DRAWN_AS_LINES = 4;
// 1 / (2 pi * 1000): radians per sample times samples per second gives kHz.
constexpr double KHZ_PER_RADIAN_HZ = 0.00015915494309189535;
const char* const trigger_names[4] = {"Low rise", "Low fall", "High rise", "High fall"};

// The converter: its transform tables, the stored second half of the last
// transform and the phase of the last sample.
struct Converter {
  float* ring = nullptr;
  int32_t mask = 0;
  int32_t size = 0;
  int32_t bits = 0;
  float factor = 0;
  float last_phase = 0;
  std::vector<SinCos> sincos;
  std::vector<uint16_t> bitrev;
  std::vector<float> work;
  std::vector<float> tail;
} conv;

// The picture: geometry, where the trigger search has looked, and the rows
// of the traces drawn.
struct Picture {
  int32_t yb, yt, yf, step;
  int32_t searched;
  std::vector<int32_t> amp_row;
  std::vector<int32_t> freq_row;
} pic;

// The mask wraps positions before the start as well as past the end, so callers may pass unwrapped
// sums; this needs a ring length that is a power of two.
float* amplitude(int32_t pos) { return conv.ring + 2 * static_cast<int64_t>(pos & conv.mask); }

float input_bandwidth() { return fft1_bandwidth > 0 ? fft1_bandwidth : 1.0f; }

void draw_trace(const std::vector<int32_t>& rows, int32_t columns, bool lines, uint8_t colour) {
  for (int32_t x = 0; x < columns; x++) {
    if (lines && x > 0)
      draw_line(x - 1, rows[x - 1], x, rows[x], colour);
    else
      set_pixel(x, rows[x], colour);
  }
}

// How many entries of the row arrays are on the screen; 0 makes the first erase do nothing.
int32_t drawn_columns = 0;

// Draws the old rows again in colour 0. It must run before the rows are overwritten and in the
// style they were drawn in, or remains of the old traces would stay.
void erase_traces() {
  const bool lines = (test_screen_flags & DRAWN_AS_LINES) != 0;
  test_screen_flags &= ~DRAWN_AS_LINES;
  draw_trace(pic.amp_row, drawn_columns, lines, 0);
  draw_trace(pic.freq_row, drawn_columns, lines, 0);
}

void draw_grid() {
  // The test of the step keeps a screen too low for ten divisions from looping for ever.
  for (int32_t y = pic.yb - pic.step; y > pic.yt && pic.step > 0; y -= pic.step)
    draw_hline(0, y, screen_width - 1, 3);
  draw_hline(0, pic.yb, screen_width - 1, 7);
  for (int32_t x = 0; x < screen_width && pic.step > 0; x += pic.step)
    draw_line(x, pic.yb, x, pic.yb + text_height / 2, 15);
}

int32_t clamp_row(double y) {
  return static_cast<int32_t>(std::clamp(y, static_cast<double>(pic.yt), static_cast<double>(pic.yb)));
}

// Both traces from a quarter screen before the trigger.
void draw_picture() {
  const int32_t trigger = timf2_limited;
  if (trigger < 0 || conv.ring == nullptr) return;
  erase_traces();
  draw_grid();
  const float trigger_step = amplitude(trigger)[1];
  set_text_colour(12);
  char text[80];
  std::snprintf(text, sizeof text, "%f kHz   ", -trigger_step * input_bandwidth() * KHZ_PER_RADIAN_HZ);
  write_text_px(5 * text_width, pic.yb + 4 * text_height, text);
  const int32_t inc = std::max(1, osc_time_scale.load());
  // With 1000 columns and a time scale of 2 the picture starts 501 samples before the trigger.
  int32_t pos = (trigger - 1 - inc * screen_width / 4) & conv.mask;
  set_text_colour(7);
  std::snprintf(text, sizeof text, "%d          ", pos);
  write_text_px(5 * text_width, pic.yb + 5 * text_height, text);
  const float ampl_scale = osc_ampl_scale;
  const float freq_scale = osc_freq_scale;
  const bool log_display = (test_screen_flags & LOG_DISPLAY) != 0;
  const bool lines = (test_screen_flags & LINE_DISPLAY) != 0;
  int32_t x = 0;
  for (; x < screen_width && pos != (osc_write_pos & conv.mask); x++) {
    const float* sample = amplitude(pos);
    double d = sample[0] * ampl_scale;
    // Two grid steps per decade with 0.1 on the baseline: a scaled amplitude of 1 lies 2 steps up,
    // 10000 lies 10. The floor of 1e-10 keeps the logarithm finite for silence, which is then
    // clamped to the baseline.
    if (log_display) d = (std::log10(std::max(d, 1e-10)) + 1) * 2 * pic.step;
    pic.amp_row[x] = clamp_row(pic.yb - d);
    // Measured against the trigger's own step, so the trace crosses row yf at the trigger and
    // shows deviations from its frequency.
    pic.freq_row[x] = clamp_row(pic.yf - (sample[1] - trigger_step) * freq_scale);
    // The walk may pass the write position between two of its steps.
    for (int32_t k = 0; k < inc && pos != (osc_write_pos & conv.mask); k++) pos = (pos + 1) & conv.mask;
  }
  drawn_columns = x;
  draw_trace(pic.amp_row, x, lines, 15);
  draw_trace(pic.freq_row, x, lines, 12);
  if (lines) test_screen_flags |= DRAWN_AS_LINES;
  refresh_screen();
}

int32_t fft1_waiting() { return (fft1_corr_index - fft1_back_index + fft1_stored_transforms) & fft1_slot_mask; }

// Slot number and float offset describe the same place and must move together.
void place_fft1_read(int32_t slot) {
  fft1_back_index = slot;
  fft1_back_rd = slot * fft1_transform_floats;
}

void skip_to_writers() { place_fft1_read(fft1_corr_index); }

// Converts what waits and, every 25th of a second of samples, looks for a
// trigger and draws.
void process_fft1() {
  bool converted = false;
  // Two slots are left waiting behind the writer.
  while (fft1_waiting() > 2 && !kill_all_flag) {
    convert_osc_transform(fft1_buf + fft1_back_rd.load());
    place_fft1_read((fft1_back_index + 1) & fft1_slot_mask);
    converted = true;
  }
  if (!converted) return;
  const int32_t fresh = (osc_write_pos - pic.searched) & conv.mask;
  // At 96000 samples per second nothing is drawn until more than 3840 new samples have come; until
  // then they stay counted as unsearched.
  if (fresh <= ui.rx_ad_speed / 25) return;
  const int32_t span = screen_width * std::max(1, osc_time_scale.load());
  timf2_limited = find_osc_trigger(conv.ring, conv.mask, pic.searched, osc_write_pos, span, osc_trigger_mode);
  pic.searched = osc_write_pos;
  draw_picture();
}

// A height of 1000 gives rows 800, 100 and 500 and a step of 70. The row arrays hold one entry per
// screen column, the most that a drawing fills.
void set_up_picture() {
  const int32_t h = screen_height;
  pic.yb = static_cast<int32_t>(0.8 * h);
  pic.yt = static_cast<int32_t>(0.1 * h);
  pic.yf = static_cast<int32_t>(0.5 * h);
  pic.step = (pic.yb - pic.yt) / 10;
  pic.searched = 0;
  pic.amp_row.assign(static_cast<size_t>(screen_width), pic.yb);
  pic.freq_row.assign(static_cast<size_t>(screen_width), pic.yb);
  drawn_columns = 0;
  for (int32_t x = 0; x < screen_width; x++) set_pixel(x, pic.yb, 15);
}

}  // namespace

void start_osc_conversion(float* ring, int32_t ring_samples) {
  conv.ring = ring;
  conv.mask = ring_samples - 1;
  conv.size = fft1_size;
  conv.bits = 0;
  while ((1 << conv.bits) < conv.size) conv.bits++;
  conv.factor = static_cast<float>(0.2 * screen_height / (std::sqrt(static_cast<double>(fft1_size)) * 65536));
  conv.last_phase = 0;
  conv.sincos.assign(static_cast<size_t>(conv.size), SinCos{});
  conv.bitrev.assign(static_cast<size_t>(conv.size), 0);
  make_fft_tables(0, conv.bits, conv.size, conv.sincos.data(), conv.bitrev.data());
  conv.work.assign(2 * static_cast<size_t>(conv.size), 0.0f);
  // Half a transform of complex values; zeros let the first transform overlap with silence.
  conv.tail.assign(static_cast<size_t>(conv.size), 0.0f);
  osc_write_pos = 0;
}

void convert_osc_transform(const float* slot) {
  const int32_t n = conv.size;
  const int32_t half = n / 2;
  const int32_t fp = floats_per_bin;
  const bool iq = (ui.rx_input_mode & IQ_DATA) != 0;
  std::fill(conv.work.begin(), conv.work.end(), 0.0f);
  for (int32_t b = std::max(0, fft1_first_bin); b <= std::min(fft1_last_bin, n - 1); b++) {
    // IQ data has its bins rotated by half the size: with 8 bins, bin 0 goes to 4 and bin 4 to 0.
    const int32_t to = iq ? (b + half) % n : b;
    conv.work[2 * to] = slot[static_cast<int64_t>(b) * fp];
    conv.work[2 * to + 1] = slot[static_cast<int64_t>(b) * fp + 1];
  }
  fft_radix2_dif_fwd(n, conv.bits, conv.work.data(), conv.sincos.data(), conv.bitrev.data(), 0);
  // Overlap-add: the first half of this transform is summed with the stored second half of the
  // previous one, so each call yields size / 2 samples and slots must come in order.
  for (int32_t j = 0; j < half; j++) {
    const float x = conv.work[2 * j] + conv.tail[2 * j];
    const float y = conv.work[2 * j + 1] + conv.tail[2 * j + 1];
    const float a = conv.factor * std::sqrt(x * x + y * y);
    float phase = 0;
    float step = 0;
    if (a != 0) {
      phase = std::atan2(y, x);
      step = phase - conv.last_phase;
      // Brings the difference back to -pi .. pi: from phase 3.0 to -3.0 the raw step is -6.0,
      // which becomes about 0.28.
      if (step > static_cast<float>(M_PI)) step -= static_cast<float>(2 * M_PI);
      if (step < -static_cast<float>(M_PI)) step += static_cast<float>(2 * M_PI);
    }
    conv.last_phase = phase;
    float* sample = amplitude(osc_write_pos + j);
    sample[0] = a;
    sample[1] = step;
  }
  std::copy(conv.work.begin() + n, conv.work.end(), conv.tail.begin());
  osc_write_pos = (osc_write_pos + half) & conv.mask;
}

// Finds the highest amplitude in the new stretch, then walks from it to the chosen edge: back in
// time for a rise, forward for a fall. With amplitudes 0.1, 0.1, 0.5, 1.5, 2.0 at positions 10 to
// 14, mode 0 has the threshold 0.2, meets 0.1 at 11 and returns 10; mode 2 has 1.9, meets 1.5 at
// 13 and returns 12.
int32_t find_osc_trigger(const float* ring, int32_t mask, int32_t searched, int32_t write, int32_t span,
                         int32_t mode) {
  auto amp = [&](int32_t pos) { return ring[2 * static_cast<int64_t>(pos & mask)]; };
  const int32_t s1 = (searched - span - 1) & mask;
  // Both ends lie a span back from the data's ends, so at least a screenful of samples follows the
  // trigger. With an unchanged span the next search begins where this one stopped.
  const int32_t s2 = (write - span - 1) & mask;
  int32_t peak_pos = s1;
  float peak = 0;
  for (int32_t p = s1; p != s2; p = (p + 1) & mask) {
    if (amp(p) > peak) {
      peak = amp(p);
      peak_pos = p;
    }
  }
  const bool high = mode >= 2;
  const bool rise = mode == 0 || mode == 2;
  const float threshold = (high ? 0.95f : 0.1f) * peak;
  if (rise) {
    // A rise may begin before the new stretch, so the walk may go one span further back. When all
    // amplitudes are zero nothing falls below the threshold and this limit is the result.
    const int32_t limit = (s1 - span - 1) & mask;
    for (int32_t p = peak_pos; p != limit; p = (p - 1) & mask)
      if (amp(p) < threshold) return (p - 1) & mask;
    return limit;
  }
  for (int32_t p = peak_pos; p != s2; p = (p + 1) & mask)
    if (amp(p) < threshold) return (p + 1) & mask;
  return s2;
}

void show_oscilloscope_keys() {
  const int32_t bw = static_cast<int32_t>(input_bandwidth());
  if (test_screen_paused) {
    clear_lines(0, 0);
    set_text_colour(14);
    write_text(10, 0, "Press R to restart sampling.");
  } else {
    set_text_colour(7);
    write_text(10, 0, "Press P for PAUSE to view data in memory.");
  }
  set_text_colour(7);
  const int32_t mode = std::clamp(osc_trigger_mode.load(), 0, 3);
  write_textf(20, 2, "Trig mode: %s  (M to change)  ", trigger_names[mode]);
  write_textf(20, 3, "Display mode: %s  (L to change)  ", (test_screen_flags & LOG_DISPLAY) ? "Log" : "Lin");
  write_text(20, 4, "W to toggle between line or pixels");
  char text[96];
  std::snprintf(text, sizeof text, "+/-: Amplitude scale %f     ", osc_ampl_scale.load());
  write_text_px(5 * text_width, pic.yb + text_height, text);
  // Time per grid step, taking the bandwidth as the sample rate: 70 pixels at scale 1 and 96000 Hz
  // are about 0.73 ms.
  std::snprintf(text, sizeof text, "I/D: Time scale %f ms ",
                pic.step * osc_time_scale.load() * 1000.0 / std::max(1, bw));
  // Frequency per grid step: 70 pixels at scale 500 are 0.14 radians, at 96000 Hz about 2.14 kHz.
  write_text_px(5 * text_width, pic.yb + 2 * text_height, text);
  std::snprintf(text, sizeof text, "%c/%c: Frequency scale %f kHz ", 24, 25,
                pic.step * input_bandwidth() * 0.0005 / (osc_freq_scale.load() * M_PI));
  write_text_px(5 * text_width, pic.yb + 3 * text_height, text);
  refresh_screen();
}

// Works from the ring and the last trigger, so changed scales can be shown without new samples.
void redraw_oscilloscope_grid() { draw_picture(); }

void run_oscilloscope_screen() {
  constexpr int32_t me = THREAD_POWT;
  timf2_limited = -1;
  amplitude_margins_on = 1;
  osc_ampl_scale = 1;
  osc_freq_scale = 500;
  osc_time_scale = 1;
  osc_trigger_mode = 0;
  test_screen_flags = 0;
  test_screen_paused = 0;
  // Two floats per sample, hence half the float count.
  const int32_t ring_samples = (timf2_mask + 1) / 2;
  start_osc_conversion(timf2_float, ring_samples);
  set_up_picture();
  show_oscilloscope_keys();
  // The ring must hold at least two transforms' length. A command other than run or pause ends the
  // loop.
  while (!kill_all_flag && timf2_float != nullptr && ring_samples >= 2 * fft1_size) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_RUN) {
      thread_status[me] = THRSTAT_RUNNING;
      skip_to_writers();
      while (thread_command[me] == THRCMD_RUN && !kill_all_flag) {
        wait_event(EVENT_FFT_DATA);
        if (test_screen_paused)
          skip_to_writers();
        else
          process_fft1();
      }
    } else if (command == THRCMD_PAUSE) {
      thread_status[me] = THRSTAT_PAUSED;
      while (thread_command[me] == THRCMD_PAUSE && !kill_all_flag) {
        wait_event(EVENT_FFT_DATA);
        // Keeps the reader level with the writer, so that running again starts with new data and
        // not with a backlog.
        skip_to_writers();
      }
    } else {
      break;
    }
  }
  thread_body_end(me);
}
