/*
 * Prepares the tables that the fft1 correction multiplies by: the filter response with its
 * amplitudes, the I/Q correction, the overall gain and the range of bins to treat. Stored
 * calibrations arrive with their own number of points, so a response is brought to the time
 * domain, lengthened or cut there, and transformed to the current fft1 size. Without a
 * calibration, flat or zero tables take their place. Bits in corr_flags tell which case holds, and
 * set_fft1_passband relies on the filter bit and the amplitudes, so it must run after the filter
 * table is installed.
 */
#include "wideband/fft1_corrections.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/fonts.h"
#include "frame/ui_params.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

float fft1_gain;
int32_t wg_first_point;
int32_t wg_last_point;
// Bin at which the next slice of the running-sum recomputation begins.
int32_t fft1_sum_next;
// Outermost bins with a filter amplitude of at least 0.5 when a calibration limits the passband,
// otherwise the whole transform.
int32_t fft1_pass_first;
int32_t fft1_pass_last;
float fft1_ampl_sumsq;
int32_t fft1_margin_last;
std::atomic<float> fft1_level_factor{1};
int32_t iq_corr_ram_state = 1;

namespace {

// A warning painted over every text line from 3 to 19; newcomers are spared.
void paint_warning(int32_t column, const char* text) {
  if (ui.operator_skill == 1) return;
  set_text_colour(8);
  for (int32_t line = 3; line <= 19; line++) write_text(column, line, text);
  set_text_colour(7);
}

// The tables and work space of one double-precision transform.
struct DblTransform {
  SinCosDbl* table;
  uint16_t* bitrev;
  double* work;
};

// Freeing a null pointer does nothing, so a partly allocated transform may be passed too.
void free_dbl_transform(DblTransform& t) {
  std::free(t.table);
  std::free(t.bitrev);
  std::free(t.work);
}

// Allocates and fills the tables of a transform of 2^log2_points points;
// false, after fatal error `error_code`, when there is no memory for them.
bool make_dbl_transform(int32_t log2_points, int32_t points, int32_t error_code, DblTransform& t) {
  // At least one entry is requested, because an allocation of zero bytes may return null and would
  // look like a lack of memory.
  t.table = static_cast<SinCosDbl*>(std::malloc(sizeof(SinCosDbl) * std::max(1, points / 2)));
  t.bitrev = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * points));
  t.work = static_cast<double*>(std::malloc(sizeof(double) * 2 * points));
  if (t.table == nullptr || t.bitrev == nullptr || t.work == nullptr) {
    free_dbl_transform(t);
    tmverr(error_code);
    return false;
  }
  make_fft_tables_dbl(0, log2_points, points, t.table, t.bitrev);
  return true;
}

}  // namespace

void set_fft1_gain() {
  const float size = static_cast<float>(fft1_size);
  // This is 150 * size^0.6: for 1024 points, 64 * 150 = 9600. With 16-bit input the gain is then
  // the amplitude parameter divided by 9600, or by 19200 for an implementation that packs real
  // data.
  float x = std::pow(size, -0.4f) * size * 150;
  int32_t number = fft1_implementation_of(fft1mode, genparm[GENPARM_FIRST_FFT_VERSION]);
  // Without a matching implementation the gain falls back to the formula for complex data.
  const Fft1Implementation* impl = number >= 0 ? &fft_implementations[number] : nullptr;
  const bool packs_real = impl != nullptr && impl->real != 0;
  const float amplitude = static_cast<float>(genparm[GENPARM_FIRST_FFT_AMPLITUDE]);
  if (ui.rx_input_mode & DWORD_INPUT) {
    x *= 4096;
    if (impl != nullptr && impl->kind2 == 2) x *= 16;
    if (ui.rx_input_mode & IQ_DATA) x *= 12;
    fft1_gain = packs_real ? amplitude / (32 * x) : amplitude / x;
  } else {
    fft1_gain = packs_real ? amplitude / (2 * x) : amplitude / x;
  }
}

void set_fft1_passband() {
  const int32_t n = fft1_size;
  wg_first_point = wg_par.first_xpoint;
  // The last point is inclusive and is held inside the transform.
  wg_last_point = std::min(wg_par.first_xpoint + wg_par.xpoints, n - 1);
  fft1_pass_first = 0;
  fft1_level_factor = 1;
  // The network and the second FFT need every bin; otherwise only the bins on the screen are
  // corrected, which saves work.
  if ((ui.network_flag & NET_SEND_FFT1) || genparm[GENPARM_ENABLE_SECOND_FFT] != 0) {
    fft1_first_bin = 0;
    fft1_last_bin = n - 1;
    if (corr_flags & 1) {
      // The limits start crossed over, so the first bin that qualifies sets both. If none does,
      // the difference stays negative and the width test below fails.
      fft1_pass_first = n - 1;
      fft1_pass_last = 0;
      float sumsq = 0;
      for (int32_t k = 0; k < n; k++) {
        float a = fft1_filter_ampl[k];
        if (a >= 0.5f) {
          fft1_pass_first = std::min(fft1_pass_first, k);
          fft1_pass_last = k;
        }
        sumsq += a * a;
      }
      if (fft1_pass_last - fft1_pass_first < n / 32) {
        // After this error fft1_ampl_sumsq, fft1_sum_next and the margins keep their earlier
        // values.
        tmverr(1057);
        return;
      }
      fft1_ampl_sumsq = sumsq;
    } else {
      fft1_pass_last = n - 1;
    }
  } else {
    fft1_pass_last = n - 1;
    fft1_first_bin = wg_first_point;
    fft1_last_bin = wg_last_point;
  }
  // The slice position has to restart inside the new range.
  fft1_sum_next = fft1_first_bin;
  // The smaller of the two gaps is used at both ends, so the excluded bins are symmetric. With
  // 1024 bins and a range of 100 to 1000, the gaps are 100 and 23, so the margin is 23 and
  // fft1_margin_last is 1000.
  fft1_margin_bins = std::min(fft1_first_bin, n - 1 - fft1_last_bin);
  fft1_margin_last = n - 1 - fft1_margin_bins;
}

void set_default_filter_corr() {
  corr_flags &= ~1;
  paint_warning(40, "FILTERS NOT CALIBRATED!!");
  // Must precede the loop, which writes fft1_gain into every bin.
  set_fft1_gain();
  const int32_t n = fft1_size;
  const int32_t per_bin = floats_per_bin;
  for (int32_t k = 0; k < n; k++) {
    fft1_filter_ampl[k] = 1;
    for (int32_t c = 0; c < per_bin; c += 2) {
      fft1_filter_corr[k * per_bin + c] = fft1_gain;
      fft1_filter_corr[k * per_bin + c + 1] = 0;
    }
  }
  const bool iq = (ui.rx_input_mode & IQ_DATA) != 0;
  // The edge rises as sin squared in steps of 22.5 degrees: 0, 0.146, 0.5 and 0.854 for the
  // outermost four bins. Only I/Q data gets this at the low end too.
  for (int32_t i = 0; i < 4; i++) {
    float s = static_cast<float>(std::sin(i * M_PI / 8));
    float v = s * s;
    int32_t bins[2] = {n - 1 - i, i};
    for (int32_t b = 0; b < (iq ? 2 : 1); b++) {
      fft1_filter_ampl[bins[b]] = v;
      for (int32_t c = 0; c < per_bin; c += 2) fft1_filter_corr[bins[b] * per_bin + c] = v * fft1_gain;
    }
  }
}

void clear_iq_corr() {
  paint_warning(10, "I/Q PHASE NOT CALIBRATED!!");
  const int32_t total = fft1_size * floats_per_bin;
  // Transforms running meanwhile use the copy of the old table, so none is corrected by a
  // half-cleared one.
  begin_iq_corr_change();
  for (int32_t i = 0; i < total; i++) fft1_iq_corr[i] = 0;
  end_iq_corr_change();
  corr_flags &= ~2;
  iq_corr_ram_state = 1;
}

// Expands the 4S stored time-domain points to a response of fft1_size points with zeros in the
// middle, then transforms it. Each channel goes separately through `work`, which must hold 2 *
// fft1_size floats.
void spread_iq_corr_segments(float* out, float* work, const SinCos* table, const uint16_t* bitrev) {
  const int32_t n = fft1_size;
  const int32_t per_bin = floats_per_bin;
  const int64_t s = iq_corr_segments;
  for (int32_t c = 0; c < per_bin / 2; c++) {
    for (int32_t i = 0; i < 2 * n; i++) work[i] = 0;
    // The first 2S points at the start, the last 2S at the end, never
    // overlapping.
    int32_t head = static_cast<int32_t>(std::min<int64_t>(2 * s, n));
    for (int32_t p = 0; p < head; p++) {
      work[2 * p] = iq_corr_segment_data[p * per_bin + 2 * c];
      work[2 * p + 1] = iq_corr_segment_data[p * per_bin + 2 * c + 1];
    }
    // Fills from the end backwards. With S = 4 and 64 bins, stored points 0 to 7 go to 0 to 7, and
    // 15 down to 8 go to 63 down to 56. In a short transform the loop stops where the head begins.
    for (int64_t j = 0; j < 2 * s && n - 1 - j >= head; j++) {
      int64_t point = 4 * s - 1 - j;
      int64_t at = n - 1 - j;
      work[2 * at] = iq_corr_segment_data[point * per_bin + 2 * c];
      work[2 * at + 1] = iq_corr_segment_data[point * per_bin + 2 * c + 1];
    }
    fft_radix2_dif_fwd(n, fft1_n, work, table, bitrev, 0);
    for (int32_t k = 0; k < n; k++) {
      out[k * per_bin + 2 * c] = work[2 * k];
      out[k * per_bin + 2 * c + 1] = work[2 * k + 1];
    }
  }
}

void build_iq_corr_table() {
  const int32_t n = fft1_size;
  SinCos* table = static_cast<SinCos*>(std::malloc(sizeof(SinCos) * (n / 2)));
  uint16_t* bitrev = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * n));
  float* work = static_cast<float*>(std::malloc(sizeof(float) * 2 * n));
  // When memory runs out, the table and its flag are left as they were.
  if (table == nullptr || bitrev == nullptr || work == nullptr) {
    std::free(table);
    std::free(bitrev);
    std::free(work);
    tmverr(1110);
    return;
  }
  make_fft_tables(0, fft1_n, n, table, bitrev);
  spread_iq_corr_segments(fft1_iq_corr, work, table, bitrev);
  std::free(table);
  std::free(bitrev);
  std::free(work);
  // Set only after the table is filled, since the bit declares it valid.
  corr_flags |= 2;
}

// Works in place on interleaved channels, computing in double precision to keep rounding out of
// the later steps. If there is no memory, `values` is unchanged.
void transform_response_dbl(int32_t log2_points, int32_t points, float* values) {
  const int32_t per_bin = floats_per_bin;
  DblTransform t;
  if (!make_dbl_transform(log2_points, points, 1142, t)) return;
  double* work = t.work;
  for (int32_t c = 0; c < per_bin / 2; c++) {
    for (int32_t i = 0; i < points; i++) {
      work[2 * i] = values[i * per_bin + 2 * c];
      work[2 * i + 1] = values[i * per_bin + 2 * c + 1];
    }
    fft_radix2_dif_inv_dbl(points, log2_points, work, t.table, t.bitrev);
    for (int32_t i = 0; i < points; i++) {
      values[i * per_bin + 2 * c] = static_cast<float>(work[2 * i]);
      values[i * per_bin + 2 * c + 1] = static_cast<float>(work[2 * i + 1]);
    }
  }
  free_dbl_transform(t);
}

// Changes the length of a time response whose main part lies around point 0, wrapping round to the
// end, so points are added or removed in the middle. `transform` 0 returns the new time response
// itself; otherwise its spectrum is returned.
void resample_response_fft(int32_t transform, int32_t in_points, const float* input, int32_t log2_out_points,
                           int32_t out_points, float* output) {
  if (in_points < 8) {
    tmverr(1161);
    return;
  }
  const int32_t per_bin = floats_per_bin;
  const int32_t m = in_points;
  const int32_t big_m = out_points;
  DblTransform t;
  if (!make_dbl_transform(log2_out_points, big_m, 1141, t)) return;
  double* w = t.work;
  auto in_re = [&](int32_t i, int32_t c) { return static_cast<double>(input[i * per_bin + 2 * c]); };
  auto in_im = [&](int32_t i, int32_t c) { return static_cast<double>(input[i * per_bin + 2 * c + 1]); };
  for (int32_t c = 0; c < per_bin / 2; c++) {
    for (int32_t i = 0; i < 2 * big_m; i++) w[i] = 0;
    // The halves move apart and zeros fill the gap. From 8 to 16 points, 0 to 3 stay and 4 to 7 go
    // to 12 to 15.
    if (big_m > m) {
      const int32_t h = m / 2;
      for (int32_t i = 0; i < h; i++) {
        w[2 * i] = in_re(i, c);
        w[2 * i + 1] = in_im(i, c);
      }
      for (int32_t i = h; i < m; i++) {
        w[2 * (big_m - m + i)] = in_re(i, c);
        w[2 * (big_m - m + i) + 1] = in_im(i, c);
      }
      // Cross-fade the values next to the seam of the short response.
      double a = 0.7853981633974483;
      // The two ends are mixed and their tails continued into the gap, which avoids an abrupt
      // edge. At k = 0 both weights are 0.5; the angle then falls from 45 degrees to 0 within
      // about m / 10 points, where the original values remain.
      for (int32_t k = 0; k < h && (k == 0 || a > 0); k++) {
        double p = std::sin(a) * std::sin(a);
        double q = std::cos(a) * std::cos(a);
        for (int32_t part = 0; part < 2; part++) {
          double low = w[2 * (h - 1 - k) + part];
          double high = w[2 * (big_m - h + k) + part];
          w[2 * (h - 1 - k) + part] = q * low + p * high;
          w[2 * (big_m - h + k) + part] = q * high + p * low;
          w[2 * (h + k) + part] = p * high;
          w[2 * (big_m - h - 1 - k) + part] = p * low;
        }
        a -= 7.853981633974483 / m;
      }
    } else {
      // Also used for equal sizes. From 16 to 8 points, 0 to 3 are kept and 12 to 15 become 4 to
      // 7.
      const int32_t h = big_m / 2;
      for (int32_t i = 0; i < h; i++) {
        w[2 * i] = in_re(i, c);
        w[2 * i + 1] = in_im(i, c);
      }
      for (int32_t i = h; i < big_m; i++) {
        w[2 * i] = in_re(m - big_m + i, c);
        w[2 * i + 1] = in_im(m - big_m + i, c);
      }
      // Smooth the cut: differences around the circle from h, none across
      // the seam, mean removed, then integrated back from h - 1.
      for (int32_t part = 0; part < 2; part++) {
        // Going forward matters: each value is reduced by its neighbour before that neighbour is
        // itself changed.
        for (int32_t j = 0; j <= big_m - 2; j++) {
          int32_t at = (h + j) % big_m;
          int32_t next = (at + 1) % big_m;
          w[2 * at + part] -= w[2 * next + part];
        }
        int32_t seam = (h - 1 + big_m) % big_m;
        w[2 * seam + part] = 0;
        double mean = 0;
        for (int32_t i = 0; i < big_m; i++) mean += w[2 * i + part];
        mean /= big_m;
        // With zero mean the differences add up to nothing round the circle, so the integration
        // closes without a large step. For the four values 4, 3, 1, 2 the seam pair 3 and 1
        // becomes 0.5 and 0.
        for (int32_t i = 0; i < big_m; i++) w[2 * i + part] -= mean;
        double sum = 0;
        for (int32_t j = 0; j < big_m; j++) {
          int32_t at = ((seam - j) % big_m + big_m) % big_m;
          sum += w[2 * at + part];
          w[2 * at + part] = sum;
        }
      }
    }
    if (transform) fft_radix2_dif_fwd_dbl(big_m, log2_out_points, w, t.table, t.bitrev);
    for (int32_t i = 0; i < big_m; i++) {
      output[i * per_bin + 2 * c] = static_cast<float>(w[2 * i]);
      output[i * per_bin + 2 * c + 1] = static_cast<float>(w[2 * i + 1]);
    }
  }
  free_dbl_transform(t);
}

// Resizes the amplitude curve by the whole-number ratio of the sizes: straight lines when it
// grows, block averages when it shrinks.
void resample_amplitude_linear(int32_t in_points, const float* input, int32_t out_points, float* output) {
  const int32_t m = in_points;
  const int32_t big_m = out_points;
  if (big_m > m) {
    const int32_t r = big_m / m;
    float previous = 0;
    // Runs from the top down so that the upper neighbour is known; above the top point it counts
    // as 0. With r = 4, input 1 and neighbour 0.6, the block becomes 0.9, 0.8, 0.7, 0.6.
    for (int32_t b = m - 1; b >= 0; b--) {
      for (int32_t i = 0; i < r; i++) output[b * r + i] = input[b] + (i + 1) * (previous - input[b]) / r;
      previous = input[b];
    }
    // Points beyond whole blocks (a count that is not a multiple) fall to 0
    // like the top block.
    for (int32_t j = m * r; j < big_m; j++) output[j] = 0;
  } else {
    const int32_t r = m / big_m;
    // With r = 4, output 1 averages inputs 2 to 5 and output 2 averages 6 to 9.
    for (int32_t j = 1; j < big_m; j++) {
      // A block centred on j x r; of one point (equal sizes) that is j.
      int32_t start = r == 1 ? j : r / 2 + (j - 1) * r;
      float sum = 0;
      for (int32_t i = 0; i < r; i++) sum += input[start + i];
      output[j] = sum / r;
    }
  }
  // Bin 0 is forced to zero in both cases, so install_filter_corr finds its first usable bin at 1
  // or above.
  output[0] = 0;
}

// Takes a time response and its amplitudes, both of `points` points, and makes the finished filter
// table from them.
void install_filter_corr(int32_t points, float* response, float* amplitudes) {
  const int32_t n = fft1_size;
  const int32_t per_bin = floats_per_bin;
  resample_response_fft(1, points, response, fft1_n, n, fft1_filter_corr);
  // The resampling has already reported this error and written nothing.
  if (points < 8) return;
  resample_amplitude_linear(points, amplitudes, n, fft1_filter_ampl);
  int32_t first = -1;
  int32_t last = -2;
  for (int32_t k = 0; k < n; k++) {
    if (fft1_filter_ampl[k] != 0) {
      if (first < 0) first = k;
      last = k;
    }
  }
  for (int32_t k = 0; k < n; k++) {
    // Bins outside the span of nonzero amplitudes are silenced; if there is no such bin, the whole
    // table becomes zero.
    if (first >= 0 && k >= first && k <= last) continue;
    for (int32_t c = 0; c < per_bin; c++) fft1_filter_corr[k * per_bin + c] = 0;
  }
  // For 1024 bins the span must reach 64 + 16 = 80; a narrower one is refused and bit 0 is not
  // set.
  if (first < 0 || last - first < n / 16 + 16) {
    tmverr(1259);
    return;
  }
  normalise_filter_corr(fft1_filter_corr);
  set_fft1_gain();
  // The gain is multiplied in after the normalisation, so the table does both corrections in one
  // multiplication per bin.
  for (int32_t i = 0; i < n * per_bin; i++) fft1_filter_corr[i] *= fft1_gain;
  // Power gathered under the previous table would not match the new scale, so the waterfall row
  // starts afresh.
  for (int32_t k = 0; k < n; k++) wg_waterfall_acc[k] = 1e-5f;
  corr_flags |= 1;
}

// For responses stored as spectra: the inverse transform overwrites `values` with the time
// response that install_filter_corr expects.
void convert_and_install_filter_corr(int32_t log2_points, int32_t points, float* values, float* amplitudes) {
  transform_response_dbl(log2_points, points, values);
  install_filter_corr(points, values, amplitudes);
}
