/*
 * Takes a calibration from its menu to the release of its memory. prepare_calibration_chain sets
 * reduced parameters and then derives buffer sizes, memory, tables and ring positions from them,
 * in that order. The chosen routine starts the input side and its worker threads, and end_run
 * blocks until the command thread finishes, so that thread decides how long a run lasts. Filter
 * calibration consists of two such runs, one to adjust the pulses and one to collect them, with a
 * plausibility check in between. Input thread, key handling and external device control come in
 * through calibration_run_hooks.
 */
#include "wideband/calibration_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/portaudio.h"
#include "io/sound_streams.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration.h"
#include "wideband/calibration_files.h"
#include "wideband/center_discontinuity.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft_tables.h"
#include "wideband/iq_calibration.h"
#include "wideband/filter_calibration.h"
#include "wideband/filter_corr_refine.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// The array pointers filled by allocate_cal_block, including some defined in other files, point
// into this single allocation. They are never freed one by one.
void* cal_block;
int16_t* cal_trace_coords;
SinCos* cal_fft1_sincos;
uint16_t* cal_fft1_bitrev;
SinCos* cal_sincos;
uint16_t* cal_bitrev;
float* cal_window_half;
float* cal_work;
float* pulse_cut;
float* pulse_spectrum_smooth;
float* cal_sums;
float* pulse_spectrum_stats;
float* pulse_power;
float* pulse_cut_power;
float* pulse_cut_smooth;
float* cal_response;
float cal_yscale = 1;
int32_t cal_title_index;
float trace_half_height = 0.25f;
float trace_centre = 0.65f;

namespace {
// One more slot than arrays, for the block's end entry.
constexpr int32_t CAL_SLOTS = 25;
}  // namespace

MemallocEntry cal_block_table[CAL_SLOTS];
CalibrationRunHooks calibration_run_hooks;

namespace {

// cal_title_index selects from this list by position, and run_calibration_menu uses 10 for the
// last entry. An insertion shifts the titles behind it.
const char* const calibration_titles[] = {
    "Refine filter calibration",
    "Collect pulses to calibrate filter",
    "I/Q balance calibration",
    "I/Q balance calibration, data in ram",
    "I/Q balance calibration, collect data",
    "Adjust pulse generator for filter calibration",
    "Set desired shape for filter calibration",
    "Remove center discontinuity. Set exclude",
    "Remove center discontinuity results",
    "Interpolate across center discontinuity",
    "Calibration routines",
};

template <typename T>
void register_cal_array(int32_t id, T*& pointer, int64_t bytes) {
  // The address of the pointer is registered, not its value, so that it can be filled in when
  // memalloc lays out the block.
  register_mem_array(id, &pointer, bytes, 0);
}

void forget_cal_arrays() {
  // The list has to cover every registered array, otherwise a pointer into the freed block would
  // survive free_cal_block.
  for (float** p : {&cal_work, &pulse_time, &pulse_cut, &pulse_spectrum_smooth, &cal_response, &cal_sums,
                    &pulse_spectrum_stats, &pulse_power, &cal_result_corr, &cal_result_ampl, &pulse_cut_power,
                    &pulse_cut_smooth, &cal_window_half})
    *p = nullptr;
  cal_trace_coords = nullptr;
  iq_segment_status = iq_meas_bin = nullptr;
  iq_meas_ampl = iq_meas_phase = iq_corr_segment_data = iq_bin_data = nullptr;
  cal_fft1_sincos = cal_sincos = nullptr;
  cal_fft1_bitrev = cal_bitrev = nullptr;
}

void press_any_key(int32_t line) {
  write_text(5, line, "Press any key");
  refresh_wait_key();
}

// The input thread (and the network streams it needs) of a run; false when
// the run is to end, with the events closed again.
bool start_input_side() {
  // The events must exist before any thread of the run is started.
  create_mode_events();
  if ((ui.network_flag & NET_RECEIVE_MASK) != 0) {
    init_network();
    if (kill_all_flag) {
      close_mode_events();
      return false;
    }
  }
  start_thread(calibration_run_hooks.input_thread());
  // Gives the input thread a tenth of a second to open its source and report a failure through
  // mode_exit_code.
  sleep_us(100000);
  // On failure the thread is left to return by itself before it is stopped, unless everything is
  // being shut down, in which case the wait is skipped.
  if (mode_exit_code != 0) {
    while (thread_status[calibration_run_hooks.input_thread()] != THRSTAT_RETURNED && !kill_all_flag) sleep_us(3000);
    stop_thread(calibration_run_hooks.input_thread());
    close_mode_events();
    return false;
  }
  if ((ui.network_flag & NET_SEND_MASK) != 0) start_thread(THREAD_SEND);
  if (kill_all_flag) {
    close_mode_events();
    return false;
  }
  return true;
}

// After the command thread has ended: the input side and the calibration
// threads of the run stop.
void end_run(std::initializer_list<int32_t> calibration_threads) {
  // Blocks for the whole length of the run. The other threads are stopped after it, and the events
  // are closed last because those threads may still be using them.
  join_thread(THREAD_CMDS);
  if ((ui.network_flag & NET_SEND_MASK) != 0) stop_thread(THREAD_SEND);
  stop_thread(calibration_run_hooks.input_thread());
  for (int32_t slot : calibration_threads) stop_thread(slot);
  close_mode_events();
}

void restart_timf1() {
  // Equal read and write positions make the ring empty. This must happen while no input thread is
  // running.
  timf1_wr = 0;
  timf1_fft1_rd = 0;
  rxad_pa_pos = 0;
}

// Starts the threads one by one while nothing stops everything, and lets
// them draw their first screen; `end_run` then waits for the command thread.
void start_run_threads(std::initializer_list<int32_t> slots) {
  for (int32_t slot : slots) {
    if (kill_all_flag) break;
    start_thread(slot);
  }
  sleep_us(50000);
  refresh_screen();
}

void run_filter_calibration() {
  calibration_run_hooks.open_extio();
  restart_timf1();
  calibration_run_hooks.select_keys(CalibrationKeys::pulse_adjust);
  amplitude_margins_on = 1;
  // The external control opened above is closed again on this early exit. The return after a
  // shutdown further down does not do so, but run_calibration_menu closes it in any case.
  if (!start_input_side()) return calibration_run_hooks.close_extio();
  start_run_threads({THREAD_CMDS, THREAD_C_IN});
  end_run({THREAD_C_IN});
  if (kill_all_flag) return;
  clear_screen();
  if (calibration_run_hooks.pulses_confirmed()) {
    // For real input the spacing is halved before it is tested, so 2000 becomes 1000. The halved
    // value stays in the global for the collecting run.
    if ((ui.rx_input_mode & IQ_DATA) == 0) pulse_spacing *= 0.5f;
    if (const char* refusal = refuse_pulses(pulse_spacing, pulse_peak_ratio)) {
      write_text(5, 5, refusal);
      // The comparison is by text, so the wording here and in refuse_pulses must stay identical or
      // the advice lines no longer appear.
      if (refusal == std::string_view{"Pulse repetition frequency too low."}) {
        write_text(5, 6, "Increase PRF or set fft1 bandwidth lower to");
        write_text(5, 7, "increase transform size.");
      } else if (refusal == std::string_view{"Pulse repetition frequency too high."}) {
        write_text(5, 6, "Decrease PRF or set fft1 bandwidth higher to");
        write_text(5, 7, "decrease transform size.");
      }
      press_any_key(10);
    } else {
      // The first run has moved the ring positions, so they are reset before the input starts
      // again.
      restart_timf1();
      if (start_input_side()) {
        start_run_threads({THREAD_WDSP, THREAD_C_FI, THREAD_CMDS});
        end_run({THREAD_C_FI, THREAD_WDSP});
      }
    }
  }
  calibration_run_hooks.close_extio();
}

void run_iq_calibration() {
  calibration_run_hooks.select_keys(CalibrationKeys::iq_balance);
  amplitude_margins_on = 1;
  // No ring restart is needed: this is the first run after the menu, and prepare_calibration_chain
  // has just set the positions.
  if (!start_input_side()) return;
  start_run_threads({THREAD_CMDS, THREAD_C_IQ, THREAD_WDSP});
  end_run({THREAD_C_IQ, THREAD_WDSP});
}

void show_already_calibrated() {
  clear_screen();
  write_text(5, 5, "The amplitudes are already calibrated.");
  char name[80];
  make_filtercorr_filename(name);
  write_textf(1, 6, "Exit from Tamrel and remove the file %s", name);
  press_any_key(8);
}

void run_iq_menu() {
  const bool digital = (ui.rx_input_mode & DIGITAL_IQ) != 0;
  if (!digital) {
    write_text(1, 5, "Running in IQ mode (direct conversion receiver)");
    write_text(1, 6, "The I/Q phase and amplitude should be calibrated before");
    write_text(1, 7, "the total amplitude and phase response is calibrated");
    write_text(5, 9, "A=> Calibrate I/Q phase and amplitude.");
  }
  write_text(5, 10, "B=> Calibrate total amplitude and phase");
  write_text(5, 11, "C=> Remove center discontinuity");
  write_text(5, 12, "D=> Refine amplitude and phase correction");
  write_text(5, 13, "X=> Skip");
  write_text(5, 14, "F1 or !=> Help");
  for (;;) {
    switch (get_command_key()) {
      case 'A':
        // The entry is not offered for digital I/Q, and pressing its key then leaves the menu.
        if (digital) return;
        // I/Q balance has to be calibrated before the total response. Once the amplitudes are
        // calibrated, the user is told to remove that file first.
        if ((corr_flags & 1) != 0) return show_already_calibrated();
        return run_iq_calibration();
      case 'B': return run_filter_calibration();
      case 'C': remove_center_discontinuity(); return;
      case 'D': return refine_filter_corr_size();
      case KEY_F1:
      case '!': return show_help(302);
      case 'X': return;
      // Unknown keys are ignored and the loop asks again; the stop flag is tested so that a
      // shutdown does not hang here.
      default:
        if (kill_all_flag) return;
        break;
    }
  }
}

void run_real_menu() {
  write_text(5, 9, "A=> Calibrate frequency response");
  write_text(5, 10, "B=> Refine amplitude and phase correction");
  write_text(5, 11, "X=> Skip");
  write_text(5, 12, "F1 or !=> Help");
  for (;;) {
    switch (get_command_key()) {
      // The letters differ from the I/Q menu: A starts the filter calibration here, and B refines
      // it.
      case 'A': return run_filter_calibration();
      case 'B': return refine_filter_corr_size();
      case KEY_F1:
      case '!': return show_help(303);
      case 'X': return;
      default:
        if (kill_all_flag) return;
        break;
    }
  }
}

// Ring positions for a fresh start of the calibration's chain.
void reset_calibration_rings() {
  timf1_fft1_rd = 0;
  // The fft1 writer starts one transform ahead of its readers, and the index of 1 expresses the
  // same lead in slots. The timf1 writer likewise starts one block ahead of its reader. Position
  // and index must be changed together.
  fft1_wr_pos = fft1_transform_floats;
  fft1_wr_index = 1;
  fft1_corr_pos = 0;
  fft1_corr_index = 0;
  fft1_back_rd = 0;
  fft1_back_index = 0;
  timf1_wr = snd[RXAD].block_bytes;
  rxad_pa_pos = snd[RXAD].block_bytes;
}

}  // namespace

void allocate_cal_block() {
  const int64_t n = fft1_size;
  // Bytes for one float array, in 64 bits to avoid overflow. With four floats per bin and 16384
  // points, this is 262144 bytes.
  const int64_t floats = 4 * int64_t{floats_per_bin} * n;
  const int64_t per_channel = 4 * int64_t{ui.rx_rf_channels} * n;
  forget_cal_arrays();
  init_memalloc(cal_block_table, CAL_SLOTS);
  // Sixteen bytes per screen column are eight 16-bit values, the amount that
  // show_calibration_title fills.
  register_cal_array(1, cal_trace_coords, 16 * int64_t{screen_width});
  register_cal_array(2, cal_fft1_sincos, 4 * n);
  register_cal_array(3, cal_fft1_bitrev, 2 * n);
  register_cal_array(22, cal_sincos, 4 * n);
  register_cal_array(23, cal_bitrev, 2 * n);
  // Half a window of n / 2 steps has n / 2 + 1 values, which at four bytes each makes 2n + 4.
  register_cal_array(4, cal_window_half, 2 * n + 4);
  register_cal_array(5, cal_work, floats);
  register_cal_array(6, pulse_time, floats);
  const int64_t measurements = int64_t{IQ_MEASUREMENTS} * IQ_SEGMENT_ENTRIES * ui.rx_rf_channels * 4;
  register_cal_array(7, iq_segment_status, 4 * IQ_SEGMENT_ENTRIES);
  register_cal_array(8, iq_meas_bin, measurements);
  register_cal_array(9, iq_meas_ampl, measurements);
  register_cal_array(10, iq_meas_phase, measurements);
  // Sized for the largest number of segments, with four groups of floats_per_bin floats per
  // segment, the layout that write_iq_corr_file stores.
  register_cal_array(11, iq_corr_segment_data, 4 * int64_t{IQ_SEGMENT_ENTRIES} * floats_per_bin * 4);
  register_cal_array(12, pulse_cut, floats);
  register_cal_array(13, pulse_spectrum_smooth, floats);
  register_cal_array(14, cal_response, floats);
  register_cal_array(15, cal_sums, floats);
  register_cal_array(16, pulse_spectrum_stats, floats);
  register_cal_array(17, pulse_power, floats);
  register_cal_array(47, cal_result_corr, floats);
  register_cal_array(48, cal_result_ampl, 4 * n);
  register_cal_array(49, pulse_cut_power, per_channel);
  register_cal_array(50, pulse_cut_smooth, per_channel);
  if (memalloc(&cal_block, "calmem") == 0) {
    // The pointers are nulled again on failure, and callers recognise the failure by the null
    // block.
    forget_cal_arrays();
    tmverr(1188);
    return;
  }
  // The I/Q measurements and the pulse collection never run together.
  iq_bin_data = pulse_power;
  // Nothing measured yet: key U waits for the first pulse.
  cal_response[0] = -1;
}

void free_cal_block() {
  // A null block makes a repeated call harmless, which release_calibration_chain relies on after a
  // failed preparation.
  if (cal_block == nullptr) return;
  if (!kill_all_flag) check_memalloc(199, cal_block_table, &cal_block);
  std::free(cal_block);
  cal_block = nullptr;
  forget_cal_arrays();
}

void show_calibration_title() {
  clear_screen();
  // The stored trace coordinates are moved to the bottom screen line, since the curves they
  // described have just been wiped.
  if (cal_trace_coords != nullptr) std::fill(cal_trace_coords, cal_trace_coords + 8 * screen_width, screen_height - 1);
  set_text_colour(14);
  write_textf(10, 0, "%s for %s. Press F1 or '!' for info.", calibration_titles[cal_title_index],
              mode_names[rx_mode]);
  set_text_colour(7);
  refresh_screen();
}

int32_t calibration_fft1_bandwidth(int32_t bandwidth, int32_t window) {
  // Gives the relative half-width at which a sine raised to `power` has fallen to one half: 0.5
  // for power 2 and about 0.364 for power 4.
  auto half_width = [](double power) { return 1 - (2 / M_PI) * std::asin(std::pow(0.5, 1 / power)); };
  // A quarter of the bandwidth is rescaled from the user's window to window 4. A bandwidth of 100
  // with window 2 gives 25 x 1.373 + 0.5, cut to 34. The integer division drops any remainder
  // first, and the result never falls below the parameter's minimum.
  const double converted = 0.5 + (bandwidth / 4) * half_width(window) / half_width(4);
  return std::max(genparm_min[GENPARM_FIRST_FFT_BANDWIDTH], static_cast<int32_t>(converted));
}

void set_calibration_genparm() {
  // The user's values are saved first because the loop overwrites them with the minima.
  const int32_t bandwidth = genparm[GENPARM_FIRST_FFT_BANDWIDTH];
  const int32_t window = genparm[GENPARM_FIRST_FFT_WINDOW];
  const int32_t version = genparm[GENPARM_FIRST_FFT_VERSION];
  for (int32_t k = 0; k < GENPARM_TUNABLES; k++) genparm[k] = genparm_min[k];
  genparm[GENPARM_FIRST_FFT_VERSION] = version;
  // Must agree with the 4 passed to make_window in prepare_calibration_chain, which builds the
  // matching half window.
  genparm[GENPARM_FIRST_FFT_WINDOW] = 4;
  genparm[GENPARM_FIRST_FFT_BANDWIDTH] = calibration_fft1_bandwidth(bandwidth, window);
}

const char* refuse_pulses(float spacing, float peak_ratio) {
  // Comes first so that NaN, infinity, zero and negative spacings never reach
  // cal_size_for_spacing.
  if (!std::isfinite(spacing) || spacing <= 0) return "No pulse pattern found.";
  // At least five pulse spacings must fit into a transform: with 16384 points, a spacing above
  // 3276 is refused.
  if (spacing > fft1_size / 5) return "Pulse repetition frequency too low.";
  if (cal_size_for_spacing(spacing) < 128) return "Pulse repetition frequency too high.";
  if (peak_ratio > 0.9f) return "Pulses too strong (above 90%)";
  return nullptr;
}

bool prepare_calibration_chain() {
  calibration_active = 1;
  fft1_direction = 1;
  set_calibration_genparm();
  clear_screen();
  // The sizes follow from the parameters set just before, so the order of these calls matters.
  compute_rx_buffer_sizes();
  if (kill_all_flag || mode_exit_code != 0) return false;
  allocate_rx_buffers(1);
  if (kill_all_flag || mode_exit_code != 0) {
    free_rx_buffers();
    return false;
  }
  wg_par.first_xpoint = 0;
  wg_par.xpoints = fft1_size;
  set_fft1_passband();
  if (fft1_afc_spur == 0) fft1_afc_spur = -1;
  allocate_cal_block();
  // The receive buffers were allocated before this block, so they have to be given back when it
  // fails.
  if (cal_block == nullptr) {
    free_rx_buffers();
    return false;
  }
  if (ui.rx_rf_channels == 1) {
    trace_half_height = 0.25f;
    trace_centre = 0.65f;
  } else {
    trace_half_height = 0.15f;
    trace_centre = 0.5f;
  }
  make_fft_tables(0, fft1_n, fft1_size, cal_fft1_sincos, cal_fft1_bitrev);
  make_window(WINDOW_HALF_DOUBLE, fft1_size / 2, 4, cal_window_half);
  reset_calibration_rings();
  // A shutdown noticed here leaves both allocations in place; the release call at the end of
  // run_calibration_menu frees them.
  return !kill_all_flag;
}

void release_calibration_chain() {
  free_cal_block();
  free_rx_buffers();
}

void run_calibration_menu() {
  if (prepare_calibration_chain()) {
    cal_title_index = 10;
    show_calibration_title();
    if ((ui.rx_input_mode & IQ_DATA) != 0)
      run_iq_menu();
    else
      run_real_menu();
  }
  calibration_run_hooks.close_extio();
  // Runs after a failed preparation too, so it must cope with memory that has already been
  // released.
  release_calibration_chain();
}
