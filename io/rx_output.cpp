// The RX output ring and the resampler that fills it from the detector
// output of the baseband stage.

#include "io/rx_output.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/par_files.h"
#include "frame/fonts.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/wg_mouse.h"
#include "io/net_send.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/power_log.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/rx_sizing.h"

uint8_t* rxda_buffer;
std::atomic<int32_t> rxda_write_pos;
std::atomic<int32_t> rxda_read_pos;
int32_t rxda_buffer_size;
int32_t rxda_mask;
std::atomic<int32_t> rxda_min_fill;
std::atomic<float> measured_da_speed{-1};

float da_next_ratio;
std::atomic<float> da_baseb_pos;
std::atomic<int32_t> da_block_points{128};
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

// The filter memories: the output lowpass (the last six inputs of each
// component and the last outputs of the running lowpass and of the one it
// replaces while a change fades in, newest first, kept also while the
// lowpass is off) and the smoothing filter of the frames between two
// interpolated points (three of each), with the targets of the previous
// step.
struct OutputFilters {
  float lowpass_x[COMPONENTS][6];
  float lowpass_y[COMPONENTS][6];
  float fading_y[COMPONENTS][6];
  int32_t fade_left;
  float smooth_x[COMPONENTS][3];
  float smooth_y[COMPONENTS][3];
  float previous[COMPONENTS];
};
static OutputFilters filters;

// The output lowpass: off, or its six coefficients.
struct OutputLowpass {
  int32_t on;
  float k[6];
};
// The lowpass that plays, and the one it replaces during a fade.
static OutputLowpass lowpass_now, lowpass_before;
// Steps over which a new lowpass takes over from the running one.
constexpr int32_t LOWPASS_FADE_STEPS = 256;

// The lowpass the baseband filter asks for, handed over whole: the count is
// odd while the baseband side writes it.
static struct {
  std::atomic<uint32_t> count{0};
  std::atomic<int32_t> on{0};
  std::atomic<float> k[6];
} lowpass_handed;
static uint32_t lowpass_taken;

void hand_over_output_lowpass(const float* coefs, int32_t on) {
  const uint32_t count = lowpass_handed.count.load(std::memory_order_relaxed);
  lowpass_handed.count.store(count + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  lowpass_handed.on.store(on, std::memory_order_relaxed);
  for (int32_t i = 0; i < 6; i++) lowpass_handed.k[i].store(coefs[i], std::memory_order_relaxed);
  lowpass_handed.count.store(count + 2, std::memory_order_release);
}

// The lowpass handed over since the last look, when one was and it could be
// read whole.
static bool take_handed_lowpass(OutputLowpass& next) {
  const uint32_t count = lowpass_handed.count.load(std::memory_order_acquire);
  if (count == lowpass_taken || (count & 1)) return false;
  next.on = lowpass_handed.on.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < 6; i++) next.k[i] = lowpass_handed.k[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (lowpass_handed.count.load(std::memory_order_relaxed) != count) return false;
  lowpass_taken = count;
  return true;
}

// A new lowpass takes over at a block join: it goes on from the output so
// far while the running one fades out, so that the change neither steps nor
// silences the output.
static void take_new_lowpass() {
  OutputLowpass next;
  if (!take_handed_lowpass(next)) return;
  lowpass_before = lowpass_now;
  lowpass_now = next;
  std::memcpy(filters.fading_y, filters.lowpass_y, sizeof filters.fading_y);
  filters.fade_left = LOWPASS_FADE_STEPS;
}

void clear_rx_output_filters() {
  filters = OutputFilters{};
  OutputLowpass next;
  if (take_handed_lowpass(next)) lowpass_now = next;
}

void reset_baseband_readers() {
  rxda_baseb_index = 0;
  net_baseb16_wr = 0;
  net_baseb16_rd = 0;
  net_baseb24_wr = 0;
  net_baseb24_rd = 0;
}

// Both sides look at each other's position: the device side must see the
// frames before the write position, the writer the end of the block taken.
int32_t rxda_queued_bytes() {
  return (rxda_write_pos.load(std::memory_order_acquire) - rxda_read_pos.load(std::memory_order_acquire) +
          rxda_buffer_size) &
         rxda_mask;
}

void set_bfo_step(double angle) {
  bfo_step.re.store(std::cos(angle), std::memory_order_relaxed);
  bfo_step.im.store(std::sin(angle), std::memory_order_relaxed);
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

void set_up_sidetone(float rate) {
  const float angle = static_cast<float>(2 * M_PI * cwproc.sidetone_freq / rate);
  sidetone_step = {std::cos(angle), std::sin(angle)};
  const double magnitude = std::abs(sidetone_phasor);
  if (magnitude > 0 && std::isfinite(magnitude))
    sidetone_phasor *= cwproc.sidetone_ampl / magnitude;
  else
    sidetone_phasor = {static_cast<double>(cwproc.sidetone_ampl), 0};
}

int32_t next_sidetone_sample() {
  sidetone_phasor *= std::conj(sidetone_step);
  const double tone = sidetone_phasor.real();
  return rx_output_bytes == 2 ? static_cast<int32_t>(tone * 32.766) : static_cast<int32_t>(tone * 0.126) + 128;
}

void put_rxda_frame(uint8_t* frame, const int32_t samples[2]) {
  for (int32_t ch = 0; ch < rx_output_channels; ch++) {
    if (rx_output_bytes == 2) {
      const uint16_t sample = static_cast<uint16_t>(static_cast<int16_t>(samples[ch]));
      frame[2 * ch] = static_cast<uint8_t>(sample);
      frame[2 * ch + 1] = static_cast<uint8_t>(sample >> 8);
    } else {
      frame[ch] = static_cast<uint8_t>(samples[ch]);
    }
  }
}

// One step of a fifth-order output lowpass (or of none) over the inputs x
// and its own outputs y.
static float lowpass_step(const OutputLowpass& f, const float* x, float* y) {
  float out = x[0];
  if (f.on) {
    const float* k = f.k;
    out = (x[0] + 5 * x[1] + 10 * x[2] + 10 * x[3] + 5 * x[4] + x[5]) / k[0] + k[1] * y[4] + k[2] * y[3] +
          k[3] * y[2] + k[4] * y[1] + k[5] * y[0];
  }
  for (int32_t i = 4; i > 0; i--) y[i] = y[i - 1];
  y[0] = out;
  return out;
}

// The output lowpass of one component, with the fade of a change.
static float output_lowpass(int32_t c, float input) {
  float* x = filters.lowpass_x[c];
  for (int32_t i = 5; i > 0; i--) x[i] = x[i - 1];
  x[0] = input;
  const float out = lowpass_step(lowpass_now, x, filters.lowpass_y[c]);
  if (filters.fade_left <= 0) return out;
  const float before = lowpass_step(lowpass_before, x, filters.fading_y[c]);
  const float w = static_cast<float>(filters.fade_left) / LOWPASS_FADE_STEPS;
  return w * before + (1 - w) * out;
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
// The amplitudes are audio levels far from float's limits, so the plain
// root serves where hypot's care against overflow would cost a tenth of the
// output's time.
static float amplitude_of(float re, float im) { return std::sqrt(re * re + im * im); }

static float apply_level(float* v, int32_t channels) {
  float amplitude = amplitude_of(v[0], v[1]);
  if (channels == 2) amplitude = std::max(amplitude, amplitude_of(v[2], v[3]));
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
  take_new_lowpass();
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
  // A long fill gives up the processor after every two blocks of output, so
  // that the device side and the narrowband thread are not held up by it.
  const int32_t yield_frames = std::max(n, static_cast<int32_t>(2 * da_block_points * ratio));
  int32_t frames_since_yield = 0;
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

    if (frames_since_yield >= yield_frames) {
      yield_thread();
      frames_since_yield = 0;
    }
    if (rxda_queued_bytes() > rxda_buffer_size / 2) break;
    if (((written - i2) & baseb_mask) < da_min_points) break;

    double x = p - i0;
    if (x > baseb_size / 2) x -= baseb_size;
    float gain[2] = {bg_output_scale, bg_output_scale};
    if (!open) {
      gain[0] = gain[1] = 0;
    } else if (agc_flag == 1 && baseb_agc) {
      const float agc = std::atomic_ref<float>(baseb_agc[i0]).load(std::memory_order_relaxed);
      if (output_limit_level < bg_output_scale * agc) gain[0] = gain[1] = output_limit_level / agc;
    } else if (agc_flag == 2 && baseb_agc) {
      for (int32_t ch = 0; ch < 2; ch++) {
        const float agc = std::atomic_ref<float>(baseb_agc[2 * i0 + ch]).load(std::memory_order_relaxed);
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
      v[c] = output_lowpass(c, v[c]);
    }
    if (filters.fade_left > 0) filters.fade_left--;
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
      int32_t samples[2];
      if (keyed) {
        samples[0] = samples[1] = next_sidetone_sample();
      } else if (rx_output_bytes == 2) {
        samples[0] = static_cast<int32_t>(left);
        samples[1] = static_cast<int32_t>(right);
      } else {
        samples[0] = static_cast<int32_t>(left + 128);
        samples[1] = static_cast<int32_t>(right + 128);
      }
      put_rxda_frame(rxda_buffer + w, samples);
      w = (w + fs) & rxda_mask;
    }
    for (int32_t c = 0; c < stride; c++) filters.previous[c] = v[c];
    rxda_write_pos.store(w, std::memory_order_release);
    frames_since_yield += n;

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

// The threads. RxDA fills the ring and keeps the output in step with the
// receive chain; RxDB hands the ring's blocks to a wave-layer device.

// Silence of the current output format, one block.
static void fill_silence(std::vector<uint8_t>& block) {
  block.assign(static_cast<size_t>(std::max(snd[RXDA].block_bytes, 0)), rx_output_bytes == 1 ? 0x80 : 0);
}

// Writes a block of silence to the device from the caller's own buffer; the
// ring, and what the audio recording still has to read of it, stay as they
// are.
static void write_rxda_silence(std::vector<uint8_t>& block) {
  if (snd[RXDA].block_bytes <= 0) return;
  if (static_cast<int32_t>(block.size()) != snd[RXDA].block_bytes) fill_silence(block);
  write_rxda_block(block.data());
}

static void reset_min_used_frames() {
  snd_counter(snd[RXDA].min_used_frames).store(snd[RXDA].tot_frames, std::memory_order_relaxed);
}
static int32_t rxda_count(int32_t& field) { return snd_counter(field).load(std::memory_order_relaxed); }

static bool rxda_device_open() { return rxda_device_state != -1; }
static bool wave_route() { return !(ui.native_alsa & SND_PA_RXDA); }
static bool rxda_told(int32_t command) { return thread_command[THREAD_RXDA].load() == command; }

static void reset_ring_positions() {
  rxda_write_pos = 0;
  rxda_read_pos = 0;
}

// Microseconds of one, or two, block periods, held between the limits.
static int32_t block_period_us(double periods, int32_t low, int32_t high) {
  const double rate = snd[RXDA].interrupt_rate;
  const double us = rate > 0 ? periods * 1e6 / rate : high;
  return clamp_to_int(us, low, high);
}

static void lose_sync(RxdaSync& sync) { sync.rate_free_bytes = -1; }

bool sync_step(RxdaSync& sync, double now, double x) {
  if (sync.reference >= 0 && std::fabs(x - sync.reference) > 0.5) {
    sync.error_count++;
    sync.count = 0;
    sync.sum = 0;
    lose_sync(sync);
    return false;
  }
  sync.sum += x;
  if (++sync.count < 15) return true;
  const double average = sync.sum / 15;
  sync.sum = 0;
  sync.count = 0;
  const double elapsed = now - sync.last_average_time;
  sync.last_average_time = now;
  if (sync.previous > 0) {
    if (elapsed > 0)
      da_next_ratio = static_cast<float>(
          output_baseband_ratio *
          (elapsed + 0.5 * (sync.previous - average) + 0.2 * (sync.reference - average)) / elapsed);
    sync.previous = average;
  } else if (sync.reference < 0) {
    sync.reference = average;
  } else {
    sync.previous = average;
  }
  return true;
}

void start_sync(RxdaSync& sync, double now) {
  sync.sum = 0;
  sync.count = 0;
  sync.reference = sync.previous = -1.5;
  sync.last_average_time = sync.last_check_time = now;
  sync.next_rate_check = now + 1;
}

// The chain delay against its reference, and the ratio that pulls the
// output back to it; a jump asks the narrowband thread to start the output
// again.
static void check_sync(RxdaSync& sync) {
  const double now = current_time();
  sync.last_check_time = now;
  yield_thread();
  compute_buffer_delays();
  const double x = total_delay_seconds;
  if (delay_box_on) {
    char text[48];
    std::snprintf(text, sizeof text, "sync:%f ", x - sync.reference);
    write_text(26, screen_last_line - 8, text);
  }
  if (!sync_step(sync, now, x)) {
    char text[40];
    std::snprintf(text, sizeof text, "DA SYNC ERRORS %d", sync.error_count);
    show_wg_message(text, 0);
    narrowband_setup_count++;
  }
}

// The raw baseband to the BASEBAND24 stream: int32 values, four per
// baseband point (eight with two RF channels), while the ring has room.
static void write_baseband24() {
  if (!(ui.network_flag & 0x80) || net_baseb24_ring_bytes <= 0 || !net_baseb24_ring || !baseb_raw) return;
  const int32_t mask = net_baseb24_mask;
  const int32_t values = ui.rx_rf_channels == 2 ? 4 : 2;
  const int32_t written = baseb_write_index.load(std::memory_order_acquire);
  int32_t index = rxda_baseb_index.load(std::memory_order_relaxed);
  int32_t wr = net_baseb24_wr.load(std::memory_order_relaxed);
  while (index != written) {
    const int32_t free = (net_baseb24_rd.load(std::memory_order_acquire) - wr - 1 + net_baseb24_ring_bytes) & mask;
    if (free <= 16) break;
    for (int32_t v = 0; v < values; v++) {
      const float* source = v < 2 ? baseb_raw : baseb_raw2;
      const double value = source ? 0.05 * source[2 * index + (v & 1)] : 0;
      const int32_t sample = clamp_to_int(std::floor(value), -2147483647 - 1, 2147483647);
      for (int32_t b = 0; b < 4; b++) {
        net_baseb24_ring[wr] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * b));
        wr = (wr + 1) & mask;
      }
    }
    index = (index + 1) & baseb_mask;
  }
  net_baseb24_wr.store(wr, std::memory_order_release);
  rxda_baseb_index.store(index, std::memory_order_relaxed);
}

// The blocks the device took since the last look: into the audio file
// while it records, and counted for the rate measurement.
static void record_taken_blocks(int32_t& record_pos, RxdaSync& sync) {
  const int32_t block = snd[RXDA].block_bytes;
  if (block <= 0) return;
  const int32_t read = rxda_read_pos.load(std::memory_order_acquire);
  while (((read - record_pos) & rxda_mask) >= block) {
    if (audio_recording_active == 1 && (!audio_squelch_only || squelch_open)) {
      if (!write_audio_recording(rxda_buffer + record_pos, block)) toggle_audio_recording(0);
    }
    sync.blocks_consumed++;
    record_pos = (record_pos + block) & rxda_mask;
  }
}

static void start_rxdb() {
  create_event(EVENT_RXDB);
  yield_thread();
  start_thread(THREAD_RXDB);
}

static void stop_rxdb() {
  set_event(EVENT_RXDB);
  stop_thread(THREAD_RXDB);
  close_event(EVENT_RXDB);
}

void run_rxda_thread() {
  constexpr int32_t self = THREAD_RXDA;
  thread_status[self] = THRSTAT_RUNNING;
  int32_t channels = rx_output_channels, bytes = rx_output_bytes;
  float block_time = baseb_block_time;
  reset_ring_positions();
  report_underruns = 0;
  sys_command(SYSCMD_OPEN_RXDA);
  snd_open_flag(RXDA).store(1);
  bool wave = wave_route() && rxda_device_open();
  std::vector<uint8_t> silence;
  if (wave && !realtime_checks_off) {
    write_rxda_silence(silence);
    reset_ring_positions();
  }
  RxdaSync sync;
  da_block_points = 128;
  thread_command[THREAD_RXDB] = THRCMD_NONE;
  if (wave) start_rxdb();
  while (rxda_told(THRCMD_RUN) && !kill_all_flag) sleep_us(3000);
  const int32_t m = std::max(static_cast<int32_t>(0.2 * snd[RXDA].interrupt_rate), 1);
  int32_t record_pos = 0;
  int32_t seen_restart = rx_restart_count;

  while (!kill_all_flag) {
    // The control loop: the output waits to be paused and idled, and is
    // started again with EVENT_DA_START.
    if (wave) stop_rxdb();
    reset_ring_positions();
    if (!rxda_told(THRCMD_PAUSE)) break;
    if (rxda_device_state == 0) reset_rxda();
    thread_status[self] = THRSTAT_PAUSED;
    sleep_us(10000);
    while (rxda_told(THRCMD_PAUSE) && !kill_all_flag) sleep_us(5000);
    reset_ring_positions();
    while (rxda_told(THRCMD_IDLE) && !kill_all_flag) {
      thread_status[self] = THRSTAT_IDLE;
      wait_event(EVENT_DA_START);
    }
    if (!rxda_told(THRCMD_RUN) || kill_all_flag) break;
    if (rxda_device_open() &&
        (rx_output_channels != channels || rx_output_bytes != bytes || baseb_block_time != block_time)) {
      sys_command(SYSCMD_CLOSE_RXDA);
      yield_thread();
      reset_ring_positions();
      std::memset(rxda_buffer, rx_output_bytes == 1 ? 0x80 : 0,
                  static_cast<size_t>(std::min(snd[RXDA].block_bytes, rxda_buffer_size)));
      sys_command(SYSCMD_OPEN_RXDA);
      if (kill_all_flag || rxda_open_error) break;
      if (rxda_device_state == 0) reset_rxda();
      lose_sync(sync);
      snd_open_flag(RXDA).store(1);
      channels = rx_output_channels;
      bytes = rx_output_bytes;
      block_time = baseb_block_time;
    }
    wave = wave_route() && rxda_device_open();
    if (wave) start_rxdb();
    if (rxda_open_error) show_wg_message("Output soundcard disabled", 0);
    thread_status[self] = THRSTAT_RUNNING;
    report_underruns = 0;
    yield_thread();
    const int32_t t_wait = block_period_us(1, 1010, 100000);
    double interval = std::max({0.5, 7.0 * fft3_size / std::max(timf3_sampling_speed, 1.0f),
                                7.0 * fft1_size / std::max(fft1_bandwidth, 1.0f)});
    if (genparm[GENPARM_ENABLE_SECOND_FFT])
      interval = std::max(interval, 7.0 * fft2_size / std::max(fft1_bandwidth, 1.0f));
    const float ratio = output_baseband_ratio > 0 ? output_baseband_ratio : 1;
    da_block_points = std::max(16, static_cast<int32_t>(snd[RXDA].block_bytes / (2 * ratio)));
    da_min_points = std::max(static_cast<int32_t>(1 + 1 / ratio), da_block_points / 16);
    const double start_time = current_time();

    // The wait for enough baseband, with any surplus skipped.
    bool primed = false;
    bool to_control = false;
    for (bool ready = false; !ready;) {
      for (;;) {
        if (!rxda_told(THRCMD_RUN) || kill_all_flag) {
          to_control = true;
          break;
        }
        update_snd_counts(RXDA);
        compute_buffer_delays();
        const double avail = total_delay_seconds - min_output_delay;
        if (avail >= 0) {
          if (wave && !primed) {
            set_event(EVENT_RXDB);
            primed = true;
          }
          const double surplus = avail * baseband_sampling_speed;
          if (surplus <= 3 * da_block_points) break;
          skip_baseband_surplus(std::min(clamp_to_int(surplus, 0, baseb_size),
                                         clamp_to_int(baseb_points_made.load(), 0, baseb_size)));
          compute_buffer_delays();
          if ((total_delay_seconds - min_output_delay) * baseband_sampling_speed <= 3 * da_block_points) break;
          if (current_time() - start_time > 2) {
            tmverr(1199);
            to_control = true;
            break;
          }
        }
        sleep_us(2000);
      }
      if (to_control) break;
      while (wave && thread_status[THREAD_RXDB] != THRSTAT_RUNNING && rxda_told(THRCMD_RUN) && !kill_all_flag)
        sleep_us(1000);
      da_baseb_pos = static_cast<float>((baseb_output_index + baseb_size - 2) & baseb_mask);
      if (sync.rate_free_bytes == -1) start_sync(sync, current_time());
      rxda_min_fill = baseb_size;
      reset_ring_positions();
      record_pos = 0;
      reset_min_used_frames();
      sleep_us(1000);
      compute_buffer_delays();
      update_snd_counts(RXDA);
      ready = (total_delay_seconds - min_output_delay) * baseband_sampling_speed <= 3 * da_block_points;
    }
    if (to_control) continue;
    // The output starts from silence: its filters start empty.
    clear_rx_output_filters();

    // The output loop.
    int32_t rounds = 0;
    bool first_check = true;
    while (rxda_told(THRCMD_RUN) && !kill_all_flag) {
      if (!realtime_checks_off && ++rounds >= m) {
        rounds = 0;
        if (first_check || rx_restart_count != seen_restart) {
          reset_min_used_frames();
          if (first_check) rxda_min_fill = baseb_size;
          first_check = false;
          seen_restart = rx_restart_count;
        }
        const double now = current_time();
        if (now > sync.next_rate_check) {
          sync.next_rate_check = now + 1;
          if (sync.rate_free_bytes == -1) {
            sync.rate_time = now;
            sync.rate_free_bytes = std::max(rxda_count(snd[RXDA].free_bytes), 0);
            sync.blocks_consumed = 0;
            reset_min_used_frames();
            report_underruns = 1;
          } else {
            const double seconds = now - sync.rate_time;
            if (seconds > 0 && snd[RXDA].framesize > 0)
              measured_da_speed = static_cast<float>(
                  (static_cast<double>(snd[RXDA].block_bytes) * sync.blocks_consumed + rxda_count(snd[RXDA].free_bytes) -
                   sync.rate_free_bytes) /
                  (snd[RXDA].framesize * seconds));
            if (replay_state == 0 && narrowband_state == 0 && rxda_device_open() &&
                now - sync.last_check_time > interval)
              check_sync(sync);
          }
        }
      }
      yield_thread();
      const int32_t waiting = (baseb_write_index - baseb_output_index + baseb_size) & baseb_mask;
      const int32_t free = (rxda_read_pos - rxda_write_pos - 1 + rxda_buffer_size) & rxda_mask;
      if (waiting > da_block_points && free - snd[RXDA].block_bytes > rxda_buffer_size / 2)
        fill_rxda_ring();
      else if (!realtime_checks_off)
        sleep_us(t_wait);
      yield_thread();
      if (((baseb_write_index - baseb_output_index + baseb_size) & baseb_mask) <= da_block_points)
        wait_event(EVENT_BASEB_DATA);
      write_baseband24();
      // Without a device nothing takes the blocks: they are dropped here.
      // With a device its own side drops them (real-time checks off).
      if (!rxda_device_open()) {
        const int32_t block = snd[RXDA].block_bytes;
        while (block > 0 && rxda_queued_bytes() > block)
          rxda_read_pos = (rxda_read_pos + block) & rxda_mask;
      }
      record_taken_blocks(record_pos, sync);
    }
  }
  report_underruns = 0;
  if (wave && thread_command[THREAD_RXDB] != THRCMD_NONE) stop_rxdb();
  if (rxda_device_open()) sys_command(SYSCMD_CLOSE_RXDA);
  thread_status[self] = THRSTAT_RETURNED;
  while (!rxda_told(THRCMD_NONE) && !rxda_told(THRCMD_STOP)) sleep_us(1000);
}

void run_rxdb_thread() {
  constexpr int32_t self = THREAD_RXDB;
  auto told_to_run = [] { return thread_command[self].load() == THRCMD_RUN && !kill_all_flag; };
  const int32_t t_long = block_period_us(2, 1010, 100000);
  const int32_t t_short = clamp_to_int(0.2 * t_long, 1010, 10000);
  std::vector<uint8_t> silence;
  wait_event(EVENT_RXDB);
  if (told_to_run()) {
    // About 20 ms of silence ahead of the first audio.
    const SndStream& s = snd[RXDA];
    const int32_t blocks =
        s.block_frames > 0 ? static_cast<int32_t>(genparm[GENPARM_OUTPUT_SPEED] * 0.02 / s.block_frames + 0.5) : 1;
    for (int32_t i = 0; i < std::max(blocks, 1); i++) write_rxda_silence(silence);
    update_snd_counts(RXDA);
  }
  thread_status[self] = THRSTAT_RUNNING;
  int32_t catch_up = 2, retry = 0;
  int32_t seen_restart = rx_restart_count;
  while (told_to_run()) {
    const int32_t block = snd[RXDA].block_bytes;
    if (rx_restart_count != seen_restart) {
      seen_restart = rx_restart_count;
      update_snd_counts(RXDA);
      reset_min_used_frames();
    }
    const bool idle = realtime_checks_off || !rxda_device_open();
    if (rxda_queued_bytes() > catch_up * block) {
      retry = 0;
      if (idle) {
        rxda_read_pos = (rxda_read_pos + block) & rxda_mask;
        continue;
      }
      if (catch_up > 1) {
        for (int32_t i = 0; i < catch_up - 1; i++) write_rxda();
        catch_up = 1;
      }
      while (rxda_queued_bytes() > block && told_to_run()) write_rxda();
      yield_thread();
      while (rxda_queued_bytes() > block && told_to_run()) write_rxda();
      continue;
    }
    if (idle) {
      sleep_us(t_long);
      continue;
    }
    update_snd_counts(RXDA);
    SndStream& s = snd[RXDA];
    if (rxda_count(s.used_bytes) > 8 * block) {
      sleep_us(t_long);
    } else if (rxda_count(s.used_frames) < s.block_frames / 4) {
      if (report_underruns) {
        char text[48];
        std::snprintf(text, sizeof text, "RX%s%d", " UNDERRUN_ERROR ", ++underrun_count);
        show_wg_message(text, 4);
      }
      write_rxda_silence(silence);
      sleep_us(t_short);
    } else if (++retry > 2) {
      sleep_us(t_short);
    }
  }
  thread_status[self] = THRSTAT_RETURNED;
  while (thread_command[self].load() != THRCMD_NONE && !kill_all_flag) sleep_us(1000);
}
