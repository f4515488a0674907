/*
 * Sets up and releases the memory of the receive chain. allocate_rx_buffers derives from the
 * parameters which arrays this configuration needs, registers each with its size in
 * rx_memory_table, has one block laid out for them all, and then makes the FFT tables and gives
 * the rings their start values. init_blanker_tables does the same with a second block, sized from
 * the calibrated filter response, and so must run after the filter correction is loaded. A pointer
 * whose array is not registered stays null, and much of the code relies on that.
 */
#include "wideband/rx_buffers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/mouse.h"
#include "frame/memalloc.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_database.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "graphs/timf3_oscilloscope.h"
#include "graphs/wide_graph.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration_files.h"
#include "wideband/fft2_step.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"

// Owns the memory behind the arrays in rx_memory_table; they are views into it and are not freed
// one by one.
void* fft1_block;
int32_t fft1_block_bytes;

uint8_t* timf1_buf;
// This and the next pointer are integer views of timf1_buf. They are not in the memory table, so
// they are set and cleared by hand.
int16_t* timf1_int16;
int32_t* timf1_int32;
float* fft1_window;
SinCos* fft1_sincos;
uint16_t* fft1_bitrev;
float* fft1_work_buf;
float* back_output;
float* fft1_filter_corr;
float* fft1_buf;
float* wg_waterfall_acc;
float* fft1_power;
float* fft1_stored_power;
float* fft1_stored_power2;
float* fft1_power_sum;
float* fft1_iq_corr;
float* fft1_filter_ampl;
float* wg_wf_weight;
uint8_t* fft1_strong_hold;
float* fft1_strong_mark;
float* strong_floor;
float* back_input_float;
int16_t* back_input_int16;
float* strong_power_fft2;
float* strong_power_fft1;
float* timf2_block_power;
float* strong_seg_level;
float* strong_seg_min;
float* strong_seg_ratio;
int32_t* strong_seg_first;
int32_t* strong_seg_len;
int16_t* back_inverse_window_int16;
float* back_inverse_window;
int16_t* back_work_int16;
uint16_t* back_bitrev;
float* timf2_float;
int16_t* timf2_int16;
// At most one of this and timf2_power_u32 is present, depending on the number format and the mode.
float* timf2_power;
uint32_t* timf2_power_u32;
SinCos* back_sincos;
SinCos16* back_sincos_int16;
float* fft2_power;
float* fft2_power_sum;
int32_t* fft2_bitrev_i32;
int16_t* fft2_int16;
SinCos16* fft2_sincos_int16;
int16_t* fft2_window_int16;
float* fft2_float;
uint16_t* fft2_bitrev;
SinCos* fft2_sincos;
float* fft2_window;
// 1 when timf2 holds floats, 0 when it holds 16-bit integers, which is the case when the backward
// FFT or the second FFT is an MMX one.
int32_t timf2_is_float;
int32_t fft2_is_mmx;
int32_t back_fft_is_mmx;
int32_t back_fft_att;
float* mix1_freq_window;
float* mix1_work;
uint8_t* replay_block_buf;
uint8_t* net_pack_buf;
uint8_t* rec_pack_buf;
int16_t* wg_spectrum_pixels;
float* timf3_buf;
int16_t* timf3_display;
float* hg_average;
float* hg_average_2ch;
float* hg_display_sum;
float* hg_pol_rows;
float* net_fft1_ring;
float* fft1_cross;
float* fft1_cross_sum;
double* fft1_cross_acc;
float* fft1_cross_display1;
float* fft1_cross_display2;
int32_t correlation_on;

std::atomic<int32_t> timf1_wr;
std::atomic<int32_t> timf1_ready;
std::atomic<int32_t> timf1_fft1_rd;
std::atomic<int32_t> fft1_wr_index;
std::atomic<int32_t> fft1_wr_pos;
std::atomic<int32_t> fft1_corr_index;
std::atomic<int32_t> fft1_corr_pos;
std::atomic<int32_t> fft1_back_rd;
std::atomic<int32_t> fft1_back_index;
std::atomic<int32_t> fft1_power_wr;
std::atomic<int32_t> timf2_wr;
std::atomic<int32_t> timf2_fft2_rd;
std::atomic<int32_t> timf2_limited;
std::atomic<int32_t> fft2_wr;

// Owns the arrays of blanker_memory_table, as fft1_block does for the receive chain.
void* blanker_block;
int16_t* blanker_display;
float* blanker_pulses;
float* blanker_carrier;
int32_t* blanker_index;
float* blanker_work;
uint8_t* blanker_flags;
// Index of the largest blanker_table row in use. It is 0 without a calibrated response too, so
// blanker_size, then 0, tells the two cases apart.
int32_t blanker_rows;
int32_t blanker_pulsewidth;
int32_t blanker_n;
int32_t blanker_size;
int32_t blanker_span;
int32_t blanker_range;
BlankerRow blanker_table[7];
// For each of 16 levels three screen rows: the base line, one step above it and one step below it.
int32_t blanker_levels[16][3];

constexpr int32_t RX_SLOTS = 110;
constexpr int32_t BLANKER_SLOTS = 15;

MemallocEntry rx_memory_table[RX_SLOTS];
MemallocEntry blanker_memory_table[BLANKER_SLOTS];

namespace {

// Sizes are computed in 64 bits; the allocator refuses a block of 2^31
// bytes or more.
template <typename T>
void register_array(int32_t id, T*& pointer, int64_t bytes, int64_t lead = 0) {
  // The address of the pointer is handed over, because the array has no memory until memalloc
  // runs. Tables written at negative indexes need a `lead` that covers them: 16 bytes for
  // set_guard_words and 48 for the words that make_fft2_tables puts in front.
  register_mem_array(id, &pointer, bytes, lead);
}

template <typename T>
void fill(T* array, int64_t count, T value) {
  // The null test lets callers name arrays of every configuration; one that was not registered is
  // passed over.
  if (array != nullptr) std::fill(array, array + count, value);
}

template <typename T>
void clear_bytes(T* array, int64_t bytes) {
  if (array != nullptr) std::memset(array, 0, bytes);
}

const Fft1Implementation* implementation(int32_t number) {
  return number >= 0 ? &fft_implementations[number] : nullptr;
}

// The choices that decide which arrays exist and in which number format. Registration, tables and
// start values must all use the same one, or a table would be made in an array that is not there.
struct ChainShape {
  int32_t rf;
  int32_t w;
  bool second_fft;
  bool iq;
  const Fft1Implementation* fft1;
  const Fft1Implementation* back;
  const Fft1Implementation* fft2;
  bool back_mmx;
  bool fft2_mmx;
};

ChainShape chain_shape() {
  ChainShape c;
  c.rf = ui.rx_rf_channels;
  c.w = fft1_size;
  c.second_fft = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  c.iq = (ui.rx_input_mode & IQ_DATA) != 0;
  c.fft1 = implementation(fft1_implementation_of(fft1mode, genparm[GENPARM_FIRST_FFT_VERSION]));
  c.back = implementation(back_fft1_implementation_of(c.rf, genparm[GENPARM_FIRST_BACKWARD_FFT_VERSION]));
  c.fft2 = implementation(fft2_implementation_of(c.rf, genparm[GENPARM_SECOND_FFT_VERSION]));
  // An implementation can be absent (null), and then counts as not MMX.
  c.back_mmx = c.back != nullptr && c.back->mmx;
  c.fft2_mmx = c.fft2 != nullptr && c.fft2->mmx;
  return c;
}

void register_fft1_arrays(const ChainShape& c) {
  const int64_t w = c.w;
  register_array(2, timf1_buf, timf1_bytes);
  register_array(3, fft1_window, 4 * int64_t{fft1_window_size});
  register_array(4, fft1_sincos, 8 * int64_t{fft1_sincos_size}, 64);
  // Half the byte count of the work buffer. With several workers each gets its own part, with 32
  // bytes to spare after doubling.
  int64_t m;
  if (rx_mode == MODE_TEST)
    m = 16 * int64_t{screen_width};
  else if (fft1_worker_count < 2)
    m = fft1_work_size;
  else
    m = int64_t{fft1_worker_count} * (fft1_work_size + 16);
  register_array(5, fft1_work_buf, 2 * m, 16);
  register_array(551, back_output, 2 * int64_t{fft1_work_size}, 32);
  register_array(6, fft1_bitrev, 2 * int64_t{fft1_bitrev_size}, 32);
  register_array(7, fft1_filter_corr, fft1_blockbytes, 32);
  // run_pulse_adjust_thread depends on the double size: it puts two float arrays here.
  register_array(8, fft1_buf, 2 * int64_t{fft1_bytes});
  register_array(9, wg_waterfall_acc, 4 * w);
  register_array(10, fft1_power, 4 * int64_t{fft1_power_floats});
  // One float per bin with one RF channel, four with two. Separate pointers hold the two layouts,
  // so code for the wrong channel count meets a null pointer.
  if (fft1_afc_spur > 0) {
    if (c.rf == 1)
      register_array(1011, fft1_stored_power, 4 * w * fft1_stored_transforms);
    else
      register_array(2011, fft1_stored_power2, 16 * w * fft1_stored_transforms);
  }
  register_array(13, fft1_power_sum, 4 * w);
  if (c.iq) register_array(14, fft1_iq_corr, 4 * w * floats_per_bin);
  register_array(16, fft1_filter_ampl, 4 * w);
  register_array(17, wg_wf_weight, 4 * w);
  register_array(22, fft1_strong_hold, w);
  register_array(23, fft1_strong_mark, 8 * w);
  register_array(24, strong_floor, 4 * int64_t{strong_seg_count});
}

void register_io_arrays() {
  register_array(552, mix1_work, mix1_work_size);
  register_array(553, replay_block_buf, snd[RXAD].block_bytes);
  register_array(554, net_pack_buf, snd[RXAD].block_bytes);
  register_array(555, rec_pack_buf, snd[RXAD].block_bytes);
}

void register_fft2_arrays(const ChainShape& c) {
  const int64_t w = c.w;
  const int64_t rf = c.rf;
  const int64_t n2 = fft2_size;
  const int64_t stored = fft2_stored_transforms;
  // The integer form takes half the bytes of the float form: 8 instead of 16 per bin and channel.
  if (timf2_is_float)
    register_array(25, back_input_float, 16 * rf * w);
  else
    register_array(25, back_input_int16, 8 * rf * w, 16);
  register_array(554, strong_power_fft2, 4 * n2);
  register_array(555, strong_power_fft1, 4 * n2);
  register_array(640, timf2_block_power, 4 * rf * timf2_block_count);
  register_array(641, strong_seg_level, 4 * int64_t{strong_seg_count});
  register_array(642, strong_seg_min, 4 * int64_t{strong_seg_count});
  register_array(643, strong_seg_ratio, 4 * int64_t{strong_seg_count});
  register_array(644, strong_seg_first, 4 * int64_t{strong_seg_count});
  register_array(645, strong_seg_len, 4 * int64_t{strong_seg_count});
  const int32_t window = genparm[GENPARM_FIRST_FFT_WINDOW];
  // For window types 0 and 2 no inverse window is registered; make_second_fft_tables sees the null
  // pointers and makes none.
  if (window != 0 && window != 2) {
    if (c.back_mmx)
      register_array(2029, back_inverse_window_int16, 16 * w / 2 + 256, 8);
    else
      register_array(3029, back_inverse_window, 4 * w / 2 + 64);
  }
  register_array(30, back_work_int16, 8 * rf * w);
  register_array(31, back_bitrev, 2 * w);
  if (timf2_is_float) {
    register_array(32, timf2_float, 16 * rf * timf2_samples);
    if (mode_exit_code == -6)
      register_array(33, timf2_power_u32, 8 * int64_t{screen_width});
    else
      register_array(33, timf2_power, 4 * int64_t{timf2_samples});
  } else {
    register_array(32, timf2_int16, 8 * rf * timf2_samples);
    // The 32 extra bytes are the 8 additional entries that start_rings fills; the two must change
    // together.
    register_array(33, timf2_power_u32, 4 * int64_t{timf2_samples} + 32, 4);
  }
  // A table of its own is needed when the first FFT is real or of kind2 2, since fft1_sincos then
  // has another size or form. In the other cases make_second_fft_tables points back_sincos at
  // fft1_sincos.
  if (c.fft1 != nullptr && (c.fft1->kind2 == 2 || c.fft1->real))
    register_array(34, back_sincos, 4 * w);
  if (c.back_mmx) register_array(35, back_sincos_int16, 4 * w, 32);
  // One float per bin and stored transform with one channel, four floats with two.
  register_array(c.rf == 1 ? 1039 : 2039, fft2_power, (c.rf == 1 ? 4 : 16) * n2 * stored);
  register_array(c.rf == 1 ? 1040 : 2040, fft2_power_sum, (c.rf == 1 ? 4 : 16) * n2);
  if (c.rf == 1)
    register_array(1042, hg_average, 4 * n2);
  else
    register_array(2042, hg_average_2ch, 16 * n2);
  register_array(3039, fft2_bitrev_i32, 4 * n2, 64);
  if (c.fft2_mmx) {
    register_array(3038, fft2_int16, 4 * rf * n2 * stored);
    register_array(3040, fft2_sincos_int16, 4 * n2, 64);
    register_array(3041, fft2_window_int16, 2 * n2);
  } else {
    register_array(1036, fft2_float, 8 * rf * n2 * stored);
    register_array(1037, fft2_bitrev, 2 * n2);
    register_array(1038, fft2_sincos, 4 * n2);
    if (genparm[GENPARM_SECOND_FFT_WINDOW] != 0) register_array(1041, fft2_window, 4 * n2);
  }
}

void register_mix1_arrays(const ChainShape& c) {
  const int64_t size = mix1.size;
  register_array(18, mix1.bitrev, 2 * size);
  register_array(19, mix1.sincos, 4 * size);
  register_array(26, mix1_freq_window, 4 * size / 2 + 64);
  register_array(27, mix1.window_edge_cos, 4 * int64_t{mix1.new_points});
  register_array(28, mix1.window_edge_sin, 4 * int64_t{mix1.new_points});
  if (c.second_fft) {
    const int32_t window = genparm[GENPARM_SECOND_FFT_WINDOW];
    if (mode_exit_code == -6 || (window != 0 && window != 2)) register_array(3042, mix1.window, 4 * size / 2 + 4);
  } else {
    const int32_t window = genparm[GENPARM_FIRST_FFT_WINDOW];
    if ((window != 0 && window != 2) || (window == 2 && rx_mode == MODE_TXTEST))
      register_array(1029, mix1.window, 4 * size / 2 + 4);
  }
}

void register_other_stage_arrays(const ChainShape& c) {
  const int64_t width = screen_width;
  register_array(15, wg_spectrum_pixels, 2 * width);
  register_array(20, timf3_buf, 8 * int64_t{genparm[GENPARM_MIX1_CHANNELS]} * timf3_size);
  register_array(21, timf3_display, 2 * c.rf * width);
  // The ring size must be final before the two registrations below, and start_rings clears by the
  // same variable.
  smeter_ring_size = screen_width;
  round_to_power_of_two(smeter_ring_size);
  register_array(7247, smeter_mean, 4 * c.rf * int64_t{smeter_ring_size});
  register_array(7248, smeter_peak, 4 * c.rf * int64_t{smeter_ring_size});
  register_array(3925, hg_display_sum, 8 * width);
  if (c.rf == 2) register_array(3926, hg_pol_rows, 8 * int64_t{fft2_stored_transforms} * width);
  // Without AFC these pointers stay null and the fills of their start values do nothing. 32 bytes
  // per transform are 8 floats, the count that afc_values uses in those fills.
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0) {
    const int64_t s = mix1_source_transforms;
    register_array(43, afc_freq_ring, 32 * s);
    register_array(44, afc_mid_ring, 32 * s);
    register_array(45, afc_step_ring, 32 * s);
    register_array(46, afc_adjust_ring, 32 * s);
    register_array(47, afc_navg_ring, 16 * s);
    register_array(48, afc_sig_ring, 32 * s);
    register_array(49, afc_noise_ring, 32 * s);
    register_array(50, afc_peak_ring, 32 * s);
    register_array(51, afc_fit_ring, 32 * s);
  }
  if ((ui.network_flag & (1 << FFT1)) != 0) register_array(7467, net_fft1_ring, 32 * int64_t{fft1_blockbytes});
  if (correlation_on) {
    register_array(8101, fft1_cross, 8 * int64_t{fft1_power_floats});
    register_array(8102, fft1_cross_sum, 8 * int64_t{fft1_size});
    register_array(8103, fft1_cross_acc, 16 * int64_t{fft1_size});
    register_array(8104, fft1_cross_display1, 2 * width);
    register_array(8105, fft1_cross_display2, 2 * width);
  }
}

// The spur table, its per-transform arrays and the detection sums, with
// "Max no of spurs to cancel" (already lowered to S/7) non-zero.
void register_spur_arrays(const ChainShape& c) {
  // set_spur_constants must have run before this, since it lowers the number of spurs that sizes
  // every array here.
  const int64_t m = genparm[GENPARM_MAX_SPURS];
  if (m <= 0 || genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] == 0) return;
  const int64_t s = mix1_source_size;
  const int64_t slots = mix1_source_transforms;
  // Values per bin: a complex pair for each RF channel.
  const int64_t v = c.rf == 2 ? 4 : 2;
  register_array(60, spur_state, 4 * m);
  register_array(61, spur_bin, 4 * m);
  register_array(62, spur_phase, 4 * m);
  register_array(63, spur_pstep, 4 * m);
  register_array(64, spur_pacc, 4 * m);
  register_array(65, spur_pacc_avg, 4 * m);
  register_array(66, spur_amp, 4 * m);
  register_array(67, spur_noise, 4 * m);
  register_array(68, spur_pol, 12 * m);
  register_array(69, spur_pos, 4 * m);
  // Seven bins are kept per spur and transform, in the format of the transforms they come from.
  // With two channels, 64 transforms and 10 spurs that is 2 x 7 x 4 x 64 x 10 = 35840 bytes as
  // integers and twice that as floats.
  if (c.second_fft && c.fft2_mmx)
    register_array(70, spur_store_int16, 2 * 7 * v * slots * m);
  else
    register_array(70, spur_store_float, 4 * 7 * v * slots * m);
  register_array(71, spur_camp, 4 * v * slots * m);
  register_array(72, spur_tmpl, 4 * slots * m);
  register_array(73, spur_detect, 4 * s);
  if (c.rf == 1)
    register_array(74, spur_avg_sum, 4 * s);
  else
    register_array(75, spur_avg_sum2, 16 * s);
}

// The averaging base of the spur code; false when the stored transforms
// cannot hold it.
bool set_spur_constants() {
  // A reference, so the lowered number is written back to the parameter and seen by the
  // registration and by start_rings.
  int32_t& spurs = genparm[GENPARM_MAX_SPURS];
  spurs = std::min(spurs, mix1_source_size / 7);
  double base = genparm[GENPARM_SPUR_TIMECONSTANT] * 0.1 / mix1_source_seconds;
  // Limited as a double, before the conversion, so that a very long time constant cannot overflow
  // the integer. A time constant of 5 with 0.05 seconds per transform gives 10 transforms.
  int32_t n = static_cast<int32_t>(std::clamp(base, 4.0, 1e8));
  // The stored transforms must hold four averaging lengths; with no spurs to cancel the length
  // does not matter.
  if (4 * int64_t{n} > mix1_source_transforms && spurs != 0) return false;
  spur_navg = n;
  spur_smooth_len = std::min(n / 3, 10);
  spur_max_pstep = static_cast<float>(mix1_source_new_fraction * M_PI / n);
  spur_min_snr = static_cast<float>(1 / std::sqrt(n / 2.0));
  // Weights of a running average, which add up to 1: n = 10 gives 5/6 for the old value here and
  // 1/6 for the new one in spur_gain.
  spur_keep = static_cast<float>((n / 2.0) / (n / 2.0 + 1));
  spur_gain = static_cast<float>(1 / (n / 2.0 + 1));
  double sumsq = 0;
  // Sum of the squared distances from the middle of the averaging length: n = 4 gives 2.25 + 0.25
  // + 0.25 + 2.25 = 5.
  for (int32_t i = 0; i < n; i++) sumsq += (i - (n - 1) / 2.0) * (i - (n - 1) / 2.0);
  spur_sumsq = static_cast<float>(sumsq);
  return true;
}

// Four guard words in front of a table: 0, -0.0, 0, -0.0 from the farthest.
void set_guard_words(void* table) {
  // Written in front of the table, so it must have been registered with a lead of at least 16
  // bytes.
  float* p = static_cast<float*>(table);
  p[-4] = 0.0f;
  p[-3] = -0.0f;
  p[-2] = 0.0f;
  p[-1] = -0.0f;
}

void make_fft2_tables(const ChainShape& c) {
  const int32_t n2 = fft2_size;
  make_bitrev_table_i32(c.fft2->kind2, fft2_n, n2, fft2_bitrev_i32);
  if (c.fft2_mmx) {
    if (genparm[GENPARM_SECOND_FFT_WINDOW] != 0) {
      make_window_int16(WINDOW_HALF, n2, genparm[GENPARM_SECOND_FFT_WINDOW], fft2_window_int16);
      // Puts the window in bit-reversed order. Reversal pairs the entries, and the test b < i
      // swaps each pair once; a second swap would undo the first.
      for (int32_t i = 0; i < n2; i++) {
        int32_t b = fft2_bitrev_i32[i];
        if (b < i) std::swap(fft2_window_int16[i], fft2_window_int16[b]);
      }
    }
    const int32_t scale = c.rf == 1 ? 8 : 16;
    // From here on the table holds scaled offsets and no longer plain indexes, so the reordering
    // of the window above has to come first.
    for (int32_t i = 0; i < n2; i++) fft2_bitrev_i32[i] *= scale;
    static const uint32_t lead_words[12] = {0xffff0000, 0xffff0000, 0x10000, 0x10000, 0xffff, 0xffff,
                                            1,          1,          0xffff,  0xffff0000, 1,    0x10000};
    uint32_t* before = reinterpret_cast<uint32_t*>(fft2_bitrev_i32);
    // Stored backwards from the table's start: lead_words[0] lies directly in front of entry 0.
    // The 12 words take 48 of the 64 bytes of lead.
    for (int32_t k = 0; k < 12; k++) before[-1 - k] = lead_words[k];
    make_sincos_table_int16(n2, fft2_sincos_int16);
  } else {
    make_sincos_table(1, n2, fft2_sincos);
    if (genparm[GENPARM_SECOND_FFT_WINDOW] != 0) make_window(c.fft2->kind, n2, genparm[GENPARM_SECOND_FFT_WINDOW], fft2_window);
  }
}

void make_second_fft_tables(const ChainShape& c) {
  const int32_t w = c.w;
  make_fft_window_tables(mix1, GENPARM_SECOND_FFT_WINDOW);
  const int32_t window = genparm[GENPARM_FIRST_FFT_WINDOW];
  if (window != 2) {
    if (back_inverse_window_int16 != nullptr)
      make_window_int16(WINDOW_INVERSE, w, window, back_inverse_window_int16);
    if (back_inverse_window != nullptr) make_window(WINDOW_INVERSE, w, window, back_inverse_window);
  }
  make_bitrev_table(c.back != nullptr ? c.back->kind2 : 0, fft1_n, w, back_bitrev);
  // A null back_sincos means that no table of its own was registered, so the first FFT's table is
  // shared. The pointer is then an alias outside the memory table.
  if (back_sincos != nullptr && back_sincos != fft1_sincos)
    make_sincos_table(0, w, back_sincos);
  else
    back_sincos = fft1_sincos;
  if (c.back_mmx) make_sincos_table_int16(w, back_sincos_int16);
  if (c.fft2 != nullptr) make_fft2_tables(c);
}

void make_fft1_tables(const ChainShape& c) {
  if (c.fft1 == nullptr || c.fft1->gpu != 0) return;
  const int32_t w = c.w;
  const int32_t kind = c.fft1->kind2 == 2 ? 2 : 1;
  // A real transform takes twice as many points for the same number of bins, hence one more bit:
  // 1024 bins need 2048 points and 11 bits.
  const int32_t points = c.fft1->real ? 2 * w : w;
  const int32_t bits = c.fft1->real ? fft1_n + 1 : fft1_n;
  make_sincos_table(kind, points, fft1_sincos);
  make_bitrev_table(c.fft1->kind2, bits, points, fft1_bitrev);
  if (fft1_window_size > 0) make_window(c.fft1->kind, points, genparm[GENPARM_FIRST_FFT_WINDOW], fft1_window);
}

void start_rings(const ChainShape& c) {
  const int64_t w = c.w;
  clear_bytes(fft1_buf, fft1_bytes);
  clear_bytes(fft1_strong_mark, 8 * w);
  clear_bytes(fft1_strong_hold, w);
  clear_bytes(fft1_power_sum, 4 * w);
  clear_bytes(wg_waterfall_acc, 4 * w);
  clear_bytes(timf1_buf, timf1_bytes);
  clear_bytes(fft1_power, 4 * int64_t{fft1_power_floats});
  clear_bytes(timf3_buf, 8 * int64_t{genparm[GENPARM_MIX1_CHANNELS]} * timf3_size);
  fill<int16_t>(wg_spectrum_pixels, screen_width, -32000);
  clear_bytes(smeter_mean, 4 * int64_t{c.rf} * smeter_ring_size);
  clear_bytes(smeter_peak, 4 * int64_t{c.rf} * smeter_ring_size);
  reset_timf3_oscilloscope();
  if (c.second_fft) {
    if (timf2_is_float) {
      if (mode_exit_code != -6) fill(timf2_power, timf2_samples, 0.5f);
      clear_bytes(timf2_float, 16 * int64_t{c.rf} * timf2_samples);
    } else {
      fill<uint32_t>(timf2_power_u32, int64_t{timf2_samples} + 8, 4);
      clear_bytes(timf2_int16, 8 * int64_t{c.rf} * timf2_samples);
    }
  }
  narrowband_state = -1;
  // The smaller of the two limits keeps the loop inside the fixed channel arrays when the
  // parameter is larger.
  for (int32_t i = 0; i < std::min(genparm[GENPARM_MIX1_CHANNELS], MIX1_CHANNELS_MAX); i++) {
    mix1_channel_freq[i] = -1;
    mix1_channel_bin[i] = -1;
  }
  back_fft_att = genparm[GENPARM_FIRST_BACKWARD_FFT_ATT];
  // Signal and peak start at 1, while allocate_rx_buffers gives the other AFC rings it fills -1 or
  // 0.
  const int64_t afc_values = 8 * int64_t{mix1_source_transforms};
  fill(afc_sig_ring, afc_values, 1.0f);
  fill(afc_peak_ring, afc_values, 1.0f);
  if (c.second_fft) {
    const int64_t per_slot = int64_t{fft2_size} * c.rf;
    if (c.fft2_mmx)
      clear_bytes(fft2_int16, 4 * per_slot * fft2_stored_transforms);
    else
      clear_bytes(fft2_float, 8 * per_slot * fft2_stored_transforms);
    clear_bytes(fft2_power, (c.rf == 1 ? 4 : 16) * int64_t{fft2_size} * fft2_stored_transforms);
    clear_bytes(fft2_power_sum, (c.rf == 1 ? 4 : 16) * int64_t{fft2_size});
    clear_bytes(c.rf == 1 ? hg_average : hg_average_2ch, (c.rf == 1 ? 4 : 16) * int64_t{fft2_size});
  }
  spur_count = 0;
  spur_avg_count = 0;
  // Needs the averaging constants, which set_spur_constants has made by now.
  if (genparm[GENPARM_MAX_SPURS] != 0) make_spur_template();
  realtime_checks_off = 0;
  fft2_is_mmx = c.second_fft && c.fft2_mmx;
  back_fft_is_mmx = c.second_fft && c.back_mmx;
  measured_ad_rate = -1;
  measured_da_speed = -1;
  net_send_time_max = 0;
  net_wait_time_max = 0;
  amplitude_margins_on = 0;
  delay_box_on = 0;
  reset_amplitude_peaks();
  for (int i = 0; i < SCREEN_REQUEST_COUNT; i++) screen_request[i] = 0;
}

// Every array of the table's last registration back to null, so that the
// arrays of another configuration are not taken for present.
void forget_arrays(MemallocEntry* table, int32_t slots) {
  // The loop ends at the first entry with a negative size or without a store function, which is
  // where the registered part stops.
  for (int32_t i = 0; i < slots && table[i].size >= 0 && table[i].store != nullptr; i++)
    table[i].store(table[i].pointer_variable, nullptr);
}

// Fills gaps (-1) of the index: leading ones with 0, trailing ones with
// 255, inner runs from both ends with their neighbours.
void fill_index_gaps(int32_t* index) {
  // When every entry is a gap, this loop and the next turn all of them into 0. The return then
  // keeps the downward search for `last` from running off the front.
  int32_t first = 0;
  while (first < 256 && index[first] < 0) first++;
  for (int32_t i = 0; i < first; i++) index[i] = 0;
  if (first == 256) return;
  int32_t last = 255;
  while (index[last] < 0) last--;
  for (int32_t i = last + 1; i < 256; i++) index[i] = 255;
  int32_t i = first;
  while (i < last) {
    int32_t j = i + 1;
    while (index[j] < 0) j++;
    // The two ends take turns and the left one begins, so it also gets the middle of an odd run:
    // 5, -1, -1, -1, 9 becomes 5, 5, 5, 9, 9.
    int32_t low = i + 1;
    int32_t high = j - 1;
    while (low <= high) {
      index[low++] = index[i];
      if (low <= high) index[high--] = index[j];
    }
    i = j;
  }
}

// The pulse shapes, the carrier and the index of the noise blanker, from
// the calibrated filter amplitude.
void make_blanker_pulses(int32_t p) {
  const int32_t w = fft1_size;
  std::vector<SinCos> table(w / 2);
  std::vector<uint16_t> bitrev(w);
  std::vector<float> response(2 * w);
  make_fft_tables(0, fft1_n, w, table.data(), bitrev.data());
  // The amplitudes are taken as a spectrum with zero phase, so the transform gives the response to
  // a pulse with its centre at time 0.
  for (int32_t b = 0; b < w; b++) {
    response[2 * b] = fft1_filter_ampl[b];
    response[2 * b + 1] = 0;
  }
  fft_radix2_dif_fwd(w, fft1_n, response.data(), table.data(), bitrev.data(), 0);

  std::vector<SinCos> short_table(p / 2);
  std::vector<uint16_t> short_bitrev(p);
  make_fft_tables(0, blanker_n, p, short_table.data(), short_bitrev.data());
  // P points around time 0, circularly, the two ends tapered.
  std::vector<float> x(2 * p);
  // Negative times stand at the end of the long array: with w = 1024 and p = 64, entry 31 comes
  // from 31 and entry 32 from 992, which is time -32.
  for (int32_t i = 0; i < p; i++) {
    int32_t from = i < p / 2 ? i : w - p + i;
    x[2 * i] = response[2 * from];
    x[2 * i + 1] = response[2 * from + 1];
  }
  for (int32_t k = 0;; k++) {
    // The times farthest from 0 meet in the middle of the circular array, so the taper works
    // outward from there. With p = 64 three points on each side are weakened, by 0.38, 0.71 and
    // 0.92; a hard cut would put ripple on the spectrum below.
    double a = (k + 1) * 8 * M_PI / p;
    if (a >= M_PI / 2 || k >= p / 2) break;
    float factor = static_cast<float>(std::sin(a));
    for (int32_t at : {p / 2 - 1 - k, p / 2 + k}) {
      x[2 * at] *= factor;
      x[2 * at + 1] *= factor;
    }
  }
  fft_radix2_dif_inv(p, blanker_n, x.data(), short_table.data(), short_bitrev.data(), 0);

  std::vector<float> shape(2 * p);
  float start = static_cast<float>(M_PI / 2);
  // Each row is the same pulse moved by a fraction of a sample. The phase runs from `start` to
  // -start across the band, which is a delay of start / pi samples; rows 0 to 255 thus go from
  // half a sample one way, through none at row 128, to nearly half a sample the other way.
  for (int32_t row = 0; row < 256; row++) {
    const float step = start / (p / 2);
    float a = start;
    for (int32_t c = 0; c < p; c++) {
      shape[2 * c] = x[2 * c] * std::cos(a);
      shape[2 * c + 1] = x[2 * c] * std::sin(a);
      a -= step;
    }
    fft_radix2_dif_fwd(p, blanker_n, shape.data(), short_table.data(), short_bitrev.data(), 0);
    const float re0 = shape[0];
    const float im0 = shape[1];
    const float magnitude = re0 * re0 + im0 * im0;
    float* out = blanker_pulses + static_cast<size_t>(2) * p * row;
    for (int32_t c = 0; c < p; c++) {
      const float re = shape[2 * c];
      const float im = shape[2 * c + 1];
      // Moves time 0 from the first point to the middle, entry p/2, where the carrier and the
      // index search below expect the top.
      int32_t to = (c + p / 2) % p;
      // A shape without a first point stays unnormalised.
      if (magnitude > 0) {
        // Complex division by the first point, so that the middle of every normalised shape is 1 +
        // 0i.
        out[2 * to] = (re * re0 + im * im0) / magnitude;
        out[2 * to + 1] = (im * re0 - re * im0) / magnitude;
      } else {
        out[2 * to] = re;
        out[2 * to + 1] = im;
      }
    }
    // One 256th of pi, so 256 rows span a phase of pi at the band edge.
    start -= 0.012271847f;
  }
  fft1_level_factor = 1;

  double weighted = 0;
  double total = 0;
  for (int32_t b = 0; b < w; b++) {
    double a2 = double{fft1_filter_ampl[b]} * fft1_filter_ampl[b];
    weighted += b * a2;
    total += a2;
  }
  // Phase step per sample of the filter's centre of power: if all the power lies at bin w/4, the
  // step is -pi/2. Without any power it is 0 and the division is avoided.
  const double step = total > 0 ? -2 * M_PI * weighted / (w * total) : 0;
  // Fills entries 1 to p - 1 as conjugate pairs around p/2. Entry 0 has no partner and is set
  // after the loop.
  for (int32_t c = 0; c < p / 2; c++) {
    blanker_carrier[2 * (p / 2 + c)] = static_cast<float>(std::cos(step * c));
    blanker_carrier[2 * (p / 2 + c) + 1] = static_cast<float>(std::sin(step * c));
    blanker_carrier[2 * (p / 2 - c)] = static_cast<float>(std::cos(step * c));
    blanker_carrier[2 * (p / 2 - c) + 1] = static_cast<float>(-std::sin(step * c));
  }
  const double t = step * (p / 2) * p * 0.5;
  blanker_carrier[0] = static_cast<float>(std::cos(t));
  blanker_carrier[1] = static_cast<float>(std::sin(t));

  // The index leads the other way, from a measured peak offset to the shape that shows it. -1
  // marks offsets that no shape hits, for fill_index_gaps.
  for (int32_t i = 0; i < 256; i++) blanker_index[i] = -1;
  for (int32_t f = 0; f < 256; f++) {
    const float* pulse = blanker_pulses + static_cast<size_t>(2) * p * f;
    double r[3];
    for (int32_t k = 0; k < 3; k++) {
      int32_t at = p / 2 - 1 + k;
      r[k] = double{pulse[2 * at]} * blanker_carrier[2 * at] - double{pulse[2 * at + 1]} * blanker_carrier[2 * at + 1];
    }
    // A flat top has no curvature to place the pulse by: skip the shape.
    double curvature = 2 * (r[0] + r[2] - 2 * r[1]);
    if (curvature == 0) continue;
    double d = (r[0] - r[2]) / curvature;
    if (!std::isfinite(d)) continue;
    // The square root spreads the offset before it is scaled: d = 0 gives position 128, and d =
    // 0.5 gives a = 0.5, which is cut to 255. Whoever looks up this index must apply the same
    // formula.
    double a = (d < 0 ? -1 : 1) * std::sqrt(std::fabs(d)) * 0.70710678;
    double position = std::clamp((a + 0.5) * 256 + 0.5, 0.0, 255.0);
    // When two shapes fall on the same position, the later one stays.
    blanker_index[static_cast<int32_t>(position)] = f;
  }
  fill_index_gaps(blanker_index);
}

}  // namespace

void reset_rx_positions() {
  // The positions belong together. Resetting some of them would make old data look new, so all
  // start from zero, and no reader or writer of the rings may run meanwhile.
  for (auto* position : {&timf1_wr, &timf1_ready, &timf1_fft1_rd, &fft1_wr_index, &fft1_wr_pos, &fft1_corr_index,
                         &fft1_corr_pos, &fft1_back_rd, &fft1_back_index, &fft1_power_wr, &timf2_wr, &timf2_fft2_rd,
                         &timf2_limited, &fft2_wr})
    *position = 0;
  // The wide graph reads the power ring from its own position, which must
  // start on this ring's rows: one left by a mode with another ring could
  // never meet the write position.
  wg_waterfall_rd = 0;
  wg_waterfall_count = 0;
}

void allocate_rx_buffers(int32_t init) {
  forget_arrays(rx_memory_table, RX_SLOTS);
  // back_sincos can be an alias of fft1_sincos, which forget_arrays does not know, so it is
  // cleared by hand; left set, it would be taken for a table of its own. The three pointers below
  // are outside the table too.
  back_sincos = nullptr;
  fft2_power2_sum = nullptr;
  timf1_int16 = nullptr;
  timf1_int32 = nullptr;
  ChainShape c = chain_shape();
  // Registration chooses between float and integer arrays by this flag, so it must be set first.
  timf2_is_float = 1;
  if (c.second_fft) timf2_is_float = c.back_mmx ? 0 : (c.fft2_mmx ? 0 : 1);
  correlation_on = genparm[GENPARM_ENABLE_CORRELATION] != 0 && c.rf == 2;
  init_memalloc(rx_memory_table, RX_SLOTS);
  register_fft1_arrays(c);
  register_io_arrays();
  if (c.second_fft) register_fft2_arrays(c);
  register_mix1_arrays(c);
  // Too few stored transforms for the averaging length end the set-up with exit code -2 before any
  // memory is asked for.
  if (!set_spur_constants()) {
    mode_exit_code = -2;
    return;
  }
  register_other_stage_arrays(c);
  register_spur_arrays(c);
  // The registered pointers are usable after this call; whatever writes to the arrays has to come
  // later.
  fft1_block_bytes = memalloc(&fft1_block, "fft1,fft2");
  if (fft1_block_bytes == 0) {
    fft1_block = nullptr;
    mode_exit_code = 2;
    return;
  }
  // With two channels the fft2 sum holds the four sums of every bin.
  fft2_power2_sum = c.second_fft && c.rf == 2 ? fft2_power_sum : nullptr;
  // With `init` zero the caller gets the memory alone: no tables, no corrections and no start
  // values.
  if (!init) return;

  // init_blanker_tables later reads bit 0 as the sign that the filter response is calibrated.
  corr_flags = 0;
  // The windows of the mode register themselves anew; the AFC graph, if
  // the mode has one, and its mode come back with it, and so do the
  // coherent graph and the S-meter, which the first windows are not to
  // be kept off before they are there.
  no_of_screen_windows = 0;
  ag_window_open = 0;
  cg_window_open = 0;
  mg_open = 0;
  ag_par.mode = 0;
  const int64_t afc_values = 8 * int64_t{mix1_source_transforms};
  fill(afc_freq_ring, afc_values, -1.0f);
  fill(afc_mid_ring, afc_values, -1.0f);
  fill(afc_step_ring, afc_values, 0.0f);
  fill(afc_adjust_ring, afc_values, 0.0f);
  if (c.second_fft) fill(hg_display_sum, 2 * int64_t{screen_width}, 1.0f);
  timf1_int16 = reinterpret_cast<int16_t*>(timf1_buf);
  timf1_int32 = reinterpret_cast<int32_t*>(timf1_buf);
  make_window(WINDOW_ERFC_EDGE, mix1.size, 4, mix1_freq_window);
  if (c.second_fft)
    make_second_fft_tables(c);
  else if (mode_exit_code != -6)
    make_fft_window_tables(mix1, GENPARM_FIRST_FFT_WINDOW);
  set_guard_words(fft1_sincos);
  set_guard_words(fft1_filter_corr);
  if (!kill_all_flag) {
    check_memalloc(10, rx_memory_table, &fft1_block);
    make_fft1_tables(c);
  }
  // When finished transforms arrive over the network, no correction of the first FFT is loaded
  // here.
  if (!(ui.network_flag & NET_RECEIVE_FFT1)) {
    load_filter_corr();
    if (c.iq) load_iq_corr();
    if (kill_all_flag) return;
  }
  start_rings(c);
  check_memalloc(1, rx_memory_table, &fft1_block);
}

void init_blanker_tables() {
  const int32_t fpb = floats_per_bin;
  const int32_t rf = ui.rx_rf_channels;
  const int32_t w = fft1_size;
  forget_arrays(blanker_memory_table, BLANKER_SLOTS);
  init_memalloc(blanker_memory_table, BLANKER_SLOTS);
  // Adds 2 bytes and rounds up to a multiple of 16, hence 17 = 2 + 15: a width of 1000 with 2
  // floats per bin needs 6006 bytes and gets 6016.
  int64_t display_bytes = (int64_t{screen_width} * (2 * fpb + 2) + 2 * fpb + 17) & ~int64_t{15};
  register_array(5, blanker_display, display_bytes);

  // The pulse response power at distance m, summed over eight fractional
  // positions of the pulse.
  std::vector<double> s(w / 2, 0.0);
  bool calibrated = (corr_flags & 1) != 0;
  if (calibrated) {
    std::vector<SinCos> table(w / 2);
    std::vector<uint16_t> bitrev(w);
    std::vector<float> work(2 * w);
    make_fft_tables(0, fft1_n, w, table.data(), bitrev.data());
    for (int32_t j = 0; j < 8; j++) {
      // A whole sample of delay is a phase of 2 pi / w per bin, so the eight steps are (j - 3.75)
      // / 8 of a sample, from -0.47 to +0.41.
      const float step = static_cast<float>((j - 3.75) * (M_PI / 4) / w);
      float a = 0;
      for (int32_t b = 0; b < w; b++) {
        work[2 * b] = fft1_filter_ampl[b] * std::cos(a);
        work[2 * b + 1] = fft1_filter_ampl[b] * std::sin(a);
        a += step;
      }
      fft_radix2_dif_fwd(w, fft1_n, work.data(), table.data(), bitrev.data(), 0);
      auto power = [&](int32_t i) { return double{work[2 * i]} * work[2 * i] + double{work[2 * i + 1]} * work[2 * i + 1]; };
      s[0] += power(0);
      // Distance m is counted on both sides of the pulse; entry w - m is time -m.
      for (int32_t m = 1; m < w / 2; m++) s[m] += power(m) + power(w - m);
    }
    // A response without power has no pulse shape to learn.
    if (!(s[0] > 0)) calibrated = false;
  }

  // Without a usable response the block holds the display trace alone. The zero sizes and the null
  // pulse pointers show that there are no shapes, and fixed values stand in for range and span.
  if (!calibrated) {
    if (memalloc(&blanker_block, "blanker") == 0) {
      tmverr(1061);
      return;
    }
    blanker_rows = 0;
    blanker_pulsewidth = 0;
    blanker_n = 0;
    blanker_range = 32;
    blanker_span = 48;
    blanker_size = 0;
  } else {
    const int32_t half = w / 2;
    auto at = [&](int32_t i) { return i < half ? s[i] : 0.0; };
    // Seven candidate sizes, 4 to 256 points. edge_ratio is the power left at the edge of each,
    // relative to the centre: what a pulse shape of that length would cut off.
    for (int32_t j = 0; j < 7; j++) {
      BlankerRow& row = blanker_table[j];
      row.log2_size = j + 2;
      row.size = 1 << (j + 2);
      row.edge_ratio = static_cast<float>((at(row.size / 2 - 1) + at(row.size / 2)) * 0.5 / s[0]);
      row.weight = 0;
      row.energy_fraction = 0;
    }
    // The product is formed before the shift: rows 1, 2 and 3 get 1 << 2 = 4, 4 << 3 = 32 and 9 <<
    // 4 = 144, and row 0 keeps 0.
    for (int32_t j = 0; j + 1 < 7; j++) blanker_table[j + 1].weight = static_cast<float>((j + 1) * (j + 1) << (j + 2));
    int32_t k = 6;
    // Drops the largest sizes as long as nothing noticeable reaches their edge, but keeps row 0.
    // The last row left sets the pulse length: k = 4 gives 64 points.
    while (k > 0 && blanker_table[k].edge_ratio < 1e-11f) {
      blanker_table[k].edge_ratio = 0;
      k--;
    }
    blanker_rows = k;
    const int32_t p = 1 << (k + 2);
    blanker_n = k + 2;
    blanker_size = p;
    for (int32_t m = 0; m <= k; m++) {
      // Each row sums only the distances that the row before it did not reach: 1 for row 0, 2 to 3
      // for row 1, 4 to 7 for row 2. The centre itself is in none of them.
      int32_t from = m == 0 ? 1 : blanker_table[m - 1].size / 2;
      double sum = 0;
      for (int32_t l = from; l < blanker_table[m].size / 2; l++) sum += at(l);
      blanker_table[m].energy_fraction = static_cast<float>(sum / s[0]);
    }
    // The first distance at which the response is down to 3.3 % of the centre, at least 2 and at
    // most half - 1.
    int32_t width = 2;
    if (at(2) > 0.033 * s[0]) {
      width = 3;
      while (width < half - 1 && at(width) > 0.033 * s[0]) width++;
    }
    blanker_pulsewidth = width;
    // 256 shapes of p complex floats: 256 x 2 x 4 = 2048 bytes per point.
    register_array(1, blanker_pulses, 2048 * int64_t{p});
    register_array(2, blanker_carrier, 8 * int64_t{p});
    register_array(3, blanker_index, 1024);
    register_array(4, blanker_work, 4 * int64_t{fpb} * p);
    register_array(6, blanker_flags, int64_t{rf} * timf2_mask / 4 + 16);
    if (memalloc(&blanker_block, "blanker") == 0) {
      tmverr(1061);
      return;
    }
    // Writes to the arrays registered above, so it has to wait until memalloc has succeeded.
    make_blanker_pulses(p);
    blanker_span = blanker_pulsewidth + p / 2;
    // A width of 3 with p = 64 gives a span of 35 and a range of 9, since 35 / 4 is only 8.
    blanker_range = std::max(3 * blanker_pulsewidth, blanker_span / 4);
  }
  // The step shrinks with the number of channels. A height of 1080 with two channels gives 40, so
  // level 0 has its base line at row 840 and its neighbours at 800 and 880.
  const int32_t g = screen_height / (12 * rf + 3);
  for (int32_t i = 0; i < 16; i++) {
    int32_t y = screen_height - g * (i + 6);
    blanker_levels[i][0] = y;
    blanker_levels[i][1] = y - g;
    blanker_levels[i][2] = std::min(y + g, screen_height - 1);
  }
  // Starts the display trace on the base line of level 0; it needs the levels made just above.
  fill<int16_t>(blanker_display, display_bytes / 2, static_cast<int16_t>(blanker_levels[0][0]));
  timf2_display_pos = -1;
  timf2_display_count = 0;
  check_memalloc(22, blanker_memory_table, &blanker_block);
}

void free_rx_buffers() {
  // The margins are checked while the block still exists, and not at the stop of everything or
  // when no block was allocated.
  if (!kill_all_flag && fft1_block != nullptr) check_memalloc(99, rx_memory_table, &fft1_block);
  std::free(fft1_block);
  fft1_block = nullptr;
  // After the release every registered pointer goes back to null, so later code that tests a
  // pointer does not find freed memory. The aliases below need the same by hand.
  forget_arrays(rx_memory_table, RX_SLOTS);
  back_sincos = nullptr;
  fft2_power2_sum = nullptr;
  timf1_int16 = nullptr;
  timf1_int32 = nullptr;
  std::free(blanker_block);
  blanker_block = nullptr;
  forget_arrays(blanker_memory_table, BLANKER_SLOTS);
  free_hg_memory();
  free_dx_stations();
}
