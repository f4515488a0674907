/*
 * One pass over the new baseband points writes power, carrier level, coherent signal and decaying
 * peaks into rings, and the later steps read those rings back for block levels, the keying
 * spectrum and the S-meter. The order in measure_baseband_levels matters: measure_points goes
 * first, because it leaves the powers and the unit-length carrier that the others use. The
 * decaying peaks resume from the point before w, so successive calls must cover successive points.
 * The S-meter keeps its own read position and may take several readings in a call, or none.
 */
#include "narrowband/baseband_levels.h"

#include <algorithm>
#include <cmath>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "graphs/baseband_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/morse_decoder.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/power_log.h"
#include "platform/unsynchronised_reads.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_kernels.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/timf2_fft2_threads.h"

int32_t baseb_block_index;

namespace {

// The fallback to 1 also covers an fft1 without a size, which would otherwise be a division by
// zero.
int32_t fft2_per_fft1() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0 && fft1_size > 0 ? fft2_size / fft1_size : 1; }

bool morse_on() { return genparm[GENPARM_ENABLE_MORSE_DECODING] != 0; }

inline float power_of(const float* z) { return z[0] * z[0] + z[1] * z[1]; }

// One cell of the coherent graph's picture; a point far outside lands on
// the edge circle, and both indexes stay inside the square.
void add_picture_point(float re, float im, float scale) {
  const int32_t side = cg_picture_side;
  if (side <= 0 || !cg_picture) return;
  const float half = static_cast<float>(side / 2);
  const float lim = 0.499f * side;
  float u = scale * re, v = scale * im;
  if (std::fabs(u) > lim || std::fabs(v) > lim) {
    // With side 100, lim is 49.9: the point u = 100, v = 0 is scaled to 49.9, and adding half
    // gives 99.9, which rounds to 100. The clamps below are therefore still needed, here to give
    // column 99.
    const float f = lim / std::sqrt(u * u + v * v);
    u *= f;
    v *= f;
  }
  const int32_t col = std::clamp(static_cast<int32_t>(std::nearbyint(u + half)), 0, side - 1);
  const int32_t row = std::clamp(static_cast<int32_t>(std::nearbyint(v + half)), 0, side - 1);
  // The screen thread fades the cells meanwhile.
  std::atomic_ref<float>(cg_picture[col + row * side]).fetch_add(1, std::memory_order_relaxed);
}

struct Levels {
  double sum = 0;
  float max = 0;
};

Levels measure_points(int32_t w, int32_t count) {
  const int32_t mask = baseb_mask;
  const int32_t agc = bg_par.agc_flag;
  const bool morse = morse_on();
  const bool one_peak = morse || agc == 1;
  Levels l;
  // With pilot points set, only power is measured; the carrier, coherent and peak rings and the
  // picture stay untouched.
  if (fm_pilot_points != 0) {
    for (int32_t i = 0; i < count; i++) {
      const int32_t j = (w + i) & mask;
      const float p = power_of(baseb_raw + 2 * j);
      baseb_power[j] = p;
      l.sum += p;
      l.max = std::max(l.max, p);
    }
    return l;
  }
  // The mask takes w = 0 back to the last point of the ring, so the decay runs on across calls and
  // across the wrap.
  const int32_t before = (w - 1) & mask;
  float peak = one_peak ? baseb_peak_power[before] : 0;
  float px = agc == 2 ? baseb_peak_power[2 * before] : 0;
  float py = agc == 2 ? baseb_peak_power[2 * before + 1] : 0;
  const float decay = baseb_peak_decay;
  const float scale = output_full_scale != 0 ? cg_picture_side * bg_output_scale / output_full_scale : 0;
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & mask;
    const float* x = baseb_raw + 2 * j;
    float* car = baseb_carrier + 2 * j;
    const float p = power_of(x);
    baseb_power[j] = p;
    l.sum += p;
    l.max = std::max(l.max, p);
    // The amplitude has to be saved before the carrier is scaled to unit length in place;
    // update_keying_spectrum needs both parts.
    const float level = std::sqrt(power_of(car));
    baseb_carrier_level[j] = level;
    if (one_peak) {
      // A peak rises at once to a stronger point and otherwise falls by the factor decay per
      // point.
      peak = std::max(peak * decay, p);
      baseb_peak_power[j] = peak;
    }
    if (level != 0) {
      car[0] /= level;
      car[1] /= level;
    } else {
      // A zero carrier is left as a zero vector, so the product below is zero too, while its
      // stored level becomes a tiny positive number.
      baseb_carrier_level[j] = 1e-13f;
    }
    float* c = baseb_coherent + 2 * j;
    // Multiplying by the conjugate of the unit carrier turns the signal back by the carrier's
    // phase. For x = (0, 2) and car = (0, 1) the result is (2, 0): whatever is in phase with the
    // carrier ends up in the first component.
    c[0] = x[0] * car[0] + x[1] * car[1];
    c[1] = x[1] * car[0] - x[0] * car[1];
    if (agc == 2) {
      if (!xy_mode) {
        // Without the carrier, the x peak follows the modulation alone. c points into
        // baseb_coherent, so the stored signal and the picture point lose the carrier as well.
        c[0] -= baseb_carrier_level[j];
        px = std::max(px * decay, c[0] * c[0]);
        py = std::max(py * decay, c[1] * c[1]);
      } else {
        px = std::max(px * decay, p);
        py = std::max(py * decay, power_of(baseb_raw2 + 2 * j));
      }
      baseb_peak_power[2 * j] = px;
      baseb_peak_power[2 * j + 1] = py;
    }
    add_picture_point(c[0], c[1], scale);
    if (morse) {
      baseb_detected[2 * j] = baseb_detected[2 * j + 1] = 0;
      baseb_envelope[2 * j] = baseb_envelope[2 * j + 1] = 0;
    }
  }
  return l;
}

// The keying spectrum of the newest back transform's worth of points;
// false when there is no fft3 average to work from yet.
bool update_keying_spectrum(int32_t next) {
  if (fft3_avg_count < 1) {
    yield_thread();
    if (mix1_channel_freq[0] > 0) tmverr(341296);
    return false;
  }
  const int32_t bt = baseb_fft_size;
  const int32_t mask = baseb_mask;
  // The region starts one transform length before the next write position. The test below skips a
  // start lying up to an eighth of the ring behind cw_region_start: with 1024 points, a region
  // start of 100 and s = 50, the distance wraps to 974, which is at least 896.
  const int32_t s = (next - bt) & mask;
  if (((s - cw_region_start + baseb_size) & mask) >= 7 * baseb_size / 8) return true;
  float* work = cw_spectrum_work;
  for (int32_t i = 0; i < bt; i++) {
    const int32_t j = (s + i) & mask;
    // The stored carrier has unit length, so its level is multiplied back in here. Only the
    // in-phase part of the wide signal is used, which makes the transform's input purely real.
    const double t = double{baseb_carrier_level[j]} * baseb_carrier_level[j] * 1e-11;
    const float* wide = baseb_wide + 2 * j;
    const float* car = baseb_carrier + 2 * j;
    const float re = wide[0] * car[0] + wide[1] * car[1];
    work[2 * i] = t > 0 ? static_cast<float>(std::sqrt(t) * re * cw_window[i] * 1e-21) : 0.0f;
    work[2 * i + 1] = 0;
  }
  fft_radix2_dif_inv(bt, static_cast<int32_t>(baseb_fft.n), work, baseb_fft.sincos, baseb_fft.bitrev,
                     baseb_fft_yield);
  cw_spectrum_count++;
  // k is the share of the old spectrum that is kept: at 0.9, a new transform counts for a tenth.
  const float k = cw_spectrum_decay;
  for (int32_t i = 0; i < cw_spectrum_points; i++)
    cw_keying_spectrum[i] = power_of(work + 2 * i) * (1 - k) + k * cw_keying_spectrum[i];
  screen_request[SCREQ_BG_RANGE]++;
  return true;
}

// The fallback is a power that the caller still passes through log10_power, not a finished level.
double quotient_or_floor(double a, double b) { return b > 0 ? a / b : POWER_LOG_FLOOR; }

void place_smeter_timf2_reference(int32_t a, int32_t n) {
  const int32_t size = std::max(1, timf2_block_count);
  const int32_t w = timf2_block_wr;
  // -1 means that no position has been chosen yet. The double remainder keeps the index in range
  // when the difference is negative: size 100, w = 10 and an offset of 80 give -70 and then 30.
  if (smeter_timf2_rd == -1) {
    const int32_t lead = static_cast<int32_t>(fft3_size * timf3_sampling_speed / std::max(1.0f, fft1_bandwidth));
    smeter_timf2_rd = ((w - ((a + lead) * 4) / 3) % size + size) % size;
  }
  // The readings about to be taken use a * n blocks, which must lie behind the write index. With
  // size 100, w = 10, a = 5 and n = 2, a distance of 8 is too short; the position moves to 99, and
  // blocks 99 to 8 are read.
  const int32_t between = ((w - smeter_timf2_rd) % size + size) % size;
  if (between <= a * n) smeter_timf2_rd = ((w - (a * n + 1)) % size + size) % size;
}

void take_smeter_readings(int32_t next) {
  const int32_t a = mg_par.avgnum;
  if (a <= 0 || narrowband_state != NB_RUNNING || !smeter_mean || !smeter_peak || smeter_ring_size <= 0) return;
  const bool s_n = mg_par.scale_type == 4;
  if (s_n && !timf2_block_power) return;
  // Only whole groups of a points are used: 37 waiting points with a = 10 give three readings, and
  // seven points wait for a later call.
  const int32_t n = ((next - smeter_baseb_rd) & baseb_mask) / a;
  if (n >= 1) {
    const double scale = baseb_power_scale * strong_mark_factor();
    const int32_t rf = ui.rx_rf_channels;
    const int32_t blocks = std::max(1, timf2_block_count);
    if (s_n) place_smeter_timf2_reference(a, n);
    const double n2 = static_cast<double>(fft2_per_fft1()) * fft2_per_fft1();
    for (int32_t r = 0; r < n; r++) {
      const int32_t at = smeter_write_index;
      for (int32_t c = 0; c < rf; c++) {
        // The small starting values keep the logarithms finite when the input is all zero.
        double sum = 1e-9, top = 1e-9, timf2_sum = 1e-9;
        for (int32_t i = 0; i < a; i++) {
          const int32_t j = (smeter_baseb_rd + i) & baseb_mask;
          const float p = c == 0 ? baseb_power[j] : power_of(baseb_raw2 + 2 * j);
          sum += p;
          top = std::max<double>(top, p);
          if (s_n) timf2_sum += timf2_block_power[((smeter_timf2_rd + i) % blocks) * rf + c];
        }
        double peak, mean;
        // For scale type 4 the two arrays change meaning: smeter_peak takes the average level with
        // its calibration shift, and smeter_mean the ratio of baseband power to timf2 power over
        // the same number of entries.
        if (s_n) {
          peak = log10_power(sum * scale / a) + 0.1 * mg_par.cal_sn_sigshift;
          mean = log10_power(quotient_or_floor(scale * sum * timf2_block_floats * 20000,
                                               timf2_sum * fft1_level_factor * n2));
        } else {
          peak = log10_power(top * scale);
          mean = log10_power(sum * scale / a);
        }
        smeter_peak[rf * at + c] = static_cast<float>(peak);
        smeter_mean[rf * at + c] = static_cast<float>(mean);
      }
      if (s_n) smeter_timf2_rd = (smeter_timf2_rd + a) % blocks;
      smeter_count++;
      // Wrapping with a mask requires smeter_ring_size to be a power of two.
      smeter_write_index = (smeter_write_index + 1) & (smeter_ring_size - 1);
      smeter_baseb_rd = (smeter_baseb_rd + a) & baseb_mask;
    }
    if (cg_par.meter_graph_on != 0 && recent_time - mg_graph_request_time > 0.1) {
      screen_request[SCREQ_MG_GRAPH]++;
      mg_graph_request_time = recent_time;
    }
  }
  smeter_count = std::min(smeter_count.load(), smeter_ring_size);
}

}  // namespace

double strong_mark_factor() {
  const float f0 = mix1_channel_freq[0];
  if (genparm[GENPARM_ENABLE_SECOND_FFT] == 0 || !(back_fft_is_mmx || fft2_is_mmx) || f0 < 0 || !fft1_strong_mark)
    return 1;
  // The frequency gives a bin of the finer transform, and the division brings it to the fft1 bin
  // that carries the mark.
  const int32_t bin = static_cast<int32_t>(f0 * mix1_bins_per_hz) / fft2_per_fft1();
  if (bin < 0 || bin >= fft1_size) return 1;
  // The wideband thread marks the bins meanwhile; a mark of either
  // transform will do.
  const platform::UnsynchronisedReads marked_meanwhile;
  // The mark scales amplitude, so power is corrected by its square: a mark of 0.5 gives a factor
  // of 4. A mark of zero or below gives 1.
  const double v = fft1_strong_mark[bin];
  return v > 0 ? 1 / (v * v) : 1;
}

bool measure_baseband_levels(int32_t w, int32_t count) {
  const Levels l = measure_points(w, count);
  const int32_t b = baseb_block_index & baseb_block_mask;
  baseb_block_peak[b] = l.max;
  baseb_block_power[b] = static_cast<float>(l.sum / (baseb_fft_size / 2));
  baseb_block_index = (b + 1) & baseb_block_mask;
  const int32_t next = (w + count) & baseb_mask;
  // Leaving here skips the picture count and the S-meter, although the rings and this block's
  // levels are already written.
  if (morse_on() && !update_keying_spectrum(next)) return false;
  if (++cg_picture_count > cg_picture_interval) {
    screen_request[SCREQ_CG_PICTURE]++;
    cg_picture_count = 0;
  }
  take_smeter_readings(next);
  return true;
}
