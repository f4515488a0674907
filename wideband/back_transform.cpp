/*
 * Turns one corrected fft1 transform at a time back into time samples, keeping weak and strong
 * bins in separate halves of every timf2 point. back_transform_fft1 drives the chain: it splits
 * the bins under a lock, transforms the parts side by side in float or through the 16-bit kernels,
 * and stores the result at timf2_wr. The storing takes timf2_wr as the start of the block, so the
 * pointer moves on only afterwards. Blocks have to be processed in order, because with half
 * overlap each one completes samples that the previous one left unfinished.
 */
#include "wideband/back_transform.h"

#include <atomic>
#include <cmath>

#include "frame/events.h"
#include "frame/ui_params.h"
#include "wideband/back_fft_mmx_kernels.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"
#include "wideband/wideband_thread.h"

int32_t back_weak_bins;

namespace {

void yield_if_asked() {
  if (back_fft_yield) yield_thread();
}

// The weak and strong parts of every channel: 2 x channels complex
// transforms side by side, from the bit-reversed input (float, or int16
// when timf2 is int16) into natural order.
template <typename In>
void back_transform_parts(int32_t parts, const In* in) {
  const int32_t n = fft1_size;
  const int32_t w = 2 * parts;
  float* out = back_output;
  // Two radix-2 stages are merged into one step that needs no twiddle factors. The four inputs lie
  // scattered through the bit-reversed order while y is written in sequence, so input and output
  // must be different buffers.
  for (int32_t m = 0; m < n; m += 4) {
    const In* x0 = in + static_cast<int64_t>(back_bitrev[m]) * w;
    const In* x1 = in + static_cast<int64_t>(back_bitrev[m + 1]) * w;
    const In* x2 = in + static_cast<int64_t>(back_bitrev[m + 2]) * w;
    const In* x3 = in + static_cast<int64_t>(back_bitrev[m + 3]) * w;
    float* y = out + static_cast<int64_t>(m) * w;
    for (int32_t l = 0; l < w; l += 2) {
      const float r0 = x0[l], i0 = x0[l + 1], r1 = x1[l], i1 = x1[l + 1];
      const float r2 = x2[l], i2 = x2[l + 1], r3 = x3[l], i3 = x3[l + 1];
      const float ar = r0 + r1, ai = i0 + i1;
      const float br = r0 - r1, bi = i0 - i1;
      const float cr = r2 + r3, ci = i2 + i3;
      const float dr = r2 - r3, di = i2 - i3;
      y[l] = ar + cr;
      y[l + 1] = ai + ci;
      y[w + l] = br + di;  // (x0 - x1) - j(x2 - x3)
      y[w + l + 1] = bi - dr;
      y[2 * w + l] = ar - cr;
      y[2 * w + l + 1] = ai - ci;
      y[3 * w + l] = br - di;  // (x0 - x1) + j(x2 - x3)
      y[3 * w + l + 1] = bi + dr;
    }
  }
  // The first step used up two of the fft1_n stages. With fft1_n = 11, nine are left: radix-4
  // passes at len 16, 64, 256 and 1024 take eight, and the radix-2 pass takes the last one.
  int32_t bits_left = fft1_n - 2;
  for (int32_t len = 16; bits_left >= 2; len *= 4, bits_left -= 2) {
    yield_if_asked();
    fft_parts_radix4_dit_pass(n, len, parts, out, back_sincos, false);
  }
  if (bits_left == 1) {
    yield_if_asked();
    fft_parts_radix2_dit_last_pass(n, parts, out, back_sincos, false);
  }
  yield_if_asked();
  overlap_add_timf2();
}

void finish_back_transform(int32_t parts) {
  if (timf2_is_float)
    back_transform_parts(parts, back_input_float);
  else
    back_transform_parts(parts, back_input_int16);
}

// One point of back_output (4 x channels floats, the timf2 sample order)
// times `factor` into timf2 at sample `s`, added to what is there when
// `add`; with `power` its weak power is written.
void store_point(int32_t s, const float* z, float factor, bool add, bool power) {
  const int32_t ch = ui.rx_rf_channels;
  const int32_t values = 4 * ch;
  const int32_t at = s & timf2_sample_mask;
  if (!timf2_is_float) {
    int16_t* t = timf2_int16 + static_cast<int64_t>(at) * values;
    // The int16 form drops the fraction at every store, so overlapped halves lose it twice: 0.7 is
    // kept as 0, and adding 0.6 gives 0 again, where the float form holds 1.3.
    for (int32_t v = 0; v < values; v++) t[v] = timf2_int16_value(add ? t[v] + factor * z[v] : factor * z[v]);
    // The power is taken from the stored values, not from z, so after an addition it covers the
    // completed sum.
    if (power) timf2_power_u32[at] = timf2_int16_power(t, ch);
    return;
  }
  float* t = timf2_float + static_cast<int64_t>(at) * values;
  for (int32_t v = 0; v < values; v++) t[v] = add ? t[v] + factor * z[v] : factor * z[v];
  if (!power) return;
  float p = 0;
  for (int32_t v = 0; v < values / 2; v++) p += t[v] * t[v];
  timf2_power[at] = p;
}

// The bins of the transform at fft1_back_rd split into the float weak and
// strong parts: a marked bin goes to the strong part unchanged.
void split_bins_float() {
  const int32_t ch = ui.rx_rf_channels;
  const int32_t fpb = 2 * ch;
  const int32_t point_floats = 4 * ch;
  const float* slot = fft1_buf + fft1_back_rd.load(std::memory_order_relaxed);
  int32_t weak = 0;
  for (int32_t k = 0; k < fft1_size; k++) {
    float* p = back_input_float + static_cast<int64_t>(k) * point_floats;
    // Bins outside the used range become zero in both parts and are not counted as weak, whatever
    // their mark says.
    const bool inside = k >= fft1_first_bin && k <= fft1_last_bin;
    const bool strong = fft1_strong_mark[k] != 0;
    if (inside && !strong) weak++;
    for (int32_t v = 0; v < fpb; v++) {
      const float x = inside ? slot[fpb * k + v] : 0.0f;
      p[v] = strong ? 0.0f : x;
      p[fpb + v] = strong ? x : 0.0f;
    }
  }
  back_weak_bins = weak;
}

// The largest |I| or |Q| of the int16 input per channel and part, for the
// amplitude margins.
void fold_back_peaks() {
  const int32_t ch = ui.rx_rf_channels;
  int32_t peak[2][2] = {{0, 0}, {0, 0}};
  for (int32_t k = 0; k < fft1_size; k++)
    fold_int16_point_peaks(back_input_int16 + static_cast<int64_t>(k) * 4 * ch, ch, peak);
  for (int32_t part = 0; part < 2; part++)
    for (int32_t c = 0; c < ch; c++) {
      // The strong part of channel 1 lands in entry 3. Entries are only raised here, so a peak
      // stays until it is reset elsewhere.
      std::atomic<int32_t>& kept = fft1_back_peak[2 * c + part];
      if (peak[part][c] > kept) kept = peak[part][c];
    }
}

}  // namespace

// For fft1_size 1024 and interleave_points 256 with one channel, 768 samples give 3072 values, or
// 3076 with the 16-bit kernels.
int32_t timf2_block_extent() {
  const int32_t p = interleave_points;
  int32_t samples = fft1_size - p;
  if (p == 0 || p == fft1_size / 2)
    samples = fft1_size;
  else if (back_fft_is_mmx)
    samples++;  // the 16-bit storing writes the first sample of the next block too
  return 4 * ui.rx_rf_channels * samples;
}

void back_transform_fft1() {
  const int32_t ch = ui.rx_rf_channels;
  // The wideband thread moves the strong marks under this lock.
  enter_critical(1);
  if (timf2_is_float)
    split_bins_float();
  else if (ch == 1)
    back_input_int16_1ch();
  else
    back_input_int16_2ch();
  leave_critical(1);
  if (timf2_is_float) {
    if (ch == 1)
      finish_back_transform_1ch();
    else
      finish_back_transform_2ch();
    // The float split leaves fft1_back_rd alone, so it is advanced here. The int16 input routines
    // advance it themselves, which is why the other branch moves only the index; doing both would
    // skip a transform.
    fft1_back_rd.store((fft1_back_rd + fft1_transform_floats) & fft1_mask, std::memory_order_release);
    fft1_back_index.store((fft1_back_index + 1) & fft1_slot_mask, std::memory_order_release);
  } else {
    fft1_back_index.store((fft1_back_index + 1) & fft1_slot_mask, std::memory_order_release);
    if (fft2_is_mmx && amplitude_margins_on) fold_back_peaks();
    if (!back_fft_is_mmx) {
      if (ch == 1)
        finish_back_transform_1ch();
      else
        finish_back_transform_2ch();
    } else {
      if (ch == 1)
        back_fft_mmx_1ch();
      else
        back_fft_mmx_2ch();
      overlap_add_timf2_mmx();
    }
  }
  // The release store comes after the samples and their power are written, so a thread that reads
  // the new position with acquire order also sees the data.
  timf2_wr.store((timf2_wr + timf2_step) & timf2_mask, std::memory_order_release);
  const int32_t range = fft1_last_bin - fft1_first_bin;
  const float share = range > 0 ? static_cast<float>(back_weak_bins) / static_cast<float>(range) : 0.0f;
  // A running average in which the newest block weighs 1/50: from 0, two blocks with a share of 1
  // give 0.02 and then 0.0396.
  weak_fraction = (49 * weak_fraction + share) * 0.02f;
}

void finish_back_transform_1ch() { finish_back_transform(2); }
void finish_back_transform_2ch() { finish_back_transform(4); }

void overlap_add_timf2() {
  const int32_t n = fft1_size;
  const int32_t h = n / 2;
  const int32_t p = interleave_points;
  const int32_t point_floats = 4 * ui.rx_rf_channels;
  const float d = std::ldexp(1.0f, -back_fft_att);
  // timf2_wr counts values, while store_point wants a sample number and wraps it itself, so s0 + i
  // may run past the end of the ring.
  const int32_t s0 = timf2_wr.load(std::memory_order_relaxed) / point_floats;
  const float* z = back_output;
  auto point = [&](int32_t i) { return z + static_cast<int64_t>(i) * point_floats; };
  if (p == 0) {
    for (int32_t i = 0; i < n; i++) store_point(s0 + i, point(i), d, false, true);
  } else if (p == h) {
    // The first half is added to what the previous block stored there, which completes those
    // samples, and only then is their power valid. The second half overwrites old data and gets no
    // power until the next block has been added.
    for (int32_t i = 0; i < h; i++) store_point(s0 + i, point(i), d, true, true);
    for (int32_t i = h; i < n; i++) store_point(s0 + i, point(i), d, false, false);
  } else {
    const int32_t f = p / 2;
    int32_t s = s0;
    // Only the middle of the block is kept, and the window is undone by multiplying with its
    // inverse. The table is read mirrored in the second half: with n = 1024 and p = 256, i runs
    // from 128 to 895, using entries 128 to 511 and then 512 down to 129.
    for (int32_t i = f; i < h; i++) store_point(s++, point(i), d * back_inverse_window[i], false, true);
    for (int32_t i = h; i < n - f; i++) store_point(s++, point(i), d * back_inverse_window[n - i], false, true);
  }
}
