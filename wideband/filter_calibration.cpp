/*
 * Measures the amplitude and phase response of the receiver from a train of reference pulses. Each
 * new spectrum is turned back into a time signal; its pulses are found, cut out, isolated from
 * their neighbours and transformed again, and those that pass the tests of width, strength, noise
 * and spurs are added to running sums. The response is recomputed after each accepted pulse. Work
 * arrays are reused from step to step, so the order within a pulse matters: channel_cut holds
 * first the time signal, then the spectrum, then power and phase curvature.
 */
#include "wideband/filter_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/filter_shape_editor.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int32_t me = THREAD_C_FI;
constexpr int32_t C_FI_RESTART = 5;
// The S/N below which the reference pulses are too noisy to calibrate with.
constexpr int32_t SNR_LIMIT_DB = 13;
constexpr double PI = M_PI;

int32_t nearest(double x) { return static_cast<int32_t>(std::lround(x)); }

// Brings a phase into -pi .. pi by whole turns: 4.0 becomes about -2.28. Both end values are left
// as they are.
double wrap_phase(double x) {
  while (x > PI) x -= 2 * PI;
  while (x < -PI) x += 2 * PI;
  return x;
}

struct Collection {
  int32_t accepted, wide, weak, snr_rejected, spur;
  // Noise and peak power of the first four reference pulses: sums while they come in, then divided
  // by 4 to give the means that later pulses are compared with.
  double sr[2], sm[2];
  int32_t references;
  double peak_average;  // A
  double block_count;   // B
  double time_difference;
  int32_t time_differences;
  double gain_sum;  // G
  double last_update;
  // Set with the counters, at most every 0.1 s, and cleared by a drawing, which limits how often
  // the traces are redrawn.
  bool marked;
  bool snr_tested;
};

struct Calibration {
  int32_t n;      // fft1_size
  int32_t per_bin;
  int32_t channels;
  bool iq;
  float spacing;
  int32_t size;   // cal_size
  int32_t k;      // smoothing half-width
  int32_t read_pos;
  Collection c;
};

float* channel_time(int32_t ch, int32_t n) { return pulse_time + 2 * int64_t{n} * ch; }
// The cut holds n complex points while it is a time signal; pulse_spectra then puts cal_size
// spectrum points at its start, with the channels still 2n floats apart.
float* channel_cut(int32_t ch, int32_t n) { return pulse_cut + 2 * int64_t{n} * ch; }
float* channel_cut_power(int32_t ch, int32_t n) { return pulse_cut_power + int64_t{n} * ch; }
float* channel_smooth(int32_t ch, int32_t size) { return pulse_spectrum_smooth + 2 * int64_t{size} * ch; }
float* channel_stats(int32_t ch, int32_t size) { return pulse_spectrum_stats + 2 * int64_t{size} * ch; }

void start_collection(Calibration& cal) {
  std::memset(cal_sums, 0, sizeof(float) * 2 * cal.size * cal.channels);
  cal.c = Collection{};
  cal.c.last_update = current_time();
  // Nothing measured in this collection yet: key U waits for a pulse.
  cal_response[0] = -1;
}

void write_screen_texts() {
  cal_title_index = 1;
  show_calibration_title();
  write_text(0, 4, "Wait until curves are stable.  +,-,E,C => Change scale");
  write_text(0, 5, "U => Compute new corrections in RAM. Do not save on disk.");
  write_text(0, 6, "S => Save to disk from RAM");
  write_text(0, 7, "T => Toggle time/frequency domain");
  write_text(0, 8, "A => Clear RAM");
  refresh_screen();
}

// The transforms before this slot are read: an input that must not overrun
// the ring's reader (a replay checked in the test mode) waits behind it.
void release_transforms_before(int32_t slot) {
  fft1_back_rd = slot * fft1_transform_floats;
  // The release store comes last, so a thread that acquires this index also sees the new
  // fft1_back_rd.
  fft1_back_index.store(slot, std::memory_order_release);
}

// Waits until the correction has completed a transform past `cal.read_pos`;
// false when the command left 2. Everything up to there is done with: an
// input held back behind this reader (the test mode) must not wait for
// transforms that were skipped, or both would wait for ever.
bool await_transform(Calibration& cal) {
  release_transforms_before(cal.read_pos / fft1_transform_floats);
  while (fft1_corr_pos.load(std::memory_order_acquire) == cal.read_pos) {
    if (thread_command[me] != THRCMD_RUN || kill_all_flag) return false;
    wait_event(EVENT_FFT_DATA);
  }
  cal.read_pos = fft1_corr_pos.load(std::memory_order_acquire);
  return true;
}

// One trace value on the screen: scaled, limited, lowered for the second
// channel.
int32_t trace_y(double v, double centre, int32_t channel) {
  v = std::clamp(v * cal_yscale, -double{trace_half_height}, double{trace_half_height});
  if (channel > 0) v -= 0.32;
  return std::clamp(static_cast<int32_t>((centre - v) * screen_height), 0, screen_height - 1);
}

// Each row remembers the last y of one trace for every column, so a new curve erases its own old
// pixels without clearing the screen. The old pixel goes first, which keeps an unchanged one lit.
void draw_trace_pixel(int32_t row, int32_t x, int32_t y, uint8_t colour) {
  int16_t& old = cal_trace_coords[row * screen_width + x];
  set_pixel(x, old, 0);
  set_pixel(x, y, colour);
  old = static_cast<int16_t>(y);
}

int32_t circular(int64_t i, int32_t size) { return static_cast<int32_t>(((i % size) + size) % size); }

void draw_time_traces(const Calibration& cal) {
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* cut = channel_cut(ch, cal.n);
    for (int32_t x = 0; x < screen_width; x++) {
      const int32_t i = circular(
          static_cast<int64_t>((x - screen_width / 3) * cal_xscale) + cal_xoffset, cal.n);
      draw_trace_pixel(2 * ch, x, trace_y(cut[2 * i] * 1e-5, trace_centre, ch), 13);
      draw_trace_pixel(2 * ch + 1, x, trace_y(cut[2 * i + 1] * 1e-5, trace_centre, ch), 10);
    }
  }
}

void draw_frequency_traces(const Calibration& cal) {
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* response = cal_response + 2 * int64_t{cal.size} * ch;
    for (int32_t x = 0; x < screen_width; x++) {
      if ((x & 127) == 0) yield_thread();
      const int32_t i = circular(
          static_cast<int64_t>(static_cast<double>(cal.size) * x / screen_width * cal_xscale) + cal_xoffset, cal.size);
      draw_trace_pixel(2 * ch, x, trace_y(response[2 * i] * 0.1, trace_centre, ch), 13);
      draw_trace_pixel(2 * ch + 1, x, trace_y(response[2 * i + 1] * 0.03, 0.5, ch), 10);
    }
  }
}

// Steps 1 to 3 of a transform: the time signal of every channel and the
// power of their central half; false on a slot beyond the ring.
bool make_time_signal(Calibration& cal, int32_t slot_index) {
  const int32_t n = cal.n;
  const int64_t first = int64_t{fft1_transform_floats} * slot_index;
  if (first + int64_t{cal.per_bin} * n > 2 * int64_t{fft1_bytes} / 4) {
    tmverr(879456);
    return false;
  }
  const float* slot = fft1_buf + first;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    for (int32_t b = 0; b < n; b++) {
      cal_work[2 * b] = slot[cal.per_bin * b + 2 * ch];
      cal_work[2 * b + 1] = slot[cal.per_bin * b + 2 * ch + 1];
    }
    // I/Q spectra have zero frequency in the middle, while the transform wants it at position 0.
    // pulse_spectra swaps the halves back at the end.
    if (cal.iq) swap_fft_halves(n, cal_work);
    // The bins of the last channel are copied by now, so the slots skipped on the way to this one
    // are released before the long transform starts. The slot itself normally follows in the next
    // await_transform.
    if (ch == cal.channels - 1) release_transforms_before(slot_index);
    fft_radix2_dif_fwd(n, fft1_n, cal_work, cal_fft1_sincos, cal_fft1_bitrev, 0);
    float* x = channel_time(ch, n);
    std::memcpy(x, cal_work, sizeof(float) * 2 * n);
    double mean_re = 0;
    double mean_im = 0;
    // The window is divided out in the central half only, since its small values towards the edges
    // would blow up the noise. The mean over these n/2 + 1 points is then subtracted, which
    // removes a constant offset.
    for (int32_t i = n / 4; i <= 3 * n / 4; i++) {
      const float w = i <= n / 2 ? cal_window_half[i] : cal_window_half[n - 1 - i];
      x[2 * i] /= w;
      x[2 * i + 1] /= w;
      mean_re += x[2 * i];
      mean_im += x[2 * i + 1];
    }
    mean_re /= n / 2 + 1;
    mean_im /= n / 2 + 1;
    for (int32_t i = n / 4; i <= 3 * n / 4; i++) {
      x[2 * i] -= static_cast<float>(mean_re);
      x[2 * i + 1] -= static_cast<float>(mean_im);
    }
  }
  float peak = 0;
  for (int32_t i = n / 4; i <= 3 * n / 4; i++) {
    float p = 0;
    for (int32_t ch = 0; ch < cal.channels; ch++) {
      const float* x = channel_time(ch, n) + 2 * i;
      p += x[0] * x[0] + x[1] * x[1];
    }
    pulse_power[i] = p;
    peak = std::max(peak, p);
  }
  // The first transform sets the average and later ones pull it by an eighth: 800 and a new peak
  // of 1600 give 900. The power is summed over the channels, so one threshold serves both.
  cal.c.peak_average = cal.c.peak_average == 0 ? peak : (7 * cal.c.peak_average + peak) / 8;
  return true;
}

// The pulse at `pk` with time 0 at the peak (negative times at the end);
// `span` points on either side.
void cut_pulse(const Calibration& cal, int32_t pk, int32_t span) {
  const int32_t n = cal.n;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* x = channel_time(ch, n);
    float* cut = channel_cut(ch, n);
    float* power = channel_cut_power(ch, n);
    // Point pk goes to index 0 and pk - 1 to n - 1. Only 2 * span points are written; those
    // between them keep old contents until isolate_pulse zeroes that stretch of the cut.
    for (int32_t i = 0; i < span; i++) {
      for (int32_t part = 0; part < 2; part++) {
        cut[2 * i + part] = x[2 * (pk + i) + part];
        cut[2 * (n - 1 - i) + part] = x[2 * (pk - 1 - i) + part];
      }
      const float* a = x + 2 * (pk + i);
      const float* b = x + 2 * (pk - 1 - i);
      power[i] = a[0] * a[0] + a[1] * a[1];
      power[n - 1 - i] = b[0] * b[0] + b[1] * b[1];
    }
  }
}

// The power of all channels at point i of the cut pulse.
float cut_power(const Calibration& cal, int32_t i) {
  float p = 0;
  for (int32_t ch = 0; ch < cal.channels; ch++) p += channel_cut_power(ch, cal.n)[i];
  return p;
}

// Walks out from time 0 in both directions while the power is above an eighth of the peak, about
// -9 dB. With indices 0 to 2 and the last two above it, i1 is 3 and i2 is n - 3, so the width is
// 6, one more than the points found.
int32_t pulse_width(const Calibration& cal, float pmax) {
  const int32_t n = cal.n;
  const float w = pmax / 8;
  int32_t i1 = 0;
  while (i1 < n - 1 && cut_power(cal, i1) > w) i1++;
  int32_t i2 = n - 1;
  while (i2 > 0 && cut_power(cal, i2) > w) i2--;
  return i1 + n - i2;
}

double time_centroid(const Calibration& cal, int32_t ch, int32_t width) {
  const float* p = channel_cut_power(ch, cal.n);
  double sum = 0;
  double weighted = 0;
  for (int32_t t = -width; t < width; t++) {
    const float v = p[circular(t, cal.n)];
    sum += v;
    weighted += t * v;
  }
  return sum > 0 ? weighted / sum : 0;
}

int32_t largest_smoothed(const float* smooth, int32_t from, int32_t to) {
  int32_t best = from;
  for (int32_t i = from + 1; i <= to; i++)
    if (smooth[i] > smooth[best]) best = i;
  return best;
}

// The part of the cut pulse between its neighbours, baseline removed and
// tapered, with the rest zeroed; [u2, u1) around time 0 in `u2`, `u1`.
void isolate_pulse(const Calibration& cal, int32_t width, int32_t& u1, int32_t& u2) {
  const int32_t n = cal.n;
  const float p = cal.spacing;
  const int32_t h = std::max({width / 2, nearest(p / 64), 4});
  float* smooth = pulse_cut_smooth;
  double run = 0;
  for (int32_t i = -h; i <= h; i++) run += cut_power(cal, circular(i, n));
  for (int32_t i = 0; i < n; i++) {
    smooth[i] = static_cast<float>(run / (2 * h + 1));
    run += cut_power(cal, circular(i + h + 1, n)) - cut_power(cal, circular(i - h, n));
  }
  // The neighbours are the largest smoothed values from half to one and a half spacings away. With
  // n = 4096 and neighbours at 200 and 3896, u1 is 170 and u2 is 3956: the pulse keeps 170 points
  // after its peak and 140 before it, which leaves more room for its tail.
  const int32_t a1 = largest_smoothed(smooth, nearest(p / 2), nearest(1.5 * p) - 1);
  const int32_t a2 = largest_smoothed(smooth, n - nearest(1.5 * p), n - nearest(p / 2) - 1);
  u2 = n - nearest(0.7 * (n - a2));
  u1 = nearest(0.85 * a1);
  const int32_t length = circular(u1 - u2 - 1, n);
  const int32_t m = std::min(u1, n - u2) / 2;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    float* cut = channel_cut(ch, n);
    for (int32_t part = 0; part < 2; part++) {
      double b0 = 0;
      double b1 = 0;
      // The baseline is a straight line through the means of four points around each cut, so an
      // offset and a slow drift both go.
      for (int32_t j = 0; j < 4; j++) {
        b0 += cut[2 * circular(u2 - 2 + j, n) + part];
        b1 += cut[2 * circular(u1 - 1 + j, n) + part];
      }
      b0 /= 4;
      b1 /= 4;
      const double slope = length > 0 ? (b1 - b0) / length : 0;
      for (int32_t j = 0; j <= length; j++) cut[2 * circular(u2 + j, n) + part] -= static_cast<float>(b0 + j * slope);
    }
    for (int32_t i = 0; i < m; i++) {
      // The squared cosine falls from 1 towards 0 over the outer m points of each side, so that
      // the pulse meets the zeroed stretch without a step. It must follow the baseline, which
      // would otherwise lift the tapered ends again.
      const double c = std::cos(i * (PI / 2) / m);
      for (int32_t part = 0; part < 2; part++) {
        cut[2 * (u1 - m + i) + part] *= static_cast<float>(c * c);
        cut[2 * (u2 + m - i) + part] *= static_cast<float>(c * c);
      }
    }
    for (int32_t i = u1; i <= u2; i++) cut[2 * i] = cut[2 * i + 1] = 0;
  }
}

// The spectrum X of each channel's isolated pulse, at `cal_size` points.
void pulse_spectra(const Calibration& cal, int32_t u1, int32_t u2) {
  const int32_t n = cal.n;
  const int32_t size = cal.size;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    float* cut = channel_cut(ch, n);
    std::fill(cal_work, cal_work + 2 * size, 0.0f);
    for (int32_t i = 0; i < std::min(u1, size); i++) {
      cal_work[2 * i] = cut[2 * i];
      cal_work[2 * i + 1] = cut[2 * i + 1];
    }
    // Negative times move to the end of the shorter array: with n = 4096 and size = 256, index
    // 4095 becomes 255. Points more than size before the peak are dropped.
    for (int32_t i = std::max(u2 + 1, n - size); i < n; i++) {
      const int32_t j = size - (n - i);
      cal_work[2 * j] = cut[2 * i];
      cal_work[2 * j + 1] = cut[2 * i + 1];
    }
    fft_radix2_dif_inv(size, cal_n, cal_work, cal_sincos, cal_bitrev, 0);
    if (cal.iq) swap_fft_halves(size, cal_work);
    // The spectrum replaces the time signal here, so draw_time_traces has to run before this
    // function.
    std::memcpy(cut, cal_work, sizeof(float) * 2 * size);
  }
}

// The mean of X over the 2k points from `first`.
void mean_of(const float* x, int32_t first, int32_t count, float* out) {
  double re = 0;
  double im = 0;
  for (int32_t i = first; i < first + count; i++) {
    re += x[2 * i];
    im += x[2 * i + 1];
  }
  out[0] = static_cast<float>(re / count);
  out[1] = static_cast<float>(im / count);
}

// Running means of 2k points centred on f = from .. to; the first also
// stands for the points `fill_low` .. from - 1, the last for to + 1 ..
// `fill_high`.
void smooth_stretch(const float* x, float* m, int32_t k, int32_t fill_low, int32_t from, int32_t to,
                    int32_t fill_high) {
  for (int32_t f = from; f <= to; f++) mean_of(x, f - k, 2 * k, m + 2 * f);
  for (int32_t f = fill_low; f < from; f++) {
    m[2 * f] = m[2 * from];
    m[2 * f + 1] = m[2 * from + 1];
  }
  for (int32_t f = to + 1; f <= fill_high; f++) {
    m[2 * f] = m[2 * to];
    m[2 * f + 1] = m[2 * to + 1];
  }
}

// Smoothed spectrum, smoothed power and deviation of one channel; returns
// the largest smoothed power.
double smooth_spectrum(const Calibration& cal, int32_t ch) {
  const int32_t size = cal.size;
  const int32_t k = cal.k;
  const float* x = channel_cut(ch, cal.n);
  float* m = channel_smooth(ch, size);
  if (!cal.iq) {
    smooth_stretch(x, m, k, 0, k + 2, size - k - 2, size - 1);
  } else {
    const int32_t half = size / 2;
    smooth_stretch(x, m, k, 0, k + 2, half - k - 1, half - 1);
    // The middle point is zero frequency, where an offset of the I/Q input would show, so no mean
    // includes it. The k points just above it share one mean, and the middle itself gets the
    // average of its two neighbours.
    float first_upper[2];
    mean_of(x, half + 3, 2 * k, first_upper);
    for (int32_t f = half + 1; f <= half + k; f++) {
      m[2 * f] = first_upper[0];
      m[2 * f + 1] = first_upper[1];
    }
    smooth_stretch(x, m, k, half + k + 1, half + k + 1, size - k - 2, size - 1);
    for (int32_t part = 0; part < 2; part++) m[2 * half + part] = 0.5f * (m[2 * (half - 1) + part] + m[2 * (half + 1) + part]);
  }
  float* stats = channel_stats(ch, size);
  double largest = 0;
  for (int32_t f = 0; f < size; f++) {
    const double dr = x[2 * f] - m[2 * f];
    const double di = x[2 * f + 1] - m[2 * f + 1];
    // Per point: the power of the smoothed spectrum, then the squared distance of the raw spectrum
    // from it, which serves as the noise.
    stats[2 * f] = m[2 * f] * m[2 * f] + m[2 * f + 1] * m[2 * f + 1];
    stats[2 * f + 1] = static_cast<float>(dr * dr + di * di);
    largest = std::max(largest, double{stats[2 * f]});
  }
  return largest;
}

// The points that measure the noise: all but k at each end (and, for I/Q
// input, k on either side of the middle).
template <typename F>
void for_noise_points(const Calibration& cal, F&& f) {
  const int32_t size = cal.size;
  const int32_t k = cal.k;
  if (!cal.iq) {
    for (int32_t i = k; i < size - k; i++) f(i);
  } else {
    for (int32_t i = k; i < size / 2 - k; i++) f(i);
    for (int32_t i = size / 2 + k; i < size - k; i++) f(i);
  }
}

// The mean squared deviation, weighted by power so that parts of the band where little signal
// passes hardly count. Without any power the result is 1.
double noise_ratio(const Calibration& cal, int32_t ch) {
  const float* stats = channel_stats(ch, cal.size);
  double weighted = 0;
  double total = 0;
  for_noise_points(cal, [&](int32_t i) {
    weighted += double{stats[2 * i + 1]} * stats[2 * i];
    total += stats[2 * i];
  });
  return total > 0 ? weighted / total : 1;
}

// Power and phase curvature of X in place: [2f] the power, [2f + 1] d2.
void to_power_and_curvature(const Calibration& cal, int32_t ch) {
  const int32_t size = cal.size;
  float* x = channel_cut(ch, cal.n);
  for (int32_t f = 0; f < size; f++) {
    const double re = x[2 * f];
    const double im = x[2 * f + 1];
    const double p = re * re + im * im;
    x[2 * f] = static_cast<float>(p);
    x[2 * f + 1] = p > 0.001 ? static_cast<float>(std::atan2(im, re)) : 0.0f;
  }
  // Two differences leave phi[f+2] - 2 phi[f+1] + phi[f]; going upwards, each neighbour is read
  // before it is overwritten. A constant phase and a linear one, which is a delay, cancel out, so
  // pulses can be averaged whatever their phase and exact position. The last two points hold no
  // curvature afterwards.
  for (int32_t pass = 0; pass < 2; pass++)
    for (int32_t f = 0; f < size - 1 - pass; f++) x[2 * f + 1] = static_cast<float>(wrap_phase(x[2 * f + 3] - x[2 * f + 1]));
}

struct SpurLimits {
  double tdev;
  double tpow;
};

SpurLimits spur_limits(const Calibration& cal, int32_t ch, float* dev) {
  const int32_t size = cal.size;
  const int32_t k = cal.k;
  const float* m = channel_smooth(ch, size);
  const float* stats = channel_stats(ch, size);
  double weighted = 0;
  double total = 0;
  double largest = 0;
  std::fill(dev, dev + size, 0.0f);
  for (int32_t f = k; f < size - k; f++) {
    // The bend of the smoothed curve over k points is taken off the deviation, so that a real bend
    // of the filter is not mistaken for a spur.
    const double er = 2 * m[2 * f] - m[2 * (f + k / 2)] - m[2 * (f - k / 2)];
    const double ei = 2 * m[2 * f + 1] - m[2 * (f + k / 2) + 1] - m[2 * (f - k / 2) + 1];
    const double d = stats[2 * f + 1] - (er * er + ei * ei);
    dev[f] = d > 0 ? static_cast<float>(std::sqrt(d)) : 0.0f;
    weighted += double{dev[f]} * stats[2 * f];
    total += stats[2 * f];
    largest = std::max(largest, double{stats[2 * f]});
  }
  return {total > 0 ? 10 * weighted / total : 0, 0.1 * largest};
}

// False when a spur disturbs the pulse too much; the phase curvature of a
// disturbed run is unwrapped where it can be. `d2` holds each channel's
// curvature at `cal_size` floats per channel while the scan works.
bool spur_free(const Calibration& cal, const SpurLimits* limits, const float* dev, std::vector<float>& d2) {
  const int32_t size = cal.size;
  const int32_t k = cal.k;
  const int32_t guard = size / 256;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* x = channel_cut(ch, cal.n);
    for (int32_t i = 0; i < size - 2; i++) d2[ch * size + i] = x[2 * i + 1];
  }
  auto disturbed = [&](int32_t f) {
    for (int32_t ch = 0; ch < cal.channels; ch++) {
      if (dev[ch * size + f] > limits[ch].tdev) return true;
      if (phase_curvature_broken(d2.data() + ch * size, f, size)) return true;
    }
    return false;
  };
  int32_t width = 0;
  int32_t f = k + 1;
  while (f < size - k - 1 && f < size - guard - 1) {
    if (!disturbed(f)) {
      f++;
      continue;
    }
    const int32_t s = f;
    int32_t e = s + 1;
    while (e < size - k && disturbed(e)) e++;
    bool counts = false;
    for (int32_t ch = 0; ch < cal.channels; ch++) {
      const float* stats = channel_stats(ch, size);
      counts = counts || stats[2 * s] > limits[ch].tpow || stats[2 * e] > limits[ch].tpow;
    }
    // Runs with weak signal at both ends are not counted. With size 1024 a single run of ten
    // points rejects the pulse, and so do more than 32 points in all.
    if (counts) {
      width += e - s;
      if (e - s - 1 > size / 128 || width > size / 32) return false;
    }
    const int32_t a = std::max(0, s - guard);
    const int32_t b = std::min(e + guard, size - 1);
    // The curvature has size - 2 values.
    const int32_t end = std::min(b, size - 2);
    for (int32_t ch = 0; ch < cal.channels; ch++) {
      float* c = d2.data() + ch * size;
      auto sum_range = [&] {
        double sum = 0;
        for (int32_t i = a; i < end; i++) sum += c[i];
        return sum;
      };
      // The sum over the run is the total change of the phase slope across it. A sum of -6.3
      // points to one wrong turn: adding 2 pi to the lowest value leaves about -0.02. At most four
      // turns are tried; if more than pi/4 remains between two strong ends, the pulse is refused.
      double sum = sum_range();
      for (int32_t step = 0; step < 4 && (sum < -PI || sum > PI); step++) {
        int32_t pick = a;
        for (int32_t i = a; i < end; i++)
          if (sum < -PI ? c[i] < c[pick] : c[i] > c[pick]) pick = i;
        c[pick] += static_cast<float>(sum < -PI ? 2 * PI : -2 * PI);
        sum = sum_range();
      }
      const float* stats = channel_stats(ch, size);
      if (std::fabs(sum) > PI / 4 && stats[2 * a] > limits[ch].tpow && stats[2 * b] > limits[ch].tpow) return false;
    }
    f = std::max(f + 1, b - guard + 1);
  }
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    float* x = channel_cut(ch, cal.n);
    for (int32_t i = 0; i < size - 2; i++) x[2 * i + 1] = d2[ch * size + i];
  }
  return true;
}

// The averaged response from the sums: relative power and phase.
void update_response(const Calibration& cal) {
  const int32_t size = cal.size;
  const double g = cal.c.gain_sum;
  if (g <= 0) return;
  // Borrowed as scratch for `size` doubles: isolate_pulse is done with the smoothed power by now
  // and writes it afresh for the next pulse.
  double* slope = reinterpret_cast<double*>(pulse_cut_smooth);
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* sums = cal_sums + 2 * int64_t{size} * ch;
    float* response = cal_response + 2 * int64_t{size} * ch;
    for (int32_t f = 0; f < size; f++) {
      // gain_sum adds up energy / size, so the relative powers of all channels together average 1
      // over the points.
      response[2 * f] = static_cast<float>(sums[2 * f] / g);
    }
    slope[size - 2] = 0;
    slope[size - 1] = 0;
    // Summing the curvature from the top end gives slope[f] = phase[f] - phase[f + 1], and a
    // second sum further down gives the phase. Both start from an arbitrary 0, which the two
    // weighted means then settle.
    for (int32_t f = size - 3; f >= 0; f--) slope[f] = slope[f + 1] + sums[2 * f + 1] / g;
    double weighted = 0;
    double total = 0;
    for (int32_t f = size / 16; f < size - size / 16; f++) {
      const double w = response[2 * (f - 1)] + response[2 * f] + response[2 * (f + 1)];
      weighted += w * slope[f];
      total += w;
    }
    const double mean_slope = total > 0 ? weighted / total : 0;
    // Taking off the mean slope also removes the delay between the channels, so it is put back,
    // half on each with opposite signs. A mean of 2 samples at size 1024 makes 2 * pi / 1024,
    // about 0.0061 radians per point, on each channel.
    double shift = 0;
    if (cal.channels == 2 && cal.c.time_differences > 0)
      shift = (PI / size) * cal.c.time_difference / cal.c.time_differences * (ch == 0 ? 1 : -1);
    for (int32_t f = 0; f <= size - 2; f++) slope[f] += shift - mean_slope;
    double phase = 0;
    response[2 * (size - 1) + 1] = 0;
    for (int32_t f = size - 2; f >= 0; f--) {
      phase += slope[f];
      response[2 * f + 1] = static_cast<float>(phase);
    }
    weighted = 0;
    total = 0;
    for (int32_t f = 1; f <= size - 2; f++) {
      weighted += double{response[2 * f]} * response[2 * f + 1];
      total += response[2 * f];
    }
    const double mean_phase = total > 0 ? weighted / total : 0;
    for (int32_t f = 0; f < size; f++) {
      // The wrapping is done in turns: 4.0 radians are 0.637 turns, become -0.363 and end as -2.28
      // radians.
      double x = (response[2 * f + 1] - mean_phase) / (2 * PI);
      x -= std::lround(x);
      if (x < -0.5) x += 1;
      if (x > 0.5) x -= 1;
      response[2 * f + 1] = static_cast<float>(x * 2 * PI);
    }
  }
}

void accept_pulse(Calibration& cal) {
  const int32_t size = cal.size;
  // The energy of all channels is summed before any curvature is added, because it is the weight
  // of the whole pulse. Weights 3 and 1 with curvatures 0.1 and 0.3 give 0.6 / 4 = 0.15 after the
  // division in update_response.
  double energy = 0;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* x = channel_cut(ch, cal.n);
    float* sums = cal_sums + 2 * int64_t{size} * ch;
    for (int32_t f = 0; f < size; f++) {
      sums[2 * f] += x[2 * f];
      energy += x[2 * f];
    }
  }
  cal.c.gain_sum += energy / size;
  for (int32_t ch = 0; ch < cal.channels; ch++) {
    const float* x = channel_cut(ch, cal.n);
    float* sums = cal_sums + 2 * int64_t{size} * ch;
    for (int32_t f = 0; f <= size - 3; f++) sums[2 * f + 1] += static_cast<float>(x[2 * f + 1] * energy / size);
  }
  cal.c.accepted++;
  update_response(cal);
}

void show_counters(Calibration& cal) {
  const double now = current_time();
  if (now - cal.c.last_update <= 0.1) return;
  cal.c.last_update = now;
  write_textf(0, 2, "Accepted %4d Wide %4d Weak %4d S/N %4d Spur %4d  Gain y=%.2f x=%.2f xpos %d", cal.c.accepted,
              cal.c.wide, cal.c.weak, cal.c.snr_rejected, cal.c.spur, cal_yscale, 1 / cal_xscale, cal_xoffset);
  cal.c.marked = true;
}

// `next` goes on to the following pulse of the same transform, `transform_done` leaves it for a
// newer one, and `warning` makes the thread wait for a command.
enum class Pulse { next, transform_done, warning };

void show_snr_warning(double snr) {
  clear_lines(3, 13);
  write_textf(0, 9, "Pulse S/N not good enough (%.1f) Limit %ddB", snr, SNR_LIMIT_DB);
  write_text(0, 10, "Amplify pulses, reduce noise or increase PRF");
  write_text(0, 11, "Reason may also be old bad correction function");
  write_text(5, 13, "I => Ignore (=try anyway)");
  write_text(5, 14, "S => Save (bad?) correction on hard disk.");
  write_text(5, 15, "A => Clear old correction function.");
  refresh_screen();
}

// The tests of one pulse after its spectrum; what to do next.
Pulse judge_spectrum(Calibration& cal, std::vector<float>& dev, std::vector<float>& d2) {
  const int32_t channels = cal.channels;
  double r[2];
  double mmax[2];
  for (int32_t ch = 0; ch < channels; ch++) {
    mmax[ch] = smooth_spectrum(cal, ch);
    r[ch] = noise_ratio(cal, ch);
    write_textf((ch + channels) * 20 + 8, 3, "(%.1f)", -10 * std::log10(r[ch] / mmax[ch]));
  }
  if (cal.c.references < 4) {
    cal.c.references++;
    for (int32_t ch = 0; ch < channels; ch++) {
      cal.c.sr[ch] += r[ch];
      cal.c.sm[ch] += mmax[ch];
      write_textf(ch * 20, 3, "S/N  %.1fdB", -10 * std::log10(cal.c.sr[ch] / cal.c.sm[ch]));
    }
    // The first three references each end their transform, so the four come from different
    // transforms. The fourth goes on through the tests below.
    if (cal.c.references < 4) return Pulse::transform_done;
    for (int32_t ch = 0; ch < channels; ch++) {
      cal.c.sr[ch] /= 4;
      cal.c.sm[ch] /= 4;
    }
    const double snr = -10 * std::log10(cal.c.sr[channels - 1] / cal.c.sm[channels - 1]);
    if (!cal.c.snr_tested) {
      cal.c.snr_tested = true;
      // Written as a negation so that a NaN counts as too noisy as well. The flag is set before
      // it, so the warning comes at most once per collection; with two channels the second one
      // decides.
      if (!(snr >= SNR_LIMIT_DB)) {
        show_snr_warning(snr);
        return Pulse::warning;
      }
    }
  }
  for (int32_t ch = 0; ch < channels; ch++) {
    if (r[ch] / mmax[ch] < 0.4 * cal.c.sr[ch] / cal.c.sm[ch]) {
      cal.c.snr_rejected++;
      return Pulse::next;
    }
    // A pulse below two thirds of the mean reference power is weak, for example 590 against 900.
    if (1.5 * mmax[ch] < cal.c.sm[ch]) {
      cal.c.weak++;
      return Pulse::next;
    }
  }
  SpurLimits limits[2];
  // The limits and curvatures of all channels must be ready before spur_free, which judges the
  // channels together. The complex spectrum is lost here.
  for (int32_t ch = 0; ch < channels; ch++) {
    limits[ch] = spur_limits(cal, ch, dev.data() + ch * cal.size);
    to_power_and_curvature(cal, ch);
  }
  if (!spur_free(cal, limits, dev.data(), d2)) {
    cal.c.spur++;
    return Pulse::next;
  }
  accept_pulse(cal);
  if (cal.c.marked && cal_display_mode == 0) {
    draw_frequency_traces(cal);
    cal.c.marked = false;
  }
  return Pulse::next;
}

// The pulses of the newest transform.
Pulse process_transform(Calibration& cal, int32_t slot_index, std::vector<float>& dev, std::vector<float>& d2) {
  if (!make_time_signal(cal, slot_index)) return Pulse::transform_done;
  const int32_t n = cal.n;
  const float p = cal.spacing;
  cal.c.block_count += n / 2;
  // No pulse is searched for until more than eight spacings have gone by, which gives peak_average
  // time to build up.
  if (cal.c.block_count <= 8 * p) return Pulse::transform_done;
  cal.c.block_count = nearest(8 * p);
  const double t = cal.c.peak_average / 30;
  // The range stays one spacing inside the central half. The search first waits for power no
  // higher than t / 4, so that it does not start inside a pulse, and then for t: with a peak
  // average of 3000 these are 25 and 100.
  int32_t lo = nearest(n / 4 + p);
  const int32_t hi = nearest(3 * n / 4 - p);
  while (lo < hi && pulse_power[lo] > t / 4) lo++;
  if (lo >= hi) {
    write_text(1, 1, "Noise level too high");
    return Pulse::transform_done;
  }
  write_textf(1, 1, "Search range %d to %d", lo, hi);
  while (lo < hi && pulse_power[lo] < t) lo++;
  const int32_t half = nearest(p / 2);
  // Enough points for the spectrum and for both neighbours, but at most half the array, so that
  // the two directions of cut_pulse do not overwrite each other.
  const int32_t span = std::min(n / 2, std::max(cal.size / 2, nearest(1.5 * p) + 4));
  while (lo < hi && thread_command[me] == THRCMD_RUN && !kill_all_flag) {
    if (cal.channels == 2 && cal.c.time_differences > 0)
      write_textf(38, 1, "Time difference between channels %7.4f samples.",
                  cal.c.time_difference / cal.c.time_differences);
    show_counters(cal);
    if (lo + half >= hi) break;
    int32_t pk = lo - half;
    float pmax = 0;
    for (int32_t i = lo - half; i <= lo + half; i++) {
      // A later point must be more than 10 % stronger to become the peak: after 100, a value of
      // 105 is passed over and 111 is taken. Ripple on a flat top thus does not move the peak.
      if (pulse_power[i] > 1.1f * pmax) {
        pmax = pulse_power[i];
        pk = i;
      }
    }
    cut_pulse(cal, pk, span);
    // Moved on before the tests, so a rejected pulse cannot hold up the loop. The next search is
    // centred where the next pulse is due.
    lo = pk + nearest(p);
    if (pmax < 0.05 * cal.c.peak_average) {
      cal.c.weak++;
      continue;
    }
    const int32_t width = pulse_width(cal, pmax);
    if (width > p / 4) {
      cal.c.wide++;
      continue;
    }
    if (cal.channels == 2) {
      cal.c.time_difference += time_centroid(cal, 1, width) - time_centroid(cal, 0, width);
      cal.c.time_differences++;
      // The first 99 pulses only build up the mean delay that update_response puts back between
      // the channels.
      if (cal.c.time_differences < 100) continue;
    }
    int32_t u1;
    int32_t u2;
    isolate_pulse(cal, width, u1, u2);
    if (cal.c.marked && cal_display_mode == 1) {
      draw_time_traces(cal);
      cal.c.marked = false;
    }
    pulse_spectra(cal, u1, u2);
    const Pulse next = judge_spectrum(cal, dev, d2);
    if (next != Pulse::next) return next;
  }
  return Pulse::transform_done;
}

// Pause: the transforms go by unread. Then the screen is set up again, and
// after command 5 the collection starts afresh.
void pause_collection(Calibration& cal) {
  thread_status[me] = THRSTAT_PAUSED;
  while (thread_command[me] == THRCMD_PAUSE && !kill_all_flag) {
    wait_event(EVENT_FFT_DATA);
    // Keeps up with the input and releases it, so that a writer held back behind this reader does
    // not stall during the pause.
    cal.read_pos = fft1_corr_pos.load(std::memory_order_acquire);
    release_transforms_before(cal.read_pos / fft1_transform_floats);
  }
  clear_lines(9, 14);
  const int32_t command = thread_command[me];
  if (command != THRCMD_RUN && command != C_FI_RESTART) return;
  if (command == C_FI_RESTART) {
    thread_command[me] = THRCMD_RUN;
    start_collection(cal);
  }
  write_screen_texts();
  thread_status[me] = THRSTAT_RUNNING;
}

}  // namespace

int32_t cal_size_for_spacing(float spacing) {
  if (!std::isfinite(spacing) || spacing <= 0) return 0;
  // About 1.1 spacings before the rounding: a spacing of 1000 asks for some 1100 points.
  return round_to_power_of_two(static_cast<int64_t>(std::ceil(spacing * 2 * 0.55)));
}

bool phase_curvature_broken(const float* d2, int32_t f, int32_t size) {
  const int32_t last = size - 3;
  if (f < 0 || f > last) return false;
  // Either a jump of more than pi/2 to the next point counts, or a large local sum: 1.2 and 1.1
  // with 0.9 ten points back make 3.2, over pi, though the neighbours hardly differ. Values
  // outside the range count as 0.
  if (f + 1 <= last && std::fabs(d2[f] - d2[f + 1]) > PI / 2) return true;
  const double next = f + 1 <= last ? d2[f + 1] : 0;
  const double before = f >= 10 ? d2[f - 10] : 0;
  return std::fabs(d2[f] + next + before) > PI;
}

void run_filter_calibration_thread() {
  Calibration cal{};
  cal.n = fft1_size;
  cal.per_bin = floats_per_bin;
  cal.channels = ui.rx_rf_channels;
  cal.iq = (ui.rx_input_mode & IQ_DATA) != 0;
  cal.spacing = pulse_spacing;
  cal.size = cal_size_for_spacing(pulse_spacing);
  cal_size = cal.size;
  cal_n = log2_of_power_of_two(cal.size);
  cal.k = cal.size / 128;
  make_fft_tables(0, cal_n, cal.size, cal_sincos, cal_bitrev);
  cal_yscale = 1;
  cal_xscale = 1;
  cal_xoffset = 0;
  cal_display_mode = 0;
  // Key S saves the correction in force until U has made a new one.
  convert_filter_corr_to_fft2();
  std::vector<float> dev(2 * static_cast<size_t>(cal.size));
  std::vector<float> d2(2 * static_cast<size_t>(cal.size));
  sleep_us(10000);
  cal.read_pos = fft1_corr_pos.load(std::memory_order_acquire);
  release_transforms_before(cal.read_pos / fft1_transform_floats);
  // Two transforms go by before the collection starts; a command other than run ends this wait
  // early.
  for (int32_t i = 0; i < 2 && await_transform(cal); i++) {
  }
  start_collection(cal);
  write_screen_texts();
  thread_status[me] = THRSTAT_RUNNING;
  sleep_us(1000000);
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_PAUSE) {
      pause_collection(cal);
      continue;
    }
    if (command == C_FI_RESTART) {
      thread_command[me] = THRCMD_RUN;
      start_collection(cal);
      write_screen_texts();
      continue;
    }
    if (command != THRCMD_RUN) break;
    if (!await_transform(cal)) continue;
    // The newest complete transform; older ones are skipped.
    const int32_t slot = (cal.read_pos / fft1_transform_floats - 1) & fft1_slot_mask;
    if (process_transform(cal, slot, dev, d2) == Pulse::warning) {
      while (thread_command[me] == THRCMD_RUN && !kill_all_flag) sleep_us(2000);
    }
    refresh_screen();
  }
  thread_body_end(me);
}
