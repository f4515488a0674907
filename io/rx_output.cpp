// The RX output ring and the resampler that fills it from the detector
// output of the baseband stage.

#include "io/rx_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/main_menu.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/net_send.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

uint8_t* rxda_buffer;
std::atomic<int32_t> rxda_write_pos;
std::atomic<int32_t> rxda_read_pos;
int32_t rxda_buffer_size;
int32_t rxda_mask;
std::atomic<int32_t> rxda_min_fill;
std::atomic<float> measured_da_speed{-1};

float da_next_ratio;
std::atomic<float> da_baseb_pos;
int32_t da_block_points = 128;
int32_t da_min_points = 1;
std::atomic<int32_t> rxda_baseb_index;

std::complex<double> bfo_phasor = BFO_NONE;
BfoStep bfo_step;
std::atomic<float> output_peak_level;
std::atomic<int32_t> squelch_open{1};

// The DC gain that the recursion has with its taps as stored: the printed
// gains of the longer filters are off by up to 70 per cent, because their
// poles lie so close to 1 that 1 - a1 - a2 - a3 keeps few digits.
static constexpr InterpolationFilter smoothing_filter(float a1, float a2, float a3) {
  return {static_cast<float>(8.0 / (1.0 - double{a1} - double{a2} - double{a3})), a1, a2, a3};
}
const InterpolationFilter interpolation_filters[OUTPUT_DIVIDER_LOG2_MAX + 1] = {
    smoothing_filter(0.0f, -0.3333333f, 0.0f),           smoothing_filter(1.459029f, -0.9103690f, 0.1978252f),
    smoothing_filter(2.219169f, -1.715118f, 0.4535459f), smoothing_filter(2.607913f, -2.288994f, 0.6748019f),
    smoothing_filter(2.803729f, -2.626248f, 0.8216600f), smoothing_filter(2.901835f, -2.808429f, 0.9064815f),
    smoothing_filter(2.950914f, -2.903025f, 0.9520968f), smoothing_filter(2.975456f, -2.951213f, 0.9757549f),
    smoothing_filter(2.987728f, -2.975532f, 0.9878031f),
};

// Up to two detector channels of two components each.
constexpr int32_t COMPONENTS = 4;

// The filter memories: the output lowpass (five past inputs and outputs of
// each component, newest first) and the smoothing filter of the frames
// between two interpolated points (three of each), with the targets of the
// previous step.
struct OutputFilters {
  float lowpass_x[COMPONENTS][6];
  float lowpass_y[COMPONENTS][6];
  float smooth_x[COMPONENTS][3];
  float smooth_y[COMPONENTS][3];
  float previous[COMPONENTS];
};
static OutputFilters filters;

void clear_rx_output_filters() { filters = OutputFilters{}; }

int32_t rxda_queued_bytes() {
  return (rxda_write_pos.load(std::memory_order_relaxed) - rxda_read_pos.load(std::memory_order_acquire) +
          rxda_buffer_size) &
         rxda_mask;
}

void set_bfo_step(double angle) {
  bfo_step.re.store(std::cos(angle), std::memory_order_relaxed);
  bfo_step.im.store(std::sin(angle), std::memory_order_relaxed);
}

float lagrange4(float x, float ym1, float y0, float y1, float y2) {
  return 0.5f * ((x - 1) * (x - 2) * (x + 1) * y0 - (x + 1) * x * (x - 2) * y1) +
         ((x + 1) * x * (x - 1) * y2 - x * (x - 1) * (x - 2) * ym1) / 6;
}

// NaN becomes 0 and the value is held within +-limit, so that every
// conversion to an integer sample is defined.
static float clamp_sample(float value, float limit) {
  if (!(value == value)) return 0;
  if (value > limit) return limit;
  if (value < -limit) return -limit;
  return value;
}

template <typename T>
static T relaxed(T& value) {
  return std::atomic_ref<T>(value).load(std::memory_order_relaxed);
}

static bool squelch_lets_through() {
  const int32_t level = relaxed(bg_par.squelch_level);
  if (filter_half_points <= 5 || 2 * filter_half_points >= bg_points_shown || level == 0) return true;
  const double since = current_time() - squelch_open_time.load(std::memory_order_relaxed);
  return since <= relaxed(bg_par.squelch_time) + 0.1;
}

// The sidetone's step from the output rate, and its phasor at the
// amplitude of the keying settings.
static void set_up_sidetone(float rate) {
  const float angle = static_cast<float>(2 * M_PI * cwproc.sidetone_freq / rate);
  sidetone_step = {std::cos(angle), std::sin(angle)};
  const double magnitude = std::abs(sidetone_phasor);
  if (magnitude > 0 && std::isfinite(magnitude))
    sidetone_phasor *= cwproc.sidetone_ampl / magnitude;
  else
    sidetone_phasor = {static_cast<double>(cwproc.sidetone_ampl), 0};
}

// The fifth-order output lowpass of one component.
static float output_lowpass(int32_t c, float input) {
  float* x = filters.lowpass_x[c];
  float* y = filters.lowpass_y[c];
  const float* k = output_lowpass_coefs;
  std::memmove(x + 1, x, 5 * sizeof(float));
  x[0] = input / k[0];
  const float out = x[0] + 5 * x[1] + 10 * x[2] + 10 * x[3] + 5 * x[4] + x[5] + k[1] * y[4] + k[2] * y[3] +
                    k[3] * y[2] + k[4] * y[1] + k[5] * y[0];
  std::memmove(y + 1, y, 4 * sizeof(float));
  y[0] = out;
  return out;
}

// The third-order smoothing filter of one component.
static float smooth(int32_t c, float input, const InterpolationFilter& f) {
  float* x = filters.smooth_x[c];
  float* y = filters.smooth_y[c];
  const float out = input + 3 * x[0] + 3 * x[1] + x[2] + f.a1 * y[0] + f.a2 * y[1] + f.a3 * y[2];
  x[2] = x[1];
  x[1] = x[0];
  x[0] = input;
  y[2] = y[1];
  y[1] = y[0];
  y[0] = out;
  return out;
}

// The BASEBAND16 stream: one frame of int16 values for the step. A ring
// without room for the whole frame drops it, so that a lagging sender
// never reads a chunk that was written over.
static void write_baseband16(const float* v, int32_t channels) {
  if (net_baseb16_size <= 0) return;
  int16_t frame[COMPONENTS];
  int32_t count = 0;
  const float scale = rx_output_bytes == 1 ? 256.0f : 1.0f;
  auto put = [&](float value) {
    frame[count++] = static_cast<int16_t>(std::floor(clamp_sample(value * scale, 32767.0f)));
  };
  if (channels == 1) {
    put(v[1]);
    put(v[0]);
  } else if (rx_mode == MODE_FM || rx_mode == MODE_AM) {
    put(v[0]);
    put(v[2]);
  } else {
    put(v[1]);
    put(v[0]);
    put(v[3]);
    put(v[2]);
  }
  const int32_t bytes = count * 2;
  const int32_t mask = net_baseb16_size - 1;
  int32_t wr = net_baseb16_wr.load(std::memory_order_relaxed);
  const int32_t free = (net_baseb16_rd.load(std::memory_order_acquire) - wr - 1 + net_baseb16_size) & mask;
  if (free < bytes) return;
  const uint8_t* bytes_of = reinterpret_cast<const uint8_t*>(frame);
  for (int32_t i = 0; i < bytes; i++) {
    net_baseb16_ring[wr] = bytes_of[i];
    wr = (wr + 1) & mask;
  }
  net_baseb16_wr.store(wr, std::memory_order_release);
}

// The level step: amplitude limit, expander and the zeroing of the faint
// rest. Returns the amplitude that the two-channel output peak follows.
static float apply_level(float* v, int32_t channels) {
  float amplitude = std::hypot(v[0], v[1]);
  if (channels == 2) amplitude = std::max(amplitude, std::hypot(v[2], v[3]));
  if (!(amplitude > 0.5f)) {
    for (int32_t c = 0; c < 2 * channels; c++) v[c] = 0;
    return 0;
  }
  float a = std::min(amplitude, output_full_scale);
  if (expander_mode == 1) a = (std::exp(bg_expander_k * a) - 1) * bg_expander_c;
  const float scale = a / amplitude;
  for (int32_t c = 0; c < 2 * channels; c++) v[c] *= scale;
  return a;
}

void fill_rxda_ring() {
  const int32_t channels = baseb_out_channels;
  if (channels == 2 && rx_output_channels == 1) {
    tmverr(213567);
    return;
  }
  if (rxda_buffer_size <= 0 || baseb_size <= 0 || channels < 1 || channels > 2) return;
  const float rate = static_cast<float>(genparm[GENPARM_OUTPUT_SPEED]);
  if (ui.tx_enable) set_up_sidetone(rate);
  const bool open = squelch_lets_through();
  squelch_open.store(open, std::memory_order_relaxed);
  {
    const double magnitude = std::abs(bfo_phasor);
    bfo_phasor = magnitude > 0 && std::isfinite(magnitude) ? bfo_phasor / magnitude : BFO_NONE;
  }

  const int32_t fs = rx_output_channels * rx_output_bytes;
  float ratio = output_baseband_ratio;
  if (fs <= 0 || !(ratio > 0)) return;
  const int32_t k = std::clamp(output_rate_divider_log2, 0, OUTPUT_DIVIDER_LOG2_MAX);
  const int32_t n = 1 << k;
  const InterpolationFilter& smoothing = interpolation_filters[k];
  const int32_t agc_flag = bg_par.agc_flag;
  const bool fm = rx_mode == MODE_FM;
  const bool level_step = channels == 1 ? !fm && expander_mode != 2
                                        : !((expander_mode == 2 || agc_flag == 2) && xy_mode == 0);
  const bool baseband16 = ui.network_flag & 0x40;
  std::complex<double> step{bfo_step.re.load(std::memory_order_relaxed),
                            bfo_step.im.load(std::memory_order_relaxed)};
  const float full_scale = output_full_scale;

  double base = da_baseb_pos.load(std::memory_order_relaxed);
  int32_t w = rxda_write_pos.load(std::memory_order_relaxed);
  double s = w / (static_cast<double>(fs) * ratio);
  float peak = 0;
  int32_t steps = 0;
  for (;;) {
    // Baseband positions of the step's first frame and of the frame after
    // its last one.
    const double e = (w + n * fs) / (static_cast<double>(fs) * ratio);
    const double p = base + s;
    const double end = base + e;
    int32_t i0 = static_cast<int32_t>(p + 0.5) & baseb_mask;
    int32_t i1 = static_cast<int32_t>(end + 0.5) & baseb_mask;
    if (((i1 - i0) & baseb_mask) < 2) {
      if (i1 == i0) {
        i0 = static_cast<int32_t>(p) & baseb_mask;
        if (i1 == i0) i1 = (i0 + 1) & baseb_mask;
      }
    } else {
      i0 = static_cast<int32_t>((s + e) / 2 + base) & baseb_mask;
      i1 = (i0 + 1) & baseb_mask;
    }
    const int32_t i2 = (i1 + 1) & baseb_mask;
    const int32_t im1 = (i0 - 1) & baseb_mask;
    baseb_output_index.store(i2, std::memory_order_release);
    const int32_t written = baseb_write_index.load(std::memory_order_acquire);
    double made = written - e - base;
    if (made < 0) made += baseb_size;
    baseb_points_made.store(static_cast<float>(made), std::memory_order_relaxed);

    if (steps > 2 * da_block_points) yield_thread();
    if (rxda_queued_bytes() > rxda_buffer_size / 2) break;
    if (((written - i2) & baseb_mask) < da_min_points) break;

    double x = p - i0;
    if (x > baseb_size / 2) x -= baseb_size;
    float gain[2] = {bg_output_scale, bg_output_scale};
    if (!open) {
      gain[0] = gain[1] = 0;
    } else if (agc_flag == 1 && baseb_agc) {
      const float agc = baseb_agc[i0];
      if (output_limit_level < bg_output_scale * agc) gain[0] = gain[1] = output_limit_level / agc;
    } else if (agc_flag == 2 && baseb_agc) {
      for (int32_t ch = 0; ch < 2; ch++) {
        const float agc = baseb_agc[2 * i0 + ch];
        if (output_limit_level < bg_output_scale * agc) gain[ch] = output_limit_level / agc;
      }
    }
    float v[COMPONENTS] = {};
    const int32_t stride = 2 * channels;
    for (int32_t c = 0; c < stride; c++) {
      v[c] = lagrange4(static_cast<float>(x), baseb_output[im1 * stride + c], baseb_output[i0 * stride + c],
                       baseb_output[i1 * stride + c], baseb_output[i2 * stride + c]) *
             gain[c >> 1];
      // A value that is not finite would stay in the filter memories.
      if (!std::isfinite(v[c])) v[c] = 0;
      if (output_lowpass_on) v[c] = output_lowpass(c, v[c]);
    }
    if (baseband16) write_baseband16(v, channels);
    if (level_step) {
      const float a = apply_level(v, channels);
      if (channels == 2) peak = std::max(peak, a);
    }

    const bool keyed = tx_keyed.load(std::memory_order_relaxed);
    for (int32_t j = 0; j < n; j++) {
      float y[COMPONENTS];
      for (int32_t c = 0; c < stride; c++) {
        const float ramp = filters.previous[c] + j * (v[c] - filters.previous[c]) / n;
        y[c] = smooth(c, ramp / smoothing.gain, smoothing);
      }
      float left;
      float right;
      if (fm && channels == 1) {
        left = y[0];
        right = y[1];
      } else {
        bfo_phasor *= step;
        const float re = static_cast<float>(bfo_phasor.real());
        const float im = static_cast<float>(bfo_phasor.imag());
        left = re * y[1] + im * y[0];
        if (channels == 2)
          right = re * y[3] + im * y[2];
        else
          right = ch2_factor == 0 ? im * y[1] - re * y[0] : ch2_factor * left;
      }
      left = clamp_sample(left, full_scale);
      right = clamp_sample(right, full_scale);
      if (channels == 1) peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
      uint8_t* frame = rxda_buffer + w;
      int32_t samples[2];
      if (keyed) {
        sidetone_phasor *= std::conj(sidetone_step);
        const double tone = sidetone_phasor.real();
        samples[0] = samples[1] = rx_output_bytes == 2 ? static_cast<int32_t>(tone * 32.766)
                                                       : static_cast<int32_t>(tone * 0.126) + 128;
      } else if (rx_output_bytes == 2) {
        samples[0] = static_cast<int32_t>(left);
        samples[1] = static_cast<int32_t>(right);
      } else {
        samples[0] = static_cast<int32_t>(left + 128);
        samples[1] = static_cast<int32_t>(right + 128);
      }
      for (int32_t ch = 0; ch < rx_output_channels; ch++) {
        if (rx_output_bytes == 2) {
          const uint16_t sample = static_cast<uint16_t>(static_cast<int16_t>(samples[ch]));
          frame[2 * ch] = static_cast<uint8_t>(sample);
          frame[2 * ch + 1] = static_cast<uint8_t>(sample >> 8);
        } else {
          frame[ch] = static_cast<uint8_t>(samples[ch]);
        }
      }
      w = (w + fs) & rxda_mask;
    }
    for (int32_t c = 0; c < stride; c++) filters.previous[c] = v[c];
    rxda_write_pos.store(w, std::memory_order_release);
    steps++;

    if (w == 0) {
      ratio = da_next_ratio;
      output_baseband_ratio = ratio;
      base += e;
      if (base > baseb_size) base -= baseb_size;
      s = 0;
      if (bfo_in_use) {
        set_bfo_step(2 * M_PI * relaxed(bg_par.bfo_freq) / rate);
        step = {bfo_step.re.load(std::memory_order_relaxed), bfo_step.im.load(std::memory_order_relaxed)};
      }
    } else {
      s = e;
    }
    if (thread_command[THREAD_RXDA].load(std::memory_order_relaxed) != THRCMD_RUN) break;
  }
  da_baseb_pos.store(static_cast<float>(base), std::memory_order_relaxed);
  if (peak > output_peak_level.load(std::memory_order_relaxed))
    output_peak_level.store(peak, std::memory_order_relaxed);
}
