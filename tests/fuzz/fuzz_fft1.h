// A 64-point fft1 for the calibration readers, of the input that `ui`
// describes, with its correction tables.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

constexpr int32_t FUZZ_FFT1_SIZE = 64;
// What the readers may allocate beyond the bytes they read: the tables of
// the 64-point fft1 and the stream buffers of the files.
constexpr size_t FUZZ_FFT1_SLACK = 64 * 1024;
// The double-precision work of a frequency-form block is a few times the
// block itself.
constexpr size_t FUZZ_FFT1_BYTES_FACTOR = 4;

inline void use_fuzz_fft1() {
  static std::vector<float> corr(FUZZ_FFT1_SIZE * 4), ampl(FUZZ_FFT1_SIZE), iq(FUZZ_FFT1_SIZE * 4),
      waterfall(FUZZ_FFT1_SIZE);
  ui.operator_skill = 1;  // no warnings painted
  rx_mode = MODE_SSB;
  genparm.fill(0);
  genparm[GENPARM_FIRST_FFT_AMPLITUDE] = 2000;
  fft1mode = (ui.rx_input_mode & 6) / 2;
  fft1_size = FUZZ_FFT1_SIZE;
  fft1_n = 6;
  floats_per_bin = 2 * ui.rx_rf_channels;
  fft1_filter_corr = corr.data();
  fft1_filter_ampl = ampl.data();
  fft1_iq_corr = iq.data();
  wg_waterfall_acc = waterfall.data();
  corr_flags = 0;
}
