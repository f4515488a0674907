/*
 * Holds the start and stop steps that mode runners put together in their own order. Failures
 * travel through two shared flags: mode_exit_code, which tells that the input could not start, and
 * kill_all_flag, which tells that everything is stopping. What is opened depends on the radio, the
 * replay state and the parameters, so these must be settled before the windows and the front end
 * are made.
 */
#include "app/mode_runner.h"

#include <cstdlib>

#include "app/rx_mode.h"
#include "drivers/afedri_usb.h"
#include "drivers/cat.h"
#include "drivers/elektor.h"
#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "graphs/polarization.h"
#include "graphs/wide_graph.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "narrowband/afc_graph.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "wideband/rx_buffers.h"

bool network_send() { return (ui.network_flag & NET_SEND_MASK) != 0; }

// mode_exit_code must be 0 beforehand, since any other value after the wait is taken as a failed
// start. The thread is then joined here, so the caller has no input to stop.
bool start_mode_input(int32_t input) {
  start_thread(input);
  sleep_us(100000);
  if (mode_exit_code == 0) return true;
  join_thread(input);
  return false;
}

bool start_mode_thread(int32_t slot) {
  start_thread(slot);
  return kill_all_flag == 0;
}

void close_front_end() {
  // The same condition as in start_front_end, so that a replay does not close a device it never
  // opened.
  if (ui.rx_soundcard_radio == RADIO_AFEDRI_USB && replay_state == 0) close_afedriusb();
  if (ui.rx_soundcard_radio == RADIO_FCD_PRO_PLUS) close_fcdgr_window();
}

void make_wideband_windows() {
  // Comes first because the hardware frequency and the windows after it build on the frequency
  // settings.
  if (audio_replay == 0) read_fg_parameters();
  compute_fg_hardware_frequency();
  init_wg_window();
  if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) {
    init_blanker_tables();
    init_hg_window();
  }
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0)
    init_ag_window();
  init_pg_window();
}

void make_frequency_and_tx_windows() {
  const bool network_receive = (ui.network_flag & NET_RECEIVE_MASK) != 0;
  if (audio_replay == 0 && !network_receive) make_fg_window();
  if (tx_in_mode != 0) init_tg_window();
}

void start_front_end() {
  if (replay_state == 0) {
    switch (ui.rx_soundcard_radio) {
      case RADIO_ELEKTOR:
        // Without its window the radio is marked as undefined for the rest of the run, so later
        // tests of the radio type no longer match it.
        if (init_egr_window() != 0) ui.rx_soundcard_radio = RADIO_UNDEF;
        break;
      case RADIO_FCD_PRO_PLUS: init_fcdgr_window(); break;
      case RADIO_AFEDRI_USB: open_afedriusb(); break;
      default: break;
    }
  }
  make_xg_window();
  cat_mode_start();
}

// Both threads must have ended before their devices are closed and the buffer is freed, as they
// may still be using them. The null pointer makes a second free harmless.
void stop_transmitter() {
  stop_thread(THREAD_TXAD);
  stop_thread(THREAD_TXDA);
  close_txad();
  close_txda();
  std::free(txmem_buffer);
  txmem_buffer = nullptr;
  close_event(EVENT_TX_DATA);
}
