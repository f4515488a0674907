// The receive chain as a receive mode makes it: sized and allocated by the
// program from the SSB mode's default parameters for an I/Q input, with the
// wide graph's values that the wideband stage reads; for the tests and the
// benchmark that run the whole chain.
#pragma once

#include <cstdint>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wide_graph.h"
#include "support.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

struct ProgramChain {
  int32_t rf_channels = 1;
  int32_t rate = 192000;
  bool dword = false;
  // Real samples in place of I/Q.
  bool real_input = false;
  int32_t workers = 0;
  int32_t processors = 2;
  bool second_fft = false;
  // "First backward FFT version" and "Second forward FFT version".
  int32_t back_version = 0;
  int32_t fft2_version = 0;
};

// False when the program refused the settings.
inline bool make_program_chain(const ProgramChain& c) {
  clear_global_state();
  create_mode_events();
  reset_mode_ui((c.real_input ? 0 : IQ_DATA) | (c.rf_channels == 2 ? TWO_CHANNELS : 0) | (c.dword ? DWORD_INPUT : 0), c.rf_channels,
                c.rate);
  ui.max_dma_rate = 1000;
  rx_mode = MODE_SSB;
  mode_exit_code = 0;
  use_mode_defaults(MODE_SSB);
  genparm[GENPARM_FIRST_FFT_THREADS] = c.workers;
  genparm[GENPARM_ENABLE_SECOND_FFT] = c.second_fft ? 1 : 0;
  genparm[GENPARM_FIRST_BACKWARD_FFT_VERSION] = c.back_version;
  genparm[GENPARM_SECOND_FFT_VERSION] = c.fft2_version;
  screen_width = 640;
  screen_height = 480;
  no_of_processors = c.processors;
  compute_rx_buffer_sizes();
  if (mode_exit_code != 0) return false;
  allocate_rx_buffers(1);
  if (mode_exit_code != 0 || fft1_block == nullptr) return false;
  wg_par = WgParRecord{};
  wg_par.first_xpoint = 0;
  wg_par.xpoints = fft1_size;
  wg_par.xpoints_per_pixel = 1;
  wg_par.avg1num = 4;
  wg_par.spek_avgnum = 32;
  wg_par.waterfall_avgnum = 16;
  wg_avg_groups = 8;
  set_fft1_passband();
  return true;
}

inline void end_program_chain() {
  free_rx_buffers();
  for (int32_t e = 0; e < MODE_EVENT_COUNT; e++) close_event(e);
}
