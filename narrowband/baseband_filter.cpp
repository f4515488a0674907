/*
 * Sizes the fft3 transform and its ring, allocates the arrays that go with them, and designs the
 * baseband filter on the points of that transform. make_fft3_buffers has to succeed first, because
 * make_baseband_filter returns at once while fft3_memory is null. The filter is then built in the
 * frequency domain, smeared with the measured window response for drawing and width measurement,
 * and finally turned into FIR taps. The steps share state through file-level globals and also
 * write fitted values back into bg_par, so their order matters. Two lowpass designers at the end
 * work from their arguments instead of the filter arrays.
 */
#include "narrowband/baseband_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/network.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/power_log.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_sizing.h"

int32_t fft3_size;
int32_t fft3_n;
float fft3_bin_hz;
int32_t bg_points_shown;
int32_t bg_first_point;
int32_t fft3_ring_slots;
int32_t fft3_yield;
// Half width of the flat top in fft3 points, counting the centre, so it is held at 1 or more
// wherever it is computed here.
int32_t flat_points = 1;
int32_t curved_points;
int32_t filter_half_points;
float* baseb_filter;
float* baseb_coh_filter;
float* baseb_fir;
int32_t baseb_fir_taps;
float* baseb_coh_fir;
int32_t baseb_coh_fir_taps;
int32_t fft3_window_spread;
int32_t fft3_window_reach;
float baseb_noise_bw;
// Both widths are in fft3 points and come from the displayed response, so they include the
// smearing by the window. They hold -1 when no point reaches the level.
int32_t baseb_filter_width_6db;
int32_t baseb_filter_width_60db;
// Atomic, so a thread reading the width while the filter is being redesigned gets either the old
// or the new value, not a torn one.
std::atomic<float> baseb_filter_hz;
float baseb_filter_wide_bins;
int32_t bg_notch_count;
int32_t bg_notch_selected;
// Entries are used from index 1 up to bg_notch_count, hence the extra element. Position and width
// are in thousandths of filter_half_points.
int32_t bg_notch_pos[BG_NOTCH_MAX + 1];
int32_t bg_notch_width[BG_NOTCH_MAX + 1];
int32_t filter_shift_points;
float output_baseband_ratio;
int32_t timf2_block_floats;
float output_lowpass_coefs[6];
int32_t output_lowpass_on;

// One block holds all the arrays registered in register_fft3_arrays. Every rebuild frees it, so a
// pointer copied from the arrays below does not survive make_fft3_buffers.
void* fft3_memory;
MemallocEntry fft3_memory_table[30];
float* fft3_buf;
float* fft3_window;
float* fft3_work;
SinCos* fft3_sincos;
uint16_t* fft3_bitrev;
float* fft3_display_weight;
float* fft3_power_history;
float* fft3_power_avg;
int16_t* bg_spectrum_y;
uint8_t* bg_row_colour;
int16_t* bg_filter_curve_y;
uint8_t* bg_slider_store;
int16_t* bg_coh_curve_y;
float* bg_waterfall_acc;
int16_t* bg_waterfall;
uint8_t* bg_waterfall_stamps;
float* fft3_window_response;
float* bg_filter_response;
float* squelch_scratch;
int32_t bg_waterfall_size;
int32_t fft3_history_floats;
int32_t fft3_fill_unit;

namespace {

// Columns of the two filter-edge markers as last drawn, -1 none.
int32_t flat_marker_x = -1;
int32_t curved_marker_x = -1;

// The natural value at point p of a window kept in the radix-2 pair layout.
float pair_window(const float* window, int32_t n, int32_t p) {
  // Even entries hold the first half of the window and odd entries the second half. With n = 8,
  // point 1 is read from window[2] and point 5 from window[3].
  return p < n / 2 ? window[2 * p] : window[2 * (p - n / 2) + 1];
}

// An impulse response with its centre at index 0 (wrapping) becomes
// symmetric around n/2, windowed, trimmed where it falls below `floor` of
// the centre tap and moved to the start; returns the taps kept.
int32_t shape_impulse_response(float* h, int32_t n, const float* pair_layout_window, float floor) {
  // The transform leaves negative times in the upper half of the array. Swapping the halves puts
  // the centre tap at n/2, where the window is meant to have its middle.
  std::rotate(h, h + n / 2, h + n);
  for (int32_t p = 0; p < n; p++) h[p] *= pair_window(pair_layout_window, n, p);
  // Averaging mirrored taps removes the rounding differences left by the transform, so the pairs
  // around the centre are exactly equal.
  for (int32_t k = 1; k < n / 2; k++) {
    const float mean = 0.5f * (h[n / 2 + k] + h[n / 2 - k]);
    h[n / 2 + k] = h[n / 2 - k] = mean;
  }
  // Index 0 is n/2 away from the centre and has no mirror partner, so it is dropped.
  h[0] = 0;
  const float limit = floor * std::fabs(h[n / 2]);
  int32_t k0 = 0;
  while (k0 < n / 2 && std::fabs(h[k0]) < limit) k0++;
  // The same number of taps goes from both ends, which leaves an even count with the centre tap at
  // index count / 2. With n = 16 and k0 = 3, taps 3 to 12 are kept, 10 in all, and the centre
  // moves from 8 to 5.
  const int32_t count = n - 2 * k0;
  std::copy(h + k0, h + k0 + count, h);
  std::fill(h + count, h + n, 0.0f);
  return count;
}

// The sum of the taps is the gain at zero frequency, so this sets that gain. Taps that add up to
// zero are left as they are, since no factor could bring them to the wanted sum.
void scale_to_sum(float* taps, int32_t count, double sum_wanted) {
  double sum = 0;
  for (int32_t i = 0; i < count; i++) sum += taps[i];
  if (sum == 0) return;
  const float f = static_cast<float>(sum_wanted / sum);
  for (int32_t i = 0; i < count; i++) taps[i] *= f;
}

// The fft3 ring is held to a gigabyte; fft3 transforms are never smaller
// than FFT3_SIZE_MIN points.
constexpr double FFT3_RING_BYTES_MAX = 1073741824.0;
constexpr int32_t FFT3_SIZE_MIN = 8;

// Sizes fft3 from the graph's bandwidth and the limits of timf3 and of the
// storage time; the notes say why a limit cut it.
int32_t choose_fft3_size() {
  const double t = timf3_sampling_speed;
  const int32_t ppp = std::max(1, bg_par.pixels_per_point);
  // The two extra points make sure the graph is covered to its right edge when its width is not a
  // multiple of the pixels per point.
  bg_points_shown = bg_graph_width / ppp + 2;
  // The wish is two points per requested bandwidth. At 96000 Hz and a bandwidth of 20 Hz a is
  // 9600; a candidate of 16384 exceeds 1.5 * a = 14400 and is halved to 8192.
  const int32_t a = clamp_to_int(2 * t / bg_par.bandwidth, 1, 1 << 30);
  int32_t size = round_to_power_of_two(a);
  if (1.5 * a < size) size /= 2;
  while (size < bg_points_shown && size < (1 << 30)) size *= 2;
  // fft3_bitrev has 16-bit entries, so 65536 points, with indices up to 65535, is the largest
  // transform it can describe.
  if (size > 65536) {
    size = 65536;
    show_bg_limit("Max N = 16");
  }
  const int32_t fp = floats_per_bin;
  bool halved = false;
  // One transform plus one block of new mix1 points has to fit in 80 percent of timf3, all counted
  // in floats.
  while (size > FFT3_SIZE_MIN &&
         0.8 * timf3_size < static_cast<double>(fp) * mix1.new_points + fp * static_cast<double>(size)) {
    size /= 2;
    halved = true;
  }
  if (halved) show_bg_limit(genparm[GENPARM_ENABLE_SECOND_FFT] != 0 ? "fft2 storage time" : "fft1 storage time");
  halved = false;
  // Two transform lengths must fit in the storage time. At 48000 Hz, 65536 points need 2.73 s, so
  // a limit of 2 s brings the size down to 32768, which needs 1.37 s.
  while (size > FFT3_SIZE_MIN && 2.0 * size / t > genparm[GENPARM_BASEBAND_STORAGE_TIME]) {
    size /= 2;
    halved = true;
  }
  if (halved) show_bg_limit("baseband storage time");
  return size;
}

// Everything that follows from the size: shown points, bin width, the
// filter's points, the slot size, the averaging limit.
void set_fft3_size(int32_t size) {
  const double t = timf3_sampling_speed;
  // The graph cannot show more points than the transform has. Halving the points while doubling
  // their pixel width keeps the curve about as wide on screen.
  while (size < bg_points_shown) {
    bg_points_shown /= 2;
    bg_par.pixels_per_point *= 2;
  }
  fft3_size = size;
  fft3_n = log2_of_power_of_two(size);
  fft3_yield = size > 8192 && ui.max_blocked_cpus <= 5;
  bg_first_point = (size - bg_points_shown) / 2;
  fft3_bin_hz = static_cast<float>(t / size);
  // The bandwidth is written back so that choosing again gives the same size. For 8192 points, 1.9
  // bins lead to a = 8623, and a candidate of 16384 is above 1.5 * a = 12934 and is halved back to
  // 8192.
  bg_par.bandwidth = 1.9f * fft3_bin_hz;
  flat_points = std::max(1, clamp_to_int(bg_par.filter_flat / fft3_bin_hz, 0, size));
  // The time of half a transform. limit_fft3_avgnum divides by it, so it must be set before the
  // call at the end of this function.
  baseb_block_time = static_cast<float>(0.5 * size / t);
  // filter_curved is in tenths of the unit of filter_flat, hence the factor 0.1 here and the
  // factor 10 when fit_filter_points writes it back.
  curved_points = clamp_to_int(0.1 * bg_par.filter_curved / fft3_bin_hz, 0, size);
  fft3_block = 16 * size * ui.rx_rf_channels;
  limit_fft3_avgnum();
}

// Computed in double because the byte count of an oversized ring would overflow 32 bits before it
// could be compared with the limit.
double fft3_ring_bytes(int32_t slots) { return 4.0 * slots * fft3_block; }

// The transforms the ring must hold whatever the memory: the averaging's
// and the baseband stage's.
int32_t least_fft3_slots() {
  return round_to_power_of_two(std::max<int64_t>(4, int64_t{bg_par.fft3_avgnum} + 2));
}

// Asks for enough slots for the averaging and for the transforms that fall within two first-stage
// blocks, taken as at least 2 seconds, with a further factor of two. With 10 Hz bins and the 2
// second minimum, v is 20 and 40 slots are wanted before rounding. The result must be a power of
// two because fft3_mask is used to wrap the ring.
int32_t fft3_slot_count() {
  const bool second = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  const double points = second ? fft2_new_points : fft1_new_points;
  const double v = std::max(2.0, 2 * points / fft1_bandwidth) * fft3_bin_hz;
  const int64_t wanted = std::max<int64_t>({4, int64_t{bg_par.fft3_avgnum} + 2, clamp_to_int(2 * v, 0, 1 << 28)});
  return round_to_power_of_two(wanted);
}

// Waterfall rows of the graph: between its top and the divider.
int32_t waterfall_rows() { return std::max(0, bg_par.yborder - bg_waterfall_top); }

// Sizes are in bytes and are worked out in 64 bits so that a large screen or transform cannot
// overflow them. They depend on fft3_size, bg_points_shown, the ring size, the history size and
// the waterfall size, so all of these must be final before the call.
void register_fft3_arrays() {
  const int64_t n = fft3_size;
  const int64_t ch = ui.rx_rf_channels;
  const int64_t p = bg_points_shown;
  const int64_t w = std::max(1, screen_width);
  const int64_t h = std::max(1, screen_height);
  const int64_t spectrum_height = std::max(0, bg_spectrum_bottom - bg_filter_top);
  init_memalloc(fft3_memory_table, 30);
  register_mem_array(1, &fft3_buf, 4 * int64_t{fft3_ring_floats}, 0);
  register_mem_array(2, &fft3_window, 4 * n, 0);
  register_mem_array(3, &fft3_work, (8 * ch + 8) * n, 0);
  register_mem_array(4, &fft3_sincos, 8 * (n / 2), 0);
  register_mem_array(5, &fft3_bitrev, 2 * n, 0);
  register_mem_array(6, &fft3_display_weight, 4 * n, 0);
  register_mem_array(7, &fft3_power_history, 4 * int64_t{fft3_history_floats}, 0);
  register_mem_array(8, &fft3_power_avg, 4 * ch * p, 0);
  register_mem_array(9, &bg_spectrum_y, 2 * ch * w, 0);
  register_mem_array(10, &bg_row_colour, h + 1, 0);
  register_mem_array(11, &baseb_filter, 4 * n, 0);
  register_mem_array(12, &bg_filter_curve_y, 2 * w, 0);
  register_mem_array(13, &bg_slider_store, (spectrum_height + 2) * (5 * int64_t{text_width} / 2 + 2), 0);
  register_mem_array(15, &baseb_coh_filter, 4 * n, 0);
  register_mem_array(16, &bg_coh_curve_y, 2 * w, 0);
  register_mem_array(17, &bg_waterfall_acc, 4 * p, 0);
  register_mem_array(18, &bg_waterfall, 2 * int64_t{bg_waterfall_size} + 5000, 0);
  // One 16-byte record per two text heights of waterfall, plus two. start_fft3_block repeats this
  // formula when it clears the records, so the two must be changed together.
  register_mem_array(19, &bg_waterfall_stamps, (waterfall_rows() / (2 * std::max(1, text_height)) + 2) * 16, 0);
  register_mem_array(20, &fft3_window_response, 4 * n, 0);
  register_mem_array(21, &bg_filter_response, 4 * n, 0);
  register_mem_array(22, &baseb_fir, 4 * n, 0);
  register_mem_array(23, &baseb_coh_fir, 4 * n, 0);
  register_mem_array(24, &squelch_scratch, 4 * p, 0);
}

// The spread of the fft3 window: a tone half a bin off, windowed and
// transformed, gives the window's response around the centre.
void measure_fft3_window_spread() {
  const int32_t n = fft3_size;
  std::vector<float> z(2 * n);
  for (int32_t p = 0; p < n; p++) {
    // The angle advances by half a turn over the whole transform, which puts the tone midway
    // between two bins, the case where the window leaks most widely.
    const double angle = M_PI * p / n;
    const float w = pair_window(fft3_window, n, p);
    z[2 * p] = static_cast<float>(w * std::cos(angle));
    z[2 * p + 1] = static_cast<float>(w * std::sin(angle));
  }
  fft_radix2_dif_fwd(n, fft3_n, z.data(), fft3_sincos, fft3_bitrev, fft3_yield);
  // The powers with the tone at the centre (index n/2), folded around it:
  // below the centre the mean of the two sides, above it their difference,
  // whose far quarter is the numerical floor of the transform.
  const int32_t c = n / 2;
  std::vector<double> p(n);
  for (int32_t k = 0; k < n; k++) {
    // Masking with n - 1 wraps the index and relies on n being a power of two.
    const int32_t i = (k + c) & (n - 1);
    p[i] = double{z[2 * k]} * z[2 * k] + double{z[2 * k + 1]} * z[2 * k + 1];
  }
  for (int32_t k = 1; k < c; k++) {
    const double mean = 0.5 * (p[c - k] + p[c + k]);
    p[c + k] = std::fabs(p[c - k] - p[c + k]);
    p[c - k] = mean;
  }
  double floor = 0;
  // n / 4 values are summed but divided by n / 8, so floor is twice their mean. The clamp in the
  // next loop to floor / 2 is therefore the mean itself, which keeps the square roots below away
  // from negative numbers.
  for (int32_t k = n - n / 4; k < n; k++) floor += p[k];
  floor /= std::max(1, n / 8);
  for (int32_t k = 0; k < c; k++) p[k] = std::max(p[k] - floor, floor / 2);
  const double centre = p[c] > 0 ? p[c] : 1;
  float* r = fft3_window_response;
  r[c] = 1;
  for (int32_t k = 1; k < c; k++) r[c + k] = r[c - k] = static_cast<float>(std::sqrt(p[c - k] / centre));
  r[0] = static_cast<float>(std::sqrt(p[0] / centre));
  // The amplitude that points clamped to the floor end up with; the reach loop compares against
  // 1.5 times this value to stop where the response disappears in numerical noise.
  const double g = std::sqrt(floor / 2 / centre);
  int32_t spread = 0;
  // Counting starts two points from the centre, so spread is one less than the distance of the
  // last point above 1e-5.
  int32_t i = n / 2 - 2;
  while (i >= 0 && r[i] > 1e-5f) {
    spread++;
    i--;
  }
  fft3_window_spread = spread;
  int32_t reach = spread;
  // Restarts on the last point that passed the first test, so reach becomes a true distance from
  // the centre. With spread = 3 the points at distances 2, 3 and 4 passed; the scan resumes at
  // distance 4 and reach becomes at least 4 if that point is also above the noise limit.
  i = spread == 0 ? n / 2 - 1 : n / 2 - 1 - spread;
  while (i >= 0 && r[i] > 1.5 * g) {
    reach++;
    i--;
  }
  fft3_window_reach = reach;
}

// Takes the window from make_window and fades 7.5 percent at each end with an error-function
// slope. The factor rises from almost 0 at l = -4 to about 0.998 near l = 2. For n = 1024 the
// taper is 76 points; below 14 points it is empty and the window stays as made.
void make_fft3_display_weight() {
  const int32_t n = fft3_size;
  make_window(WINDOW_ERFC_INVERSE, n, 4, fft3_display_weight);
  const int32_t taper = static_cast<int32_t>(0.075 * n);
  if (taper <= 0) return;
  const double step = 6.0 / taper;
  double l = -4;
  for (int32_t i = 0; i < taper && i < n / 2; i++, l += step) {
    const float f = static_cast<float>((2 - std::erfc(l)) / 2);
    fft3_display_weight[i] *= f;
    fft3_display_weight[n - 1 - i] *= f;
  }
}

// What a fresh "fft3" block needs before the first transform.
void start_fft3_block() {
  const int32_t n = fft3_size;
  const int32_t ch = ui.rx_rf_channels;
  std::fill(fft3_buf, fft3_buf + std::min(fft3_ring_floats, 2 * fft3_block), 0.0f);
  std::fill(fft3_power_avg, fft3_power_avg + ch * bg_points_shown, 0.0f);
  std::fill(fft3_power_history, fft3_power_history + fft3_history_floats, 0.0f);
  std::fill(bg_waterfall_acc, bg_waterfall_acc + bg_points_shown, 0.0f);
  const int32_t stamps = waterfall_rows() / (2 * std::max(1, text_height)) + 2;
  for (int32_t s = 0; s < stamps; s++) {
    uint8_t* record = bg_waterfall_stamps + 16 * s;
    std::fill(record, record + 16, uint8_t{0});
    record[0] = 5;  // row 5, little-endian, empty text
  }
  // No curve is drawn in the new block yet: every column's row is the
  // spectrum bottom, as after an erase.
  std::fill(bg_spectrum_y, bg_spectrum_y + ch * std::max(1, screen_width),
            static_cast<int16_t>(bg_spectrum_bottom));
  std::fill(bg_waterfall, bg_waterfall + bg_waterfall_size, int16_t{-32768});
  std::fill(bg_filter_curve_y, bg_filter_curve_y + std::max(1, screen_width), int16_t{-1});
  std::fill(bg_coh_curve_y, bg_coh_curve_y + std::max(1, screen_width), int16_t{-1});
  fft3_wr = 0;
  fft3_fill_unit = fft3_ring_floats / 128;
  // The tables and the window must be ready before measure_fft3_window_spread, which transforms
  // with both of them.
  make_fft_tables(0, fft3_n, n, fft3_sincos, fft3_bitrev);
  make_window(WINDOW_RADIX2_PAIRS, n, genparm[GENPARM_THIRD_FFT_WINDOW], fft3_window);
  // Parameter 0 means no window: all ones, which read the same in the pair layout as in natural
  // order.
  if (genparm[GENPARM_THIRD_FFT_WINDOW] == 0) {
    for (int32_t i = 0; i < n; i++) fft3_window[i] = 1;
  }
  measure_fft3_window_spread();
  make_fft3_display_weight();
  reset_fft3_averages();
  // The columns are forgotten, so the next erase_edge_markers does not touch pixels belonging to
  // an earlier graph.
  flat_marker_x = curved_marker_x = -1;
}

// Restores the graph's background along one column over rows y1 .. y2.
void restore_column(int32_t x, int32_t y1, int32_t y2) {
  for (int32_t y = y1; y <= y2; y++) set_pixel(x, y, bg_row_colour[y]);
}

// Each column remembers the row it was drawn on, and -1 means nothing is there. Resetting the
// entry makes a second erase harmless.
void erase_curve(int16_t* curve_y) {
  for (int32_t x = 0; x < screen_width; x++) {
    if (curve_y[x] >= 0) set_pixel(x, curve_y[x], bg_row_colour[curve_y[x]]);
    curve_y[x] = -1;
  }
}

// Convolves `filter` with the window's response over +-reach points and
// normalises it to its maximum; the result is what the spectrum shows of it.
void displayed_response(const float* filter, float* out) {
  const int32_t n = fft3_size;
  const int32_t reach = fft3_window_reach;
  float top = 0;
  // Points outside the transform count as zero rather than wrapping round. The output must be a
  // different array from the filter, because later points still read earlier filter values.
  for (int32_t f = 0; f < n; f++) {
    double sum = 0;
    for (int32_t m = -reach; m <= reach; m++) {
      const int32_t i = f + m;
      if (i >= 0 && i < n) sum += filter[i] * fft3_window_response[n / 2 + m];
    }
    out[f] = static_cast<float>(sum);
    top = std::max(top, out[f]);
  }
  // An all-zero filter is left at zero instead of being divided by zero.
  if (top > 0)
    for (int32_t f = 0; f < n; f++) out[f] /= top;
}

void draw_curve(const float* response, int16_t* curve_y, uint8_t colour) {
  if (!bg_window_drawable()) return;
  erase_curve(curve_y);
  const int32_t ppp = std::max(1, bg_par.pixels_per_point);
  const float db_per_pixel = bg_par.db_per_pixel > 0 ? bg_par.db_per_pixel : 1;
  for (int32_t j = 0; j < bg_points_shown; j++) {
    const float value = response[bg_first_point + j];
    // Points with practically no response get no pixel, which also keeps zero out of the
    // logarithm.
    if (value <= 1e-9f) continue;
    const int32_t y = std::min(bg_spectrum_bottom + 1,
                               bg_filter_top + clamp_to_int(-20 * log10_power(value) / db_per_pixel, 0, 1 << 20) - 1);
    for (int32_t c = 0; c < ppp; c++) {
      const int32_t x = bg_graph_left + j * ppp + c;
      // Columns grow from left to right, so once one is past the edge the rest are too.
      if (x > bg_graph_right) return;
      set_pixel(x, y, colour);
      curve_y[x] = static_cast<int16_t>(y);
    }
  }
}

// The rows of the two filter-edge markers: the flat one from the filter's
// top down to y1, the curved one from y1 to y2.
void edge_marker_rows(int32_t& y1, int32_t& y2) {
  const int32_t top = bg_filter_top;
  const int32_t bottom = bg_spectrum_bottom;
  // One fifth and two fifths of the way down. With top 100 and bottom 300, y1 is 140 and y2 is
  // 180.
  y1 = (bottom + 4 * top) / 5;
  y2 = (2 * bottom + 3 * top) / 5;
}

void draw_edge_markers() {
  if (!bg_window_drawable()) return;
  const int32_t top = bg_filter_top;
  int32_t y1, y2;
  edge_marker_rows(y1, y2);
  flat_marker_x = bg_filter_point_to_x(flat_points);
  curved_marker_x = bg_filter_point_to_x(curved_points);
  draw_line(flat_marker_x, top, flat_marker_x, y1, 14);
  draw_line(curved_marker_x, y1, curved_marker_x, y2, 14);
}

// Works from the remembered columns, not from flat_points and curved_points, so it finds the old
// markers even if those values have changed since drawing.
void erase_edge_markers() {
  if (!bg_window_drawable()) return;
  const int32_t top = bg_filter_top;
  int32_t y1, y2;
  edge_marker_rows(y1, y2);
  if (flat_marker_x >= 0) restore_column(flat_marker_x, top, y1);
  if (curved_marker_x >= 0) restore_column(curved_marker_x, y1, y2);
  flat_marker_x = curved_marker_x = -1;
}

void show_filter_width() {
  if (!bg_window_drawable()) return;
  char text[40];
  std::snprintf(text, sizeof text, "filter width:%4.0f", 2 * bg_par.filter_flat);
  write_text_px(bg_par.xleft + 40 * text_width, bg_par.ybottom - text_height - 2, text);
}

// Widest half width of the filter in fft3 points.
int32_t widest_half_width(int32_t n) {
  // Keeps the edge clear of the ends of the transform at n / 2. For n = 8192 this allows 3479
  // points.
  const double limit = 0.425 * n - 2;
  if (rx_mode == MODE_FM) return static_cast<int32_t>(limit);
  // Half the output rate expressed in fft3 points, since the filter should not pass more than the
  // output can carry. With n = 8192, an output of 48000 and a timf3 rate of 96000 the result is
  // 2048. The BASEBAND16 flag doubles it.
  double a = std::trunc(n * static_cast<double>(genparm[GENPARM_OUTPUT_SPEED]) / (2 * timf3_sampling_speed));
  if (ui.network_flag & (1 << BASEBAND16)) a *= 2;
  // Without a timf3 rate yet the quotient is not a number.
  return clamp_to_int(std::min(a, limit), 0, n);
}

// Converts the wanted widths to whole points, makes them fit the widest allowed half width, and
// writes the result back to bg_par so that the parameters describe the filter actually built. With
// bins of 11.72 Hz, 1000 Hz becomes 85 points and returns as about 996 Hz.
void fit_filter_points(int32_t n) {
  int32_t a = widest_half_width(n);
  int32_t v = std::max(1, clamp_to_int(bg_par.filter_flat / fft3_bin_hz, 0, n));
  if (mg_par.scale_type == 3 && cg_par.meter_graph_on != 0 && v <= 7) v = 8;
  int32_t w = clamp_to_int(0.1 * bg_par.filter_curved / fft3_bin_hz, 0, n);
  if (genparm[GENPARM_ENABLE_MORSE_DECODING] != 0) {
    a = std::min(a, bg_graph_width / (2 * std::max(1, bg_par.pixels_per_point)) - 17);
    // The curved part counts twice here, and the excess is shared between both parts. With a =
    // 100, v = 80 and w = 30 the excess is 40, so v becomes 60 and w 19.
    const int32_t e = v + 2 * w - a;
    if (e > 0) {
      v = std::max(1, v - e / 2);
      w = (a - v - 1) / 2;
      if (w < 0) {
        v = v + 2 * w + 1;
        w = 0;
      }
    }
  } else {
    // Half the excess comes off the flat part and the curved part takes what remains. With a =
    // 100, v = 90 and w = 30, v becomes 80 and w 19, together one point inside the limit. If w
    // would be negative, the flat part gives up that much more.
    const int32_t e = v + w - a;
    if (e > 0) {
      v = std::max(1, v - (e + 1) / 2);
      w = a - v - 1;
      if (w < 0) {
        v = v + w;
        w = 0;
      }
    }
  }
  flat_points = std::max(1, v);
  curved_points = w;
  bg_par.filter_flat = flat_points * fft3_bin_hz;
  bg_par.filter_curved = 10.0f * curved_points * fft3_bin_hz;
}

void make_filter_response(int32_t n) {
  std::fill(baseb_filter, baseb_filter + n, 0.0f);
  const int32_t c0 = n / 2;
  baseb_filter[c0] = 1;
  for (int32_t c = 1; c < flat_points && c < c0; c++) baseb_filter[c0 + c] = baseb_filter[c0 - c] = 1;
  int32_t offset = std::min(flat_points, c0);
  if (curved_points >= 1) {
    for (int32_t k = 1;; k++) {
      // The skirt is a parabola that reaches zero at k = 2 * curved_points. For curved_points = 2
      // the values are 0.9375, 0.75 and 0.4375, and then the loop ends.
      const double q = static_cast<double>(k) / (2.0 * curved_points);
      const double value = 1 - q * q;
      const int32_t o = flat_points - 1 + k;
      if (value <= 0 || o >= c0) break;
      baseb_filter[c0 + o] = baseb_filter[c0 - o] = static_cast<float>(value);
      offset = o + 1;
    }
  }
  // The distance from the centre to the first point that is zero again; decimation and notch
  // placement are scaled from it.
  filter_half_points = offset;
  baseb_filter[0] = 0;
}

// The narrower the filter, including the window's spread, the more the baseband rate can be
// reduced. With d = 32 the rate is 1/16 of the timf3 rate and the baseband transform has n / 16
// points, so its bin width equals that of fft3. A d of 1 or 2 keeps the full rate.
void choose_decimation(int32_t n) {
  const double t = timf3_sampling_speed;
  const int32_t s = std::max(1, filter_half_points + fft3_window_spread);
  int32_t d = round_to_power_of_two(clamp_to_int((n + 0.5 * s) * 0.4 / s, 1, 1 << 30));
  if (genparm[GENPARM_ENABLE_MORSE_DECODING] != 0) d /= 2;
  int32_t size;
  if (d < 3) {
    baseband_sampling_speed = static_cast<float>(t);
    size = n;
  } else {
    baseband_sampling_speed = static_cast<float>(2 * t / d);
    size = 2 * n / d;
  }
  // Buffers are remade when the size changes, or on a bandwidth change while no mouse handler is
  // installed; otherwise moving a filter edge leaves them alone.
  if (size != baseb_fft_size || (bandwidth_changed != 0 && mouse_handler_installed == 0)) {
    baseb_fft_size = size;
    make_baseband_buffers();
    narrowband_setup_count++;
  }
}

// Reads the main filter at steps of coh_factor, giving the same shape that many times narrower.
// With factor 4, the value at distance 5 comes from distance 20. Sources beyond the transform
// count as zero.
void make_coherent_response(int32_t n) {
  std::fill(baseb_coh_filter, baseb_coh_filter + n, 0.0f);
  const int32_t c0 = n / 2;
  const int32_t factor = std::max(1, bg_par.coh_factor);
  baseb_coh_filter[c0] = 1;
  for (int32_t c = 1; c < c0; c++) {
    const int64_t source = c0 + int64_t{c} * factor;
    const float value = source < n ? baseb_filter[source] : 0.0f;
    baseb_coh_filter[c0 + c] = baseb_coh_filter[c0 - c] = value;
  }
  baseb_coh_filter[0] = 0;
}

void shift_filter(int32_t n) {
  // The setting is scaled so that 999 means n / 4 + 8 points. For n = 4096 that is 1032 points,
  // and a setting of 500 gives 516. The value is stored even when the conditions below leave the
  // filter unshifted.
  filter_shift_points = bg_par.filter_shift * (n / 4 + 8) / 999;
  if (rx_mode != MODE_AM || bg_par.filter_fir_fft != 1 || filter_shift_points == 0) return;
  const int32_t s = std::clamp(filter_shift_points, -n, n);
  // A positive shift moves the response towards lower indices. The ranges overlap, so the copy
  // direction must follow the shift, or values would be overwritten before they are read.
  if (s > 0) {
    std::copy(baseb_filter + s, baseb_filter + n, baseb_filter);
    std::fill(baseb_filter + n - s, baseb_filter + n, 0.0f);
  } else {
    std::copy_backward(baseb_filter, baseb_filter + n + s, baseb_filter + n);
    std::fill(baseb_filter, baseb_filter - s, 0.0f);
  }
}

void cut_notches(int32_t n) {
  if (bg_par.filter_fir_fft != 1) return;
  for (int32_t i = 1; i <= std::min(bg_notch_count, BG_NOTCH_MAX); i++) {
    // Positive positions lie below the centre. With filter_half_points = 400, position 250 and
    // width 20, the notch is centred 100 points below n / 2 and clears 8 points on both sides, 17
    // in all.
    const int32_t g = n / 2 - filter_half_points * bg_notch_pos[i] / 1000;
    const int32_t h = filter_half_points * bg_notch_width[i] / 1000;
    for (int32_t p = std::max(0, g - h); p <= std::min(g + h, n - 1); p++) baseb_filter[p] = 0;
  }
}

// Noise bandwidth and the widths at 0.5 and at 0.001 of the displayed
// response; false (after fatal error 287553) when nothing reaches 0.5.
bool measure_filter_widths(int32_t n) {
  const float* r = bg_filter_response;
  double sum = 0;
  for (int32_t f = 0; f < n; f++) sum += double{r[f]} * r[f];
  baseb_noise_bw = static_cast<float>(sum * fft3_bin_hz);
  auto width_at = [&](float t) {
    int32_t first = -1, last = -1;
    for (int32_t f = 1; f < n; f++) {
      if (r[f] >= t) {
        if (first < 0) first = f;
        last = f;
      }
    }
    // Measured from the first to the last point above the level, so a notch inside the filter does
    // not make it narrower.
    return first < 0 ? -1 : last - first + 2;
  };
  baseb_filter_width_60db = width_at(0.001f);
  baseb_filter_width_6db = width_at(0.5f);
  // The response is normalised to a maximum of 1, so this happens for instance when notches have
  // cut the whole filter away.
  if (baseb_filter_width_6db < 0) {
    tmverr(287553);
    return false;
  }
  baseb_filter_hz = fft3_bin_hz * baseb_filter_width_6db;
  baseb_filter_wide_bins = baseb_filter_hz * mix1_bins_per_hz;
  return true;
}

// Both impulse responses from one complex transform: the filter is the
// real part, the coherent filter the imaginary part.
void make_fir_forms(int32_t n) {
  float* z = fft3_work;
  const int32_t c0 = n / 2;
  // Index 0 is zero frequency, and every other point is mirrored. Real symmetric input gives a
  // real transform, which is why the two responses can share one transform and come out separately
  // as real and imaginary parts.
  z[0] = 1;
  z[1] = 1;
  for (int32_t k = 1; k < c0; k++) {
    z[2 * k] = z[2 * (n - k)] = baseb_filter[c0 + k];
    z[2 * k + 1] = z[2 * (n - k) + 1] = baseb_coh_filter[c0 + k];
  }
  z[2 * c0] = z[2 * c0 + 1] = 0;
  fft_radix2_dif_fwd(n, fft3_n, z, fft3_sincos, fft3_bitrev, fft3_yield);
  for (int32_t k = 0; k < n; k++) {
    baseb_fir[k] = z[2 * k];
    baseb_coh_fir[k] = z[2 * k + 1];
  }
  baseb_fir_taps = shape_impulse_response(baseb_fir, n, fft3_window, 3e-8f);
  baseb_coh_fir_taps = shape_impulse_response(baseb_coh_fir, n, fft3_window, 3e-8f);
  // The transform form passes a tone in the flat part with the gain
  // fft3_size times the window's centre value (the reciprocal window of the
  // back transform is not normalised); the FIR forms get the same gain.
  const double gain = static_cast<double>(n) * pair_window(fft3_window, n, c0);
  scale_to_sum(baseb_fir, baseb_fir_taps, gain);
  scale_to_sum(baseb_coh_fir, baseb_coh_fir_taps, gain);
}

// Long loops over a large fft3 give up the processor once in a while.
void yield_when_large(int32_t n) {
  if (n > 4096) yield_thread();
}

// x is the mean of the two widths, halved, as a fraction of the output rate after division. Widths
// of 200 and 300 points at 10 Hz, divider 2 and output 48000 give 0.052. Above 0.25 the lowpass is
// switched off, and that state is handed over as well.
void set_output_lowpass() {
  const double x = output_rate_divider * (baseb_filter_width_6db + baseb_filter_width_60db) * double{fft3_bin_hz} *
                   0.25 / genparm[GENPARM_OUTPUT_SPEED];
  if (x <= 0.25) {
    make_output_lowpass_coefs(static_cast<float>(std::max(x, 0.011)), output_lowpass_coefs);
    output_lowpass_on = 1;
  } else {
    output_lowpass_on = 0;
  }
  hand_over_output_lowpass(output_lowpass_coefs, output_lowpass_on);
}

}  // namespace

// Holds the averaging time within the storage time and the count within 1 to 9999. With a block
// time of 0.05 s and 10 s of storage, 500 averages become 200. Before a block time is known only
// the fixed range applies.
void limit_fft3_avgnum() {
  const double storage = genparm[GENPARM_BASEBAND_STORAGE_TIME];
  if (baseb_block_time > 0 && bg_par.fft3_avgnum * double{baseb_block_time} > storage)
    bg_par.fft3_avgnum = clamp_to_int(storage / baseb_block_time, 0, 1 << 30);
  if (bg_par.fft3_avgnum >= 10000) bg_par.fft3_avgnum = 9999;
  if (bg_par.fft3_avgnum <= 0) bg_par.fft3_avgnum = 1;
}

// Repeats with smaller settings until the ring is within its limit and the allocation succeeds.
// All sizes are derived again on every pass, because the bin width, slot count and averaging limit
// follow from the transform size.
void make_fft3_buffers() {
  int32_t size = choose_fft3_size();
  for (;;) {
    set_fft3_size(size);
    fft3_ring_slots = fft3_slot_count();
    if (fft3_ring_bytes(fft3_ring_slots) > FFT3_RING_BYTES_MAX) {
      show_bg_limit("RAM memory");
      // Slots that follow the transform rate grow as the size shrinks, so
      // a smaller size alone never makes such a ring fit: the ring keeps
      // what fits of them, but never fewer than the chain reads.
      const int32_t least = least_fft3_slots();
      while (fft3_ring_slots > least && fft3_ring_bytes(fft3_ring_slots) > FFT3_RING_BYTES_MAX)
        fft3_ring_slots /= 2;
      if (fft3_ring_bytes(fft3_ring_slots) > FFT3_RING_BYTES_MAX) {
        if (size > FFT3_SIZE_MIN) size /= 2;
        // When the size can hardly shrink further, the averaging is halved too, since it sets the
        // smallest number of slots allowed.
        if (size < bg_points_shown || size <= FFT3_SIZE_MIN)
          bg_par.fft3_avgnum = std::max(1, bg_par.fft3_avgnum / 2);
        continue;
      }
    }
    fft3_ring_floats = fft3_ring_slots * fft3_block;
    fft3_mask = fft3_ring_floats - 1;
    const int32_t ch = ui.rx_rf_channels;
    fft3_history_floats = ch * ch * bg_points_shown * bg_par.fft3_avgnum;
    // A waterfall too large for any block is refused by the allocator.
    bg_waterfall_size = static_cast<int32_t>(
        std::min<int64_t>(int64_t{std::max(1, waterfall_rows())} * std::max(1, bg_graph_width), 1 << 30));
    // The old block is released before the new one is requested, so the two never need to fit in
    // memory together.
    fft3_memory = free_if_set(fft3_memory);
    register_fft3_arrays();
    if (memalloc(&fft3_memory, "fft3") != 0) break;
    if (tmverr_code != 0 || kill_all_flag) return;
    size /= 2;
    show_bg_limit("RAM memory");
    if (size < bg_points_shown || size < FFT3_SIZE_MIN) {
      tmverr(1056);
      return;
    }
  }
  start_fft3_block();
}

void make_baseband_filter() {
  // The filter lies on the fft3 points: nothing to design before the fft3
  // block is made.
  if (!fft3_memory || fft3_size <= 0) return;
  const int32_t n = fft3_size;
  erase_edge_markers();
  fit_filter_points(n);
  show_filter_width();
  make_filter_response(n);
  choose_decimation(n);
  if (kill_all_flag) return;
  timf2_block_floats =
      4 * ui.rx_rf_channels * static_cast<int32_t>(std::rint(fft1_bandwidth / baseband_sampling_speed));
  // The baseband transform may not have more points than the fft3 it is fed from.
  if (n < baseb_fft_size) {
    tmverr(88888);
    return;
  }
  // Must come before the shift and the notches, so that the coherent filter is derived from the
  // plain symmetric response.
  make_coherent_response(n);
  shift_filter(n);
  // bg_filter_response is borrowed for the coherent curve here and refilled from the main filter
  // below, which is what measure_filter_widths then reads.
  displayed_response(baseb_coh_filter, bg_filter_response);
  draw_curve(bg_filter_response, bg_coh_curve_y, 58);
  yield_when_large(n);
  cut_notches(n);
  displayed_response(baseb_filter, bg_filter_response);
  yield_when_large(n);
  if (!measure_filter_widths(n)) return;
  draw_curve(bg_filter_response, bg_filter_curve_y, 14);
  // The weighting is applied after drawing and measuring, so the curve and the widths describe the
  // designed shape while the FIR taps include the weighting.
  for (int32_t f = 0; f < n; f++) baseb_filter[f] *= std::sqrt(fft3_display_weight[f]);
  make_fir_forms(n);
  yield_when_large(n);
  draw_edge_markers();
  output_baseband_ratio = genparm[GENPARM_OUTPUT_SPEED] / baseband_sampling_speed;
  choose_output_rate_divider();
  draw_bfo_marker();
  set_output_lowpass();
  show_bg_squelch();
}

// Designs a lowpass by the same route as the filter's FIR forms: an ideal response is transformed
// back, windowed and trimmed, then scaled to unit gain at zero frequency. taps needs room for n
// values even though fewer may be kept. If memory runs out, taps and tap_count are left untouched.
void make_fir_lowpass(int32_t power, int32_t n, int32_t n_log2, int32_t* tap_count, float cutoff, float* taps,
                      float floor) {
  // Work memory of 18 n bytes: the complex response, the transform's tables
  // and the window.
  std::unique_ptr<float[]> z(new (std::nothrow) float[2 * static_cast<size_t>(n)]);
  std::unique_ptr<SinCos[]> table(new (std::nothrow) SinCos[std::max(1, n / 2)]);
  std::unique_ptr<uint16_t[]> bitrev(new (std::nothrow) uint16_t[n]);
  std::unique_ptr<float[]> window(new (std::nothrow) float[n]);
  if (!z || !table || !bitrev || !window) {
    tmverr(493367);
    return;
  }
  // cutoff is in points of the n-point transform. With n = 1024 and cutoff 100, points -99 to 99
  // are passed. The lower bound keeps at least the zero-frequency point.
  const int32_t i_cut = std::min(std::max(static_cast<int32_t>(cutoff), 1), n / 2 - 1);
  std::fill(z.get(), z.get() + 2 * n, 0.0f);
  z[0] = 1;
  for (int32_t k = 1; k < i_cut; k++) z[2 * k] = z[2 * (n - k)] = 1;
  make_fft_tables(0, n_log2, n, table.get(), bitrev.get());
  fft_radix2_dif_inv(n, n_log2, z.get(), table.get(), bitrev.get(), fft3_yield);
  make_window(WINDOW_RADIX2_PAIRS, n, power, window.get());
  for (int32_t k = 0; k < n; k++) taps[k] = z[2 * k];
  *tap_count = shape_impulse_response(taps, n, window.get(), floor);
  scale_to_sum(taps, *tap_count, 1.0);
}

// Six coefficients as fixed functions of the relative cutoff xf, which must be above zero because
// it is divided by up to its fifth power. The sums contain large terms of opposite sign that
// nearly cancel, so they are done in double and rounded to float at the end.
void make_output_lowpass_coefs(float xf, float* out) {
  const double x = xf;
  auto single = [](double v) { return static_cast<float>(v); };
  out[0] = single(-0.1237864623 / (x * x) + 0.147800765172 / std::pow(x, 3) + 0.0316965843008 / std::pow(x, 4) +
                  0.0032849456565132 / std::pow(x, 5));
  {
    const double a = std::pow(x + 0.25, 1.02);
    const double b = a * a;
    out[1] = single(36.927768658067 - 70.589472628117 * a - 10.505632906345 / a + 72.191321694731 * b +
                    1.399038105205 / b - 31.339811219801 * a * b - 0.04367912472 / (a * b));
  }
  static const double k[4][9] = {
      {0.13607, 44.536544420484, -135.019183000212, -6.546900527778, 185.556866049127, 0.298668662095,
       -66.083966540342, -0.006124743273, -56.694842234911},
      {0.373, -1367.817993435964, 3143.873042678646, 321.426710716263, -4207.054014954479, -33.921164217429,
       3173.210883130213, 1.47494354481, -1061.231815380881},
      {0.486, 1216.739279441632, -1605.884219112067, -498.037837421718, 1163.334654719262, 98.522399169193,
       -378.207481959566, -8.037391363636, 0.460060792302},
      {1.09997, -8180.447687211407, 4911.238063416248, 7606.001654061646, -1563.849845278449, -3722.590923768796,
       204.513728752513, 752.161694907701, 0}};
  // Each row starts with an offset added to x, followed by the constant term and the factors of a,
  // 1/a and their higher powers, in the order used below.
  for (int32_t i = 0; i < 4; i++) {
    const double* c = k[i];
    const double a = x + c[0];
    const double b = a * a;
    out[2 + i] = single(c[1] + c[2] * a + c[3] / a + c[4] * b + c[5] / b + c[6] * a * b + c[7] / (a * b) + c[8] * b * b);
  }
}
