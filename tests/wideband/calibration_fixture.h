// The calibration's receive chain for the tests: a 48 kHz input of the
// given format in the SSB mode, a screen, and the chain and block that the
// calibration menu makes for it.
#pragma once

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "support.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"

// Everything but the chain: the input, the mode, the processors, a screen.
inline void set_calibration_input(int32_t input_mode, int32_t rf_channels, int32_t processors = 2) {
  clear_global_state();
  start_clock();
  reset_mode_ui(input_mode, rf_channels, 48000);
  rx_mode = MODE_SSB;
  mode_exit_code = 0;
  use_mode_defaults(MODE_SSB);
  no_of_processors = processors;
  make_test_screen(800, 600);
  wg_par = WgParRecord{};
  wg_par.xpoints_per_pixel = 1;
  wg_par.avg1num = 4;
  wg_par.spek_avgnum = 32;
  wg_par.waterfall_avgnum = 16;
}

// The chain and the block as the calibration menu makes them, with the
// mode's events; false when the program refused.
inline bool make_calibration_chain(int32_t input_mode, int32_t rf_channels, int32_t processors = 2) {
  set_calibration_input(input_mode, rf_channels, processors);
  create_mode_events();
  return prepare_calibration_chain();
}

inline void end_calibration_chain() {
  release_calibration_chain();
  close_mode_events();
  calibration_active = 0;
}

// The test runs in a scratch folder of its own, where the files it saves
// land, apart from the tests that run beside it.
struct InScratchDir {
  std::filesystem::path previous = std::filesystem::current_path();
  InScratchDir() {
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
  }
  ~InScratchDir() { std::filesystem::current_path(previous); }
};
