/*
 * Keeps the table of spurs: finds narrow steady tones in a power spectrum, adds them to parallel
 * arrays indexed by spur number, and keeps the table sorted and free of near duplicates.
 * detect_spurs turns spur_detect into cleaned peaks and sets the threshold; run_spur_search then
 * calls add_spur, by scan or by request. An add picks a 7-bin window, copies its recent
 * transforms, sums a shape, locates the peak and only then raises spur_count. load_spur_source
 * must fill spur_src before bins or stored windows are touched, and table changes made by the
 * search happen under spur_table_lock.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/hires_graph.h"
#include "graphs/wide_graph.h"
#include "io/sound_streams.h"
#include "narrowband/spurs.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft2_step.h"
#include "wideband/fft_tables.h"
#include "wideband/least_squares.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t spur_navg = 4;
int32_t spur_smooth_len;
float spur_max_pstep;
float spur_min_snr;
float spur_keep;
float spur_gain;
float spur_sumsq;
std::atomic<int32_t> spur_count;
// Transform slot that the windows of a new spur are counted back from.
int32_t spur_newest;
int32_t spur_tcount;
int32_t spur_avg_count;
float* spur_avg_sum;
float* spur_avg_sum2;
float* spur_detect;
// Set by detect_spurs on the scale left after the noise floor is subtracted, so it only fits a
// spur_detect array that has been through that pass.
double spur_threshold;
int32_t spur_search_lo;
int32_t spur_search_hi;
// Next bin the automatic scan looks at. A pass starts at spur_search_lo + 4, so that a window
// beginning 3 bins below a peak stays in range; spur_search_hi marks the pass as finished.
int32_t spur_scan_pos;
// Both requests are counters, not flags. The search compares them with the last value it saw, so
// several requests made between two searches are served as one.
std::atomic<int32_t> spur_clear_request;
std::atomic<int32_t> spur_add_request{0};

int32_t* spur_state;
// First of the 7 bins of the spur's window; the peak itself lies inside the window, see spur_pos.
int32_t* spur_bin;
float* spur_phase;
float* spur_pstep;
float* spur_pacc;
float* spur_pacc_avg;
float* spur_amp;
float* spur_noise;
float* spur_pol;
// Peak position in bins with a fraction. The table is sorted by this value.
float* spur_pos;
float* spur_store_float;
int16_t* spur_store_int16;
float* spur_camp;
int32_t* spur_tmpl;
// 256 rows of 8 signed amplitudes, one row for each 1/256 bin of tone offset.
float spur_templates[256 * 8];

platform::CriticalSection spur_table_lock;
platform::CriticalSection stored_transform_lock;

// Spur the shape, polarization and peak steps work on. It is an implicit argument, set before
// those steps run.
int32_t spur_cur;
float spur_shape[7];
float spur_shape_matrix[7][4];
float spur_cur_pol[3] = {1, 0, 0};
SpurSource spur_src;

namespace {

// The last request counts the search has served.
int32_t add_requests_seen;
int32_t clear_requests_seen;

int32_t automatic_mode() { return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE]; }
int32_t spur_limit() { return genparm[GENPARM_MAX_SPURS]; }

// Index into the stored windows, ordered by spur, slot, bin and component. With 4 slots and 2
// values, spur 1, slot 2, bin 3, component 1 gives ((4 + 2) * 7 + 3) * 2 + 1 = 91. The arithmetic
// is 64-bit because the product can outgrow 32 bits.
int64_t store_at(int32_t s, int32_t slot, int32_t l, int32_t c) {
  const int64_t v = spur_src.values;
  return ((int64_t{s} * spur_src.slots + slot) * 7 + l) * v + c;
}

// Every field and per-transform array of spur `from` into slot `to`, or
// the two exchanged.
template <class T>
void move_block(T* array, int64_t per_spur, int32_t a, int32_t b, bool swap) {
  // Lets the caller pass both the float and the int16 store, whichever of them is allocated.
  if (array == nullptr) return;
  T* x = array + per_spur * a;
  T* y = array + per_spur * b;
  // Callers keep a and b different: neither swap_ranges nor copy may be given the same block twice
  // here.
  if (swap)
    std::swap_ranges(x, x + per_spur, y);
  else
    std::copy(y, y + per_spur, x);
}

// Without swap, spur b overwrites spur a. Each per-spur array has to be listed here with its size
// per spur, or a sort would mix data of different spurs. The source is loaded first because the
// block sizes depend on its slots and values.
void move_spur(int32_t a, int32_t b, bool swap) {
  load_spur_source();
  const int64_t n = spur_src.slots;
  const int64_t v = spur_src.values;
  move_block(spur_state, 1, a, b, swap);
  move_block(spur_bin, 1, a, b, swap);
  move_block(spur_phase, 1, a, b, swap);
  move_block(spur_pstep, 1, a, b, swap);
  move_block(spur_pacc, 1, a, b, swap);
  move_block(spur_pacc_avg, 1, a, b, swap);
  move_block(spur_amp, 1, a, b, swap);
  move_block(spur_noise, 1, a, b, swap);
  move_block(spur_pol, 3, a, b, swap);
  move_block(spur_pos, 1, a, b, swap);
  move_block(spur_store_float, n * v * 7, a, b, swap);
  move_block(spur_store_int16, n * v * 7, a, b, swap);
  move_block(spur_camp, n * v, a, b, swap);
  move_block(spur_tmpl, n, a, b, swap);
}

// The fft point under the mouse in the wide or the high-resolution graph;
// -1 when none is there.
int32_t point_under_mouse(int32_t& half_width) {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  int32_t found = -1;
  for (int32_t i = 0; i < no_of_screen_windows; i++) {
    const ScreenWindow& w = screen_window_list[i];
    // No break here: when windows overlap, the last match in the list wins.
    if (x >= w.x1 && x <= w.x2 && y >= w.y1 && y <= w.y2 && (w.type == WINDOW_WG || w.type == WINDOW_HG)) found = i;
  }
  if (found < 0) return -1;
  const bool second = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  // Bins of the second transform per bin of the first. The wide graph counts in first-transform
  // points, so its position is multiplied by this further down.
  const int32_t per_fft1 = second && fft1_size > 0 ? std::max(1, fft2_size / fft1_size) : 1;
  half_width = 3 * per_fft1;
  int32_t m;
  if (screen_window_list[found].type == WINDOW_WG) {
    const int32_t offset = x - wg_first_px;
    // Either several points share a pixel or one point spans several pixels; the second case
    // divides, with a guard against a zero divisor.
    if (wg_par.xpoints_per_pixel >= 1)
      m = wg_par.first_xpoint + offset * wg_par.xpoints_per_pixel;
    else
      m = wg_par.first_xpoint + offset / std::max(1, wg_par.pixels_per_xpoint);
    m *= per_fft1;
    half_width = wg_par.xpoints_per_pixel >= 2 ? static_cast<int32_t>(3.5 * wg_par.xpoints_per_pixel) : 0;
  } else {
    m = hg_first_bin + (x - hg_curve_first_x);
  }
  half_width = std::max(half_width, 4);
  if (2 * half_width >= fft1_size / 2) half_width = std::min(half_width, (fft1_size / 2 - 1) / 2);
  return m;
}

// The first bin of the spur at the mouse, or -1.
int32_t manual_candidate() {
  const int32_t lo = spur_search_lo, hi = spur_search_hi;
  int32_t t = 0;
  const int32_t m = point_under_mouse(t);
  if (m < 0 || m >= spur_src.size) return -1;
  if (spur_tcount < spur_navg - 1) return -1;
  const int32_t reach = std::max(t, 9);
  // Starting at zero means bins blanked by detect_spurs, which are slightly negative, can't be
  // picked. If nothing is above zero the add is dropped.
  float largest = 0;
  int32_t at = -1;
  for (int32_t k = std::max(m - reach, lo); k <= std::min(m + reach, hi); k++) {
    if (spur_detect[k] > largest) {
      largest = spur_detect[k];
      at = k;
    }
  }
  if (at < 0) return -1;
  const int32_t a = at - 3;
  // The window must lie inside the transform.
  if (a < lo || a > spur_src.size - 7) return -1;
  return a;
}

// The first bin of the next peak of the scan, or -1 when this pass is over.
int32_t automatic_candidate() {
  const int32_t hi = spur_search_hi;
  const float t = static_cast<float>(spur_threshold);
  int32_t i = spur_scan_pos;
  while (i < hi && spur_detect[i] < t) i++;
  while (i < hi && spur_detect[i + 1] > spur_detect[i]) i++;
  // The window needs 3 bins on each side of the peak, so a peak this close to the end finishes the
  // pass.
  if (i >= hi - 3) {
    spur_scan_pos = hi;
    return -1;
  }
  const int32_t a = i - 3;
  for (int32_t s = 0; s < spur_count; s++) {
    if (std::abs(spur_bin[s] - a) <= 3) {
      spur_scan_pos = hi;
      return -1;
    }
  }
  // Resume beyond the window just taken: a peak at 100 uses bins 97 to 103 and the scan goes on at
  // 107.
  spur_scan_pos = i + 7;
  return a;
}

// Sorted by position, and of two spurs within 3 bins only the stronger.
void tidy_spur_table() {
  bool again = true;
  while (again) {
    again = false;
    // Insertion sort on position, cheap because the table is usually sorted except for the spur
    // added last.
    for (int32_t k = 1; k < spur_count; k++)
      for (int32_t j = k; j > 0 && spur_pos[j] < spur_pos[j - 1]; j--) swap_spurs(j - 1, j);
    for (int32_t i = 0; i < spur_count && !again; i++) {
      // Sorting by position allows the early stop at 8 bins; the real duplicate test is on the
      // window starts. Positions can differ more than starts since the peak may sit anywhere from
      // the second to the sixth bin.
      for (int32_t j = i + 1; j < spur_count && spur_pos[j] - spur_pos[i] < 8; j++) {
        if (std::abs(spur_bin[j] - spur_bin[i]) > 3) continue;
        const int32_t weaker = spur_amp[j] < spur_amp[i] ? j : i;
        // The count drops first, so spur_count now names the last spur, which is what
        // remove_spur_slot moves into the gap. That move breaks the order, hence another round of
        // sorting. Each repeat has one spur less, so the loop ends.
        spur_count -= 1;
        if (weaker != spur_count) remove_spur_slot(weaker);
        again = true;
        break;
      }
    }
  }
}

// One add under the table lock; false when the scan has reached the end.
bool add_spur_locked(int32_t& added) {
  std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
  const int32_t before = spur_count;
  add_spur();
  if (spur_count > before) added++;
  // Tells the caller whether the scan has bins left, not whether a spur was added; that is
  // reported through `added`.
  return spur_scan_pos < spur_search_hi;
}

}  // namespace

// Describes the transform buffer in use, so the rest of the code need not know which FFT feeds it.
// One of the two bin pointers is set and the other stays null, as chosen by `int16`. Values per
// bin are re and im for one channel, or two such pairs for two channels.
void load_spur_source() {
  SpurSource& s = spur_src;
  s.fft2 = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  s.size = mix1_source_size;
  s.slots = std::max(1, mix1_source_transforms);
  s.values = ui.rx_rf_channels == 2 ? 4 : 2;
  s.power_values = ui.rx_rf_channels == 2 ? 4 : 1;
  s.bins_float = nullptr;
  s.bins_int16 = nullptr;
  if (s.fft2) {
    s.int16 = fft2_is_mmx != 0;
    s.slot_stride = int64_t{s.values} * s.size;
    if (s.int16)
      s.bins_int16 = fft2_int16;
    else
      s.bins_float = fft2_float;
    s.power = fft2_power;
  } else {
    s.int16 = false;
    s.slot_stride = fft1_transform_floats;
    s.bins_float = fft1_buf;
    s.power = s.values == 2 ? fft1_stored_power : fft1_stored_power2;
  }
}

float spur_bin_value(int32_t slot, int32_t bin, int32_t c) {
  const int64_t k = slot * spur_src.slot_stride + int64_t{bin} * spur_src.values + c;
  return spur_src.int16 ? spur_src.bins_int16[k] : spur_src.bins_float[k];
}

void set_spur_bin_value(int32_t slot, int32_t bin, int32_t c, float v) {
  const int64_t k = slot * spur_src.slot_stride + int64_t{bin} * spur_src.values + c;
  // A float outside the int16 range can't be converted reliably, so it is limited first: 40000 is
  // stored as 32767.
  if (spur_src.int16)
    spur_src.bins_int16[k] = static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
  else
    spur_src.bins_float[k] = v;
}

float spur_store_value(int32_t s, int32_t slot, int32_t l, int32_t c) {
  const int64_t k = store_at(s, slot, l, c);
  return spur_src.int16 ? spur_store_int16[k] : spur_store_float[k];
}

void set_spur_store_value(int32_t s, int32_t slot, int32_t l, int32_t c, float v) {
  const int64_t k = store_at(s, slot, l, c);
  if (spur_src.int16)
    spur_store_int16[k] = static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
  else
    spur_store_float[k] = v;
}

// Copies the 7 bins at spur_bin[s] out of one transform, so spur_bin[s] and spur_src must be set
// beforehand. The copy goes to the same slot number in the spur's own store.
void store_spur_window(int32_t s, int32_t slot) {
  for (int32_t l = 0; l < 7; l++)
    for (int32_t c = 0; c < spur_src.values; c++)
      set_spur_store_value(s, slot, l, c, spur_bin_value(slot, spur_bin[s] + l, c));
}

// Recomputes the stored powers of a 7-bin window from its current bins, for use after the bins
// have been changed. With two channels a bin holds both channel powers and the imaginary and real
// parts of their cross product, in the order that sum_spur_shape uses.
void update_spur_window_power(int32_t slot, int32_t first_bin) {
  if (spur_src.power == nullptr) return;
  float* row = spur_src.power + int64_t{slot} * spur_src.size * spur_src.power_values;
  for (int32_t k = first_bin; k < first_bin + 7; k++) {
    float x[4] = {};
    for (int32_t c = 0; c < spur_src.values; c++) x[c] = spur_bin_value(slot, k, c);
    if (spur_src.values == 2) {
      row[k] = x[0] * x[0] + x[1] * x[1];
      continue;
    }
    float* r = row + 4 * k;
    r[0] = x[0] * x[0] + x[1] * x[1];
    r[1] = x[2] * x[2] + x[3] * x[3];
    r[2] = x[1] * x[2] - x[0] * x[3];
    r[3] = x[0] * x[2] + x[1] * x[3];
  }
}

// Transforms 256 synthetic tones placed from 3 to just under 4 bins, using the window of the FFT
// in use, and keeps the 8 bins around each. It also sizes the fit buffer from spur_navg, clears
// the detection array and marks pending add and clear requests as served.
void make_spur_template() {
  constexpr int32_t POINTS = 256;
  const int32_t power = genparm[genparm[GENPARM_ENABLE_SECOND_FFT] != 0 ? GENPARM_SECOND_FFT_WINDOW : GENPARM_FIRST_FFT_WINDOW];
  float* window = new (std::nothrow) float[POINTS];
  delete[] spur_fit_amp;
  spur_fit_amp = new (std::nothrow) float[6 * int64_t{std::max(spur_navg, 4)} + 8];
  if (window == nullptr || spur_fit_amp == nullptr) {
    delete[] window;
    tmverr(1103);
    return;
  }
  std::fill(window, window + POINTS, 1.0f);
  if (power != 0) make_window(WINDOW_FULL, POINTS, power, window);
  for (int32_t r = 0; r < 256; r++) {
    const double step = (3 + r / 256.0) * 2 * M_PI / POINTS;
    double re[8] = {}, im[8] = {};
    for (int32_t j = 0; j < POINTS; j++) {
      const double phi = step * j;
      const double xr = window[j] * std::sin(phi), xi = window[j] * std::cos(phi);
      for (int32_t k = 0; k < 8; k++) {
        const double a = 2 * M_PI * j * k / POINTS;
        re[k] += xr * std::cos(a) - xi * std::sin(a);
        im[k] += xr * std::sin(a) + xi * std::cos(a);
      }
    }
    double a = 0, b = 0;
    for (int32_t k = 0; k < 8; k++) {
      // Neighbouring bins of a windowed tone have nearly opposite phase. Flipping every other bin
      // before summing makes them add up to one common phase direction instead of cancelling.
      const double e = (k & 1) ? -1.0 : 1.0;
      const double p = re[k] * re[k] + im[k] * im[k];
      a += e * p * re[k];
      b += e * p * im[k];
    }
    const double norm = std::sqrt(a * a + b * b);
    double energy = 0;
    float* row = spur_templates + 8 * r;
    for (int32_t k = 0; k < 8; k++) {
      // Projection on the common phase turns each complex bin into one signed real number.
      const double v = norm > 0 ? (a * re[k] + b * im[k]) / norm : re[k];
      row[k] = static_cast<float>(v);
      energy += v * v;
    }
    // Scaled to unit energy, so a row describes shape alone and not strength.
    const double scale = energy > 0 ? 1 / std::sqrt(energy) : 0;
    for (int32_t k = 0; k < 8; k++) row[k] = static_cast<float>(row[k] * scale);
  }
  delete[] window;
  if (spur_detect != nullptr) std::fill(spur_detect, spur_detect + mix1_source_size, 0.0f);
  add_requests_seen = spur_add_request;
  clear_requests_seen = spur_clear_request;
}

// Estimates the noise floor, subtracts it, then compares each run above the threshold with the
// template of a pure tone. Runs that don't fit are blanked, so the later scan meets tones only.
// The return value is the low end when a new scan pass starts, otherwise the high end.
int32_t detect_spurs() {
  const int32_t lo = spur_search_lo, hi = spur_search_hi;
  if (lo >= hi || spur_detect == nullptr) return spur_scan_pos;
  std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
  float* v = spur_detect;
  // Minima of blocks of 32 bins, the last one ending at hi.
  double sum = 0;
  int32_t blocks = 0;
  float minima_buf[64];
  std::vector<float> many;
  // Matches the loop below: a range from 0 to 100 gives 4 blocks, the last covering 96 to 100. Up
  // to 64 blocks fit on the stack.
  const int32_t count = (hi - lo) / 32 + 1;
  float* minima = minima_buf;
  if (count > 64) {
    many.resize(count);
    minima = many.data();
  }
  for (int32_t s = lo; s <= hi; s += 32) {
    const float m = *std::min_element(v + s, v + std::min(s + 32, hi + 1));
    minima[blocks++] = m;
    sum += m;
  }
  const double mean = sum / blocks;
  double low_sum = 0;
  int32_t low = 0;
  for (int32_t j = 0; j < blocks; j++) {
    if (minima[j] < mean) {
      low_sum += minima[j];
      low++;
    }
  }
  // Averaging only the minima below the mean keeps blocks filled by wide signals out of the floor:
  // minima 1, 1, 1, 5 have mean 2 and give floor 1. Equal minima leave none below, so the mean is
  // used.
  const double floor = low > 0 ? low_sum / low : mean;
  // The margins shrink as more transforms are averaged. With spur_navg 4, b is 0.289, c is 1.59
  // times the floor and the threshold is 2.71 times c.
  const double b = 1 / std::sqrt(3.0 * spur_navg);
  const float c = static_cast<float>(floor * std::pow(10.0, 0.7 * b));
  for (int32_t k = lo; k < hi; k++) v[k] = std::max(0.0f, v[k] - c);
  spur_threshold = c * std::pow(10.0, 1.5 * b);
  const float t = static_cast<float>(spur_threshold);
  int32_t i = lo;
  while (true) {
    while (i <= hi && v[i] < t) i++;
    if (i > hi) break;
    int32_t k = i + 1;
    while (k < hi && v[k] > t) k++;
    if (k >= hi && k - i < 8) break;
    int32_t p = i;
    for (int32_t j = i + 1; j < k; j++)
      if (v[j] > v[p]) p = j;
    const float g = v[p];
    bool tone = false;
    if (p > lo && p < hi) {
      float peak, h;
      fit_parabolic_peak(peak, h, v[p - 1], g, v[p + 1]);
      int32_t start = p - 3;
      // Templates peak at bin 3 plus a fraction from 0 up to 1. For h = -0.25 the window starts
      // one bin lower and h becomes 0.75, which is row 192, the same position.
      if (h < 0) {
        start = p - 4;
        h += 1;
      }
      const int32_t r = std::min(static_cast<int32_t>(256 * h), 255);
      const float* row = spur_templates + 8 * r;
      // A window that leaves the range cannot be compared.
      if (start >= lo && start + 7 <= hi) {
        // Scales the template so that its strongest bin equals the measured peak amplitude.
        const float top = std::max(std::fabs(row[3]), std::fabs(row[4]));
        float u = 0, sum_v = 0, sum_w = 0;
        bool negative = false;
        for (int32_t l = 0; l < 8; l++) {
          const float x = v[start + l];
          // Negative values were blanked by an earlier run, so the neighbourhood is already known
          // not to be a clean tone.
          if (x < 0) {
            negative = true;
            break;
          }
          const float d = std::sqrt(x) - std::sqrt(g) * std::fabs(row[l]) / top;
          const float w = d * d;
          // u is the worst mismatch in the two outer bins on each side, where a tone has little
          // power and modulation or a neighbour shows up first.
          if (l < 2 || l > 5) u = std::max(u, w);
          sum_v += x;
          sum_w += w;
        }
        tone = !negative && (u <= 5 * c || sum_v >= 1000 * u) && (u <= 2 * c || sum_v >= 300 * u) &&
               sum_w <= 0.1f * sum_v;
      }
    }
    if (tone) {
      i = k;
      continue;
    }
    // Widen the rejected run down each slope until the next three bins are no lower, so its skirts
    // go too.
    int32_t down = i;
    while (down > lo && !(down - 3 >= lo && v[down - 1] >= v[down] && v[down - 2] >= v[down] && v[down - 3] >= v[down]))
      down--;
    int32_t up = k;
    while (up < hi && !(up + 3 <= hi && v[up + 1] >= v[up] && v[up + 2] >= v[up] && v[up + 3] >= v[up])) up++;
    // Slightly below zero, so blanked bins stay under the threshold and can be told from bins that
    // the floor subtraction set to zero.
    std::fill(v + down, v + up, -1e-8f);
    i = up;
    if (up == k && k >= hi) break;
  }
  // The previous pass is done, so the scan restarts on this new spectrum. An unfinished pass keeps
  // its position.
  if (spur_scan_pos >= hi - 3) {
    spur_scan_pos = lo + 4;
    return lo + 4;
  }
  return hi - 3;
}

// Runs the automatic scan within a time budget, then serves add and clear requests. The lock is
// taken anew for each add, which lets other threads at the table in between.
void run_spur_search() {
  const int32_t hi = spur_search_hi;
  int32_t scan;
  {
    std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
    scan = spur_scan_pos;
  }
  if (automatic_mode() == 2 && wg_par.spur_inhibit == 0 && scan < hi && spur_detect != nullptr) {
    const double blocks_per_second = snd[RXAD].block_frames > 0 ? double(ui.rx_ad_speed) / snd[RXAD].block_frames : 0;
    // Budget of a tenth of the time one transform spans, but at least one sound block: 16384
    // points at 96000 Hz give 17 ms.
    double limit = ui.rx_ad_speed > 0 ? 0.1 * mix1_source_size / ui.rx_ad_speed : 0;
    if (blocks_per_second > 0) limit = std::max(limit, 1 / blocks_per_second);
    const int32_t burst = mix1_source_size / 1024 >= 513 ? mix1_source_size / 1024 : 512;
    const int32_t new_limit = spur_limit() / 100 >= 17 ? spur_limit() / 100 : 16;
    const double start = current_time();
    bool more = true;
    while (more) {
      yield_thread();
      int32_t added = 0;
      // A burst ends at the scan end, after `burst` calls or after `new_limit` new spurs, and the
      // clock is read only between bursts.
      for (int32_t calls = 0; calls < burst && more && added < new_limit; calls++) more = add_spur_locked(added);
      if (current_time() - start > limit) break;
    }
  }
  const int32_t adds = spur_add_request;
  if (adds != add_requests_seen) {
    add_requests_seen = adds;
    int32_t added = 0;
    add_spur_locked(added);
  }
  const int32_t clears = spur_clear_request;
  if (clears != clear_requests_seen) {
    clear_requests_seen = clears;
    std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
    // Resetting the count is enough; the arrays keep old data that the next adds overwrite.
    spur_count = 0;
  }
}

// Must run under spur_table_lock. The new spur is built in the slot just past the live ones, and
// spur_count rises only when every step has succeeded, so giving up midway needs no cleanup.
void add_spur() {
  if (spur_detect == nullptr || spur_state == nullptr) return;
  load_spur_source();
  const int32_t mode = automatic_mode();
  if (spur_count >= spur_limit()) {
    // By hand a full table only refuses: the scan position stays for the
    // next add after a clear.
    if (mode == 2) spur_scan_pos = spur_search_hi;
    return;
  }
  int32_t a;
  if (mode == 1) {
    if (spur_scan_pos != spur_search_lo + 4) {
      tmverr(883461);
      return;
    }
    a = manual_candidate();
  } else {
    a = automatic_candidate();
  }
  if (a < 0) return;
  const int32_t s = spur_count;
  spur_cur = s;
  spur_amp[s] = 1;
  spur_noise[s] = 0.001f;
  spur_pacc_avg[s] = 0;
  if (collect_spur_windows(a) != 0) return;
  if (estimate_new_spur(spur_newest) != 0) return;
  spur_count += 1;
  cancel_new_spur();
  // Comes last because it may move the new spur to another slot, after which spur_cur may no
  // longer point at it.
  tidy_spur_table();
}

// Takes the spur_navg transforms before the newest, oldest first. The newest one is left to
// estimate_new_spur. Returns 0, or -1 when the summed shape has no usable peak.
int32_t collect_spur_windows(int32_t a) {
  const int32_t c = spur_cur;
  const int32_t n = spur_navg;
  spur_state[c] = 0;
  spur_bin[c] = a;
  for (int32_t j = n; j >= 1; j--) store_spur_window(c, spur_slot(spur_newest - j));
  sum_spur_shape(n, 1);
  return locate_spur_peak();
}

// Sums over the transforms from first_back to last_back behind the newest, both included. It reads
// the spur's stored copies, so these must have been filled.
void sum_spur_shape(int32_t first_back, int32_t last_back) {
  const int32_t c = spur_cur;
  std::fill(spur_shape, spur_shape + 7, 0.0f);
  std::fill(&spur_shape_matrix[0][0], &spur_shape_matrix[0][0] + 28, 0.0f);
  for (int32_t j = first_back; j >= last_back; j--) {
    const int32_t slot = spur_slot(spur_newest - j);
    for (int32_t l = 0; l < 7; l++) {
      float x[4] = {};
      for (int32_t k = 0; k < spur_src.values; k++) x[k] = spur_store_value(c, slot, l, k);
      if (spur_src.values == 2) {
        spur_shape[l] += x[0] * x[0] + x[1] * x[1];
        continue;
      }
      float* m = spur_shape_matrix[l];
      m[0] += x[0] * x[0] + x[1] * x[1];
      m[1] += x[2] * x[2] + x[3] * x[3];
      m[2] += x[1] * x[2] - x[0] * x[3];
      m[3] += x[0] * x[2] + x[1] * x[3];
    }
  }
  if (spur_src.values == 4)
    for (int32_t l = 0; l < 7; l++) spur_shape[l] = two_channel_power(spur_shape_matrix[l]);
  // Normalising has to come first, since the polarization step uses the shape as weights.
  normalise_spur_shape();
  if (spur_src.values == 4) spur_polarization_from_shape();
}

// Takes the mean of the two edge bins as background and scales the rest to sum 1: 1, 1, 3, 7, 3,
// 1, 1 becomes 0, 0, 0.2, 0.6, 0.2, 0, 0. A flat shape becomes all zeros, which locate_spur_peak
// rejects.
void normalise_spur_shape() {
  const float base = (spur_shape[0] + spur_shape[6]) / 2;
  float sum = 0;
  for (float& v : spur_shape) {
    v = std::max(0.0f, v - base);
    sum += v;
  }
  if (sum > 0)
    for (float& v : spur_shape) v /= sum;
}

// Derives a unit vector for the two channels from their powers and cross product, weighting bins
// by shape so that the peak dominates. Equal channels in phase give a = b = x = 0.5, y = 0 and the
// vector 0.707, 0.707, 0. Without any power it stays 1, 0, 0.
void spur_polarization_from_shape() {
  double a = 0, b = 0, y = 0, x = 0;
  for (int32_t l = 0; l < 7; l++) {
    a += spur_shape[l] * spur_shape_matrix[l][0];
    b += spur_shape[l] * spur_shape_matrix[l][1];
    y += spur_shape[l] * spur_shape_matrix[l][2];
    x += spur_shape[l] * spur_shape_matrix[l][3];
  }
  const double t = a + b;
  double p[3] = {1, 0, 0};
  if (t > 0) {
    a /= t;
    b /= t;
    x /= t;
    y /= t;
    const double q = x * x + y * y;
    const double det = a * b - q;
    if (a - det <= 0) {
      p[0] = 1;
    } else if (b - det <= 0 || q <= 0) {
      if (!(a > b)) {
        p[0] = 0;
        p[1] = 1;
      }
    } else {
      const double r = std::sqrt(b - det) / std::sqrt(q);
      p[0] = std::sqrt(a - det);
      p[1] = x * r;
      p[2] = -y * r;
      const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      // A vector and its negative describe the same polarization; this picks the one whose second
      // element is not negative.
      const double sign = p[1] < 0 ? -1 : 1;
      for (double& v : p) v = sign * v / len;
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    spur_cur_pol[i] = static_cast<float>(p[i]);
    spur_pol[3 * spur_cur + i] = spur_cur_pol[i];
  }
}

int32_t locate_spur_peak() {
  int32_t m = 0;
  for (int32_t l = 1; l < 7; l++)
    if (spur_shape[l] > spur_shape[m]) m = l;
  // A maximum at the edge has no neighbour on one side for the fit, and means the window isn't
  // centred on a peak. An all-zero shape also ends here with m = 0.
  if (m == 0 || m == 6) return -1;
  float peak, offset;
  // The fit works on amplitudes, hence the square roots. Window start 97, m = 3 and offset 0.2
  // give position 100.2.
  fit_parabolic_peak(peak, offset, std::sqrt(spur_shape[m - 1]), std::sqrt(spur_shape[m]), std::sqrt(spur_shape[m + 1]));
  spur_pos[spur_cur] = static_cast<float>(spur_bin[spur_cur] + m) + offset;
  return 0;
}

void swap_spurs(int32_t a, int32_t b) {
  if (a != b) move_spur(a, b, true);
}

// Expects spur_count to be lowered already, so that it is the index of the former last spur. That
// spur is copied over slot a, which leaves the table unsorted.
void remove_spur_slot(int32_t a) {
  if (a != spur_count) move_spur(a, spur_count, false);
}
