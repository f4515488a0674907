#include "app/mode_runner.h"

#include "drivers/afedri_usb.h"
#include "drivers/cat.h"
#include "drivers/elektor.h"
#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/polarization.h"
#include "io/replay.h"
#include "frame/events.h"
#include "frame/fatal.h"

bool network_send() { return (ui.network_flag & NET_SEND_MASK) != 0; }

void start_front_end() {
  if (replay_state == 0) {
    switch (ui.rx_soundcard_radio) {
      case RADIO_ELEKTOR:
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
  if (ui.rx_soundcard_radio == RADIO_AFEDRI_USB && replay_state == 0) close_afedriusb();
}
