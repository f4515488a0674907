#include "wideband/fft2_step.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/spurs.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft2_mmx_kernels.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_kernels.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

std::atomic<int32_t> fft2_index;
int32_t fft2_slot_mask;
std::atomic<int32_t> fft2_last_index;
std::atomic<int32_t> fft2_valid_count;
float* fft2_power2_sum;
float fft2_transform_time;
int32_t fft2_state;
int32_t fft2_pass;
int32_t fft2_tw_step;
int32_t fft2_span;
int32_t fft2_group;
int32_t hg_spectrum_count;

namespace {

constexpr int32_t STATE_DONE = -1;
constexpr int32_t STATE_START = 0;
constexpr int32_t STATE_PASSES = 10;
constexpr int32_t STATE_LAST_PASS = 11;
constexpr int32_t STATE_MMX_PASSES = 20;
constexpr int32_t STATE_MMX_LAST_PASS = 21;
constexpr int32_t STATE_BOOKKEEPING = 104;
constexpr int32_t STATE_WATERFALL = 1001;

// The implementation that transforms in one call.
constexpr int32_t RADIX2_IMPLEMENTATION = 15;

int32_t channels() { return ui.rx_rf_channels; }

float* slot() { return fft2_float + static_cast<int64_t>(fft2_index) * floats_per_bin * fft2_size; }
const int16_t* slot_int16() { return fft2_int16 + static_cast<int64_t>(fft2_index) * floats_per_bin * fft2_size; }

// Sample n of the transform window, weak plus strong of channel c, times
// the window.
inline void windowed_sample(int32_t n, int32_t c, float& re, float& im) {
  const int32_t ch = channels();
  const float* s = timf2_float + ((timf2_fft2_rd + 4 * ch * n) & timf2_mask);
  const float w = fft2_window != nullptr && genparm[GENPARM_SECOND_FFT_WINDOW] != 0 ? fft2_window[n] : 1.0f;
  re = w * (s[2 * c] + s[2 * ch + 2 * c]);
  im = w * (s[2 * c + 1] + s[2 * ch + 2 * c + 1]);
}

int32_t fft2_implementation() {
  return fft2_implementation_of(channels(), genparm[GENPARM_SECOND_FFT_VERSION]);
}

// The MMX versions transform into the int16 ring.
bool int16_bins() { return fft_implementations[fft2_implementation()].mmx != 0; }

// The whole transform of each channel in one call of the radix-2 kernel;
// with two channels the second is formed in the slot's power row and the
// two are interleaved afterwards, from the last bin down.
void transform_radix2() {
  const int32_t n = fft2_size;
  const int32_t ch = channels();
  float* first = slot();
  float* second = fft2_power + static_cast<int64_t>(fft2_index) * 4 * n;
  for (int32_t c = 0; c < ch; c++) {
    float* x = c == 0 ? first : second;
    for (int32_t i = 0; i < n; i++) windowed_sample(i, c, x[2 * i], x[2 * i + 1]);
    fft_radix2_dif_fwd_i32(n, fft2_n, x, fft2_sincos, fft2_bitrev_i32, fft2_yield);
  }
  if (ch == 1) return;
  for (int32_t m = n - 1; m >= 0; m--) {
    const float re = first[2 * m], im = first[2 * m + 1];
    first[4 * m + 2] = second[2 * m];
    first[4 * m + 3] = second[2 * m + 1];
    first[4 * m] = re;
    first[4 * m + 1] = im;
  }
}

// The first stage of the radix-4 versions: 4-point transforms of the
// bit-reversed samples, conjugated, so that the passes with the kernel
// e^(-j) and a conjugating last pass give the e^(+j) transform.
void first_stage_radix4() {
  const int32_t n = fft2_size;
  const int32_t ch = channels();
  const int32_t w = 2 * ch;
  float* y = slot();
  for (int32_t m = 0; m < n; m += 4) {
    for (int32_t c = 0; c < ch; c++) {
      float xr[4], xi[4];
      for (int32_t j = 0; j < 4; j++) windowed_sample(fft2_bitrev_i32[m + j], c, xr[j], xi[j]);
      const float ar = xr[0] + xr[1], ai = xi[0] + xi[1];
      const float br = xr[0] - xr[1], bi = xi[0] - xi[1];
      const float cr = xr[2] + xr[3], ci = xi[2] + xi[3];
      const float dr = xr[2] - xr[3], di = xi[2] - xi[3];
      float* p = y + static_cast<int64_t>(m) * w + 2 * c;
      p[0] = ar + cr;
      p[1] = -(ai + ci);
      p[w] = br - di;  // conj((x0 - x1) + j(x2 - x3))
      p[w + 1] = -(bi + dr);
      p[2 * w] = ar - cr;
      p[2 * w + 1] = -(ai - ci);
      p[3 * w] = br + di;  // conj((x0 - x1) - j(x2 - x3))
      p[3 * w + 1] = -(bi - dr);
    }
  }
}

// The pass bookkeeping after the first stage: groups of four points done.
void start_radix4_passes() {
  fft2_pass = 2;
  fft2_tw_step = fft2_size / 16;
  fft2_span = 8 * channels();
  fft2_group = 32 * channels();
}

// The end of this call's passes; the last pass follows when it reaches
// fft2_n - 2.
int32_t passes_end(int32_t last_pass_state) {
  const int32_t e = fft2_pass + fft2_passes_per_step;
  if (e < fft2_n - 2) return e;
  fft2_state = last_pass_state;
  return fft2_n - 2;
}

void radix4_passes() {
  const int32_t e = passes_end(STATE_LAST_PASS);
  const int32_t ch = channels();
  for (int32_t p = fft2_pass; p < e; p += 2) {
    fft_parts_radix4_dit_pass(fft2_size, fft2_group / (2 * ch), ch, slot(), fft2_sincos, false);
    fft2_tw_step /= 4;
    fft2_group *= 4;
    fft2_span *= 4;
  }
  fft2_pass = e;
}

// The 16-bit kernels of one and of two channels.
struct MmxKernels {
  void (*input)();
  void (*input_windowed)();
  void (*pass)();
  void (*pass_half)();
  void (*pass_quarter)();
  void (*final_pass)();
};
constexpr MmxKernels MMX_KERNELS[2] = {
    {fft2_input_mmx, fft2_input_mmx_win, fft2_pass_mmx, fft2_pass_half_mmx, fft2_pass_quarter_mmx,
     fft2_final_pass_mmx},
    {fft2_input_twin_mmx, fft2_input_twin_mmx_win, fft2_twin_pass_mmx, fft2_twin_pass_half_mmx,
     fft2_twin_pass_quarter_mmx, fft2_twin_final_pass_mmx},
};
const MmxKernels& mmx_kernels() { return MMX_KERNELS[channels() - 1]; }

// The passes scale from the switch pass on, so that the 16-bit range is
// used fully before the attenuation: once at it, twice after it.
void mmx_passes() {
  const int32_t e = passes_end(STATE_MMX_LAST_PASS);
  const MmxKernels& k = mmx_kernels();
  for (int32_t p = fft2_pass; p < e; p += 2) {
    if (p < fft2_mmx_switch_pass)
      k.pass();
    else if (p == fft2_mmx_switch_pass)
      k.pass_half();
    else
      k.pass_quarter();
  }
  fft2_pass = e;
}

// The largest |re| or |im| of the new int16 bins, per channel, for the
// amplitude margins.
void fold_fft2_peak() {
  const int32_t ch = channels();
  const int16_t* x = slot_int16();
  int32_t peak[2] = {0, 0};
  for (int64_t v = 0; v < int64_t{2} * ch * fft2_size; v++) {
    int32_t& p = peak[(v / 2) % ch];
    p = std::max(p, std::abs(int32_t{x[v]}));
  }
  for (int32_t c = 0; c < ch; c++) fft2_peak[c] = std::max(fft2_peak[c].load(), peak[c]);
}

void last_pass() {
  if (fft2_n % 2 == 0)
    fft_parts_radix4_dit_pass(fft2_size, fft2_size, channels(), slot(), fft2_sincos, true);
  else
    fft_parts_radix2_dit_last_pass(fft2_size, channels(), slot(), fft2_sincos, true);
}

// The power row of the new transform, float or int16 bins, and the
// waterfall sum.
template <class Bin>
void power_row(const Bin* x) {
  const int32_t n = fft2_size;
  const bool copy = wg_waterfall_count == 0;
  if (channels() == 1) {
    float* row = fft2_power + static_cast<int64_t>(fft2_index) * n;
    for (int32_t m = 0; m < n; m++) {
      const float re = x[2 * m], im = x[2 * m + 1];
      const float p = re * re + im * im;
      row[m] = p;
      fft2_power_sum[m] = copy ? p : fft2_power_sum[m] + p;
    }
    return;
  }
  float* row = fft2_power + static_cast<int64_t>(fft2_index) * 4 * n;
  for (int32_t m = 0; m < n; m++) {
    const float b[4] = {static_cast<float>(x[4 * m]), static_cast<float>(x[4 * m + 1]),
                        static_cast<float>(x[4 * m + 2]), static_cast<float>(x[4 * m + 3])};
    float* r = row + 4 * m;
    r[0] = b[0] * b[0] + b[1] * b[1];
    r[1] = b[2] * b[2] + b[3] * b[3];
    r[2] = b[1] * b[2] - b[0] * b[3];  // Im(X1 conj X2)
    r[3] = b[0] * b[2] + b[1] * b[3];  // Re(X1 conj X2)
    float* s = fft2_power2_sum + 4 * m;
    for (int i = 0; i < 4; i++) s[i] = copy ? r[i] : s[i] + r[i];
  }
}

const float* power_row_of_slot() {
  const int64_t floats = (channels() == 1 ? 1 : 4) * int64_t{fft2_size};
  return fft2_power + fft2_index * floats;
}

void bookkeeping() {
  if (spur_count > 0) {
    std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
    spur_newest = fft2_index;
    spur_tcount = fft2_valid_count;
    remove_spurs();
  }
  if (int16_bins() && amplitude_margins_on) fold_fft2_peak();
  // The strong-signal search reads the sums under this lock.
  enter_critical(1);
  if (int16_bins())
    power_row(slot_int16());
  else
    power_row(slot());
  leave_critical(1);
  advance_hg_average(fft2_index);
  wg_waterfall_count++;
  if (genparm[GENPARM_MAX_SPURS] > 0) add_to_spur_average(power_row_of_slot(), spur_search_lo, spur_search_hi);
  fft2_state = wg_waterfall_count >= wg_par.waterfall_avgnum ? STATE_WATERFALL : STATE_DONE;
}

float summed_power(int32_t bin) {
  if (channels() == 1) return fft2_power_sum[bin];
  return two_channel_power(fft2_power2_sum + 4 * bin);
}

// One waterfall row from the fft2 sums in the wide graph's mapping: one bin
// per pixel, a bin spread over several pixels, or the largest of several
// bins per pixel.
void make_fft2_waterfall_row() {
  int16_t* row = wg_waterfall + wg_waterfall_line;
  const int32_t pixels = wg_pixels;
  const int32_t n = fft2_size;
  const float f = wg_par.xpoints_per_pixel >= 1 ? static_cast<float>(wg_par.xpoints_per_pixel)
                                                 : 1.0f / static_cast<float>(std::max(1, wg_par.pixels_per_xpoint));
  float u = static_cast<float>(wg_par.first_xpoint) + f / 2;
  auto level = [&](int32_t bin, float at) {
    const int32_t k = std::clamp(static_cast<int32_t>(at), 0, fft1_size - 1);
    return waterfall_log(wg_wf_weight[k] * summed_power(bin));
  };
  const int32_t first = wg_fft2_first;
  if (wg_fft2_per_px == 1 || wg_px_per_fft2 == 1) {
    for (int32_t j = 0; j < pixels && first + j < n; j++, u += f) row[j] = waterfall_value(level(first + j, u));
    return;
  }
  if (wg_fft2_per_px == 0) {
    const int32_t q = std::max(1, wg_px_per_fft2);
    if (pixels <= 0 || first >= n) return;
    float previous = level(first, u);
    row[0] = waterfall_value(previous);
    int32_t pos = 0;
    for (int32_t b = first + 1; b < n && pos < pixels - 1; b++) {
      const float next = level(b, u + q * f);
      const float step = (next - previous) / static_cast<float>(q);
      for (int32_t i = 1; i <= q && pos + i < pixels; i++) row[pos + i] = waterfall_value(previous + i * step);
      pos += q;
      u += q * f;
      previous = next;
    }
    return;
  }
  const int32_t per = wg_fft2_per_px;
  for (int32_t j = 0; j < pixels; j++, u += f) {
    // The largest power of the pixel's bins, kept as a float: the sums can
    // exceed the range of an integer.
    float largest = 0;
    for (int32_t b = first + j * per; b < first + (j + 1) * per && b < n; b++) largest = std::max(largest, summed_power(b));
    const int32_t k = std::clamp(static_cast<int32_t>(u), 0, fft1_size - 1);
    row[j] = waterfall_value(waterfall_log(wg_wf_weight[k] * largest));
  }
}

void finish_transform() {
  hg_spectrum_count++;
  if (hg_spectrum_count >= hg_par.spek_avgnum / 4 || hg_spectrum_count * fft2_transform_time > 0.1f) {
    screen_request[SCREQ_HG_SPECTRUM]++;
    hg_spectrum_count = 0;
    wake_screen_thread();
  }
  fft2_state = STATE_DONE;
  const int32_t step_values = 4 * channels() * fft2_new_points;
  timf2_fft2_rd.store((timf2_fft2_rd + step_values) & timf2_mask, std::memory_order_release);
  const int32_t index = fft2_index;
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0) {
    for (int32_t c = 0; c < genparm[GENPARM_MIX1_CHANNELS]; c++) {
      afc_navg_ring[index + c * fft2_stored_transforms] = -1;
      afc_sig_ring[index + c * fft2_stored_transforms] = -1.0f;
    }
  }
  const int32_t next = (index + 1) & fft2_slot_mask;
  if (fft2_valid_count != fft2_slot_mask) fft2_valid_count++;
  afc_transform_index = (afc_transform_index + 1) & afc_transform_mask;
  fft2_wr = next * floats_per_bin * fft2_size;
  fft2_last_index.store((fft2_last_index + 1) & fft2_slot_mask, std::memory_order_release);
  fft2_index.store(next, std::memory_order_release);
}

}  // namespace

void reset_fft2_ring() {
  fft2_slot_mask = std::max(0, fft2_stored_transforms - 1);
  fft2_index = 0;
  fft2_last_index = fft2_slot_mask;
  fft2_valid_count = 0;
  fft2_state = STATE_DONE;
  hg_spectrum_count = 0;
}

void step_fft2() {
  switch (fft2_state) {
    case STATE_START:
      if (fft2_implementation() == RADIX2_IMPLEMENTATION) {
        transform_radix2();
        fft2_state = STATE_BOOKKEEPING;
      } else if (int16_bins()) {
        start_radix4_passes();
        (genparm[GENPARM_SECOND_FFT_WINDOW] != 0 ? mmx_kernels().input_windowed : mmx_kernels().input)();
        fft2_state = STATE_MMX_PASSES;
      } else {
        first_stage_radix4();
        start_radix4_passes();
        fft2_state = STATE_PASSES;
      }
      return;
    case STATE_PASSES:
      radix4_passes();
      return;
    case STATE_LAST_PASS:
      last_pass();
      fft2_state = STATE_BOOKKEEPING;
      return;
    case STATE_MMX_PASSES:
      mmx_passes();
      return;
    case STATE_MMX_LAST_PASS:
      mmx_kernels().final_pass();
      [[fallthrough]];
    case STATE_BOOKKEEPING:
      bookkeeping();
      if (fft2_state == STATE_WATERFALL) return;
      break;
    case STATE_WATERFALL:
      // The wide graph changes the rows' shape and memory under this lock.
      enter_critical(1);
      if (wg_waterfall != nullptr && wg_pixels > 0) {
        make_fft2_waterfall_row();
        advance_wg_waterfall();
      }
      leave_critical(1);
      fft2_new_waterfall_rows++;
      break;
    default:
      break;
  }
  finish_transform();
}
