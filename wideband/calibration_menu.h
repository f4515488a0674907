// The calibration menu and the calibration memory block "calmem", which
// every calibration screen shares.
#pragma once

#include <cstdint>

#include "frame/memalloc.h"

struct SinCos;

// The block and its registration table (for the guard check). Arrays not
// named here live in wideband/calibration.h.
extern void* cal_block;
extern MemallocEntry cal_block_table[];
// 8 rows of `screen_width` int16: the pixels of the traces drawn last.
extern int16_t* cal_trace_coords;
// Tables of the fft1 size, and of `cal_size` (or the refinement size).
extern SinCos* cal_fft1_sincos;
extern uint16_t* cal_fft1_bitrev;
extern SinCos* cal_sincos;
extern uint16_t* cal_bitrev;
// The rising half (N/2 + 1 values) of a sin^4 window of `fft1_size` points.
extern float* cal_window_half;
// `floats_per_bin` x `fft1_size` floats each.
extern float* cal_work;
extern float* pulse_cut;
extern float* pulse_spectrum_smooth;
extern float* cal_sums;
extern float* pulse_spectrum_stats;
extern float* pulse_power;
// `ui.rx_rf_channels` x `fft1_size` floats each.
extern float* pulse_cut_power;
extern float* pulse_cut_smooth;

// Registers the arrays for the current sizes and allocates the block;
// fatal error 1188 when it cannot.
void allocate_cal_block();
// Checks the guard zones (call number 199) and releases the block.
void free_cal_block();

// The title of the calibration screens, and where their traces lie (parts
// of the screen height).
extern int32_t cal_title_index;
extern float trace_half_height;
extern float trace_centre;
// Clears the screen and the trace memory and writes the title line.
void show_calibration_title();

// The fft1 bandwidth that gives the calibration's sin^4 window the
// resolution of a bandwidth `bandwidth` with a sin^`window` window.
int32_t calibration_fft1_bandwidth(int32_t bandwidth, int32_t window);
// The mode parameters of a calibration run: every tunable at its minimum
// but the first FFT's version, window and (converted) bandwidth.
void set_calibration_genparm();
// Why the measured pulses cannot be calibrated with, as the first line of
// the message (nullptr when they can); the spacing is in the units C_fi
// works in (real input: halved already).
const char* refuse_pulses(float spacing, float peak_ratio);

// What a calibration run needs of the mode runners and the command
// thread; app/ registers it.
enum class CalibrationKeys { iq_balance, pulse_adjust };
struct CalibrationRunHooks {
  int32_t (*input_thread)();  // slot of the selected input
  void (*open_extio)();
  void (*close_extio)();
  void (*select_keys)(CalibrationKeys keys);
  // True when the pulse adjustment ended with ENTER (on to the collection).
  bool (*pulses_confirmed)();
};
extern CalibrationRunHooks calibration_run_hooks;

// The receive chain with the calibration's parameters and the block, the
// rings at their start; false (nothing left allocated) when the run is to
// end. Released again by `release_calibration_chain`.
bool prepare_calibration_chain();
void release_calibration_chain();

void run_calibration_menu();
