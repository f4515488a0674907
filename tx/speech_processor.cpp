// The speech processor's stages: the microphone block's transform and band
// filter (TxAD), then muting, AGC and RF clipper, the post-clipper filter,
// the ALC with look-ahead, the resampler and the output stage (TxDA).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "tx/tx_timing.h"
#include "wideband/buffer_status.h"
#include "wideband/fft_kernels.h"

// Carries speech from raw microphone samples to finished output blocks through a chain of rings.
// transform_mic_block runs on TxAD and fills mic_fft_ring; the later stages run in the thread that
// calls process_speech_block, in a fixed order: mute, clip, filter, ALC, resample, output.
// Overlapping halves wait in the rings for the next call, and flags beside the rings let silent
// blocks skip work. mic_fft_wr passes between the threads, hence atomic. mic_agc_gain and mic_sign
// carry over, so blocks must be taken in order.
int32_t mic_fftsize;
int32_t mic_fftsize_n;
float mic_to_spproc_resample_ratio;
int32_t alc_ratio;
int32_t alc_fftsize;
int32_t alc_fftsize_n;
float bin_hz;
int32_t mic_band_lo;
int32_t mic_band_hi;
int32_t mic_show_size;
int32_t mic_upper_start;
int32_t alc_upper_start;
int32_t out_upper_start;
int32_t band_lower_end;
int32_t shift_odd;
float* mic_fft_ring;
float* clip_ring;
float* alc_fft_ring;
float* alc_ring;
float* alc_env_fwd;
float* alc_env;
uint8_t* mic_block_muted;
uint8_t* alc_block_muted;
uint8_t* alc_time_muted;
std::atomic<int32_t> mic_fft_wr;
int32_t mic_fft_rd;
int32_t clip_wr;
int32_t clip_rd;
int32_t alc_fft_wr;
int32_t alc_fft_rd;
int32_t alc_time_wr;
int32_t alc_apply_pos;
float resample_pos;
float* mic_fft_buf;
SinCos* mic_real_sincos;
uint16_t* mic_real_bitrev;
float* mic_window;
float* mic_filter;
SinCos* mic_sincos;
uint16_t* mic_bitrev;
float* clip_window;
float clip_window_norm;
float* txout_fft_buf;
float* resample_save;
uint16_t* alc_bitrev;
SinCos* alc_sincos;
float* resample_window;
uint16_t* txout_bitrev;
SinCos* txout_sincos;
float* txout_save;
float mic_f_thr;
float mic_agc_gain;
float mic_agc_decay;
float alc_decay;
float mic_gain;
float rf1_gain;
float mic_t_thr;
float mic_sign;
float mic_f_level;
std::atomic<float> mic_peak;
float alc_hold;
int32_t speech_out_state;
int32_t spproc_display_on;
float* spproc_clip_copy;
int32_t resample_count;
float out_peak;
float out_peak_prev;
float limit_peak;
float limit_peak_prev;

int32_t mic_ring_mask() { return 32 * mic_fftsize - 1; }
int32_t alc_ring_mask() { return 64 * alc_fftsize - 1; }

namespace {

float power_at(const float* v, int32_t k) { return v[2 * k] * v[2 * k] + v[2 * k + 1] * v[2 * k + 1]; }

// The bins of the band in a block of `size` complex points: the upper part
// from `upper`, then 0 .. band_lower_end.
template <class Visit>
void for_band_bins(int32_t size, int32_t upper, Visit visit) {
  for (int32_t k = std::max(upper, 0); k < size; k++) visit(k);
  // The order is that of rising frequency, which transform_mic_block relies on when it counts its
  // own bin along. Size 8, upper 6 and band_lower_end 1 give 6, 7, 0, 1.
  for (int32_t k = 0; k <= band_lower_end && k < size; k++) visit(k);
}

// Scales a complex bin when it lies in the block: a band of a few bins
// has edges that would reach past it.
void scale_bin(float* block, int32_t size, int32_t k, float factor) {
  if (k < 0 || k >= size) return;
  block[2 * k] *= factor;
  block[2 * k + 1] *= factor;
}

void clear_bins(float* block, int32_t size, int32_t from, int32_t to) {
  for (int32_t k = std::max(from, 0); k <= to && k < size; k++) block[2 * k] = block[2 * k + 1] = 0;
}

template <class T>
float mic_sample(int32_t k) {
  const int32_t channels = ui.tx_ad_channels == 2 ? 2 : 1;
  return static_cast<const T*>(mic_raw)[(mic_raw_rd + k * channels) & (mic_raw_size - 1)];
}

float take_mic_sample(int32_t k) {
  return ui.tx_ad_bytes == 2 ? mic_sample<int16_t>(k) : mic_sample<int32_t>(k);
}

bool txda_running() { return thread_body_running(THREAD_TXDA); }

// The clipped half at `at`: RF1 gain, the clipper to magnitude 1 with the
// phase kept, and the time-domain muting; the zeroed samples are counted.
// Peak power over mean power of `count` complex samples; 0 for silence.
float crest_of(const float* v, int32_t count) {
  float peak = 0, sum = 0;
  for (int32_t k = 0; k < count; k++) {
    const float p = power_at(v, k);
    peak = std::max(peak, p);
    sum += p;
  }
  return sum > 0 ? peak * count / sum : 0;
}

// peak is raised, not reset, and is taken after the gain but before the clipper. A sample of 3, 4
// has power 25 and is scaled by 0.2 to 0.6, 0.8; mic_t_thr is likewise a power.
int32_t clip_half(float* at, int32_t half, float& peak) {
  int32_t zeroed = 0;
  for (int32_t k = 0; k < half; k++) {
    float* s = at + 2 * k;
    s[0] *= rf1_gain;
    s[1] *= rf1_gain;
    const float v = s[0] * s[0] + s[1] * s[1];
    peak = std::max(peak, v);
    if (v > 1) {
      const float r = 1 / std::sqrt(v);
      s[0] *= r;
      s[1] *= r;
    } else if (v < mic_t_thr) {
      s[0] = s[1] = 0;
      zeroed++;
    }
  }
  return zeroed;
}

// The envelope looks ahead: a peak raises the envelope of the samples
// before it, decaying backwards, as far as the resampler has not read.
void spread_envelope_back(int32_t a, int32_t h) {
  const int32_t mask = alc_ring_mask();
  float m = 0;
  for (int32_t i = h - 1; i >= 0; i--) {
    const int32_t e = ((a >> 1) + i) & (mask >> 1);
    // From the newest sample back: forward values 0, 0, 1 with a decay of 0.9 become 0.81, 0.9, 1.
    m = std::max(m * alc_decay, alc_env_fwd[e]);
    alc_env[e] = m;
  }
  const int32_t stop = static_cast<int32_t>(resample_pos + 4) & mask;
  float w = m;
  for (int32_t pos = (a - 1) & mask; pos != stop; pos = (pos - 1) & mask) {
    w *= alc_decay;
    const int32_t e = pos >> 1;
    // A forward value this high comes from an earlier peak, whose own spread has already covered
    // the samples before it.
    if (alc_env_fwd[e] >= w) break;
    alc_env[e] = std::max(alc_env[e], w);
  }
}


}  // namespace

void reset_speech_output() {
  speech_out_state = 0;
  resample_count = 0;
  out_peak = out_peak_prev = 0;
  limit_peak = limit_peak_prev = 1.0f;
  alc_hold = 0;
}

void transform_mic_block() {
  const int32_t m = micsize;
  float peak = mic_peak;
  for (int32_t i = 0; i < m; i++) {
    // The window is symmetric and stored as one half, so a sample and its mirror share a factor,
    // and both go straight to their bit-reversed places.
    const float a = take_mic_sample(i), b = take_mic_sample(2 * m - 1 - i);
    peak = std::max({peak, std::abs(a), std::abs(b)});
    mic_fft_buf[mic_real_bitrev[i]] = a * mic_window[i];
    mic_fft_buf[mic_real_bitrev[2 * m - 1 - i]] = b * mic_window[i];
  }
  mic_peak = peak;
  fft_split_radix_real(mic_fft_buf, 2 * m, micsize_n, mic_real_sincos);
  const int32_t wr = mic_fft_wr.load(std::memory_order_relaxed);
  float* block = mic_fft_ring + wr;
  clear_bins(block, mic_fftsize, band_lower_end + 1, mic_upper_start - 1);
  int32_t b = mic_band_lo;
  for_band_bins(mic_fftsize, mic_upper_start, [&](int32_t k) {
    // The real transform leaves the two parts of bin b at b and 2 * m - b. mic_band_lo must be at
    // least 1: bin 0 would read past the 2 * m values.
    block[2 * k] = mic_filter[b] * mic_fft_buf[2 * m - b];
    block[2 * k + 1] = mic_filter[b] * mic_fft_buf[b];
    b++;
  });
  // The release store comes after the bins are written and pairs with the acquire load in
  // run_speech_txda.
  mic_fft_wr.store((wr + 2 * mic_fftsize) & mic_ring_mask(), std::memory_order_release);
}

int32_t mute_mic_bins(float& power) {
  float* block = mic_fft_ring + mic_fft_rd;
  int32_t surviving = 0;
  power = 0;
  for_band_bins(mic_fftsize, mic_upper_start, [&](int32_t k) {
    const float p = power_at(block, k);
    if (p <= mic_f_level) {
      block[2 * k] = block[2 * k + 1] = 0;
    } else {
      surviving++;
      power += p;
    }
  });
  return surviving;
}

int32_t clip_mic_block(int32_t surviving, float& peak, float& crest_before, float& crest_after) {
  const int32_t size = mic_fftsize, half = size / 2, mask = mic_ring_mask();
  const float h = mic_agc_gain * mic_gain;
  const int32_t index = clip_wr / size;
  const int32_t previous = (index + 31) & 31;
  mic_block_muted[index] = surviving == 0;
  crest_before = crest_after = 0;
  peak = 0;
  float* at = clip_ring + clip_wr;
  float* tail = clip_ring + ((clip_wr + size) & mask);
  // With two muted blocks in a row this half can stay as it is: the filter blocks that would read
  // it start at these two positions, and filter_clipped passes over both. The new tail must still
  // be cleared, because the next call adds to it.
  if (mic_block_muted[index] && mic_block_muted[previous]) {
    std::fill(tail, tail + size, 0.0f);
    clip_wr = (clip_wr + size) & mask;
    mic_fft_rd = (mic_fft_rd + 2 * size) & mask;
    return half;
  }
  const float* block = mic_fft_ring + mic_fft_rd;
  float m = 0;
  for (int32_t k = 0; k < half; k++) {
    at[2 * k] = mic_sign * (h * block[2 * k] + at[2 * k]);
    at[2 * k + 1] = mic_sign * (h * block[2 * k + 1] + at[2 * k + 1]);
    m = std::max(m, power_at(at, k));
  }
  // With shift_odd set, mic_sign flips between blocks. The tail is stored negated so that the flip
  // before the next call turns it back, and both halves of a block leave with one sign.
  const float ht = shift_odd ? -h : h;
  const int32_t checked = static_cast<int32_t>(0.45 * size);
  for (int32_t k = 0; k < half; k++) {
    tail[2 * k] = ht * block[2 * (half + k)];
    tail[2 * k + 1] = ht * block[2 * (half + k) + 1];
    if (k < checked) {
      // The tail still lacks its overlap, so its peak is estimated by dividing the window out. The
      // last samples, at the window's edge, are left out: at size 1024, 460 of 512 are looked at.
      const float w = clip_window_norm * clip_window[half - k + 1];
      m = std::max(m, power_at(tail, k) / (w * w));
    }
  }
  if (m > 1) {
    const float o = 1 / std::sqrt(m);
    for (int32_t k = 0; k < half; k++) {
      const float w = clip_window_norm * clip_window[2 * k];
      // The reduction fades in over the first half of these samples, since the half before has
      // already gone on at the old gain.
      const float g = k < size / 4 ? w * o + (1 - w) : o;
      at[2 * k] *= g;
      at[2 * k + 1] *= g;
    }
    // The tail and the gain carried to the next block get the same factor, so the overlap fits: a
    // peak power of 4 halves both.
    for (int32_t k = 0; k < size; k++) tail[k] *= o;
    mic_agc_gain *= o;
  }
  if (spproc_display_on) {
    if (spproc_clip_copy) std::copy(at, at + size, spproc_clip_copy);
    crest_before = crest_of(at, half);
  }
  const int32_t zeroed = clip_half(at, half, peak);
  if (spproc_display_on) crest_after = crest_of(at, half);
  clip_wr = (clip_wr + size) & mask;
  mic_fft_rd = (mic_fft_rd + 2 * size) & mask;
  return zeroed;
}

void filter_clipped() {
  const int32_t size = mic_fftsize, half = size / 2, mask = mic_ring_mask();
  const int32_t alc_mask = alc_ring_mask();
  // Two complete halves are needed for a block, and the reader moves on by one, so neighbouring
  // blocks overlap by half.
  while (((clip_wr - clip_rd) & mask) >= 2 * size) {
    // A flagged block leaves its old contents in alc_fft_ring; alc_transform looks at the flag and
    // does not read them.
    uint8_t flag = 1;
    if (!mic_block_muted[clip_rd / size]) {
      float* out = alc_fft_ring + alc_fft_wr;
      for (int32_t k = 0; k < half; k++) {
        const int32_t lo = (clip_rd + 2 * k) & mask, hi = (clip_rd + 2 * (size - 1 - k)) & mask;
        out[2 * k] = clip_window[k] * clip_ring[lo];
        out[2 * k + 1] = clip_window[k] * clip_ring[lo + 1];
        out[2 * (size - 1 - k)] = clip_window[k] * clip_ring[hi];
        out[2 * (size - 1 - k) + 1] = clip_window[k] * clip_ring[hi + 1];
      }
      fft_radix2_dif_inv(size, mic_fftsize_n, out, mic_sincos, mic_bitrev, 0);
      clear_bins(out, size, band_lower_end + 1, mic_upper_start - 1);
      scale_bin(out, size, band_lower_end, 0.5f);
      scale_bin(out, size, mic_upper_start, 0.5f);
      scale_bin(out, size, band_lower_end - 1, 0.875f);
      scale_bin(out, size, mic_upper_start + 1, 0.875f);
      flag = 0;
    }
    alc_block_muted[alc_fft_wr / (2 * alc_fftsize)] = flag;
    clip_rd = (clip_rd + size) & mask;
    alc_fft_wr = (alc_fft_wr + 2 * alc_fftsize) & alc_mask;
  }
}

float alc_transform(float& sum) {
  const int32_t n = alc_fftsize, h = n / 2, mask = alc_ring_mask();
  const int32_t b = alc_fft_rd / (2 * n), a = alc_time_wr;
  const bool muted = alc_block_muted[b], previous_muted = alc_block_muted[(b + 31) & 31];
  float* block = alc_fft_ring + alc_fft_rd;
  float* at = alc_ring + a;
  float peak = 0;
  sum = 0;
  alc_time_muted[a / n] = muted && previous_muted;
  if (muted && previous_muted) {
    alc_hold = 0;
  } else {
    if (!muted) {
      if (n > mic_fftsize) {
        // The upper bins move to the end of the longer transform, and the cleared gap makes the
        // result an interpolation at alc_ratio times the rate. The move comes first, as the
        // clearing covers the place the bins came from.
        const int32_t moved = mic_fftsize - mic_upper_start;
        std::memmove(block + 2 * alc_upper_start, block + 2 * mic_upper_start, sizeof(float) * 2 * moved);
        clear_bins(block, n, band_lower_end + 1, alc_upper_start - 1);
      }
      fft_radix2_dif_fwd(n, alc_fftsize_n, block, alc_sincos, alc_bitrev, 0);
      for (int32_t k = 0; k < 2 * h; k++) at[k] = previous_muted ? block[k] : at[k] + block[k];
    }
    for (int32_t i = 0; i < h; i++) {
      const float u = power_at(at, i);
      sum += u;
      peak = std::max(peak, u);
      // Powers 4, 1, 0 with a decay of 0.5 give 4, 2, 1: up at once, down slowly.
      alc_hold = std::max(u, alc_decay * alc_hold);
      alc_env_fwd[(a >> 1) + i] = alc_hold;
    }
    spread_envelope_back(a, h);
  }
  alc_time_wr = (a + n) & mask;
  float* tail = alc_ring + alc_time_wr;
  if (muted)
    std::fill(tail, tail + n, 0.0f);
  else
    std::memcpy(tail, block + n, sizeof(float) * n);
  alc_fft_rd = (alc_fft_rd + 2 * n) & mask;
  return peak;
}

float alc_apply(float& sum) {
  const int32_t n = alc_fftsize, h = n / 2, mask = alc_ring_mask();
  const int32_t p = alc_apply_pos;
  float peak = 0;
  sum = 0;
  if (alc_time_muted[p / n]) {
    // Zeros are written although the half is skipped: the resampler may reach into it from a
    // sounding neighbour.
    std::fill(alc_ring + p, alc_ring + p + n, 0.0f);
    alc_apply_pos = (p + n) & mask;
    return 0;
  }
  const float l = power_at(alc_ring + ((p - 4) & mask), 0), k = power_at(alc_ring + ((p - 2) & mask), 0);
  for (int32_t i = 0; i < h; i++) {
    float* s = alc_ring + p + 2 * i;
    const float e = alc_env[(p >> 1) + i];
    // The envelope is a power not below the sample's own, so dividing by its root leaves a
    // magnitude of at most 1, apart from rounding; 4 gives a factor of 0.5.
    if (e > 1) {
      const float r = 1 / std::sqrt(e);
      s[0] *= r;
      s[1] *= r;
    }
    const float u = s[0] * s[0] + s[1] * s[1];
    if (l < 1e-6f && k < 1e-6f && u < 1e-6f) {
      float* before = alc_ring + ((p + 2 * i - 2) & mask);
      before[0] = before[1] = 0;
    }
    sum += u;
    peak = std::max(peak, u);
  }
  alc_apply_pos = (p + n) & mask;
  return peak;
}

void start_speech_output() {
  if (speech_out_state == 0) {
    if (delay_box_on) show_speech_timing('0');
    const int32_t ahead = (alc_apply_pos - static_cast<int32_t>(resample_pos)) & alc_ring_mask();
    // Output waits until the ALC is far enough ahead: a margin of 10 ms at 48000 Hz and alc_ratio
    // 2 needs more than 624 floats.
    if (ssbproc.delay_margin * 0.001 + 0.003 >= 2.0 * ahead / (static_cast<double>(ui.tx_ad_speed) * alc_ratio)) return;
    yield_thread();
    speech_out_state = 1;
    resample_count = 0;
    tx_out_rd = tx_out_wr.load();
  }
  if (delay_box_on) show_speech_timing('1');
  resample_speech();
}

void resample_speech() {
  const int32_t size = 64 * alc_fftsize, even = size - 2, mask = size - 1;
  while (!kill_all_flag) {
    const float r = tx_resample_ratio;
    const int32_t c = resample_count;
    const float p0 = resample_pos + c / r, p1 = resample_pos + (c + 2) / r;
    int32_t u = static_cast<int32_t>(p0 + 1) & even, t = static_cast<int32_t>(p1 + 1) & even;
    if (std::abs(t - u) > 2) {
      // The two neighbours came out too far apart, at the ring's end or with a ratio below 1, and
      // are taken anew around the midpoint. In a ring of 1024, 1022 and 0 stay 1022 and 0.
      u = static_cast<int32_t>(resample_pos + (c / r + (c + 2) / r) / 2) & even;
      t = (u + 2) & even;
    }
    // Positions 19.5 and 20 both round to 20. Then the lower even position, 18, becomes u, and 20
    // stays as t.
    if (u == t) {
      u = static_cast<int32_t>(p0) & even;
      if (u == t) t = (u + 2) & even;
    }
    // The four points must have passed the ALC. resample_count is kept, so the next call goes on
    // at this very sample.
    if (((alc_apply_pos - (t + 2)) & mask) < 5) return;
    float out_re = 0, out_im = 0;
    if (!(alc_time_muted[u / alc_fftsize] && alc_time_muted[t / alc_fftsize])) {
      // The position may have run past the ring's end while u is wrapped: in a ring of 1024, 1025
      // and 2 differ by 1023, which becomes -1.
      float d = p0 - u;
      if (d > size / 2) d -= size;
      if (d < -size / 2) d += size;
      const float x = d * 0.5f;
      // Cubic interpolation through four samples. Position 11 has u 12 and x -0.5, with weights
      // 0.3125, 0.9375, -0.3125 and 0.0625, whose sum is 1.
      const float w[4] = {-x * (x - 1) * (x - 2) / 6, (x + 1) * (x - 1) * (x - 2) / 2, -(x + 1) * x * (x - 2) / 2,
                          (x + 1) * x * (x - 1) / 6};
      const int32_t at[4] = {(u - 2) & mask, u, t, (t + 2) & mask};
      for (int32_t i = 0; i < 4; i++) {
        out_re += w[i] * alc_ring[at[i]];
        out_im += w[i] * alc_ring[at[i] + 1];
      }
      const float v = out_re * out_re + out_im * out_im;
      out_peak = std::max(out_peak, v);
      limit_peak = std::max(limit_peak, v);
    }
    txout_fft_buf[alc_fftsize + c] = out_re;
    txout_fft_buf[alc_fftsize + c + 1] = out_im;
    resample_count = c + 2;
    if (resample_count < alc_fftsize) continue;
    resample_pos += alc_fftsize / r;
    if (resample_pos >= size) resample_pos -= size;
    // Interpolation can overshoot the ALC's limit of 1. The higher crest of this block and the one
    // before sets the gain, so a peak power of 1.21 gives about 0.91.
    speech_output_block(std::sqrt(1 / std::max(limit_peak, limit_peak_prev)));
    resample_count = 0;
    out_peak_prev = out_peak;
    out_peak = 0;
    limit_peak_prev = limit_peak;
    limit_peak = 1.0f;
  }
}

void speech_output_block(float gain) {
  const float magnitude = std::abs(tx_phasor);
  if (magnitude > 0) tx_phasor /= magnitude;
  const int32_t n = alc_fftsize / 2, out = txout_fftsize;
  float* buf = txout_fft_buf;
  for (int32_t i = 0; i < n; i++) {
    const float w = resample_window[i], w_new = resample_window[n - 1 - i];
    for (int32_t c = 0; c < 2; c++) {
      buf[2 * i + c] = w * resample_save[2 * i + c];
      // The new half is kept without its window before the next line applies it, because the next
      // call weights it with the other half of the window.
      resample_save[2 * i + c] = gain * buf[2 * (n + i) + c];
      buf[2 * (n + i) + c] = gain * w_new * buf[2 * (n + i) + c];
    }
  }
  fft_radix2_dif_inv(alc_fftsize, alc_fftsize_n, buf, alc_sincos, alc_bitrev, 0);
  if (out < alc_fftsize) {
    tmverr(77676);
    return;
  }
  if (out > alc_fftsize) {
    const int32_t shift = out - alc_fftsize;
    // Room is opened in the middle of the spectrum, between positive and negative frequencies,
    // which raises the sampling rate without moving the band.
    std::memmove(buf + 2 * (n + shift), buf + 2 * n, sizeof(float) * 2 * n);
    std::fill(buf + 2 * n, buf + 2 * (n + shift), 0.0f);
    // Taper the gap from both band edges down to zero.
    int32_t i = out_upper_start - 1, j = band_lower_end + 1;
    // With band_lower_end 4 the factors are 1, 0.9375, 0.75, 0.4375 and 0.
    const float step = 1.0f / std::max(band_lower_end, 1);
    float s = 0, m = 1;
    for (; i >= j && m > 0; i--, j++) {
      m = 1 - s * s;
      const float f = std::max(m, 0.0f);
      scale_bin(buf, out, i, f);
      if (j != i) scale_bin(buf, out, j, f);
      s += step;
    }
    if (i < 0) {
      tmverr(77676);
      return;
    }
    clear_bins(buf, out, j, i);
  }
  float* ring = tx_out_ring;
  const int32_t wr = tx_out_wr.load();
  if (tx_output_on) {
    fft_radix2_dif_fwd(out, txout_fftsize_n, buf, txout_sincos, txout_bitrev, 0);
    // The level is that of whole blocks: PTT is set once a block.
    const bool vox = out_peak >= 1e-4f || out_peak_prev >= 1e-4f;
    // out_peak_prev still belongs to the block before, so PTT holds for one block after the level
    // falls.
    set_tx_hardware_ptt(vox ? 1 : 0);
    const double c = tx_mixer_step.real(), sn = tx_mixer_step.imag();
    // The mixer moves the band by the offset; direction -1 also turns the
    // band itself over, so that it lies on the other side of zero.
    const float mirror = tg_par.direction < 0 ? -1.0f : 1.0f;
    for (int32_t i = 0; i < out / 2; i++) {
      tx_pilot_ampl = -tx_pilot_ampl;
      const float pilot = vox ? tx_pilot_ampl : 0;
      const double re = tx_phasor.real() * c + tx_phasor.imag() * sn;
      const double im = tx_phasor.imag() * c - tx_phasor.real() * sn;
      tx_phasor = {static_cast<float>(re), static_cast<float>(im)};
      const float f = txout_save[2 * i] + buf[2 * i], g = mirror * (txout_save[2 * i + 1] + buf[2 * i + 1]);
      const float o_re = tx_output_gain * (f * tx_phasor.real() - g * tx_phasor.imag());
      const float o_im = tx_output_gain * (f * tx_phasor.imag() + g * tx_phasor.real());
      ring[(wr + 2 * i) & tx_out_mask] = o_re + pilot;
      ring[(wr + 2 * i + 1) & tx_out_mask] = o_im - pilot;
    }
    std::memcpy(txout_save, buf + out, sizeof(float) * out);
  } else {
    // The saved half is cleared too; otherwise old speech would sound when the output is switched
    // on again.
    std::fill(txout_save, txout_save + out, 0.0f);
    for (int32_t i = 0; i < out; i++) ring[(wr + i) & tx_out_mask] = 0;
  }
  tx_out_wr = (wr + out) & tx_out_mask;
  update_speech_delay_samples();
  write_tx_output();
}

double speech_pending_samples() {
  if (mic_fftsize <= 0 || alc_fftsize <= 0) return 0;
  const int32_t mask = mic_ring_mask(), alc_mask = alc_ring_mask();
  const double mic = ((mic_fft_wr.load() - mic_fft_rd) & mask) + ((clip_wr - clip_rd) & mask);
  const double alc = ((alc_fft_wr - alc_fft_rd) & alc_mask) / 2.0 +
                     ((alc_time_wr - static_cast<int32_t>(resample_pos)) & alc_mask) + 4;
  return mic / (2 * mic_to_spproc_resample_ratio) + alc / alc_ratio;
}

bool skip_first_mic_blocks(bool (*go_on)()) {
  for (int32_t i = 0; i < 10; i++) {
    const int32_t seen = mic_fft_wr.load();
    while (mic_fft_wr.load() == seen) {
      if (!go_on()) return false;
      wait_event(EVENT_TX_DATA);
    }
    mic_fft_rd = mic_fft_wr.load();
  }
  return true;
}

void run_speech_txda() {
  if (!skip_first_mic_blocks(txda_running)) return;
  while (txda_running()) {
    while (mic_fft_wr.load(std::memory_order_acquire) == mic_fft_rd) {
      if (!txda_running()) return;
      wait_event(EVENT_TX_DATA);
    }
    process_speech_block();
  }
}

void process_speech_block(SpeechBlockFigures* figures) {
  if (shift_odd) mic_sign = -mic_sign;
  // The gain recovers towards 1 from block to block: 0.5 with a decay of 0.9 becomes 0.55. The
  // lower bound of 0.1 shortens the recovery after a very loud block.
  mic_agc_gain = 1 - mic_agc_decay + std::max(mic_agc_gain, 0.1f) * mic_agc_decay;
  mic_f_level = mic_agc_gain * mic_agc_gain * mic_f_thr;
  float power, peak, crest_before, crest_after;
  const int32_t n = mute_mic_bins(power);
  if (n > 0) fft_radix2_dif_fwd(mic_fftsize, mic_fftsize_n, mic_fft_ring + mic_fft_rd, mic_sincos, mic_bitrev, 0);
  const int32_t w = clip_mic_block(n, peak, crest_before, crest_after);
  // A block whose samples the time-domain muting took nearly all counts
  // as muted.
  if (n > 0 && 5 * power > mic_fftsize / 2 - w)
    mic_block_muted[((clip_wr - mic_fftsize) & mic_ring_mask()) / mic_fftsize] = 1;
  filter_clipped();
  SpeechBlockFigures f{n, peak, crest_before, crest_after, 0, 0, 0, 0, 0, 0};
  const SndStream& s = snd[TXDA];
  // The later stages run while more than two device blocks are free; until then their input stays
  // in the rings. 4096 frames in blocks of 512 need fewer than 3072 pending.
  if (get_txda_pending() < s.tot_frames - 2 * s.block_frames) {
    float sum;
    while (alc_fft_rd != alc_fft_wr) {
      f.alc_peak = std::max(f.alc_peak, alc_transform(sum));
      f.alc_sum += sum;
      f.alc_blocks++;
    }
    // Two halves stay behind unapplied, so later peaks can still reach back into them.
    while (((alc_time_wr - alc_apply_pos) & alc_ring_mask()) >= 3 * alc_fftsize) {
      f.out_peak = std::max(f.out_peak, alc_apply(sum));
      f.out_sum += sum;
      f.out_blocks++;
    }
    start_speech_output();
  }
  if (figures) *figures = f;
}
