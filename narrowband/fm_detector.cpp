#include "narrowband/fm_detector.h"

#include <cmath>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/network.h"
#include "narrowband/baseband_buffers.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"

int32_t fm_audio_fir_taps;
float fm_last_phase;
float fm_last_phase2;
float fm_detector_states[4];
int32_t fm_fft_log2;
int32_t fm_fft_points = 1;
SinCos fm_fft_sincos[16];
uint16_t fm_fft_bitrev[32];
float fm_fft_window[32];

namespace {

constexpr float pi = static_cast<float>(M_PI);
constexpr double pilot_radians_per_second = 2 * M_PI * 19000;

// The phase of a short windowed transform of the n points before j: the
// strongest bin and its two neighbours, whose signs alternate with the bin
// number for a window centred in the transform.
float transform_phase(int32_t j, const float* ring) {
  const int32_t n = fm_fft_points;
  float x[64];
  for (int32_t i = 0; i < n; i++) {
    const int32_t p = (j - n + i) & baseb_mask;
    x[2 * i] = ring[2 * p] * fm_fft_window[i];
    x[2 * i + 1] = ring[2 * p + 1] * fm_fft_window[i];
  }
  fft_radix2_dif_inv(n, fm_fft_log2, x, fm_fft_sincos, fm_fft_bitrev, 0);
  int32_t e = 0;
  float best = -1;
  for (int32_t i = 0; i < n; i++) {
    const float power = x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1];
    if (power > best) {
      best = power;
      e = i;
    }
  }
  const int32_t lo = (e - 1) & (n - 1);
  const int32_t hi = (e + 1) & (n - 1);
  float phase = std::atan2(x[2 * e + 1] - x[2 * lo + 1] - x[2 * hi + 1], x[2 * e] - x[2 * lo] - x[2 * hi]);
  if ((e & 1) == 0) phase += pi;
  return phase;
}

// The symmetric filter h (2 half + 1 taps) centred at point m of a ring of
// `stride` floats a point, component `offset`.
float symmetric_fir(const float* ring, int32_t stride, int32_t offset, int32_t m, const float* h, int32_t half) {
  const int32_t mask = baseb_mask;
  auto at = [&](int32_t p) { return ring[stride * (p & mask) + offset]; };
  float s = h[half] * at(m);
  for (int32_t k = 1; k <= half; k++) s += h[half - k] * (at(m - k) + at(m + k));
  return s;
}

inline void output(int32_t j, int32_t channel, float re, float im) {
  float* o = baseb_output + 2 * (baseb_out_channels * j + channel);
  o[0] = re;
  o[1] = im;
}

// The second detected signal: the narrow-filtered carrier in coherent
// mode 1, else the orthogonal polarization.
const float* second_signal() { return coherent_mode == 1 ? baseb_carrier : baseb_raw2; }

// The audio filter cuts nothing: the steps go out as they are.
void direct_output(int32_t w, int32_t count) {
  const bool two = baseb_out_channels == 2;
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & baseb_mask;
    const float d = fm_phase_step(j, baseb_raw, fm_last_phase);
    if (!two) {
      output(j, 0, d, d);
      continue;
    }
    output(j, 0, d, 0);
    output(j, 1, fm_phase_step(j, second_signal(), fm_last_phase2), 0);
  }
}

void filtered_output(int32_t w, int32_t count) {
  const int32_t k = baseb_out_channels == 2 ? 2 : 1;
  const int32_t half = fm_audio_fir_taps / 2;
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & baseb_mask;
    const int32_t m = j - half;
    if (k == 1) {
      const float s = symmetric_fir(fm_detect_ring, 1, 0, m, fm_audio_fir, half);
      output(j, 0, s, s);
      continue;
    }
    for (int32_t c = 0; c < 2; c++) output(j, c, symmetric_fir(fm_detect_ring, 2, c, m, fm_audio_fir, half), 0);
  }
}

bool stereo_applies() {
  return bg_par.fm_subtract != 2 && fm_pilot_points != 0 && coherent_mode == 0 && baseb_out_channels == 1;
}

}  // namespace

float fm_phase_step(int32_t j, const float* ring, float& last_phase) {
  const float phase = fm_fft_log2 == 0 ? std::atan2(ring[2 * j + 1], ring[2 * j]) : transform_phase(j, ring);
  float d = phase - last_phase;
  last_phase = phase;
  if (d > pi)
    d -= 2 * pi;
  else if (d < -pi)
    d += 2 * pi;
  return d;
}

void decode_fm_stereo(int32_t w, int32_t count) {
  const int32_t mask = baseb_mask;
  const int32_t half53 = fm_fir_53k_taps / 2;
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & mask;
    fm_stereo_sum[j] = symmetric_fir(fm_detect_ring, 1, 0, j - half53, fm_fir_53k, half53);
  }
  // The pilot's phase at the newest point, from its correlation with the
  // pilot table going back in time.
  const int32_t newest = w + count - 1;
  float x = 0;
  float y = 0;
  for (int32_t i = 0; i < fm_pilot_points; i++) {
    const float v = fm_stereo_sum[(newest - i) & mask];
    x += v * fm_pilot_table[2 * i];
    y += v * fm_pilot_table[2 * i + 1];
  }
  const float theta = std::atan2(x, y);
  float c = std::cos(2 * theta);
  float s = std::sin(2 * theta);
  const float step = static_cast<float>(2 * pilot_radians_per_second / baseband_sampling_speed);
  const float cos_step = std::cos(step);
  const float sin_step = std::sin(step);
  for (int32_t i = count - 1; i >= 0; i--) {
    const int32_t k = (w + i) & mask;
    fm_stereo_diff[k] = fm_stereo_sum[k] * s;
    const float c2 = c * cos_step - s * sin_step;
    s = c * sin_step + s * cos_step;
    c = c2;
  }
  // The phasor is the negative of the subcarrier and gives half of the
  // difference: B is -(L - R) / 2 of the sum's scale.
  const int32_t half = fm_audio_fir_taps / 2;
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & mask;
    const float a = symmetric_fir(fm_stereo_sum, 1, 0, j - half, fm_audio_fir, half);
    const float b = symmetric_fir(fm_stereo_diff, 1, 0, j - half, fm_audio_fir, half);
    output(j, 0, a - 2 * b, a + 2 * b);
  }
}

void run_fm_detector() {
  // The raw baseband leaves over the network instead.
  if (ui.network_flag & (1 << BASEBAND24)) return;
  const int32_t w = baseb_write_index.load(std::memory_order_relaxed);
  const int32_t count = static_cast<int32_t>(baseb_fft.new_points);
  if (genparm[GENPARM_OUTPUT_SPEED] / 2 <= 1000 * bg_par.fm_factor) {
    direct_output(w, count);
    return;
  }
  const bool two = baseb_out_channels == 2;
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & baseb_mask;
    if (!two) {
      fm_detect_ring[j] = fm_phase_step(j, baseb_raw, fm_last_phase);
      continue;
    }
    fm_detect_ring[2 * j] = fm_phase_step(j, baseb_raw, fm_last_phase);
    fm_detect_ring[2 * j + 1] = fm_phase_step(j, second_signal(), fm_last_phase2);
  }
  if (stereo_applies())
    decode_fm_stereo(w, count);
  else
    filtered_output(w, count);
}
