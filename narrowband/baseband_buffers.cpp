/*
 * Sizes, allocates and clears the baseband rings and takes over the output settings that shape
 * them. The rings share one power-of-two length, so an index wraps with baseb_mask and one write
 * position serves them together. A set-up first runs prepare_baseband_setup, which marks the rings
 * stale by setting baseb_fft_size to -1 when a setting really changed. make_baseband_buffers then
 * needs a positive transform size again, together with the sampling speed and the filter widths;
 * it frees the old block and derives the lengths. If the block does not fit, it retries with half
 * the ring. The RX output thread reads these rings, so it is idled before the block is freed or
 * the format changes.
 */
#include "narrowband/baseband_buffers.h"

#include <algorithm>
#include <cmath>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/morse_decoder.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/rx_sizing.h"

float baseband_sampling_speed;
FftSpec baseb_fft;
int32_t baseb_fft_size = -1;
int32_t baseb_fft_yield;
int32_t baseb_size;
int32_t baseb_mask;
std::atomic<int32_t> baseb_write_index;
std::atomic<int32_t> baseb_output_index;
int32_t baseb_out_channels = 1;
float baseb_bw_points;
float baseb_peak_decay;
int32_t baseb_block_count;
int32_t baseb_block_mask;
int32_t cg_average_blocks;
int32_t cg_scope_lag;
int32_t cg_scope_inc;
int32_t cg_picture_side;
int32_t cg_picture_interval;
int32_t cg_picture_count;
int32_t baseb_seven_eighths;
int32_t cw_spectrum_points;
int32_t fm_audio_taps;
int32_t fm_audio_taps_log2;
int32_t fm_pilot_points;
int32_t fm_fir_53k_size;
int32_t fm_fir_53k_log2;
int32_t fm_fir_53k_taps;
float baseb_block_time;
int32_t fft3_overlap_points;
std::atomic<float> baseb_points_made;
int32_t agc_rd;
int32_t rx_output_bytes = 1;
int32_t rx_output_channels = 1;
int32_t ch2_factor = 1;
int32_t output_rate_divider = 1;
int32_t output_rate_divider_log2;
int32_t baseb_fill_unit;
int32_t rxda_fill_unit;

void* baseb_memory;
int32_t baseb_memory_bytes;
MemallocEntry baseb_memory_table[40];

float* baseb_output;
float* baseb_carrier;
float* baseb_raw;
float* baseb_raw2;
float* baseb_coherent;
float* baseb_power;
float* baseb_carrier_level;
float* cg_picture;
int16_t* cg_scope_store;
float* baseb_block_peak;
float* baseb_block_power;
float* baseb_agc;
float* baseb_agc_aux;
float* baseb_peak_power;
float* baseb_threshold;
int16_t* cw_runs;
float* cw_keying_spectrum;
float* baseb_envelope;
float* baseb_detected;
float* cw_window;
float* cw_spectrum_work;
float* baseb_sh1;
float* baseb_sh2;
float* baseb_wide;
float* fm_detect_ring;
float* fm_audio_fir;
float* fm_stereo_sum;
float* fm_stereo_diff;
float* fm_pilot_table;
float* fm_fir_53k;

float agc_slow[2];
float agc_attack1[2];
float agc_attack2[2];
float agc_level[2] = {1, 1};
float agc_fixed_factor;
float agc_fixed_rest;
float agc_attack_factor;
float agc_attack_rest;
float agc_release_factor;
int32_t agc_hang_points;
float am_dc1;
float am_dc2;
float am_smooth_factor;
float am_smooth_rest;

namespace {

constexpr int32_t CG_SCOPE_STORE_BYTES = 36864;

// The sizes here are worked out in doubles that may pass the int range.
int32_t round_up_power_of_two(double value) {
  // The clamp comes before the conversion because a double outside the int range cannot be
  // converted. Its upper bound, 1 << 30, is the largest power of two an int32_t holds.
  return round_to_power_of_two(clamp_to_int(std::ceil(value), 0, 1 << 30));
}

bool morse_on() { return genparm[GENPARM_ENABLE_MORSE_DECODING] != 0; }

// Floats per point in the AGC rings: 0 means they are not allocated at all. Allocation and
// clearing both take the count from here, so their strides agree.
int32_t agc_values() { return std::clamp(bg_par.agc_flag, 0, 2); }

// The null test catches only a bare null pointer, not null plus an offset. That is why
// clear_baseband_range checks the mode before it passes an optional ring.
template <class T>
void zero(T* array, int64_t count) {
  if (array) std::fill(array, array + count, T{});
}

// The wait of the output thread's idle state; false when the thread is
// gone or the run stops.
bool wait_rxda_idle() {
  while (thread_status[THREAD_RXDA] != THRSTAT_IDLE) {
    if (kill_all_flag || thread_status[THREAD_RXDA] == THRSTAT_RETURNED ||
        thread_status[THREAD_RXDA] == THRSTAT_NONE)
      return false;
    sleep_us(1000);
  }
  return true;
}

// Idles the output thread: a pause first unless it is paused or idle.
void idle_rxda() {
  const int32_t status = thread_status[THREAD_RXDA];
  if (status != THRSTAT_IDLE && status != THRSTAT_PAUSED) pause_thread(THREAD_RXDA);
  // The outcome of the wait below is dropped: a thread that is gone or a stopping run also lets
  // the caller go on, so callers that continue working test kill_all_flag themselves.
  thread_command[THREAD_RXDA] = THRCMD_IDLE;
  yield_thread();
  wait_rxda_idle();
}

// The output ring must hold eight sound blocks, 8192 entries, and the output of about six
// transforms of the last wideband FFT, whichever is largest. The time is in whole seconds, and
// half a second replaces a result of 0: with 65536 points at 96000 per second, 393216 / 96000
// gives 4, which at an output speed of 48000 asks for 192000 entries.
void size_rxda_ring() {
  const bool second = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  const int64_t last = second ? fft2_size : fft1_size;
  const int64_t w = ui.rx_ad_speed > 0 ? 6 * last / ui.rx_ad_speed : 0;
  const double output = genparm[GENPARM_OUTPUT_SPEED];
  const double wanted = std::max(8.0 * snd[RXDA].block_frames,
                                 std::max(8192.0, std::trunc(std::max<double>(w, 0.5) * output)));
  rxda_buffer_size = round_up_power_of_two(wanted);
  rxda_mask = rxda_buffer_size - 1;
}

// Depends on baseb_size throughout, so it runs again after each halving. The per-transform rings
// get two entries per back-transform length: 65536 points with bt = 1024 give 128 entries and mask
// 127. The mask needs this count to be a power of two.
void set_ring_constants() {
  const int32_t bt = baseb_fft_size;
  cg_scope_lag = std::min(cg_scope_lag, baseb_size / 4);
  cg_scope_inc = cg_scope_lag / 2;
  baseb_mask = baseb_size - 1;
  baseb_seven_eighths = 7 * baseb_size / 8;
  baseb_block_count = 2 * baseb_size / bt;
  baseb_block_mask = baseb_block_count - 1;
  // Entries that span five seconds: 128 entries over 65536 points at 6000 points per second give
  // 58, and a picture interval of 2. The ring holds at least eight back transforms, so there are
  // 16 or more entries and the clamp's bounds stay in order.
  const double blocks = std::trunc(5.0 * baseb_block_count * baseband_sampling_speed / baseb_size);
  cg_average_blocks = static_cast<int32_t>(std::clamp(blocks, 3.0, static_cast<double>(baseb_block_count - 1)));
  cg_picture_interval = cg_average_blocks / 20;
  cg_picture_count = 0;
}

// The overlap is made even because overlap_into starts at half of it. Scaling it by the decimation
// keeps both transforms advancing by the same time: with bt = 1024, fft3_size = 8192 and a factor
// of 0.5, the back transform yields 512 new points while fft3 moves on by 4096, eight input points
// for each output point.
void set_back_transform_overlap() {
  const int32_t bt = baseb_fft_size;
  const int32_t overlap = static_cast<int32_t>(get_window_overlap_factor(GENPARM_THIRD_FFT_WINDOW) * bt) & ~1;
  baseb_fft.size = static_cast<uint32_t>(bt);
  baseb_fft.overlap_points = static_cast<uint32_t>(overlap);
  baseb_fft.new_points = static_cast<uint32_t>(bt - overlap);
  fft3_overlap_points = overlap * (fft3_size / bt);
  fft3_new_points = fft3_size - fft3_overlap_points;
  baseb_block_time = static_cast<float>(fft3_new_points / timf3_sampling_speed);
}

void set_fm_sizes() {
  const float rate = baseband_sampling_speed;
  // The stereo sizes go back to 0 first, since fm_pilot_points == 0 is how the rest of the stage
  // recognises that there is no stereo; compute_baseband then also fills the carrier ring.
  fm_pilot_points = 0;
  fm_fir_53k_size = 0;
  if (rx_mode != MODE_FM) return;
  // Four milliseconds of points, capped at 512 before the rounding: 192 at 48000 points per
  // second.
  fm_audio_taps = round_up_power_of_two(std::min(std::trunc(0.004 * rate), 512.0));
  fm_audio_taps_log2 = log2_of_power_of_two(fm_audio_taps);
  if (rate > 105000) {
    fm_fir_53k_size = round_up_power_of_two(std::trunc(0.0005 * rate));
    fm_fir_53k_log2 = log2_of_power_of_two(fm_fir_53k_size);
    // Ten milliseconds of the 19 kHz pilot are 190 full cycles, so at 192000 points per second the
    // 1920 entries end exactly where the table begins again.
    fm_pilot_points = static_cast<int32_t>(0.01 * rate);
  }
}

// The raw-baseband network stream (BASEBAND24 output).
void size_baseband24_stream() {
  const int32_t ch = 2 * ui.rx_rf_channels;
  const double rate = baseband_sampling_speed;
  net_baseb24_header[0] = -1;
  net_baseb24_header[1] = 37;
  net_baseb24_header[2] = ch;
  net_baseb24_header[3] = static_cast<int32_t>(rate);
  net_baseb24_header[4] = baseb_out_channels;
  const double dma = std::max(1, ui.max_dma_rate);
  net_baseb24_block_bytes = round_up_power_of_two(std::trunc(rate * 2 * ch * ch / dma));
  net_baseb24_ring_bytes = round_up_power_of_two(std::trunc(ch * rate * 2.4));
  // The ring asks for 2.4 seconds of data but never less than eight blocks. Both sizes are powers
  // of two, so a ratio of 4 or below is raised to 8 and the mask below stays valid.
  if (net_baseb24_ring_bytes / std::max(1, net_baseb24_block_bytes) <= 7)
    net_baseb24_ring_bytes = 8 * net_baseb24_block_bytes;
  net_baseb24_mask = net_baseb24_ring_bytes - 1;
}

// Lists the arrays with their byte counts for one common allocation. Which arrays exist depends on
// the AGC setting, Morse decoding, FM and the network flags, so code that uses an optional array
// must test the same condition. The lengths are 64-bit because the products can pass the int
// range: 1 << 29 points of two complex channels take 1 << 33 bytes.
void register_baseband_arrays() {
  const int64_t n = baseb_size;
  const int64_t k = baseb_out_channels;
  const int64_t bt = baseb_fft_size;
  const int64_t a = agc_values();
  const int64_t new_points = baseb_fft.new_points;
  init_memalloc(baseb_memory_table, 40);
  register_mem_array(1, &baseb_output, 8 * n * k, 0);
  register_mem_array(2, &baseb_carrier, 8 * n, 0);
  register_mem_array(3, &baseb_raw, 8 * n, 0);
  register_mem_array(4, &baseb_raw2, 8 * n, 0);
  register_mem_array(5, &baseb_coherent, 8 * n, 0);
  register_mem_array(6, &baseb_power, 4 * n, 0);
  register_mem_array(7, &baseb_carrier_level, 4 * n, 0);
  register_mem_array(8, &baseb_fft.bitrev, 2 * bt, 0);
  register_mem_array(9, &baseb_fft.sincos, 8 * (bt / 2), 0);
  register_mem_array(10, &rxda_buffer, 8 * int64_t{rxda_buffer_size}, 0);
  register_mem_array(11, &cg_picture, 4 * int64_t{cg_picture_side} * cg_picture_side, 0);
  register_mem_array(13, &cg_scope_store, CG_SCOPE_STORE_BYTES, 0);
  register_mem_array(16, &baseb_block_peak, 4 * int64_t{baseb_block_count}, 0);
  register_mem_array(17, &baseb_block_power, 4 * int64_t{baseb_block_count}, 0);
  register_mem_array(171, &baseb_fft.window, 4 * (bt / 2 + 1), 0);
  register_mem_array(172, &baseb_fft.window_edge_cos, 4 * new_points, 0);
  register_mem_array(173, &baseb_fft.window_edge_sin, 4 * new_points, 0);
  // The optional pointers are cleared before the conditions below, as they may still point into
  // the block that was freed; an array left out this time then reads as null.
  baseb_agc = baseb_agc_aux = baseb_peak_power = baseb_threshold = nullptr;
  if (a > 0) {
    register_mem_array(18, &baseb_agc, 4 * a * n, 0);
    register_mem_array(1892, &baseb_agc_aux, 4 * a * n, 0);
  }
  // Morse decoding needs peak power and threshold even without AGC, then with one value per point.
  if (a > 0 || morse_on()) {
    register_mem_array(14, &baseb_peak_power, 4 * std::max<int64_t>(a, 1) * n, 0);
    register_mem_array(15, &baseb_threshold, 4 * std::max<int64_t>(a, 1) * n, 0);
  }
  cw_runs = nullptr;
  cw_keying_spectrum = baseb_envelope = baseb_detected = cw_window = cw_spectrum_work = nullptr;
  baseb_sh1 = baseb_sh2 = baseb_wide = nullptr;
  if (morse_on()) {
    register_mem_array(27, &cw_runs, 2 * n, 0);
    register_mem_array(31, &cw_keying_spectrum, 4 * int64_t{cw_spectrum_points}, 0);
    register_mem_array(19, &baseb_envelope, 8 * n, 0);
    register_mem_array(23, &baseb_detected, 8 * n, 0);
    register_mem_array(24, &cw_window, 4 * bt, 0);
    register_mem_array(25, &cw_spectrum_work, 8 * bt, 0);
    register_mem_array(281, &baseb_sh1, 8 * n, 0);
    register_mem_array(282, &baseb_sh2, 8 * n, 0);
    register_mem_array(283, &baseb_wide, 8 * n, 0);
  }
  fm_detect_ring = fm_audio_fir = fm_stereo_sum = fm_stereo_diff = fm_pilot_table = fm_fir_53k = nullptr;
  if (rx_mode == MODE_FM) {
    register_mem_array(311, &fm_detect_ring, 4 * 2 * n * k, 0);
    register_mem_array(1311, &fm_audio_fir, 4 * int64_t{fm_audio_taps}, 0);
    if (fm_pilot_points != 0) {
      register_mem_array(312, &fm_stereo_sum, 4 * n, 0);
      register_mem_array(325, &fm_stereo_diff, 4 * n * k, 0);
      register_mem_array(320, &fm_pilot_table, 8 * int64_t{fm_pilot_points}, 0);
      register_mem_array(324, &fm_fir_53k, 4 * int64_t{fm_fir_53k_size}, 0);
    }
  }
  net_baseb24_ring = nullptr;
  if (ui.network_flag & (1 << BASEBAND24)) register_mem_array(7578, &net_baseb24_ring, net_baseb24_ring_bytes, 0);
}

// The smallest ring the chain works with: the baseband step needs more than
// four back transforms of room.
int32_t smallest_ring() { return 8 * baseb_fft_size; }

void show_buffers_reduced() {
  if (screen_buffer) write_text_px(bg_par.xleft + text_width, bg_par.ybottom - 4 * text_height, "BUFFERS REDUCED");
}

// The mode cannot go on without its rings: it ends as the receive-chain
// allocation ends it, with "Out of memory".
void end_mode_out_of_memory() {
  mode_exit_code = 2;
  if (current_thread_number() != THREAD_CMDS && thread_command[THREAD_CMDS] != THRCMD_NONE)
    stop_thread(THREAD_CMDS);
}

// Tries the whole layout again with half the ring until it fits. Sizes, AGC constants and array
// list are redone on each pass because they follow from baseb_size. False means that no rings
// exist: a fatal error, a stopping run, or a ring that cannot shrink further.
bool allocate_rings() {
  for (;;) {
    set_ring_constants();
    set_agc_constants();
    set_back_transform_overlap();
    set_fm_sizes();
    if (fm_pilot_points != 0 && baseb_out_channels != 1) {
      tmverr(873105);
      return false;
    }
    if (ui.network_flag & (1 << BASEBAND24)) size_baseband24_stream();
    register_baseband_arrays();
    baseb_memory_bytes = memalloc(&baseb_memory, "baseband");
    if (baseb_memory_bytes != 0) return true;
    if (tmverr_code != 0 || kill_all_flag) return false;
    // A retry that succeeds must not go on with an exit code left from the failed try.
    mode_exit_code = 0;
    // With bt = 1024 the limit is 8192 points: a ring of 16384 may still be halved once, and a
    // failure at 8192 ends the mode.
    if (baseb_size / 2 < smallest_ring()) {
      end_mode_out_of_memory();
      return false;
    }
    baseb_size /= 2;
    show_buffers_reduced();
  }
}

void make_back_transform_tables() {
  const int32_t bt = baseb_fft_size;
  // The log2 of the back transform follows from that of fft3: for 8192 points reduced to 1024 it
  // is 13 - 3 = 10.
  baseb_fft.n = static_cast<uint32_t>(fft3_n - log2_of_power_of_two(fft3_size / bt));
  const bool second = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  // Only transforms above 4096 points yield while they run, and only when few CPUs may be blocked;
  // the limit is higher with the second FFT on.
  baseb_fft_yield = baseb_fft.n > 12 && ui.max_blocked_cpus <= (second ? 3 : 1);
  make_fft_window_tables(baseb_fft, GENPARM_THIRD_FFT_WINDOW);
  if (morse_on()) make_window(WINDOW_FULL, bt, genparm[GENPARM_THIRD_FFT_WINDOW], cw_window);
}

// Works in pieces of four back transforms because clear_baseband_range yields after its work,
// which lets other threads run while a long ring is cleared. The last piece is cut to end at
// baseb_size.
void clear_new_rings() {
  zero(baseb_block_peak, baseb_block_count);
  zero(baseb_block_power, baseb_block_count);
  // The whole length: the first AGC pass and the readers behind the write
  // position look at points before 0, at the end of the ring.
  for (int32_t first = 0; first < baseb_size; first += 4 * baseb_fft_size)
    clear_baseband_range(first, std::min(4 * baseb_fft_size, baseb_size - first));
  if (morse_on()) zero(cw_keying_spectrum, cw_spectrum_points);
  zero(baseb_output, 2 * int64_t{baseb_size} * baseb_out_channels);
}

void make_fm_stereo_tables() {
  if (fm_pilot_points == 0) return;
  const float step = static_cast<float>(2 * M_PI * 19000 / baseband_sampling_speed);
  double angle = 0;
  for (int32_t k = 0; k < fm_pilot_points; k++) {
    fm_pilot_table[2 * k] = static_cast<float>(std::cos(angle));
    fm_pilot_table[2 * k + 1] = static_cast<float>(std::sin(angle));
    angle += step;
  }
  // The cutoff is passed in units of rate / size: 128 taps at 192000 points per second put 53 kHz
  // at 128 * 53000 / 192000 = 35.3.
  make_fir_lowpass(7, fm_fir_53k_size, fm_fir_53k_log2, &fm_fir_53k_taps,
                   static_cast<float>(fm_fir_53k_size * 53000.0 / baseband_sampling_speed), fm_fir_53k, 1e-5f);
}

}  // namespace

// The range must lie within the ring, as the offsets are not masked. The stride differs by ring:
// two floats per complex point, one for levels and power, and agc_values() for the AGC rings.
void clear_baseband_range(int32_t first, int32_t count) {
  const int64_t a = agc_values();
  const int64_t f = first;
  zero(baseb_raw + 2 * f, 2 * int64_t{count});
  zero(baseb_raw2 + 2 * f, 2 * int64_t{count});
  zero(baseb_coherent + 2 * f, 2 * int64_t{count});
  zero(baseb_carrier + 2 * f, 2 * int64_t{count});
  zero(baseb_carrier_level + f, count);
  zero(baseb_power + f, count);
  if (a > 0) {
    zero(baseb_agc + a * f, a * count);
    zero(baseb_agc_aux + a * f, a * count);
    zero(baseb_threshold + a * f, a * count);
    zero(baseb_peak_power + a * f, a * count);
  }
  yield_thread();
  if (!morse_on()) return;
  const int64_t per = std::max<int64_t>(a, 1);
  zero(baseb_threshold + per * f, per * count);
  zero(baseb_peak_power + per * f, per * count);
  // The run ring is not cleared to 0 but to a negative length of one reciprocal filter width:
  // baseb_bw_points = 12.7 stores -12.
  const int16_t key_up = static_cast<int16_t>(-static_cast<int32_t>(baseb_bw_points));
  std::fill(cw_runs + f, cw_runs + f + count, key_up);
  for (float* ring : {baseb_wide, baseb_detected, baseb_sh1, baseb_sh2, baseb_envelope})
    zero(ring + 2 * f, 2 * int64_t{count});
  yield_thread();
}

// The fill is the distance from the output to the write position, taken modulo the ring: with 8192
// points, write 100 and output 8000, it is 292. A request for 500 then moves the output by 292, to
// 100, and the count of made points drops by the same 292, so both stay in step. Negative requests
// move nothing.
void skip_baseband_surplus(int32_t points) {
  const int32_t fill = (baseb_write_index - baseb_output_index + baseb_size) & baseb_mask;
  const int32_t k = std::clamp(points, 0, fill);
  baseb_output_index = (baseb_output_index + k) & baseb_mask;
  baseb_points_made.fetch_sub(static_cast<float>(k));
}

// Returns at once when the mode's threads are not started or the output is already idle. Otherwise
// it idles the output as soon as the narrowband thread is in its running state, and polls for that
// state when called from another thread. A stopping run ends the wait without idling anything, so
// callers must test kill_all_flag before they free memory.
void halt_baseband_output() {
  if (mode_threads_started == 0 || thread_status[THREAD_RXDA] == THRSTAT_IDLE) return;
  for (int32_t tries = 0;; tries++) {
    if (kill_all_flag) return;
    if (narrowband_state == NB_RUNNING) {
      idle_rxda();
      narrowband_setup_count++;
      return;
    }
    // The narrowband thread itself only asks while the output is not
    // running; waiting for its own state to change could never end.
    if (current_thread_number() == THREAD_NDSP) {
      idle_rxda();
      return;
    }
    // 200 tries of 20 ms allow about four seconds.
    if (tries >= 200) {
      tmverr(564292);
      return;
    }
    sleep_us(20000);
  }
}

// Resets the AGC state and turns times into per-point factors. A factor 0.5^(1/n) halves a value
// in n points, so the fixed stage halves in 0.5 ms, the attack in 2^agc_attack ms and the release
// in 2 * 2^agc_release ms. At 8000 points per second, an attack setting of 3 means 8 ms or 64
// points, a factor of about 0.989. A rate of 0 is replaced by 1 to keep the divisions defined.
void set_agc_constants() {
  const double r = baseband_sampling_speed > 0 ? baseband_sampling_speed : 1;
  for (int i = 0; i < 2; i++) {
    agc_slow[i] = 0;
    agc_attack1[i] = 0;
    agc_attack2[i] = 0;
    agc_level[i] = 1;
  }
  agc_fixed_factor = static_cast<float>(std::pow(0.5, 2000 / r));
  agc_fixed_rest = 1 - agc_fixed_factor;
  agc_attack_factor = static_cast<float>(std::pow(0.5, 1000 / (std::ldexp(1.0, bg_par.agc_attack) * r)));
  agc_attack_rest = 1 - agc_attack_factor;
  agc_release_factor = static_cast<float>(std::pow(0.5, 500 / (std::ldexp(1.0, bg_par.agc_release) * r)));
  // The hang time is 10 ms times 1.7^agc_hang: setting 4 at 8000 points per second gives 668
  // points. Half the ring is the upper limit, which is why this must run again when the ring
  // shrinks.
  const double hang = std::trunc(r * std::pow(1.7, bg_par.agc_hang) * 0.01);
  agc_hang_points = static_cast<int32_t>(std::min<double>(baseb_size / 2, hang));
}

// Halves the output rate while it is above 16000 and the ratio is above 5, up to a divider of 32.
// For 48000 and a ratio of 12 the steps are 24000 and 6, then 12000 and 3, so the divider is 4 and
// its log2 is 2. BASEBAND16 network output keeps the full rate.
void choose_output_rate_divider() {
  int32_t divider = 1;
  int32_t log2 = 0;
  if (!(ui.network_flag & (1 << BASEBAND16))) {
    double d = genparm[GENPARM_OUTPUT_SPEED];
    double ratio = output_baseband_ratio;
    while (d > 16000 && ratio > 5 && divider <= 31) {
      d /= 2;
      ratio *= 0.5;
      divider *= 2;
      log2++;
    }
  }
  // The output is halted before the new divider is stored, so the pair of divider and log2 does
  // not change under a running output thread.
  if (divider != output_rate_divider) halt_baseband_output();
  output_rate_divider = divider;
  output_rate_divider_log2 = log2;
}

namespace {

// The output settings whose change makes the rings stale.
struct ActiveOutput {
  int32_t fm_mode, fm_subtract, agc_flag, bytes, coherent, xy, delay, out_channels, channels, ch2_phase;
  bool operator==(const ActiveOutput&) const = default;
};

// The values are matched to the fields by position, so a new setting must be added at the same
// place in both lists; the comparison then covers it by itself.
ActiveOutput active_output() {
  return {bg_par.fm_mode, bg_par.fm_subtract, bg_par.agc_flag, rx_output_bytes, coherent_mode, xy_mode,
          delay_mode,     baseb_out_channels, rx_output_channels, bg_par.ch2_phase};
}

// Replaces requests that the mode or the sound device cannot serve, then makes the rest active.
// The order matters: AGC depends on the corrected coherent mode, the channel count on the
// coherent, delay and x/y modes, and the second channel's phase on the final channel counts.
void take_pending_output() {
  BgPending& p = bg_pending;
  if (!bfo_in_use) p.delay_mode = 0;
  if (p.fm_mode > 3) p.fm_mode = 0;
  bg_par.fm_mode = p.fm_mode;
  if (p.fm_subtract == 1 && !(ui.network_flag & (1 << BASEBAND24))) p.fm_subtract = 2;
  if (p.fm_subtract > 2) p.fm_subtract = 0;
  bg_par.fm_subtract = p.fm_subtract;
  if (p.coherent_mode > 3) p.coherent_mode = 0;
  if (morse_on()) p.agc_mode = 0;
  if (p.agc_mode > 2) p.agc_mode = 0;
  // With both components in use, a single AGC becomes two. Without them, two AGC values remain
  // only for AM with a coherent mode. Elsewhere a request for 2 becomes 1 if 2 was active, as when
  // x/y is switched off, and 0 otherwise, so stepping up from 1 wraps to off.
  if (p.xy_mode) {
    if (p.agc_mode == 1) p.agc_mode = 2;
  } else if (p.agc_mode == 2 && !(rx_mode == MODE_AM && p.coherent_mode != 0)) {
    p.agc_mode = bg_par.agc_flag == 2 ? 1 : 0;
  }
  bg_par.agc_flag = p.agc_mode;
  if (p.output_bytes > ui.rx_max_da_bytes) p.output_bytes = ui.rx_min_da_bytes;
  if (p.output_bytes < ui.rx_min_da_bytes) p.output_bytes = ui.rx_min_da_bytes;
  rx_output_bytes = p.output_bytes;

  coherent_mode = p.coherent_mode;
  xy_mode = p.xy_mode;
  delay_mode = rx_mode == MODE_FM ? 0 : p.delay_mode;
  int32_t channels = 1;
  // Coherent modes 1 and 2 need two output channels; on a one-channel device mode 3 replaces them.
  if (coherent_mode == 1 || coherent_mode == 2) {
    if (ui.rx_max_da_channels == 1) {
      coherent_mode = 3;
    } else {
      p.output_channels = 2;
      channels = 2;
    }
  }
  if (delay_mode) {
    if (ui.rx_max_da_channels == 1) {
      delay_mode = 0;
    } else {
      p.output_channels = 2;
      channels = 2;
    }
  }
  if (!xy_mode) {
    baseb_out_channels = channels;
  } else if (ui.rx_max_da_channels == 1) {
    baseb_out_channels = channels;
    xy_mode = 0;
  } else {
    baseb_out_channels = 2;
    p.output_channels = 2;
  }
  if (p.output_channels > ui.rx_max_da_channels || p.output_channels < ui.rx_min_da_channels)
    p.output_channels = ui.rx_min_da_channels;
  // The detector's channel count raises the output's, and the device limits are applied after it.
  // The detector count is finally cut to what is played, so it cannot exceed rx_output_channels.
  p.output_channels = std::max(p.output_channels, baseb_out_channels);
  p.output_channels = std::min(p.output_channels, ui.rx_max_da_channels);
  p.output_channels = std::max(p.output_channels, ui.rx_min_da_channels);
  rx_output_channels = p.output_channels;
  baseb_out_channels = std::min(baseb_out_channels, rx_output_channels);

  // Phase 2, which gives a factor of 0, exists only for SSB outside coherent mode 3. A phase other
  // than 0 makes sense only when one detector channel feeds two output channels, so it is reset
  // for the other layouts.
  const int32_t limit = rx_mode == MODE_SSB && coherent_mode != 3 ? 3 : 2;
  if (p.ch2_phase >= limit || p.ch2_phase < 0) p.ch2_phase = 0;
  if (!(baseb_out_channels == 1 && rx_output_channels == 2 && !delay_mode && !xy_mode)) p.ch2_phase = 0;
  bg_par.ch2_phase = p.ch2_phase;
  static const int32_t factors[3] = {1, -1, 0};
  ch2_factor = factors[p.ch2_phase];
}

}  // namespace

// The comparison is made after the corrections: a request that is corrected back to the present
// setting leaves the rings valid.
void prepare_baseband_setup() {
  halt_baseband_output();
  const ActiveOutput before = active_output();
  take_pending_output();
  if (!(active_output() == before)) baseb_fft_size = -1;
}

void make_baseband_buffers() {
  bandwidth_changed = 0;
  yield_thread();
  // The screen thread sets the oscilloscope's state bits meanwhile.
  std::atomic_ref<int32_t> oscill_on(cg_par.oscill_on);
  if (oscill_on.load(std::memory_order_relaxed) & 6) {
    reset_cg_oscilloscope();
    oscill_on.store(1, std::memory_order_relaxed);
    cg_scope_highest_row = 0;
  }
  halt_baseband_output();
  if (kill_all_flag) return;
  baseb_memory = free_if_set(baseb_memory);
  baseb_memory_bytes = 0;
  // A stale size leaves the stage without a block; nothing is allocated until a transform size has
  // been set.
  if (baseb_fft_size <= 0) return;

  const int32_t bt = baseb_fft_size;
  const double rate = baseband_sampling_speed;
  size_rxda_ring();
  // The rings must last at least three times as long as the RX output ring: 262144 entries at
  // 48000 per second are 5.46 s, so 16.4 s are kept, about 98300 points at 6000 per second before
  // rounding.
  const double seconds = std::max<double>(genparm[GENPARM_BASEBAND_STORAGE_TIME],
                                          3.0 * rxda_buffer_size / std::max(1, genparm[GENPARM_OUTPUT_SPEED]));
  baseb_size = round_up_power_of_two(std::trunc(seconds * rate));
  cg_picture_side = (7 * text_width / 3 + 2) & ~1;
  // The filter's full width in transform bins, with both curved flanks and a margin that grows for
  // some windows. With bt = 1024, 20 flat and 10 curved points, w is 42 and baseb_bw_points is
  // about 12.2. The peak decay then halves in five times that, about 61 points, and the keying
  // spectrum gets about 84 entries.
  double w = flat_points + 2.0 * curved_points + 2;
  if (genparm[GENPARM_THIRD_FFT_WINDOW] >= 4) w += 2;
  if (genparm[GENPARM_THIRD_FFT_WINDOW] == 8) w += 2;
  baseb_bw_points = static_cast<float>(bt * 0.5 / w);
  baseb_peak_decay = static_cast<float>(std::pow(0.5, 0.2 / baseb_bw_points));
  cw_spectrum_points = bt / 2 < static_cast<int32_t>(bt / baseb_bw_points) ? bt / 2
                                                                            : static_cast<int32_t>(bt / baseb_bw_points);
  // The ring is doubled until the lag fits in a quarter of it, so set_ring_constants shortens the
  // lag only when memory is scarce. A lag of 1633 points needs at least 6532.
  cg_scope_lag = static_cast<int32_t>(bt + 50 * baseb_bw_points);
  while (baseb_size < 4 * cg_scope_lag && baseb_size < (1 << 29)) baseb_size *= 2;
  baseb_size = std::max(baseb_size, smallest_ring());

  if (!allocate_rings()) return;
  make_back_transform_tables();
  clear_new_rings();
  // The positions restart together at 0, matching the cleared rings; an old position could lie
  // beyond a ring that is now shorter.
  baseb_write_index = 0;
  baseb_output_index = 0;
  baseb_points_made = 0;
  da_baseb_pos = 0;
  cw_region_start = 0;
  bfo_phasor = {1, 0};
  if (kill_all_flag) return;
  am_dc1 = am_dc2 = 0;
  // Halves in 0.5 * 2^agc_release ms, a quarter of the AGC release time: 16 ms for a setting of 5.
  am_smooth_factor =
      static_cast<float>(std::pow(0.5, 2000 / (std::ldexp(1.0, bg_par.agc_release) * baseband_sampling_speed)));
  am_smooth_rest = 1 - am_smooth_factor;
  baseb_fill_unit = baseb_size / 128;
  rxda_fill_unit = rxda_buffer_size / 128;
  make_fm_stereo_tables();
}
