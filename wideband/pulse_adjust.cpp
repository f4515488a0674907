/*
 * Takes the newest window of raw input from the timf1 ring again and again, shows its levels,
 * finds the pulses in its power and draws one stretch of traces around a pulse. Each window goes
 * through level display, power without DC, smoothing, interval search and spacing estimate, and a
 * step that finds nothing usable ends the window but not the thread. The power arrays lie in
 * fft1_buf and the intervals in cal_work, so no other user of those may run at the same time. The
 * results stay in pulse_spacing and pulse_peak_ratio.
 */
#include "wideband/pulse_adjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

float pulse_spacing;
float pulse_peak_ratio;

namespace {

constexpr int32_t me = THREAD_C_IN;
constexpr int32_t FULL_SCALE_16 = 32752;
constexpr double FULL_SCALE_32 = 32752.0 * 65536.0;
constexpr int32_t MAX_VALUES = 4;

// The waveform traces of each input format.
struct TraceFormat {
  // Scales a sample divided by the pulse amplitude to a fraction of the plot height. 26214.4 is
  // 0.4 x 65536, which takes out the 65536 that analyse_window puts into the amplitude of 16-bit
  // input.
  double factor;
  // Largest deviation from the centre line, as a fraction of the plot height; it keeps a trace
  // from running far into its neighbour.
  double clamp;
  double centre[MAX_VALUES];
};
constexpr TraceFormat trace_formats[8] = {
    {26214.4, 0.45, {0.5}},
    {0.4, 0.45, {0.5}},
    {13107.2, 0.22, {0.25, 0.75}},
    {0.4, 0.22, {0.25, 0.75}},
    {26214.4, 0.45, {0.5, 0.5}},
    {0.4, 0.45, {0.5, 0.5}},
    {26214.4, 0.22, {0.25, 0.25, 0.75, 0.75}},
    {0.4, 0.22, {0.25, 0.25, 0.75, 0.75}},
};

struct Window {
  int32_t frames;  // F
  int32_t bytes;   // W
};

// The analysis window: the newest stretch of at most a second of input.
Window analysis_window() {
  const int32_t framesize = snd[RXAD].framesize;
  const int64_t per_second = int64_t{ui.rx_ad_speed} * framesize;
  int64_t w = std::min<int64_t>(timf1_bytes - 3 * int64_t{timf1_blockbytes}, per_second);
  // The window of zero frames makes run_pulse_adjust_thread skip its loop and go straight to its
  // end.
  if (w < per_second / 4 && fft1_size <= 32767) {
    tmverr(1241);
    return {0, 0};
  }
  int32_t frames = round_to_power_of_two(std::max<int64_t>(1, w / framesize)) / 2;
  Window window{frames, frames * framesize};
  // The power and smoothed arrays take 8 bytes a frame in fft1_buf, which is registered with 2 x
  // fft1_bytes. With the smallest frame, 2 bytes, this limit gives at most fft1_bytes / 4 frames,
  // and the two arrays just fit.
  if (window.bytes > fft1_bytes / 2) {
    window.bytes = fft1_bytes / 2;
    window.frames = window.bytes / framesize;
  }
  return window;
}

int32_t sample(int32_t read_pos, int32_t frame, int32_t value) {
  // The mask wraps the start of the frame, and the value's offset is added after it, so a frame
  // must not straddle the end of the ring.
  const int32_t at = (read_pos + frame * snd[RXAD].framesize) & timf1_mask;
  if ((ui.rx_input_mode & DWORD_INPUT) != 0) {
    int32_t v;
    std::memcpy(&v, timf1_buf + at + 4 * value, 4);
    return v;
  }
  int16_t v;
  std::memcpy(&v, timf1_buf + at + 2 * value, 2);
  return v;
}

// What lasts from one window to the next. The two array pointers are views into fft1_buf and own
// nothing.
struct Adjust {
  Window window;
  int32_t read_pos = 0;
  float peak_hold = 1;
  int32_t last_point = -1;  // of the traces drawn last, none yet
  float* power = nullptr;
  float* smoothed = nullptr;
};

// The input's reader sees how far this thread has read, so that an input
// that waits for room (a replay) goes on.
void set_read_pos(Adjust& a, int32_t position) {
  // The mask lets callers pass a position beyond the end of the ring.
  a.read_pos = position & timf1_mask;
  timf1_fft1_rd = a.read_pos;
}

void set_up_screen(Adjust& a) {
  pulse_peak_ratio = 0;
  cal_title_index = 5;
  show_calibration_title();
  write_text(3, 1, "Connect pulse generator to all antenna inputs");
  write_text(3, 2, "Press ENTER when OK.    (+),(-) for y-scale     E,C for x-scale");
  write_text(0, 3, "DC offset");
  write_text(5, 4, "Min");
  write_text(5, 5, "Max");
  write_text(3, 6, "Level");
  refresh_screen();
  // The screen was cleared: nothing of the traces is left to erase.
  a.last_point = -1;
  thread_status[me] = THRSTAT_RUNNING;
  // Starting at the write position leaves nothing waiting, so the first window after a start or a
  // pause holds new input only.
  set_read_pos(a, timf1_wr);
}

// Adding the ring size keeps the difference positive after a wrap: with 65536 bytes, writer at
// 1000 and reader at 65000, 1536 bytes wait. Equal positions count as an empty ring.
int32_t bytes_waiting(const Adjust& a) { return (timf1_wr - a.read_pos + timf1_bytes) & timf1_mask; }

// The level lines; the smallest peak becomes `pulse_peak_ratio`.
void show_levels(const double* mean, const int32_t* min, const int32_t* max, int32_t values) {
  const double full_scale = (ui.rx_input_mode & DWORD_INPUT) != 0 ? FULL_SCALE_32 : FULL_SCALE_16;
  double smallest = 3e38 / full_scale;
  for (int32_t k = 0; k < values; k++) {
    const int32_t column = 10 + 15 * k;
    write_textf(column, 3, " %4.2f ", mean[k]);
    write_textf(column, 4, " %d ", min[k]);
    write_textf(column, 5, " %d ", max[k]);
    // The minimum is converted before it is negated, because the most negative 32-bit value has no
    // positive counterpart in int32_t.
    const double peak = std::max(-static_cast<double>(min[k]), static_cast<double>(max[k]));
    if (min[k] <= -full_scale || max[k] >= full_scale)
      write_text(column, 6, "OVERFLOW");
    else
      write_textf(column, 6, " %1.6f%% ", 100 * peak / full_scale);
    smallest = std::min(smallest, peak / full_scale);
  }
  pulse_peak_ratio = static_cast<float>(smallest);
}

// The first index from `from` in steps of `step` at which four powers in a
// row are below `level`; -1 when the search passes `limit` (in steps).
int32_t quiet_edge(const float* power, int32_t from, int32_t step, int32_t end, float level) {
  // Each test reads three entries beyond i, so `end` must keep that distance from the array's
  // ends: the callers pass frames - 3 going up and 2 going down.
  for (int32_t i = from; step > 0 ? i < end : i > end; i += step) {
    if (power[i] < level && power[i + step] < level && power[i + 2 * step] < level && power[i + 3 * step] < level)
      return i;
  }
  // Without four quiet powers in a row the result is `end` itself; analyse_window then judges it
  // by its distance from the peak.
  return end;
}

// Of equal maxima the earliest wins, and an empty range gives `from`.
int32_t first_max(const float* power, int32_t from, int32_t to) {
  int32_t best = from;
  for (int32_t i = from + 1; i < to; i++)
    if (power[i] > power[best]) best = i;
  return best;
}

// A run of smoothed values above `threshold` from `from`: its start below
// `start_limit`, its end the first value below 5 % of the threshold (at most
// `end_limit`). False when no run starts.
bool pulse_region(const float* smoothed, int32_t from, int32_t start_limit, int32_t end_limit, float threshold,
                  int32_t& start, int32_t& end) {
  // The end level is twenty times lower than the start level, so ripple on a pulse does not split
  // it in two.
  int32_t i = from;
  while (i < start_limit && !(smoothed[i] > threshold)) i++;
  if (i >= start_limit) return false;
  start = i;
  while (i < end_limit && !(smoothed[i] < 0.05f * threshold)) i++;
  end = i;
  return true;
}

// The pulse intervals on the smoothed power; the first pulse in `p0`.
int32_t find_intervals(const Adjust& a, int32_t smooth_length, float threshold, int32_t& p0) {
  const int32_t frames = a.window.frames;
  const int32_t l = smooth_length;
  float* intervals = cal_work;
  int32_t start;
  int32_t end;
  int32_t from = l;
  for (;;) {
    if (!pulse_region(a.smoothed, from, frames - 3 * l, frames - l, threshold, start, end)) return 0;
    if (end >= frames - l) return 0;
    // A run that starts at the very first smoothed value was already under way when the window
    // opened. Its maximum may be cut off, so the search goes on behind it.
    if (start != l) break;
    from = end;
  }
  p0 = first_max(a.power, start, end);
  int32_t last = p0;
  int32_t count = 0;
  // The bound on count limits what is written to cal_work.
  while (count < fft1_size && pulse_region(a.smoothed, end, frames - l, frames - l, threshold, start, end)) {
    if (end >= frames - l) break;
    // The position comes from the unsmoothed power, which is sharper. A rejected maximum leaves
    // `last` alone, so the next interval still counts from the last accepted pulse; with l = 10,
    // maxima less than 40 frames after it are dropped.
    const int32_t q = first_max(a.power, start, end);
    // Ringing after a pulse is no pulse.
    if (q - last < 4 * l) continue;
    intervals[count++] = static_cast<float>(q - last);
    last = q;
  }
  return count;
}

// The pulses' S/N in dB from the smoothed power between them.
double pulse_snr(const Adjust& a, int32_t l) {
  const int32_t frames = a.window.frames;
  float mn = a.smoothed[l];
  float mx = a.smoothed[l];
  for (int32_t i = l; i < frames - l; i++) {
    mn = std::min(mn, a.smoothed[i]);
    mx = std::max(mx, a.smoothed[i]);
  }
  // First guess of a level between noise and pulses: with a maximum of 1e6 and a minimum of 5 it
  // is 50. The passes below move it until the mean under it can stand for the noise.
  double t = std::min(0.1 * mx, std::max(10.0 * mn, 1e-6 * mx));
  const int32_t total = frames - 2 * l;
  double noise = mx;
  bool done = false;
  for (int32_t pass = 0; pass < 9 && !done; pass++) {
    double sum = 0;
    int32_t c = 0;
    for (int32_t i = l; i < frames - l; i++) {
      if (a.smoothed[i] < t) {
        sum += a.power[i];
        c++;
      }
    }
    // With no value below t this is not a number, but the first branch then raises t and does not
    // use it.
    const double mean = sum / c;
    if (c < 0.4 * total) {
      t *= 3.333;
    } else if (c <= 0.6 * total) {
      noise = mean;
      done = true;
    } else if (4 * mean < t) {
      // Most of the window lies below t, yet t is far above the mean, so weak pulse tails may be
      // included: the level comes down to three times the mean and the sums are made again.
      t = 3 * mean;
    } else if (2 * mean <= t) {
      noise = mean;
      done = true;
    } else {
      t *= 0.5;
    }
  }
  // Without a settled level the ratio becomes 1, shown as 0 dB.
  if (!done) noise = mx;
  return 10 * std::log10(mx / noise);
}

// Erases the traces of the previous cycle and draws the new ones; false at
// the stop of everything.
bool draw_traces(Adjust& a, int32_t p0, double amplitude) {
  const int32_t values = ui.rx_ad_channels;
  const int32_t width = screen_width;
  const int32_t a8 = width / 8;
  // The x coordinates lie behind the values + 1 rows of y coordinates, of which row 0 is the power
  // and row k + 1 is value k.
  int16_t* xs = cal_trace_coords + (values + 1) * width;
  for (int32_t k = 0; k <= values; k++) {
    const int16_t* ys = cal_trace_coords + k * width;
    // Drawing the old lines again in colour 0 needs the old coordinates, so it must come before
    // the loop that overwrites them.
    for (int32_t p = 1; p <= a.last_point; p++) draw_line(xs[p - 1], ys[p - 1], xs[p], ys[p], 0);
  }
  const TraceFormat& format = trace_formats[ui.rx_input_mode & 7];
  const bool iq = (ui.rx_input_mode & IQ_DATA) != 0;
  const int32_t y_top = static_cast<int32_t>(0.3 * screen_height + 7 * text_height);
  const int32_t h = screen_height - y_top;
  int32_t point = 0;
  // The caller has moved p0 so that this whole range lies inside the window; nothing here checks
  // the index.
  for (int32_t i = p0 - a8; i < p0 + 7 * a8; i++) {
    const int32_t x = static_cast<int32_t>((i - p0) * cal_xscale + a8);
    if (x < 0 || x >= width) continue;
    if (point >= width) break;
    if ((point & 127) == 0) {
      yield_thread();
      if (kill_all_flag) return false;
    }
    // A silent frame has no logarithm: its point stays on the screen.
    double y_power = 7 * text_height + screen_height * (0.4 - 0.008 * std::log(a.power[i]));
    // Ten times the power raises the point by 0.008 x 2.3026, about 1.8 % of the screen height.
    y_power = std::clamp(y_power, 0.0, screen_height - 1.0);
    xs[point] = static_cast<int16_t>(x);
    cal_trace_coords[point] = static_cast<int16_t>(y_power);
    for (int32_t k = 0; k < values; k++) {
      // A 16-bit deviation of 1000 that alone makes the peak gives an amplitude of 1000 x 65536,
      // and 1000 x 26214.4 divided by that is 0.4 of the height at y-scale 1. The mean is not
      // removed here, so a DC offset shifts the trace.
      double v = sample(a.read_pos, i, k) * format.factor * cal_yscale / amplitude;
      v = std::clamp(v, -format.clamp, format.clamp);
      cal_trace_coords[(k + 1) * width + point] = static_cast<int16_t>(y_top + h * (format.centre[k] - v));
    }
    if (point > 0) {
      for (int32_t k = 0; k <= values; k++) {
        const int16_t* ys = cal_trace_coords + k * width;
        const uint8_t colour = k == 0 ? 15 : (iq ? ((k - 1) % 2 == 0 ? 10 : 13) : 14);
        draw_line(xs[point - 1], ys[point - 1], xs[point], ys[point], colour);
      }
    }
    point++;
  }
  a.last_point = point - 1;
  return true;
}

// One window of input; false at the stop of everything.
bool analyse_window(Adjust& a) {
  const int32_t frames = a.window.frames;
  const int32_t values = ui.rx_ad_channels;
  double sum[MAX_VALUES] = {};
  int32_t min[MAX_VALUES];
  int32_t max[MAX_VALUES];
  std::fill(min, min + MAX_VALUES, 2147483647);
  std::fill(max, max + MAX_VALUES, -2147483647 - 1);
  for (int32_t i = 0; i < frames; i++) {
    for (int32_t k = 0; k < values; k++) {
      const int32_t v = sample(a.read_pos, i, k);
      sum[k] += v;
      min[k] = std::min(min[k], v);
      max[k] = std::max(max[k], v);
    }
  }
  double mean[MAX_VALUES] = {};
  for (int32_t k = 0; k < values; k++) mean[k] = sum[k] / frames;
  // 4294967296 is 65536 squared: it brings the power of 16-bit samples to the scale of 32-bit
  // ones.
  const double scale = (ui.rx_input_mode & DWORD_INPUT) != 0 ? 1.0 : 4294967296.0;
  for (int32_t i = 0; i < frames; i++) {
    double p = 0;
    for (int32_t k = 0; k < values; k++) {
      const double d = sample(a.read_pos, i, k) - mean[k];
      p += d * d;
    }
    a.power[i] = static_cast<float>(p * scale);
  }
  yield_thread();
  show_levels(mean, min, max, values);
  const int32_t i_max = first_max(a.power, 0, frames);
  const float peak = a.power[i_max];
  yield_thread();
  const float quiet = 0.05f * peak;
  const int32_t e = quiet_edge(a.power, i_max, 1, frames - 3, quiet);
  const int32_t s = quiet_edge(a.power, i_max, -1, 2, quiet);
  // A peak that takes more than 100 frames to die away on either side is no usable pulse. The
  // levels are already shown; traces and spacing stay as they were.
  if (e - i_max > 100 || i_max - s > 100) return true;
  const int32_t l = (e - s) / 2 + 1;
  double running = 0;
  for (int32_t k = 0; k < l && k < frames; k++) running += a.power[k];
  for (int32_t k = l; k < frames; k++) {
    running += a.power[k];
    // The entries run from l - l/2 to frames - 1 - l/2 and the rest hold old data, so the readers
    // keep to l .. frames - l.
    a.smoothed[k - l / 2] = static_cast<float>(running / l);
    running -= a.power[k - l];
  }
  const double amplitude = std::sqrt(peak);
  // The threshold follows a stronger signal at once and a weaker one by halves: after a peak of
  // 800, a window with a peak of 100 is still judged by 400, the next by 200.
  const float m = std::max(peak, a.peak_hold);
  a.peak_hold = 0.5f * m;
  if (l >= frames / 16) return true;
  int32_t p0 = 0;
  const int32_t count = find_intervals(a, l, 0.0316456f * m, p0);
  if (count == 0 || !pulse_spacing_from_intervals(cal_work, count, pulse_spacing)) return true;
  const double snr = pulse_snr(a, l);
  // The drawing takes one eighth of the screen before the pulse and seven after it. p0 moves by
  // whole periods, first back and then forward, to a pulse with that much room.
  const int32_t a8 = screen_width / 8;
  while (p0 + 7 * a8 > frames) p0 = static_cast<int32_t>(p0 - pulse_spacing);
  while (p0 < a8) p0 = static_cast<int32_t>(p0 + pulse_spacing);
  // The move forward can pass the end again when the window is too short; then nothing is drawn.
  if (p0 + 7 * a8 > frames) return true;
  if (!draw_traces(a, p0, amplitude)) return false;
  write_textf(1, 7, "Scale x=%f  y=%f      S/N=%f dB      PRF %.1f Hz    ", cal_xscale, cal_yscale, snr,
              ui.rx_ad_speed / pulse_spacing);
  return true;
}

// While paused the input goes by unread.
void skip_while_paused(Adjust& a) {
  thread_status[me] = THRSTAT_PAUSED;
  while (thread_command[me] == THRCMD_PAUSE && !kill_all_flag) {
    wait_event(EVENT_TIMF1_DATA);
    // The position only has to keep moving for the input's sake; set_up_screen puts it on the
    // writer again when the pause ends.
    set_read_pos(a, a.read_pos + a.window.bytes);
  }
}

}  // namespace

bool pulse_spacing_from_intervals(float* intervals, int32_t count, float& spacing) {
  std::sort(intervals, intervals + count);
  double run_sum = 0;
  int32_t run = 0;
  // Averages a run of similar intervals, leaving out the shortest quarter and stopping where one
  // is 1/0.7 times its predecessor or more. For 100, 100, 101, 200 the run is 101 alone, since 200
  // x 0.7 is above 101. A single interval gives no run, hence false.
  for (int32_t j = count / 4 + 1; j < count && intervals[j] * 0.7f < intervals[j - 1]; j++) {
    run_sum += intervals[j];
    run++;
  }
  if (run == 0) return false;
  const double tm = run_sum / run;
  double sum = 0;
  int32_t periods = 0;
  for (int32_t j = 0; j < count; j++) {
    const double v = intervals[j];
    for (int32_t multiple = 1; multiple <= 3; multiple++) {
      // The bands 0.8-1.2, 1.8-2.2 and 2.7-3.3 do not overlap, so an interval counts once at most.
      // The example above gives 501 / 5 = 100.2.
      const double margin = multiple == 3 ? 0.3 : 0.2;
      if (v > (multiple - margin) * tm && v < (multiple + margin) * tm) {
        sum += v;
        periods += multiple;
      }
    }
  }
  // Every interval outside the bands: no period to measure.
  if (periods == 0) return false;
  spacing = static_cast<float>(sum / periods);
  return true;
}

void run_pulse_adjust_thread() {
  Adjust a;
  a.window = analysis_window();
  pulse_spacing = 0;
  cal_yscale = 1;
  cal_xscale = 1;
  // Borrowed work memory: the first `frames` floats take the power, the next `frames` the smoothed
  // power.
  a.power = fft1_buf;
  a.smoothed = fft1_buf + a.window.frames;
  if (a.window.frames > 0 && !kill_all_flag) set_up_screen(a);
  while (!kill_all_flag && a.window.frames > 0) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_PAUSE) {
      skip_while_paused(a);
      if (thread_command[me] == THRCMD_RUN && !kill_all_flag) set_up_screen(a);
      continue;
    }
    if (command != THRCMD_RUN) break;
    while (bytes_waiting(a) < a.window.bytes && thread_command[me] == THRCMD_RUN && !kill_all_flag)
      wait_event(EVENT_TIMF1_DATA);
    if (kill_all_flag) break;
    // Steps back one window from the writer, so older input that piled up during a slow cycle is
    // skipped.
    set_read_pos(a, timf1_wr - a.window.bytes + timf1_bytes);
    if (!analyse_window(a)) break;
    set_read_pos(a, a.read_pos + a.window.bytes);
    refresh_screen();
  }
  thread_body_end(me);
}
