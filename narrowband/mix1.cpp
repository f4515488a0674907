/*
 * Takes one stored transform through the first mixer for all channels in use. The entry points at
 * the end choose the source and pass it to mix1_channels, which for each channel sets the
 * oscillator, copies bins into mix1_work and writes the result to the channel's ring region. The
 * work buffer is shared, so one channel must be finished before the next begins. The write
 * position is shared by all regions too and moves once, after the last channel. The oscillator
 * must be set before the output, because the overlap needs both the old and the new phase and bin.
 */
#include "narrowband/mix1.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "graphs/wide_graph.h"
#include "narrowband/afc.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/spurs.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft2_step.h"
#include "wideband/fft_kernels.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

FftSpec mix1;
// All eight entries are spelled out because one left out would be 0, and 0 Hz counts as a channel
// in use.
std::atomic<float> mix1_channel_freq[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int32_t> mix1_channel_bin[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
int32_t mix1_prev_bin[MIX1_CHANNELS_MAX];
float mix1_phase_inc[MIX1_CHANNELS_MAX];
float mix1_phase_step[MIX1_CHANNELS_MAX];
float mix1_phase[MIX1_CHANNELS_MAX];
float mix1_prev_phase[MIX1_CHANNELS_MAX];
std::atomic<int32_t> mix1_channel_marker[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int32_t> mix1_channel_afc_state[MIX1_CHANNELS_MAX];
float mix1_afc_freq[MIX1_CHANNELS_MAX];
std::atomic<int32_t> mix1_fft2_slot;
std::atomic<int32_t> mix1_fft1_slot;
std::atomic<int32_t> timf3_wr;
std::atomic<int32_t> timf3_fft3_rd;
int32_t timf3_fir_rd;
int32_t timf3_mask;
int32_t mix1_block_floats;

namespace {

constexpr double TWO_PI = 2 * M_PI;

// The source of a variant call: its transform and the range of usable
// points (in source points).
struct Mix1Source {
  // One of the two pointers is set and the other stays null; pick_mix1_bins tells the sample
  // format by slot_int16.
  const float* slot_float;
  const int16_t* slot_int16;
  int32_t first;
  int32_t last;  // exclusive
  // Also the row length of the AFC rings, which mix1_channels uses to find a channel's track.
  int32_t slots;
};

// The clamp keeps a parameter of 0 or above 8 from running past the per-channel arrays.
int32_t channels_in_use() { return std::clamp(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX); }

float* region(int32_t channel) { return timf3_buf + static_cast<int64_t>(channel) * timf3_size; }

int32_t fft2_per_fft1() { return fft1_size > 0 ? fft2_size / fft1_size : 1; }

Mix1Source fft2_source() {
  const int64_t offset = static_cast<int64_t>(mix1_fft2_slot.load()) * floats_per_bin * fft2_size;
  Mix1Source s{};
  if (fft2_is_mmx)
    s.slot_int16 = fft2_int16 + offset;
  else
    s.slot_float = fft2_float + offset;
  // The usable range is known in fft1 bins. With four fft2 bins to each, fft1 bins 10 to 19 become
  // points 40 up to but not including 80.
  s.first = fft1_first_bin * fft2_per_fft1();
  s.last = (fft1_last_bin + 1) * fft2_per_fft1();
  s.slots = fft2_stored_transforms;
  return s;
}

Mix1Source fft1_source() {
  Mix1Source s{};
  s.slot_float = fft1_buf + fft1_back_rd.load();
  s.first = fft1_first_bin;
  s.last = fft1_last_bin + 1;
  s.slots = fft1_stored_transforms;
  return s;
}

// Work point k for 0 <= k < d/2 is source point b + k, work point d/2 + k is
// b - d/2 + k; points outside the usable range are 0.
void pick_mix1_bins(const Mix1Source& s, int32_t channel) {
  const int32_t d = static_cast<int32_t>(mix1.size);
  const int32_t h = d / 2;
  const int32_t fp = floats_per_bin;
  const int32_t b = mix1_channel_bin[channel];
  // The spur code may be correcting this transform meanwhile.
  const std::lock_guard<platform::CriticalSection> reading(stored_transform_lock);
  for (int32_t k = 0; k < d; k++) {
    // With d = 8 and b = 100, work points 0 to 3 take bins 100 to 103 and points 4 to 7 take 96 to
    // 99: the order a transform expects, with negative offsets in the upper half.
    const int32_t point = k < h ? b + k : b - h + (k - h);
    float* out = mix1_work + static_cast<int64_t>(k) * fp;
    if (point < s.first || point >= s.last) {
      std::fill(out, out + fp, 0.0f);
    } else if (s.slot_int16) {
      const int16_t* in = s.slot_int16 + static_cast<int64_t>(point) * fp;
      for (int32_t i = 0; i < fp; i++) out[i] = in[i];
    } else {
      const float* in = s.slot_float + static_cast<int64_t>(point) * fp;
      std::copy(in, in + fp, out);
    }
  }
}

// Adds value (re, im) turned by `angle` into out.
inline void add_turned(float* out, float re, float im, double angle, float scale) {
  const float c = static_cast<float>(std::cos(angle));
  const float s = static_cast<float>(std::sin(angle));
  out[0] += scale * (re * c - im * s);
  out[1] += scale * (re * s + im * c);
}

// Every complex value of a point, turned.
inline void put_point(float* out, const float* work, int32_t fp, double angle, float scale) {
  const float c = static_cast<float>(std::cos(angle));
  const float s = static_cast<float>(std::sin(angle));
  // A point holds one complex value or two (fp 2 or 4). Both get the same angle, so the phase
  // between them is kept.
  for (int32_t i = 0; i < fp; i += 2) {
    const float re = work[i] * scale, im = work[i + 1] * scale;
    out[i] = re * c - im * s;
    out[i + 1] = re * s + im * c;
  }
}

// The reciprocal window at work point p, mirrored above d/2.
inline float reciprocal_window(int32_t p) {
  const int32_t d = static_cast<int32_t>(mix1.size);
  // With size 16, point 10 reads entry 6, so entries 0 to 8 are enough.
  return mix1.window[p <= d / 2 ? p : d - p];
}

// The fatal error of a frequency outside the mixer's range, or 0.
int32_t mix1_frequency_error(float hz) {
  if (hz < mix1_lowest_freq) return 1421;
  if (hz > mix1_highest_freq) return 1420;
  return 0;
}

// Wraps in double before narrowing to float; a phase left to grow would lose float precision block
// by block.
float wrap_phase(double phase) {
  while (phase >= M_PI) phase -= TWO_PI;
  while (phase < -M_PI) phase += TWO_PI;
  return static_cast<float>(phase);
}

// The mask wraps correctly only while the number of stored transforms is a power of two.
void advance_fft2_read() { mix1_fft2_slot = (mix1_fft2_slot + 1) & (fft2_stored_transforms - 1); }

void advance_fft1_read() { place_mix1_fft1_read((mix1_fft1_slot + 1) & fft1_slot_mask); }

void advance_timf3() { timf3_wr = (timf3_wr + mix1_block_floats) & timf3_mask; }

// One source transform for every channel; false when a fatal error ended it.
bool mix1_channels(const Mix1Source& source, bool tracked, bool set_oscillator, int32_t read_slot) {
  for (int32_t c = 0; c < channels_in_use(); c++) {
    // An unused channel still gets its block of zeros: timf3_wr moves for every region, and a
    // reader would otherwise meet old samples there.
    if (mix1_channel_freq[c] < 0) {
      mix1_clear_channel(c);
      continue;
    }
    if (set_oscillator) {
      const float hz = tracked ? afc_freq_ring[c * source.slots + read_slot] : mix1_channel_freq[c].load();
      set_mix1_oscillator(hz, c);
      // set_mix1_oscillator has already raised the fatal error and left the channel's oscillator
      // unchanged. Returning here also leaves timf3_wr and the source slot where they were.
      if (mix1_frequency_error(hz) != 0) return false;
    }
    pick_mix1_bins(source, c);
    if (tracked)
      mix1_track_smooth(c);
    else
      mix1_output(c);
  }
  advance_timf3();
  return true;
}

}  // namespace

void place_mix1_fft1_read(int32_t slot) {
  mix1_fft1_slot = slot;
  // The mixer is the consumer of the fft1 ring without the second FFT; the
  // wideband side measures its backlog by these.
  fft1_back_rd = slot * fft1_transform_floats;
  fft1_back_index = slot;
}

void set_mix1_oscillator(float hz, int32_t channel) {
  if (const int32_t error = mix1_frequency_error(hz)) {
    tmverr(error);
    return;
  }
  const int32_t d = static_cast<int32_t>(mix1.size);
  const double a = static_cast<double>(hz) * mix1_bins_per_hz;
  // Adding 0.5 before the cut rounds to the nearest bin, which holds for frequencies from 0 up. A
  // position of 100.3 gives bin 100 and a residue of 0.3 bin, which the oscillator removes as 0.3
  // turns per d points.
  const int32_t f = static_cast<int32_t>(a + 0.5);
  const double r = a - f;
  mix1_phase_inc[channel] = static_cast<float>(TWO_PI * r / d);
  // The order matters: the phase still stands at the end of the last block and is kept for turning
  // the old tail. It then advances by the step of the previous bin, before that step is replaced
  // below.
  mix1_prev_phase[channel] = mix1_phase[channel];
  mix1_phase[channel] = wrap_phase(static_cast<double>(mix1_phase[channel]) + mix1_phase_step[channel]);
  // Whole turns are dropped in integers, so large bin numbers cost no precision. With d = 16, 12
  // new points and bin 101, 12 * 5 = 60 leaves 12, which is three quarters of a turn.
  const int64_t turns = (static_cast<int64_t>(mix1.new_points) * (f % d)) % d;
  mix1_phase_step[channel] = static_cast<float>(TWO_PI * static_cast<double>(turns) / d);
  const int32_t old_bin = mix1_channel_bin[channel];
  // Without a previous bin the new one stands in, so the bin difference in mix1_output is zero.
  mix1_prev_bin[channel] = old_bin == -1 ? f : old_bin;
  mix1_channel_bin[channel] = f;
}

void mix1_clear_channel(int32_t channel) {
  float* base = region(channel);
  int32_t q = timf3_wr;
  for (int32_t i = 0; i < mix1_block_floats; i++) base[(q + i) & timf3_mask] = 0;
}

// Weighs the picked bins, transforms them in place and joins the result to the raw tail left in
// the ring by the previous call. The overlap decides the join: none, a plain sum when J equals N,
// or a cross-fade over E points otherwise.
void mix1_output(int32_t channel) {
  const int32_t d = static_cast<int32_t>(mix1.size);
  const int32_t h = d / 2;
  const int32_t fp = floats_per_bin;
  const int32_t J = static_cast<int32_t>(mix1.overlap_points);
  const int32_t N = static_cast<int32_t>(mix1.new_points);
  const int32_t E = static_cast<int32_t>(mix1.window_edge_points);

  // Frequency window: the centre bin and each pair k, d - k alike.
  auto weigh = [&](int32_t point, float w) {
    float* p = mix1_work + static_cast<int64_t>(point) * fp;
    for (int32_t i = 0; i < fp; i++) p[i] *= w;
  };
  // Entry 0 belongs to the outermost bin. With h = 4 the centre and its neighbours at 1 and 7
  // share entry 3, bins 2 and 6 get entry 2, bins 3 and 5 entry 1, and bin 4 entry 0.
  weigh(0, mix1_freq_window[h - 1]);
  for (int32_t k = 1; k < h; k++) {
    weigh(k, mix1_freq_window[h - k]);
    weigh(d - k, mix1_freq_window[h - k]);
  }
  weigh(h, mix1_freq_window[0]);

  if (fp == 2)
    fft_radix2_dif_fwd(d, static_cast<int32_t>(mix1.n), mix1_work, mix1.sincos, mix1.bitrev, mix1_yield);
  else
    fft_twin_radix2_dif_fwd(d, static_cast<int32_t>(mix1.n), mix1_work, mix1.sincos, mix1.bitrev, mix1_yield);

  float* base = region(channel);
  const int32_t mask = timf3_mask;
  const int32_t q = timf3_wr;
  double phi = mix1_phase[channel];
  const double dphi = mix1_phase_inc[channel];
  double k_phase = mix1_prev_phase[channel];
  // The old tail was made around the previous bin, so it needs the bin difference on top of the
  // residue to follow the same frequency. Going from bin 100 to 101 adds 2 pi / d per point.
  const double dk = dphi - TWO_PI * (mix1_prev_bin[channel] - mix1_channel_bin[channel]) / d;
  auto at = [&](int32_t j) { return base + ((q + j * fp) & mask); };
  auto work = [&](int32_t p) { return mix1_work + static_cast<int64_t>(p) * fp; };
  // The raw tail of this transform, which the next one completes.
  auto store_tail = [&](int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
      const float* w = work(first + i);
      // Point N is where the next block begins once timf3_wr has moved on, so the next call finds
      // this tail at its own point 0.
      float* out = at(N + i);
      std::copy(w, w + fp, out);
    }
  };

  if (J == 0) {
    for (int32_t j = 0; j < N; j++, phi += dphi) put_point(at(j), work(j), fp, phi, 1.0f);
  } else if (J == N) {
    for (int32_t j = 0; j < N; j++, phi += dphi, k_phase += dk) {
      float* out = at(j);
      const float* w = work(j);
      float old[4];
      // The tail lies where the new point goes, so it has to be saved before put_point overwrites
      // it.
      std::copy(out, out + fp, old);
      put_point(out, w, fp, phi, 1.0f);
      for (int32_t i = 0; i < fp; i += 2) add_turned(out + i, old[i], old[i + 1], k_phase, 1.0f);
    }
    store_tail(h, d - h);
  } else {
    // With J = 16, E = 4 and N = 48, s0 is 6: work points 6 to 9 fade in over the old tail, 10 to
    // 53 are output through the reciprocal window, and 54 to 57 become the next tail.
    const int32_t s0 = J / 2 - E / 2;
    for (int32_t j = 0; j < E; j++, phi += dphi, k_phase += dk) {
      float* out = at(j);
      float old[4];
      std::copy(out, out + fp, old);
      put_point(out, work(s0 + j), fp, phi, mix1.window_edge_sin[j]);
      for (int32_t i = 0; i < fp; i += 2)
        add_turned(out + i, old[i], old[i + 1], k_phase, mix1.window_edge_cos[j]);
    }
    for (int32_t j = E; j < N; j++, phi += dphi)
      put_point(at(j), work(s0 + j), fp, phi, reciprocal_window(s0 + j));
    store_tail(s0 + N, E);
  }
  // Left unwrapped here; the next set_mix1_oscillator wraps it.
  mix1_phase[channel] = static_cast<float>(phi);
}

// Limits how fast the step between track points may change, rewriting points ahead of slot m. The
// current oscillator was set before this runs, so the changes take effect in later calls.
void mix1_track_smooth(int32_t channel) {
  const bool fft2 = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  const int32_t slots = fft2 ? fft2_stored_transforms : fft1_stored_transforms;
  const int32_t wrap = slots - 1;
  const int32_t m = fft2 ? mix1_fft2_slot.load() : mix1_fft1_slot.load();
  const int32_t newest = fft2 ? fft2_index.load() : fft1_corr_index.load();
  const int64_t row = static_cast<int64_t>(channel) * slots;
  float* F = afc_freq_ring + row;
  float* D = afc_step_ring + row;
  float* A = afc_adjust_ring + row;
  float* M = afc_mid_ring + row;
  // The mask also folds m - 1 = -1 onto the last slot, given a power of two.
  auto ix = [&](int32_t i) { return i & wrap; };

  const float X = 0.03f * baseb_filter_hz;
  // The error of carrying on with the last step. With F = 1000, a last step of 2 and a next point
  // of 1003 it is 1; below X the track is kept and only D and A are filled in.
  float e = F[ix(m + 1)] - (F[ix(m)] + D[ix(m - 1)]);
  if (std::fabs(e) < X) {
    D[ix(m)] = F[ix(m + 1)] - F[ix(m)];
    A[ix(m)] = D[ix(m)] - D[ix(m - 1)];
  } else {
    const float s = e >= 0 ? X : -X;
    const float e0 = std::fabs(e);
    int32_t i = m;
    int32_t count = 0;
    float last_error = e;
    // Accelerate towards the new track at most X per transform...
    while (ix(i) != ix(newest)) {
      // With X = 1, F = 1000, a last step of 0 and later points all at 1010, the steps 1, 2, 3
      // lead to 1006, where the error of 4 is at most half of the first 10. The braking loop then
      // takes the steps 2, 1 and 0 and ends at 1009.
      A[ix(i)] = s;
      D[ix(i)] = D[ix(i - 1)] + s;
      const float t = F[ix(i)] + D[ix(i)];
      last_error = F[ix(i + 1)] - t;
      // Keeps the point inside the range that set_mix1_oscillator accepts without a fatal error.
      F[ix(i + 1)] = std::clamp(t, mix1_lowest_freq, mix1_highest_freq);
      count++;
      i++;
      if (std::fabs(last_error) <= e0 / 2) break;
    }
    // ...then brake symmetrically until the error changes its sign.
    while (ix(i) != ix(newest) && count > 0) {
      const float step = D[ix(i - 1)] - s;
      const float t = F[ix(i)] + step;
      const float error = F[ix(i + 1)] - t;
      // The next step would reach or cross the track, so the remaining points keep their measured
      // values.
      if (error * last_error <= 0) break;
      count--;
      A[ix(i)] = -s;
      D[ix(i)] = step;
      F[ix(i + 1)] = t;
      i++;
    }
  }
  // The frequency halfway to the next slot, stored under that slot: F = 1000, D = 4 and A = 2 give
  // 1002.5.
  M[ix(m + 1)] = F[ix(m)] + 0.5f * D[ix(m)] + 0.25f * A[ix(m)];
  mix1_output(channel);
}

void mix1_fft2_fixed() {
  if (mix1_channels(fft2_source(), false, true, mix1_fft2_slot)) advance_fft2_read();
}

void mix1_fft2_tracked() {
  if (mix1_channels(fft2_source(), true, true, mix1_fft2_slot)) advance_fft2_read();
}

void mix1_fft1_fixed() {
  // In TX TEST the test code sets the oscillator itself.
  if (mix1_channels(fft1_source(), false, rx_mode != MODE_TXTEST, mix1_fft1_slot)) advance_fft1_read();
}

void mix1_fft1_tracked() {
  if (mix1_channels(fft1_source(), true, true, mix1_fft1_slot)) advance_fft1_read();
}
