// A small receive chain for the wideband tests: the sizes of one shape set
// by hand, the rings and tables held in vectors, and every global that the
// wideband stages touch back at its start value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "frame/par_files.h"
#include "graphs/hires_graph.h"
#include "graphs/polarization.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/spurs.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_tables.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "narrowband/baseband_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/strong_signals.h"
#include "wideband/wideband_thread.h"

// Gives a test a wideband receive chain it can drive by hand. A ChainShape names the sizes,
// ChainFixture::build() derives the global sizes, masks and buffers from it, and the test then
// calls the stages on those globals. fft1_size, stored_transforms and power_rows must be powers of
// two, because their products less one serve as ring masks. The order is build(),
// use_fft1_version() where the real transform is wanted, the test's own settings, and release()
// last. The stages reach the fixture's vectors through plain global pointers, so release() has to
// run before the fixture goes away.
struct ChainShape {
  int32_t fft1_size = 256;
  int32_t rf_channels = 1;
  bool iq = true;
  bool dword = false;
  int32_t block_frames = 64;
  int32_t rate = 48000;
  int32_t stored_transforms = 16;
  int32_t power_rows = 16;
  // 0 and 1 give the same work area in build(); from 2 on the area grows with the count.
  int32_t workers = 0;
  int32_t processors = 2;
  // Scales the timf1 step and the work area; use_fft1_version() replaces it with the count of the
  // chosen implementation.
  int32_t transforms_per_call = 1;
  // New input points per transform; 0 gives half the transform.
  int32_t new_points = 0;
  bool second_fft = false;
  // Taken only with second_fft set; otherwise build() stores an fft2_size of 0.
  int32_t fft2_size = 0;
  int32_t wf_lines = 4;
  int32_t wf_capacity = 1024;  // values per waterfall row at most
};

// A stand-in for the fft1 transform that every test can check: each float of
// a transform is a function of the new samples of its step, so two runs give
// the same slots exactly when they transform the same steps in the same
// order. Slow on purpose where a test asks for it.
inline void fingerprint_fft1_transform(int32_t timf1_pos, float* slot, float* work, int32_t) {
  const int32_t value_bytes = (ui.rx_input_mode & DWORD_INPUT) ? 4 : 2;
  // timf1_blockbytes covers a whole call, so each transform of the call gets an equal share of it.
  const int32_t step_bytes = timf1_blockbytes / fft1_transforms_per_call;
  for (int32_t t = 0; t < fft1_transforms_per_call; t++) {
    float* out = slot + static_cast<int64_t>(t) * fft1_transform_floats;
    for (int32_t i = 0; i < fft1_transform_floats; i++) {
      // A transform has more floats than its step has new samples, so the index wraps within the
      // step. With 256 I/Q points of 16 bits and half overlap the step is 512 bytes or 256 values,
      // and the 512 output floats read each value twice. The mask then wraps the offset at the end
      // of the timf1 ring.
      int32_t offset = (timf1_pos + t * step_bytes + (i * value_bytes) % step_bytes) & timf1_mask;
      float v = value_bytes == 4 ? static_cast<float>(*reinterpret_cast<const int32_t*>(timf1_buf + offset))
                                 : static_cast<float>(*reinterpret_cast<const int16_t*>(timf1_buf + offset));
      // Touches just the first eight floats of the work area, so a caller has to pass at least
      // that much; the result does not depend on them.
      work[i % 8] = v;
      // The small term rises with the index, so that repeats of one sample differ: value v gives v
      // in float 0 and v + 0.256 in float 256.
      out[i] = v + 0.001f * static_cast<float>(i);
    }
  }
}

class ChainFixture {
 public:
  // May be called again without a release in between: the vectors are reassigned and the globals
  // pointed at them anew. Sizes come first, then the stream and timf1 sizes that depend on them,
  // then the buffers, and the start values last.
  void build(const ChainShape& s) {
    shape_ = s;
    clear_global_state();
    create_mode_events();
    const int32_t n = s.fft1_size;
    // One complex value, two floats, per RF channel and bin, for real input as well.
    const int32_t fpb = 2 * s.rf_channels;
    ui = UiParams{};
    ui.rx_input_mode = (s.dword ? DWORD_INPUT : 0) | (s.rf_channels == 2 ? TWO_CHANNELS : 0) | (s.iq ? IQ_DATA : 0);
    ui.rx_rf_channels = s.rf_channels;
    ui.rx_ad_channels = s.rf_channels * (s.iq ? 2 : 1);
    ui.rx_ad_speed = s.rate;
    genparm = GenparmRecord{};
    genparm[GENPARM_ENABLE_SECOND_FFT] = s.second_fft ? 1 : 0;
    genparm[GENPARM_FIRST_FFT_THREADS] = s.workers;
    genparm[GENPARM_SELLIM_MAXLEVEL] = 200;
    genparm[GENPARM_OUTPUT_SPEED] = 48000;
    genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 100;
    no_of_processors = s.processors;
    mode_exit_code = 0;
    // RF channel 2 uncorrected, as the program runs it; a test of the
    // transform may have set a correction.
    ch2_gain_cos = 1;
    ch2_gain_sin = 0;

    // Every size starts at zero; the shape sets those the stages read.
    rx_chain_sizes = RxChainSizes{};
    floats_per_bin = fpb;
    fft1_size = n;
    // The loop ends on the base-2 logarithm of the size: 256 gives 8.
    fft1_n = 0;
    while ((1 << fft1_n) < n) fft1_n++;
    const int32_t new_points = s.new_points > 0 ? s.new_points : n / 2;
    // The points a transform shares with the one before it: 256 points with the default 128 new
    // ones overlap by 128.
    interleave_points = n - new_points;
    fft1_transform_floats = n * fpb;
    fft1_blockbytes = 4 * fft1_transform_floats;
    fft1_transforms_per_call = s.transforms_per_call;
    fft1_call_floats = s.transforms_per_call * fft1_transform_floats;
    fft1_stored_transforms = s.stored_transforms;
    // The ring masks work only for powers of two. The default shape gives slot mask 15 and, with
    // 512 floats a transform, fft1_mask 8191.
    fft1_slot_mask = s.stored_transforms - 1;
    fft1_mask = s.stored_transforms * fft1_transform_floats - 1;
    fft1_bytes = s.stored_transforms * fft1_transform_floats * 4;
    fft1_power_floats = s.power_rows * n;
    fft1_power_mask = fft1_power_floats - 1;
    fft1_worker_count = s.workers;
    fft1_work_size = 2 * fft1_blockbytes * s.transforms_per_call;
    fft1_afc_spur = 0;
    // Real input has half the bandwidth, as two real samples make one point. At 48000 samples a
    // second, 128 new points last 2.67 ms with I/Q and 5.33 ms without.
    fft1_bandwidth = s.iq ? static_cast<float>(s.rate) : 0.5f * s.rate;
    fft1_seconds = new_points / fft1_bandwidth;
    // For 256 points at 48000 samples a second this is 187.5 Hz with I/Q and 93.75 Hz for real
    // input.
    fft1_hz_per_bin = static_cast<float>(s.rate) / n * (s.iq ? 1 : 0.5f);

    snd[RXAD] = SndStream{};
    snd[RXDA] = SndStream{};
    snd[RXAD].framesize = ui.rx_ad_channels * (s.dword ? 4 : 2);
    snd[RXAD].block_frames = s.block_frames;
    snd[RXAD].block_bytes = s.block_frames * snd[RXAD].framesize;
    snd[RXAD].interrupt_rate = static_cast<float>(s.rate) / s.block_frames;
    // Needs the frame size, block_bytes, interleave_points and fft1_transforms_per_call, so it
    // cannot move above them.
    set_timf1_step();
    // Grows to a power of two that holds at least 64 of the larger of a sound block and a
    // transform step. The default step of 512 bytes gives 32768 bytes.
    timf1_bytes = 1;
    while (timf1_bytes < 64 * std::max(snd[RXAD].block_bytes, timf1_blockbytes)) timf1_bytes *= 2;
    timf1_mask = timf1_bytes - 1;

    fft2_size = s.second_fft ? s.fft2_size : 0;
    fft2_stored_transforms = 4;
    fft2_slot_mask = 3;
    fft2_index = 0;
    fft2_transform_time = 0.1f;
    timf2_values = 1024;
    timf2_mask = 1023;
    timf2_step = 64;
    timf2_is_float = 1;
    fft2_is_mmx = 0;
    back_fft_is_mmx = 0;
    strong_seg_count = 8;
    strong_seg_width = n / 8;
    rx_output_bytes = 2;
    rx_output_channels = 1;
    timf3_size = 1024;
    timf3_mask = timf3_size - 1;
    timf3_sampling_speed = 1000;

    timf1_.assign(timf1_bytes, 0);
    point(timf1_buf, timf1_);
    // Twice the floats that fft1_mask covers: 16384 for the default ring of 8192.
    fft1_.assign(2 * fft1_bytes / 4, 0);
    point(fft1_buf, fft1_);
    // Below two workers there is one area of fft1_work_size bytes; from two on each worker's share
    // has 16 bytes more. The whole is then doubled.
    const int32_t work_bytes = 2 * (s.workers < 2 ? fft1_work_size : s.workers * (fft1_work_size + 16));
    work_.assign(work_bytes / 4 + 16, 0);
    point(fft1_work_buf, work_);
    power_.assign(fft1_power_floats, 0);
    point(fft1_power, power_);
    power_sum_.assign(n, 0);
    point(fft1_power_sum, power_sum_);
    filter_corr_.assign(n * fpb, 0);
    // Real part 1 and imaginary part 0 for every bin and channel, so the correction leaves a
    // transform unchanged until a test writes other factors.
    for (int32_t k = 0; k < n * fpb; k += 2) filter_corr_[k] = 1;
    point(fft1_filter_corr, filter_corr_);
    filter_ampl_.assign(n, 1);
    point(fft1_filter_ampl, filter_ampl_);
    // The same small value that the accumulator goes back to after a finished waterfall row.
    acc_.assign(n, 1e-5f);
    point(wg_waterfall_acc, acc_);
    weight_.assign(n, 1);
    point(wg_wf_weight, weight_);
    mark_.assign(2 * n, 0);
    point(fft1_strong_mark, mark_);
    hold_.assign(n, 0);
    point(fft1_strong_hold, hold_);
    floor_.assign(strong_seg_count, 0);
    point(strong_floor, floor_);
    // Room for the bins of the larger transform, whichever of the two that is.
    const int32_t wide = std::max(n, fft2_size);
    strong1_.assign(wide, 0);
    point(strong_power_fft1, strong1_);
    strong2_.assign(wide, 0);
    point(strong_power_fft2, strong2_);
    seg_level_.assign(strong_seg_count, 0);
    seg_min_.assign(strong_seg_count, 0);
    seg_ratio_.assign(strong_seg_count, 0);
    seg_first_.assign(strong_seg_count, 0);
    seg_len_.assign(strong_seg_count, 0);
    point(strong_seg_level, seg_level_);
    point(strong_seg_min, seg_min_);
    point(strong_seg_ratio, seg_ratio_);
    point(strong_seg_first, seg_first_);
    point(strong_seg_len, seg_len_);
    // Twice the power ring, as a cross product has a real and an imaginary part where a power has
    // one float.
    cross_.assign(2 * fft1_power_floats, 0);
    point(fft1_cross, cross_);
    cross_sum_.assign(2 * n, 0);
    point(fft1_cross_sum, cross_sum_);
    cross_acc_.assign(2 * n, 0);
    point(fft1_cross_acc, cross_acc_);
    stored1_.assign(n * s.stored_transforms, 0);
    point(fft1_stored_power, stored1_);
    stored2_.assign(4 * n * s.stored_transforms, 0);
    point(fft1_stored_power2, stored2_);
    spur_sum_.assign(n, 0);
    point(spur_avg_sum, spur_sum_);
    spur_sum2_.assign(4 * n, 0);
    point(spur_avg_sum2, spur_sum2_);
    spur_detect_.assign(n, 0);
    point(spur_detect, spur_detect_);
    // At least one element, so that the pointer is not null when the second FFT is off.
    fft2_sum_.assign(std::max(1, fft2_size), 0);
    point(fft2_power_sum, fft2_sum_);
    fft2_sum2_.assign(4 * std::max(1, fft2_size), 0);
    point(fft2_power2_sum, fft2_sum2_);
    // One below -32767, the value a row gets for zero power, so a pixel still at -32768 was never
    // written.
    waterfall_.assign(s.wf_lines * s.wf_capacity + 16, -32768);
    point(wg_waterfall, waterfall_);
    // The rows are packed at the current pixel count, not at wf_capacity, which only bounds the
    // allocation.
    set_waterfall_pixels(std::min(n, s.wf_capacity));
    // Room for 32 transforms, a power of two in bytes as the mask needs.
    net_ring_.assign(32 * fft1_blockbytes / 4, 0);
    point(net_fft1_ring, net_ring_);
    net_fft1_ring_bytes = 32 * fft1_blockbytes;
    net_fft1_mask = net_fft1_ring_bytes - 1;
    net_fft1_wr = 0;

    // Last, because it takes the bin ranges from shape_ and overrides what the steps above left in
    // the globals.
    reset_state();
  }

  // The globals go back to null with the vectors they point into, so that
  // nothing later takes them for arrays of its own configuration.
  void release() {
    for (int32_t e = 0; e < MODE_EVENT_COUNT; e++) close_event(e);
    // A test may have put its own transform here; the next one starts with the program's.
    fft1_block_transform = transform_fft1_block;
    // Nulls the globals only; the vectors keep their memory until they are reassigned or
    // destroyed.
    for (auto& forget : owned_) forget();
    owned_.clear();
  }

  // Points `global` at `store` until the release.
  template <class P, class T>
  void point(P*& global, std::vector<T>& store) {
    // The pointer is taken once. If `store` is assigned again it may move, so point() has to
    // follow each assign, as it does for work_ in use_fft1_version().
    global = store.data();
    // Holds a reference, so `global` must outlive the fixture. Pointing the same global twice adds
    // a second entry, which merely sets it to null again.
    owned_.push_back([&global] { global = nullptr; });
  }

  // The tables of the fft1 implementation that `version` selects, made as
  // the allocation makes them, with a sin^2 window; the sizes that depend on
  // the implementation follow it. False when the version cannot run here.
  bool use_fft1_version(int32_t version) {
    // Brings the two flag bits down to a small index that, with the version, selects the
    // implementation.
    fft1mode = (ui.rx_input_mode & (TWO_CHANNELS | IQ_DATA)) / 2;
    genparm[GENPARM_FIRST_FFT_VERSION] = version;
    genparm[GENPARM_FIRST_FFT_WINDOW] = 2;
    const int32_t no = fft1_implementation_of(fft1mode, version);
    // Returns before any table is made, but fft1mode and the two parameters above are already
    // changed.
    if (no < 0 || fft_implementations[no].gpu) return false;
    const Fft1Implementation& impl = fft_implementations[no];
    const int32_t real = impl.real;
    // With real set to 1 the tables span two samples per point: a size of 1024 gives 2048 entries
    // and n = 11.
    const int32_t w = (real + 1) * fft1_size;
    const int32_t n = fft1_n + real;
    const bool split = impl.kind2 == 2;
    window_.assign(w + 16, 0);
    // A split radix transform takes a full sine and cosine table and a doubled bit reversal table;
    // the others take half and single length.
    sincos_.assign(split ? w : w / 2, SinCos{});
    bitrev_.assign(split ? 2 * w : w, 0);
    make_sincos_table(split ? 2 : 1, w, sincos_.data());
    make_bitrev_table(impl.kind2, n, w, bitrev_.data());
    make_window(impl.kind, w, 2, window_.data());
    point(fft1_window, window_);
    point(fft1_sincos, sincos_);
    point(fft1_bitrev, bitrev_);
    // real 1 with side_by_side 2 makes four transforms a call. The call size, the timf1 step and
    // the work area all follow from this count and are redone below.
    fft1_transforms_per_call = (real + 1) * impl.side_by_side;
    fft1_call_floats = fft1_transforms_per_call * fft1_transform_floats;
    // Only the step changes; the timf1 ring keeps the size from build(). If the transform step set
    // that size, a call of four transforms still finds 16 steps in it.
    set_timf1_step();
    fft1_work_size = std::max(fft1_work_size, 8 * fft1_size * 4 * fft1_transforms_per_call);
    // Assigning may move the memory, so the global is pointed at it again right after.
    work_.assign(2 * std::max(1, shape_.workers) * (fft1_work_size + 16) / 4 + 16, 0);
    point(fft1_work_buf, work_);
    fft1_block_transform = transform_fft1_block;
    return true;
  }

  // Rows of `pixels` values; the ring holds the shape's rows.
  void set_waterfall_pixels(int32_t pixels) {
    // `pixels` must not exceed the shape's wf_capacity, or the ring would outgrow its vector. Four
    // rows of 50 pixels make a ring of 200 values.
    wg_pixels = pixels;
    wg_waterfall_ring = shape_.wf_lines * pixels;
  }

  // The timf1 bytes of one call and the input the wideband thread wakes
  // for, as the sizing gives them.
  static void set_timf1_step() {
    const int32_t new_points = fft1_size - interleave_points;
    // An I/Q frame already holds both values of a point, while real input needs two frames. For
    // 128 new 16-bit points on one channel that is 4 x 128 x 1 or 2 x 128 x 2, 512 bytes either
    // way.
    timf1_blockbytes = snd[RXAD].framesize * new_points * ((ui.rx_input_mode & IQ_DATA) ? 1 : 2) *
                       fft1_transforms_per_call;
    // The wait is never shorter than a sound block, even when a transform step is smaller.
    timf1_wake_bytes = std::max(snd[RXAD].block_bytes, timf1_blockbytes);
  }

  // First float of a transform in the ring. The index is not masked, so the caller wraps it; the
  // product is 64 bits wide.
  float* slot(int32_t index) { return fft1_buf + static_cast<int64_t>(index) * fft1_transform_floats; }

  // Every global of the wideband stages back at its start value; the
  // positions too.
  void reset_state() {
    // The buffers keep their contents: a test that calls this between two runs starts at position
    // 0 over old data.
    reset_positions();
    reset_module_state();
  }

 private:
  static void reset_positions() {
    timf1_wr = 0;
    timf1_ready = 0;
    timf1_fft1_rd = 0;
    timf1_block_count = 0;
    fft1_wr_pos = 0;
    fft1_wr_index = 0;
    fft1_filled_slots = 0;
    fft1_corr_index = 0;
    fft1_corr_pos = 0;
    fft1_back_rd = 0;
    fft1_back_index = 0;
    fft1_power_wr = 0;
    fft1_power_count = 0;
    fft1_new_power_rows = 0;
    // Matches fft1_first_bin, which starts at 0 too; a test that raises the first bin moves this
    // with it.
    fft1_sum_next = 0;
    fft1_sums_dirty = 0;
    fft1_cross_count = 0;
    // A reset is pending while the request count differs from the done count, so both start equal.
    fft1_cross_reset_req = 0;
    fft1_cross_reset_done = 0;
    wg_waterfall_line = 0;
    wg_waterfall_rd = 0;
    wg_waterfall_count = 0;
    timf2_wr = 0;
    timf2_fft2_rd = 0;
  }

  void reset_module_state() {
    const int32_t n = shape_.fft1_size;
    test_signal_on = 0;
    test_signal_level = 0;
    test_noise_level = 0;
    truncate_mask = 0;
    effective_bits = 16;
    test_block_count = 0;
    test_phase = 0;
    test_sweep = 0;
    test_tone_phase = 0;
    screen_wake_countdown = 1;
    screen_wake_blocks = 1;
    block_time_ms = 0;
    rx_mute_state = 0;
    rx_mute_countdown = 0;
    for (auto& p : ad_peak) p = 0;
    ad_peak_sync = 0;
    replay_state = 0;
    replay_blocks_read = 0;
    replay_start_time = 0;
    realtime_checks_off = 0;
    calibration_active = 0;
    tx_keyed = 0;
    rx_mute_on_blocks = 0;
    rx_mute_off_blocks = 0;
    raw_recording_active = 0;
    amplitude_margins_on = 0;
    delay_box_on = 0;
    reset_amplitude_peaks();
    measured_ad_rate = -1;
    measured_da_speed = -1;
    rx_restart_count = 0;
    net_freq_report_ms = 0;
    // Every range below starts as the whole transform, bins 0 to n - 1, both ends included.
    fft1_first_bin = 0;
    fft1_last_bin = n - 1;
    wg_first_point = 0;
    wg_last_point = n - 1;
    fft1_pass_first = 0;
    fft1_pass_last = n - 1;
    corr_flags = 0;
    // The sum of the squared filter amplitudes, which build() sets to 1 in each of the n bins.
    fft1_ampl_sumsq = static_cast<float>(n);
    fft1_level_factor = 1;
    fft1_direction = 1;
    correlation_on = 0;
    spur_count = 0;
    spur_avg_count = 0;
    spur_navg = 4;
    spur_search_lo = 0;
    spur_search_hi = n - 1;
    wg_par = WgParRecord{};
    // Every transform completes a power row; larger values sum that many into one row.
    wg_par.avg1num = 1;
    wg_par.spek_avgnum = 4;
    wg_par.waterfall_avgnum = 4;
    wg_par.first_xpoint = 0;
    wg_par.xpoints = n;
    // Both at 1 mean one point per pixel; the waterfall tests set one of the two to select another
    // mapping.
    wg_par.xpoints_per_pixel = 1;
    wg_par.pixels_per_xpoint = 1;
    wg_avg_groups = 2;
    wg_waterfall_on = 0;
    hg_par = HgParRecord{};
    mg_par = MgParRecord{};
    strong_avg_count = 0;
    // Last below first makes the protected range empty.
    strong_protect_first = 0;
    strong_protect_last = -1;
    strong_noise_level = 0;
    for (auto& f : mix1_channel_freq) f = -1;
    baseb_filter_hz = 0;
    pending_mouse_command = -1;
    mouse_handler = nullptr;
    mouse_handler_installed = 0;
    mouse_left_state = 0;
    mouse_right_state = 0;
    entry_field_kind = 0;
    entry_field_callback = nullptr;
    for (auto& r : screen_request) r = 0;
    wideband_hold = 0;
    fft2_new_waterfall_rows = 0;
    wg_waterfall_request_time = 0;
    last_mouse_service_time = 0;
    // Undoes a test's own transform, so one that wants it must install it after the reset.
    fft1_block_transform = transform_fft1_block;
  }

  // Kept after build() because the reset, the waterfall rows and use_fft1_version() read it later.
  ChainShape shape_;
  // One entry per point() call, run and dropped by release().
  std::vector<std::function<void()>> owned_;
  std::vector<uint8_t> timf1_, hold_;
  std::vector<float> net_ring_;
  std::vector<float> fft1_, work_, power_, power_sum_, filter_corr_, filter_ampl_, acc_, weight_, mark_, floor_,
      strong1_, strong2_, seg_level_, seg_min_, seg_ratio_, cross_, cross_sum_, stored1_, stored2_, spur_sum_,
      spur_sum2_, spur_detect_, fft2_sum_, fft2_sum2_;
  std::vector<int32_t> seg_first_, seg_len_;
  std::vector<double> cross_acc_;
  std::vector<int16_t> waterfall_;
  std::vector<float> window_;
  std::vector<SinCos> sincos_;
  std::vector<uint16_t> bitrev_;
};
